// The constraint manager: checks of record buffers, name linking and automatic names.
#include "engine/storage/table/constraint_manager.h"

#include <random>

#include "engine/foundation/values/compare.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/component_services.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/table/record_buffer.h"
#include "engine/storage/table/table_data.h"

namespace vex {

namespace {

// Field number of a column object ID; -1 when the table has no such field.
int32_t FieldNoOf(const TVexFieldDefs& fieldDefs, int32_t objectID) {
    return fieldDefs.GetDefNumberByObjectId(objectID);
}

// What CheckConstraints does with a violation: raise it, or report it by the result.
struct TViolation {
    bool Raise;
    template <class... A>
    bool operator()(const TVexError& error, const A&... args) const {
        if (Raise) throw EVexException(error, args...);
        return false;
    }
};

}  // namespace

void TVexBaseConstraintManager::LoadMetadata(TVexStream& stream) {
    FConstraintDefs.LoadFromStream(stream);
}

void TVexBaseConstraintManager::SaveMetadata(TVexStream& stream) {
    FConstraintDefs.SaveToStream(stream);
}

bool TVexBaseConstraintManager::CheckConstraints(int32_t sessionID, const uint8_t* newRecordBuffer,
                                                 const uint8_t* oldRecordBuffer, bool toInsert,
                                                 TVexPageItemID currentRecordID,
                                                 bool raiseException, bool checkUniqueIndexes) {
    const TVexFieldDefs& fields = FTableData->FFieldManager->FFieldDefs;
    const TViolation violated{raiseException};
    for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
        TVexConstraintDef* constraint = FConstraintDefs.GetDef(i);
        switch (constraint->FConstraintType) {
            case ctPK:
            case ctUnique: {
                if (!checkUniqueIndexes) break;
                const auto& key = static_cast<const TVexConstraintDefUnique&>(*constraint);
                if (key.FConstraintType == ctPK) {
                    bool anyValue = false;
                    std::string names;
                    for (const auto& column : key.Columns) {
                        const int32_t fieldNo = FieldNoOf(fields, column.ColumnObjectID);
                        if (fieldNo < 0)
                            throw EVexException(err::PrimaryKeyColumnNotFound,
                                                column.ColumnObjectID);
                        if (!IsFieldNull(newRecordBuffer, fieldNo)) {
                            anyValue = true;
                            break;
                        }
                        names += (names.empty() ? "" : ",") + fields.GetDef(fieldNo)->FName;
                    }
                    if (!anyValue) return violated(err::PrimaryKeyNullViolated, key.FName, names);
                }
                if (FTableData->IsUniqueConstraintFailed(sessionID, key.FIndexObjectID,
                                                         newRecordBuffer, oldRecordBuffer, toInsert,
                                                         currentRecordID))
                    return violated(key.FConstraintType == ctPK ? err::PrimaryKeyDuplicate
                                                                : err::UniqueDuplicate,
                                    key.FName);
                break;
            }
            case ctNotNull: {
                const auto& nn = static_cast<const TVexConstraintDefNotNull&>(*constraint);
                const int32_t fieldNo = FieldNoOf(fields, nn.FColumnObjectID);
                if (fieldNo < 0)
                    throw EVexException(err::NotNullColumnNotFound, nn.FColumnObjectID);
                if (IsFieldNull(newRecordBuffer, fieldNo))
                    return violated(err::NotNullViolated, nn.FName, fields.GetDef(fieldNo)->FName);
                break;
            }
            case ctCheck: {
                const auto& check = static_cast<const TVexConstraintDefCheck&>(*constraint);
                const int32_t fieldNo = FieldNoOf(fields, check.FColumnObjectID);
                if (fieldNo < 0)
                    throw EVexException(err::CheckColumnNotFound, check.FColumnObjectID);
                if (IsFieldNull(newRecordBuffer, fieldNo)) break;
                const TVexFieldDef& field = *fields.GetDef(fieldNo);
                const uint8_t* data = newRecordBuffer + field.FMemoryOffset;
                auto compare = [&](const TVexVariant& bound) {
                    return CompareValues(bound.pData(), data, bound.DataType(),
                                         field.FBaseFieldType, false, false, -1, false);
                };
                if (!check.FMinValue.IsNull() && compare(check.FMinValue) == cmprGreater)
                    return violated(err::CheckLowerViolated, check.FName, field.FName,
                                    check.FMinValue.AsAnsiString());
                if (!check.FMaxValue.IsNull() && compare(check.FMaxValue) == cmprLower)
                    return violated(err::CheckGreaterViolated, check.FName, field.FName,
                                    check.FMaxValue.AsAnsiString());
                break;
            }
            default:
                throw EVexException(err::CheckForeignKeyNotImplemented);
        }
    }
    return true;
}

