// The cursor's shared operations on record buffers, positions, ranges and projections.
#include "engine/storage/table/cursor.h"

#include <cstring>

#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"

namespace vex {

namespace {

int32_t CountOf(const std::unique_ptr<TVexFieldDefs>& defs) {
    return defs != nullptr ? defs->GetCount() : 0;
}

}  // namespace

TVexCursor::~TVexCursor() = default;

void TVexCursor::RenameField(const std::string& oldName, const std::string& newName) {
    TVexFieldDef* def = FFieldDefs != nullptr ? FFieldDefs->GetFieldDefByName(oldName) : nullptr;
    if (def == nullptr) throw EVexException(err::CursorRenameFieldNotFound, oldName);
    if (FFieldDefs->GetFieldDefByName(newName) != nullptr)
        throw EVexException(err::CursorRenameFieldExists, oldName, newName);
    def->SetName(newName);
}

TVexIndexDefs* TVexCursor::GetIndexDefs() {
    return FIndexDefs.get();
}

void TVexCursor::FreeRecordBuffer(uint8_t*& buffer) {
    MemoryManager->FreeAndNil(buffer);
}

bool TVexCursor::GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) const {
    const int32_t count = CountOf(FVisibleFieldDefs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(err::GetFieldDataNumber, fieldNo, count);
    return ReadFieldFromRecordBuffer(FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference,
                                     *FFieldDefs, buffer, recordBuffer);
}

void TVexCursor::SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) {
    const int32_t count = CountOf(FVisibleFieldDefs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(err::SetFieldDataNumber, fieldNo, count);
    WriteFieldToRecordBuffer(FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference, *FFieldDefs,
                             buffer, recordBuffer);
}

void TVexCursor::ClearStringFieldsGarbage(uint8_t* recordBuffer) const {
    for (int32_t i = 0; i < CountOf(FFieldDefs); ++i) {
        const TVexFieldDef& def = *FFieldDefs->GetDef(i);
        if (!IsStringBaseFieldType(def.FBaseFieldType)) continue;
        uint8_t* p = recordBuffer + def.FMemoryOffset;
        const auto size = static_cast<size_t>(def.FMemoryDataSize);
        size_t used = 0;
        if (!IsFieldNull(recordBuffer, i)) {
            used = IsWideStringBaseFieldType(def.FBaseFieldType)
                       ? 2 * WideTextLength(p, def.FMemoryDataSize)
                       : AnsiTextLength(reinterpret_cast<const char*>(p), def.FMemoryDataSize);
        }
        if (used < size) std::memset(p + used, 0, size - used);
    }
}

void TVexCursor::GetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess) const {
    const auto& defs = directAccess ? FFieldDefs : FVisibleFieldDefs;
    const int32_t count = CountOf(defs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(
            directAccess ? err::GetFieldValueNumber : err::GetVisibleFieldValueNumber, fieldNo,
            count);
    const TVexFieldDef& def = *defs->GetDef(fieldNo);
    const int32_t bit = directAccess ? fieldNo : def.FFieldNoReference;
    if (IsFieldNull(FCurrentRecordBuffer, bit)) {
        value.SetNull();
        return;
    }
    value.SetData(FCurrentRecordBuffer + def.FMemoryOffset, def.FMemoryDataSize, def.FBaseFieldType,
                  true);
}

void TVexCursor::SetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess,
                               uint8_t* recordBuffer) {
    uint8_t* buffer = recordBuffer != nullptr ? recordBuffer : FCurrentRecordBuffer;
    const auto& defs = directAccess ? FFieldDefs : FVisibleFieldDefs;
    const int32_t count = CountOf(defs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(
            directAccess ? err::SetFieldValueNumber : err::SetVisibleFieldValueNumber, fieldNo,
            count);
    const TVexFieldDef& def = *defs->GetDef(fieldNo);
    const int32_t bit = directAccess ? fieldNo : def.FFieldNoReference;
    if (value.IsNull()) {
        SetFieldNull(buffer, bit, true);
        return;
    }
    value.Cast(def.FBaseFieldType);
    // An empty text copies nothing: it is stored as NULL, as the field setters store it.
    const bool copied = value.CopyDataToAddress(buffer + def.FMemoryOffset, def.FMemoryDataSize);
    SetFieldNull(buffer, bit, !copied);
}

uint8_t* TVexCursor::AllocateRecordBuffer() const {
    return MemoryManager->AllocMemAs<uint8_t>(FRecordBufferSize);
}

uint8_t* TVexCursor::AllocateKeyRecordBuffer() const {
    return MemoryManager->GetMemAs<uint8_t>(FKeyBufferSize);
}

void TVexCursor::InternalInitKeyBuffer(uint8_t* buffer) {
    std::memset(buffer, 0, static_cast<size_t>(FKeyBufferSize));
    InternalInitRecord(buffer, false);
}

void* TVexCursor::SavePosition() const {
    auto* block = MemoryManager->GetMemAs<uint8_t>(PositionBlockSize);
    block[0] = FirstPosition ? 1 : 0;
    block[1] = LastPosition ? 1 : 0;
    CurrentRecordID.StoreTo(block + 2);
    return block;
}

void TVexCursor::RestorePosition(const void* position) {
    const auto* block = static_cast<const uint8_t*>(position);
    FirstPosition = block[0] != 0;
    LastPosition = block[1] != 0;
    CurrentRecordID = TVexPageItemID::LoadFrom(block + 2);
}

void TVexCursor::FreePosition(void*& position) const {
    MemoryManager->FreeAndNillMem(position);
}

void TVexCursor::DisableRecordBitmap() {
    if (FRecordBitmap != nullptr) ClearRecordBitmap();
}

void TVexCursor::ApplyProjection(const TVexStrings& fieldNamesList, const TVexStrings& aliasList) {
    const auto n = static_cast<int32_t>(fieldNamesList.size());
    if (n != static_cast<int32_t>(aliasList.size()))
        throw EVexException(err::ProjectionListLengths, n, static_cast<int32_t>(aliasList.size()));
    if (n == 0) throw EVexException(err::ProjectionNoFields);
    // Built aside and swapped in, so a failure leaves the old projection.
    auto visible = std::make_unique<TVexFieldDefs>();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t fieldNo =
            FFieldDefs != nullptr ? FFieldDefs->GetDefNumberByName(fieldNamesList[i]) : -1;
        if (fieldNo < 0) throw EVexException(err::ProjectionFieldNotFound, fieldNamesList[i]);
        TVexFieldDef* def = visible->AddCreated();
        def->Assign(*FFieldDefs->GetDef(fieldNo));
        def->FFieldNoReference = fieldNo;
        const std::string& alias = aliasList[i];
        if (alias.empty()) continue;
        def->FName.clear();
        std::string name = alias;
        for (int32_t suffix = 1; suffix <= n && visible->GetFieldDefByName(name) != nullptr;
             ++suffix)
            name = alias + "_" + std::to_string(suffix);
        def->SetName(name);
    }
    FVisibleFieldDefs = std::move(visible);
}

