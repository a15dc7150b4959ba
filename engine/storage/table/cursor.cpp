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
    TVexFieldDef* def =
        Layout.FFieldDefs != nullptr ? Layout.FFieldDefs->GetFieldDefByName(oldName) : nullptr;
    if (def == nullptr) throw EVexException(err::CursorRenameFieldNotFound, oldName);
    if (Layout.FFieldDefs->GetFieldDefByName(newName) != nullptr)
        throw EVexException(err::CursorRenameFieldExists, oldName, newName);
    def->SetName(newName);
}

TVexIndexDefs* TVexCursor::GetIndexDefs() {
    return Layout.FIndexDefs.get();
}

void TVexCursor::FreeRecordBuffer(uint8_t*& buffer) {
    MemoryManager->FreeAndNil(buffer);
}

bool TVexCursor::GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) const {
    const int32_t count = CountOf(View.FVisibleFieldDefs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(err::GetFieldDataNumber, fieldNo, count);
    return ReadFieldFromRecordBuffer(View.FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference,
                                     *Layout.FFieldDefs, buffer, recordBuffer);
}

void TVexCursor::SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) {
    const int32_t count = CountOf(View.FVisibleFieldDefs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(err::SetFieldDataNumber, fieldNo, count);
    WriteFieldToRecordBuffer(View.FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference,
                             *Layout.FFieldDefs, buffer, recordBuffer);
}

void TVexCursor::ClearStringFieldsGarbage(uint8_t* recordBuffer) const {
    for (int32_t i = 0; i < CountOf(Layout.FFieldDefs); ++i) {
        const TVexFieldDef& def = *Layout.FFieldDefs->GetDef(i);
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
    const auto& defs = directAccess ? Layout.FFieldDefs : View.FVisibleFieldDefs;
    const int32_t count = CountOf(defs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(
            directAccess ? err::GetFieldValueNumber : err::GetVisibleFieldValueNumber, fieldNo,
            count);
    const TVexFieldDef& def = *defs->GetDef(fieldNo);
    const int32_t bit = directAccess ? fieldNo : def.FFieldNoReference;
    if (IsFieldNull(Buffers.FCurrentRecordBuffer, bit)) {
        value.SetNull();
        return;
    }
    value.SetData(Buffers.FCurrentRecordBuffer + def.FMemoryOffset, def.FMemoryDataSize,
                  def.FBaseFieldType, true);
}

void TVexCursor::SetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess,
                               uint8_t* recordBuffer) {
    uint8_t* buffer = recordBuffer != nullptr ? recordBuffer : Buffers.FCurrentRecordBuffer;
    const auto& defs = directAccess ? Layout.FFieldDefs : View.FVisibleFieldDefs;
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
    return MemoryManager->AllocMemAs<uint8_t>(Layout.FRecordBufferSize);
}

uint8_t* TVexCursor::AllocateKeyRecordBuffer() const {
    return MemoryManager->GetMemAs<uint8_t>(Layout.FKeyBufferSize);
}

void TVexCursor::InternalInitKeyBuffer(uint8_t* buffer) {
    std::memset(buffer, 0, static_cast<size_t>(Layout.FKeyBufferSize));
    InternalInitRecord(buffer, false);
}

void* TVexCursor::SavePosition() const {
    auto* block = MemoryManager->GetMemAs<uint8_t>(PositionBlockSize);
    block[0] = Position.FirstPosition ? 1 : 0;
    block[1] = Position.LastPosition ? 1 : 0;
    Position.CurrentRecordID.StoreTo(block + 2);
    return block;
}

void TVexCursor::RestorePosition(const void* position) {
    const auto* block = static_cast<const uint8_t*>(position);
    Position.FirstPosition = block[0] != 0;
    Position.LastPosition = block[1] != 0;
    Position.CurrentRecordID = TVexPageItemID::LoadFrom(block + 2);
}

void TVexCursor::FreePosition(void*& position) const {
    MemoryManager->FreeAndNillMem(position);
}

TVexPositionGuard::TVexPositionGuard(TVexCursor* cursor, TVexGuardScope scope) noexcept
    : FCursor(cursor), FScope(scope) {
    if (FCursor == nullptr) return;
    FSaved.CurrentRecordID = FCursor->Position.CurrentRecordID;
    FSaved.FirstPosition = FCursor->Position.FirstPosition;
    FSaved.LastPosition = FCursor->Position.LastPosition;
    FRecordBuffer = FCursor->Buffers.FCurrentRecordBuffer;
}

TVexPositionGuard::~TVexPositionGuard() {
    if (FCursor == nullptr || FKept) return;
    if (FScope == gsPositionAndRecordBuffer) FCursor->Buffers.FCurrentRecordBuffer = FRecordBuffer;
    RestorePosition();
}

void TVexPositionGuard::RestorePosition() noexcept {
    if (FCursor == nullptr) return;
    FCursor->Position.FirstPosition = FSaved.FirstPosition;
    FCursor->Position.LastPosition = FSaved.LastPosition;
    FCursor->Position.CurrentRecordID = FSaved.CurrentRecordID;
}

void TVexCursor::DisableRecordBitmap() {
    if (View.FRecordBitmap != nullptr) ClearRecordBitmap();
}

void TVexCursor::ApplyProjection(const TVexStrings& fieldNamesList, const TVexStrings& aliasList) {
    const auto n = static_cast<int32_t>(fieldNamesList.size());
    if (n != static_cast<int32_t>(aliasList.size()))
        throw EVexException(err::ProjectionListLengths, n, static_cast<int32_t>(aliasList.size()));
    if (n == 0) throw EVexException(err::ProjectionNoFields);
    // Built aside and swapped in, so a failure leaves the old projection.
    auto visible = std::make_unique<TVexFieldDefs>();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t fieldNo = Layout.FFieldDefs != nullptr
                                    ? Layout.FFieldDefs->GetDefNumberByName(fieldNamesList[i])
                                    : -1;
        if (fieldNo < 0) throw EVexException(err::ProjectionFieldNotFound, fieldNamesList[i]);
        TVexFieldDef* def = visible->AddCreated();
        def->Assign(*Layout.FFieldDefs->GetDef(fieldNo));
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
    View.FVisibleFieldDefs = std::move(visible);
}

void TVexCursor::SetIndexName(const std::string& value) {
    View.FIndexName = value;
    const TVexIndexDef* def =
        Layout.FIndexDefs != nullptr ? Layout.FIndexDefs->GetIndexDefByName(value) : nullptr;
    View.FIndexID = def != nullptr ? def->FObjectID : -1;
}

void TVexCursor::ResetRange() {
    View.FRangeStartBuffer = nullptr;
    View.FRangeEndBuffer = nullptr;
    DisableRecordBitmap();
}

void TVexCursor::ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount,
                            int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
    View.FRangeStartBuffer = startBuffer;
    View.FRangeEndBuffer = endBuffer;
    View.FRangeStartKeyFieldCount = startKeyFieldCount;
    View.FRangeEndKeyFieldCount = endKeyFieldCount;
    View.FRangeStartExclusive = startExclusive;
    View.FRangeEndExclusive = endExclusive;
    DisableRecordBitmap();
}

void TVexCursor::SetSQLFilter(TVexExpression* filterExpr, TVexAO* parentQueryAO,
                              TVexCursor* parentCursor) {
    View.FSQLFilterExpression = filterExpr;
    if (filterExpr != nullptr) filterExpr->AssignCursor(this, parentQueryAO, parentCursor);
}

void TVexCursor::InitRecordLayout() {
    const int32_t count = CountOf(Layout.FFieldDefs);
    Layout.FFieldValuesOffset = count > 0 ? Layout.FFieldDefs->GetDef(0)->FMemoryOffset : 0;
    Layout.FBookmarkOffset = count > 0 ? Layout.FFieldDefs->GetMemoryRecordBufferSize() : 0;
    Layout.FRecordSize = Layout.FBookmarkOffset + BookmarkSize;
    Layout.FRecordBufferSize = Layout.FRecordSize;
    Layout.FCalculatedFieldsOffset = Layout.FBookmarkOffset + BookmarkSize;
    Layout.FKeyOffset = Layout.FBookmarkOffset;
    Layout.FKeyBufferSize = Layout.FBookmarkOffset + KeyHeaderSize;
}

}  // namespace vex