void TVexBaseConstraintManager::LinkObjectId(TVexConstraintDef* constraintDef) {
    const TVexFieldDefs& fields = FTableData->FFieldManager->FFieldDefs;
    switch (constraintDef->FConstraintType) {
        case ctPK:
        case ctUnique: {
            auto& key = static_cast<TVexConstraintDefUnique&>(*constraintDef);
            const bool primary = key.FConstraintType == ctPK;
            const TVexIndexDef* index =
                FTableData->FIndexManager != nullptr
                    ? FTableData->FIndexManager->FIndexDefs.GetIndexDefByName(key.FIndexName)
                    : nullptr;
            if (index == nullptr)
                throw EVexException(
                    primary ? err::PrimaryKeyIndexNotFound : err::UniqueIndexNotFound,
                    key.FIndexName);
            key.FIndexObjectID = index->FObjectID;
            for (auto& column : key.Columns) {
                const TVexFieldDef* field = fields.GetFieldDefByName(column.ColumnName);
                if (field == nullptr)
                    throw EVexException(
                        primary ? err::PrimaryKeyFieldNotFound : err::UniqueFieldNotFound,
                        column.ColumnName);
                column.ColumnObjectID = field->FObjectID;
            }
            break;
        }
        case ctNotNull:
        case ctCheck: {
            auto& nn = static_cast<TVexConstraintDefNotNull&>(*constraintDef);
            const TVexFieldDef* field = fields.GetFieldDefByName(nn.FColumnName);
            if (field == nullptr) throw EVexException(err::ConstraintFieldNotFound, nn.FColumnName);
            nn.FColumnObjectID = field->FObjectID;
            break;
        }
        default:
            throw EVexException(err::LinkForeignKeyNotImplemented);
    }
}

void TVexBaseConstraintManager::LinkObjectIds() {
    for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i)
        LinkObjectId(FConstraintDefs.GetDef(i));
}

void TVexBaseConstraintManager::FillConstraintAutoNames() {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int32_t> tail(0, 65534);
    for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
        TVexConstraintDef* def = FConstraintDefs.GetDef(i);
        if (!def->FName.empty()) continue;
        const char* kind = def->FConstraintType == ctNotNull ? "C_NotNull"
                           : def->FConstraintType == ctCheck ? "C_Check"
                                                             : nullptr;
        if (kind == nullptr) throw EVexException(err::AutoNameNotImplemented);
        const auto& nn = static_cast<const TVexConstraintDefNotNull&>(*def);
        const std::string base =
            std::string("$") + kind + "$" + nn.FTableName + "$" + nn.FColumnName;
        std::string name = CutName(base);
        // The tail is kept whole: cutting it off a long base name would never end the search.
        while (FConstraintDefs.GetDefByName(name) != nullptr) {
            const std::string digits = std::to_string(tail(random));
            name = CutName(base, MaxShortStringLength - digits.size()) + digits;
        }
        def->FName = name;
    }
}

void TVexBaseConstraintManager::AddConstraintFromIndex(TVexIndexDef* indexDef) {
    TVexConstraintDef* def = AddIndexConstraintDef(indexDef, &FConstraintDefs);
    if (def == nullptr) return;
    def->FObjectID = FTableData->FDatabaseData->GetNewObjectId();
    LinkObjectId(def);
}

void TVexBaseConstraintManager::DeleteConstraintForIndexID(int32_t indexObjectID) {
    for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
        const TVexConstraintDef* def = FConstraintDefs.GetDef(i);
        if ((def->FConstraintType == ctPK || def->FConstraintType == ctUnique) &&
            static_cast<const TVexConstraintDefUnique*>(def)->FIndexObjectID == indexObjectID) {
            FConstraintDefs.Delete(i);
            return;
        }
    }
}

}  // namespace vex
