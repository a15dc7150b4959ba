// System-value nodes. Until the table component is in, LASTAUTOINC reads the table through a
// read-only cursor of a session of its own on the named database ("MEMORY" with the in-memory
// flag).
#include "engine/sql/system_nodes.h"

#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"
#include "engine/storage/table/constraint_defs.h"
#include "engine/storage/table/field_defs.h"
#include "engine/storage/table/index_defs.h"

namespace vex::sql {

TVexExprNodeSystem::TVexExprNodeSystem(TVexDataOperator op, const std::string& sessionName,
                                       const std::string& databaseName,
                                       const std::string& tableName, const std::string& columnName,
                                       bool inMemory)
    : TVexExprNode(op, true, false),
      FTableName(tableName),
      FColumnName(columnName),
      FInMemory(inMemory) {
    if (op == doLASTAUTOINC) OpenTable(sessionName, databaseName);
}

TVexExprNodeSystem::~TVexExprNodeSystem() {
    CloseTable();
}

void TVexExprNodeSystem::OpenTable(const std::string& sessionName,
                                   const std::string& databaseName) {
    FSession = std::make_unique<TVexLocalSession>();
    FSession->FSessionName = sessionName;
    const std::string name = FInMemory || databaseName.empty() ? "MEMORY" : databaseName;
    FSession->FDatabaseName = name;
    if (name != "MEMORY" && name != "TEMP") FSession->FDatabaseFileName = name;
    FSession->FReadOnly = true;
    try {
        FSession->SetConnected(true);
        FTable = std::make_unique<TVexLocalCursor>();
        FTable->FSession = FSession.get();
        FTable->FTableName = FTableName;
        FTable->FReadOnly = true;
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        FTable->OpenTableByFieldDefs(fields, indexes, constraints);
        FTable->InternalInitFieldDefs();
        FFieldNo = FTable->FFieldDefs->GetDefNumberByName(FColumnName);
        if (FFieldNo < 0) throw EVexException(err::LastAutoincFieldNotFound, FColumnName);
        FFieldType = FTable->FFieldDefs->GetDef(FFieldNo)->FAdvancedFieldType;
    } catch (...) {
        CloseTable();
        throw;
    }
}

void TVexExprNodeSystem::CloseTable() {
    if (FTable != nullptr) {
        try {
            FTable->CloseTable();
        } catch (...) {
        }
        FTable.reset();
    }
    if (FSession != nullptr) {
        try {
            FSession->SetConnected(false);
        } catch (...) {
        }
        FSession.reset();
    }
}

TVexVariant* TVexExprNodeSystem::GetDataValue() {
    switch (Operator) {
        case doLASTAUTOINC:
            Value.Clear(AdvancedFieldTypeToBaseFieldType(FFieldType));
            Value.SetAsInt64(FTable->LastAutoincValue(FFieldNo));
            return &Value;
        case doROWNUM:
            if (__builtin_add_overflow(FRowNumValue, 1, &FRowNumValue))
                throw EVexException(err::IntegerOverflow, "ROWNUM");
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(FRowNumValue);
            return &Value;
        default:
            throw EVexException(err::UnknownSystemOperator, OperatorToString(Operator));
    }
}

TVexAdvancedFieldType TVexExprNodeSystem::GetDataType() {
    switch (Operator) {
        case doLASTAUTOINC:
            return FFieldType;
        case doROWNUM:
            return aftInteger;
        default:
            return aftUnknown;
    }
}

}  // namespace vex::sql