void TVexCursor::SetIndexName(const std::string& value) {
    FIndexName = value;
    const TVexIndexDef* def =
        FIndexDefs != nullptr ? FIndexDefs->GetIndexDefByName(value) : nullptr;
    FIndexID = def != nullptr ? def->FObjectID : -1;
}

void TVexCursor::ResetRange() {
    FRangeStartBuffer = nullptr;
    FRangeEndBuffer = nullptr;
    DisableRecordBitmap();
}

void TVexCursor::ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount,
                            int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
    FRangeStartBuffer = startBuffer;
    FRangeEndBuffer = endBuffer;
    FRangeStartKeyFieldCount = startKeyFieldCount;
    FRangeEndKeyFieldCount = endKeyFieldCount;
    FRangeStartExclusive = startExclusive;
    FRangeEndExclusive = endExclusive;
    DisableRecordBitmap();
}

void TVexCursor::SetSQLFilter(TVexExpression* filterExpr, TVexAO* parentQueryAO,
                              TVexCursor* parentCursor) {
    FSQLFilterExpression = filterExpr;
    if (filterExpr != nullptr) filterExpr->AssignCursor(this, parentQueryAO, parentCursor);
}

void TVexCursor::InitRecordLayout() {
    const int32_t count = CountOf(FFieldDefs);
    FFieldValuesOffset = count > 0 ? FFieldDefs->GetDef(0)->FMemoryOffset : 0;
    FBookmarkOffset = count > 0 ? FFieldDefs->GetMemoryRecordBufferSize() : 0;
    FRecordSize = FBookmarkOffset + BookmarkSize;
    FRecordBufferSize = FRecordSize;
    FCalculatedFieldsOffset = FBookmarkOffset + BookmarkSize;
    FKeyOffset = FBookmarkOffset;
    FKeyBufferSize = FBookmarkOffset + KeyHeaderSize;
}

}  // namespace vex
