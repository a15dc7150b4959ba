// System-value nodes. LASTAUTOINC reads the table through a read-only table component of the
// statement's session and database ("MEMORY" with the in-memory flag or without a database).
#include "engine/sql/system_nodes.h"

#include "engine/components/adv_defs.h"
#include "engine/components/table.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"

namespace vex::sql {

TVexExprNodeSystem::TVexExprNodeSystem(TVexDataOperator op, const std::string& sessionName,
                                       const std::string& databaseName,
                                       const std::string& tableName, const std::string& columnName,
                                       bool inMemory)
    : TVexExprNode(op, true, false),
      FTableName(tableName),
      FColumnName(columnName),
      FInMemory(inMemory) {
    // If this throws, the destructor does not run, so OpenTable cleans up after itself. For other
    // operators FTable stays null.
    if (op == doLASTAUTOINC) OpenTable(sessionName, databaseName);
}

TVexExprNodeSystem::~TVexExprNodeSystem() {
    CloseTable();
}

void TVexExprNodeSystem::OpenTable(const std::string& sessionName,
                                   const std::string& databaseName) {
    FTable = std::make_unique<TVexTable>();
    FTable->SetSessionName(sessionName);
    // The name and the in-memory flag below are chosen by the same test, so they agree; all
    // settings are made before Open.
    FTable->SetDatabaseName(FInMemory || databaseName.empty() ? std::string("MEMORY")
                                                              : databaseName);
    FTable->SetTableName(FTableName);
    FTable->SetInMemory(FInMemory || databaseName.empty());
    FTable->SetReadOnly(true);
    try {
        FTable->Open();
        const TVexAdvFieldDefs& defs = FTable->AdvFieldDefs();
        const TVexAdvFieldDef* def = defs.Find(FColumnName);
        if (def == nullptr) throw EVexException(err::LastAutoincFieldNotFound, FColumnName);
        // LastAutoincValue is asked by position, while Find gives only the definition, so its
        // index is found by comparing pointers.
        for (int32_t i = 0; i < defs.Count(); ++i)
            if (defs.Defs(i) == def) FFieldNo = i;
        FFieldType = def->FDataType;
    } catch (...) {
        CloseTable();
        throw;
    }
}

// May be called again at no cost: a failed open and the destructor both come here.
void TVexExprNodeSystem::CloseTable() {
    if (FTable == nullptr) return;
    // An exception that left the destructor would end the program.
    try {
        FTable->Close();
    } catch (const std::exception&) {
        // A destructor cannot report; the table is gone with its component.
    }
    FTable.reset();
}

TVexVariant* TVexExprNodeSystem::GetDataValue() {
    switch (Operator) {
        case doLASTAUTOINC:
            // The value first takes the base type of the column, then the number. It is asked from
            // the table at each evaluation, not kept from the open.
            Value.Clear(AdvancedFieldTypeToBaseFieldType(FFieldType));
            Value.SetAsInt64(FTable->LastAutoincValue(FFieldNo));
            return &Value;
        case doROWNUM:
            // Every call counts, so the first gives 1 and reading the value twice for one row
            // advances it twice. The call after 2147483647 raises instead of overflowing.
            if (__builtin_add_overflow(FRowNumValue, 1, &FRowNumValue))
                throw EVexException(err::IntegerOverflow, "ROWNUM");
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(FRowNumValue);
            return &Value;
        default:
            throw EVexException(err::UnknownSystemOperator, OperatorToString(Operator));
    }
}

// Does not advance ROWNUM, so the type can be asked freely. An unknown operator gives aftUnknown
// here and raises only in GetDataValue.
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
