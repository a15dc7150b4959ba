// The table component's key buffers: the lookup key, ranges and the master range. Each buffer is
// a record buffer of the cursor's key size with a 6-byte header at the cursor's key offset
// (Modified, Exclusive, Int32 field count; 0 counts all columns of the index).
#include <cstring>

#include "engine/components/errors.h"
#include "engine/components/table.h"
#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/table/cursor.h"

namespace vex {

namespace {

// Used for repositioning: 900 tries with 100 ms between them come to about 90 seconds.
constexpr int32_t SharedLockTries = 900;
constexpr int32_t SharedLockDelayMS = 100;

// Returns the pointer so that a check and an assignment fit on one line; each caller passes the
// error that names its own operation.
TVexCursor* Need(TVexCursor* cursor, const TVexError& error) {
    if (cursor == nullptr) throw EVexException(error);
    return cursor;
}

}  // namespace

// Byte 0 is Modified, byte 1 Exclusive, bytes 2 to 5 the count. The const_cast lets const getters
// and setters share this one address calculation. FHandle is dereferenced unchecked, so callers
// test it first.
uint8_t* TVexTable::KeyHeader(const uint8_t* buffer) const {
    return const_cast<uint8_t*>(buffer) + FHandle->Layout.FKeyOffset;
}

void TVexTable::InitKeyBuffer(uint8_t* buffer) {
    FHandle->InternalInitKeyBuffer(buffer);
}

void TVexTable::AllocKeyBuffers() {
    // Releases earlier buffers first, so a repeated call does not leak them.
    FreeKeyBuffers();
    for (auto& b : FKeyBuffers) {
        b = FHandle->AllocateKeyRecordBuffer();
        InitKeyBuffer(b);
    }
    FKeyBuffer = FKeyBuffers[kiLookup];
}

void TVexTable::FreeKeyBuffers() {
    for (auto& b : FKeyBuffers) {
        if (b == nullptr) continue;
        // FreeAndNillMem changes the pointer it is given, here a void* copy, so the slot itself is
        // nulled separately.
        void* p = b;
        MemoryManager->FreeAndNillMem(p);
        b = nullptr;
    }
    // FKeyBuffer only points at one of the slots and owns nothing; left alone it would dangle.
    FKeyBuffer = nullptr;
}

bool TVexTable::KeyExclusive() const {
    Need(FHandle, err::NoCursorGetKeyExclusive);
    RequireKeyState();
    // Reads whichever buffer is being edited, which is why the key state is required.
    return KeyHeader(FKeyBuffer)[1] != 0;
}

void TVexTable::SetKeyExclusive(bool value) {
    Need(FHandle, err::NoCursorSetKeyExclusive);
    RequireKeyState();
    KeyHeader(FKeyBuffer)[1] = value ? 1 : 0;
}

int32_t TVexTable::KeyFieldCount() const {
    Need(FHandle, err::NoCursorGetKeyFieldCount);
    RequireKeyState();
    // Returns the stored count as it is: 0 is not translated into the number of index columns
    // here.
    return GetLEInt32(KeyHeader(FKeyBuffer) + 2);
}

void TVexTable::SetKeyFieldCount(int32_t value) {
    Need(FHandle, err::NoCursorSetKeyFieldCount);
    RequireKeyState();
    PutLEInt32(KeyHeader(FKeyBuffer) + 2, value);
}

void TVexTable::RequireKeyState() const {
    if (State() != db::dsSetKey) db::DatabaseError(db::msg::NotEditing, this);
}

void TVexTable::BeginKeyEdit(int32_t keyIndex, bool clear) {
    Need(FHandle, err::NoCursorBeginKeyEdit);
    CheckBrowseMode();
    FKeyBuffer = FKeyBuffers[static_cast<size_t>(keyIndex)];
    // The copy is taken before any clearing, so that Cancel brings back the old key even when the
    // edit began with an empty one.
    std::memcpy(FKeyBuffers[kiSave], FKeyBuffer,
                static_cast<size_t>(FHandle->Layout.FKeyBufferSize));
    if (clear) InitKeyBuffer(FKeyBuffer);
    SetState(db::dsSetKey);
    // Starts the dataset's modified flag from the buffer's header; EndKeyEdit writes it back on
    // commit.
    SetModified(KeyHeader(FKeyBuffer)[0] != 0);
    DataEvent(db::deDataSetChange, 0);
}

void TVexTable::EndKeyEdit(bool commit) {
    Need(FHandle, err::NoCursorEndKeyEdit);
    // Lets attached controls hand over pending input while the state is still dsSetKey, before the
    // buffer is kept or restored.
    DataEvent(db::deCheckBrowseMode, 0);
    if (commit)
        KeyHeader(FKeyBuffer)[0] = Modified() ? 1 : 0;
    else
        std::memcpy(FKeyBuffer, FKeyBuffers[kiSave],
                    static_cast<size_t>(FHandle->Layout.FKeyBufferSize));
    SetState(db::dsBrowse);
    DataEvent(db::deDataSetChange, 0);
}

void TVexTable::Post() {
    TVexDataSet::Post();
    // The state decides whether this was a key edit: only then is the buffer committed and
    // browsing resumed.
    if (State() == db::dsSetKey) EndKeyEdit(true);
}

void TVexTable::Cancel() {
    TVexDataSet::Cancel();
    if (State() == db::dsSetKey) EndKeyEdit(false);
}

void TVexTable::AssignKeyValues(int32_t keyIndex, const std::vector<rtl::Variant>& values) {
    Need(FHandle, err::NoCursorAssignKeyValues);
    if (!HasActiveIndex()) db::DatabaseError(db::msg::NoActiveIndex, this);
    // In dsSetKey, writes to the index fields go to FKeyBuffer instead of a record. The state is
    // restored on both paths.
    const db::TDataSetState old = SetTempState(db::dsSetKey);
    try {
        FKeyBuffer = FKeyBuffers[static_cast<size_t>(keyIndex)];
        InitKeyBuffer(FKeyBuffer);
        for (size_t i = 0; i < values.size(); ++i)
            GetIndexField(static_cast<int32_t>(i))->SetValue(values[i]);
        // Values fill the leading index columns in order. With a three-column index and two values
        // the count is 2, and the third column takes no part in the comparison.
        PutLEInt32(KeyHeader(FKeyBuffer) + 2, static_cast<int32_t>(values.size()));
        KeyHeader(FKeyBuffer)[0] = Modified() ? 1 : 0;
    } catch (...) {
        RestoreState(old);
        throw;
    }
    RestoreState(old);
}

void TVexTable::UnderSharedLock(const std::function<void()>& reposition) {
    // The work runs even when the lock is not granted; locked only ensures that an unlock matches
    // a lock actually obtained.
    const bool locked = FHandle->LockTable(ltS, SharedLockTries, SharedLockDelayMS, true);
    try {
        reposition();
    } catch (...) {
        if (locked) FHandle->UnlockTable(ltS, false);
        throw;
    }
    if (locked) FHandle->UnlockTable(ltS, false);
}

bool TVexTable::GotoKey() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorGotoKey);
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    CursorPosChanged();
    uint8_t* key = FKeyBuffers[kiLookup];
    cursor->Buffers.FKeyBuffer = key;
    const int32_t count = GetLEInt32(KeyHeader(key) + 2);
    // A stored 0 becomes the full column count, so on a three-column index 0 searches by 3 columns
    // and 2 stays 2.
    cursor->Buffers.FKeyFieldCount = count == 0 ? FIndexFieldCount : count;
    // A miss returns before the resync and without AfterScroll, though BeforeScroll has already
    // run.
    if (!cursor->FindKey(scEqual)) return false;
    UnderSharedLock([this] { Resync(db::rmExact | db::rmCenter); });
    if (AfterScroll) AfterScroll(*this);
    return true;
}

void TVexTable::GotoNearest() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorGotoNearest);
    CheckBrowseMode();
    CursorPosChanged();
    uint8_t* key = FKeyBuffers[kiLookup];
    cursor->Buffers.FKeyBuffer = key;
    const int32_t count = GetLEInt32(KeyHeader(key) + 2);
    cursor->Buffers.FKeyFieldCount = count == 0 ? FIndexFieldCount : count;
    // With key 10 and rows 10 and 12, an inclusive search lands on 10 and an exclusive one on 12.
    const bool found = cursor->FindKey(KeyHeader(key)[1] != 0 ? scGreater : scGreaterEqual);
    UnderSharedLock([this, found] {
        // No row lies at or beyond the key, so the last row is the nearest one.
        if (!found) Last();
        Resync(db::rmCenter);
    });
}

bool TVexTable::FindKey(const std::vector<rtl::Variant>& keyValues) {
    CheckBrowseMode();
    // Overwrites the lookup buffer, so a later GotoKey without new values repeats this search.
    AssignKeyValues(kiLookup, keyValues);
    return GotoKey();
}

void TVexTable::FindNearest(const std::vector<rtl::Variant>& keyValues) {
    CheckBrowseMode();
    AssignKeyValues(kiLookup, keyValues);
    GotoNearest();
}

// ---------------------------------------------------------------------------------------------
// Ranges

void TVexTable::SetRange(const std::vector<rtl::Variant>& startValues,
                         const std::vector<rtl::Variant>& endValues) {
    CheckBrowseMode();
    // Both ends are filled before ApplyRange, so the cursor never sees a new start paired with an
    // old end.
    AssignKeyValues(kiRangeStart, startValues);
    AssignKeyValues(kiRangeEnd, endValues);
    ApplyRange();
}

bool TVexTable::SetCursorRange() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorSetCursorRange);
    // Leftover bytes in string columns would make equal keys differ in the byte comparison below,
    // so pending and current buffers are all cleaned first.
    for (int32_t i : {kiRangeStart, kiCurRangeStart, kiRangeEnd, kiCurRangeEnd})
        cursor->ClearStringFieldsGarbage(FKeyBuffers[static_cast<size_t>(i)]);
    const auto size = static_cast<size_t>(cursor->Layout.FKeyBufferSize);
    // Returns false when the pending range is already in force; ApplyRange then leaves the
    // position alone.
    if (std::memcmp(FKeyBuffers[kiRangeStart], FKeyBuffers[kiCurRangeStart], size) == 0 &&
        std::memcmp(FKeyBuffers[kiRangeEnd], FKeyBuffers[kiCurRangeEnd], size) == 0)
        return false;
    auto fieldCount = [&](const uint8_t* b) {
        const int32_t n = GetLEInt32(KeyHeader(b) + 2);
        return n == 0 ? FIndexFieldCount : n;
    };
    uint8_t* start = FKeyBuffers[kiRangeStart];
    uint8_t* end = FKeyBuffers[kiRangeEnd];
    // The cursor keeps pointers to the buffers in force: hand it the current copies.
    std::memcpy(FKeyBuffers[kiCurRangeStart], start, size);
    std::memcpy(FKeyBuffers[kiCurRangeEnd], end, size);
    cursor->ApplyRange(FKeyBuffers[kiCurRangeStart], FKeyBuffers[kiCurRangeEnd], fieldCount(start),
                       fieldCount(end), KeyHeader(start)[1] != 0, KeyHeader(end)[1] != 0);
    return true;
}

void TVexTable::ApplyRange() {
    CheckBrowseMode();
    // Moves to the first row only when the range really changed.
    if (SetCursorRange()) UnderSharedLock([this] { First(); });
}

bool TVexTable::ResetCursorRange() {
    bool result = false;
    // The Modified bytes of the current pair tell whether a range was in force. The pending pair
    // is left untouched, so ApplyRange can bring the same range back.
    if (KeyHeader(FKeyBuffers[kiCurRangeStart])[0] != 0 ||
        KeyHeader(FKeyBuffers[kiCurRangeEnd])[0] != 0) {
        InitKeyBuffer(FKeyBuffers[kiCurRangeStart]);
        InitKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
        result = true;
    }
    FHandle->ResetRange();
    return result;
}

void TVexTable::CancelRange() {
    CheckBrowseMode();
    // Puts the cursor on the active record before the range goes, so that the resync stays around
    // that record.
    UpdateCursorPos();
    if (FHandle == nullptr) return;
    if (ResetCursorRange()) UnderSharedLock([this] { Resync(0); });
}

// ---------------------------------------------------------------------------------------------
// Master-detail

void TVexTable::FillMasterRange(const std::vector<db::TField*>& masterFields) {
    Need(FHandle, err::NoCursorFillMasterRange);
    const db::TDataSetState old = SetTempState(db::dsSetKey);
    try {
        FKeyBuffer = FKeyBuffers[kiRangeStart];
        InitKeyBuffer(FKeyBuffer);
        // Marks the range as set directly, since ResetCursorRange looks at this byte.
        KeyHeader(FKeyBuffer)[0] = 1;
        for (size_t i = 0; i < masterFields.size(); ++i)
            GetIndexField(static_cast<int32_t>(i))->Assign(*masterFields[i]);
        PutLEInt32(KeyHeader(FKeyBuffer) + 2, static_cast<int32_t>(masterFields.size()));
    } catch (...) {
        RestoreState(old);
        throw;
    }
    RestoreState(old);
    // Both ends hold the same key: a master value of 42 gives a range from 42 to 42, which selects
    // the matching detail rows.
    std::memcpy(FKeyBuffers[kiRangeEnd], FKeyBuffers[kiRangeStart],
                static_cast<size_t>(FHandle->Layout.FKeyBufferSize));
}

void TVexTable::ApplyMasterRange() {
    if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
        FillMasterRange(FMasterLink.Fields());
        // Sets the range without moving to a row, unlike ApplyRange.
        SetCursorRange();
    }
}

void TVexTable::CheckMasterRange() {
    // The slots are allocated and freed together, so testing the first is enough.
    if (FKeyBuffers[0] == nullptr) AllocKeyBuffers();
    ApplyMasterRange();
}

void TVexTable::MasterRecordChanged() {
    CheckBrowseMode();
    FillMasterRange(FMasterLink.Fields());
    // If the new master row has the same link values, the range is unchanged and the detail keeps
    // its position.
    ApplyRange();
}

void TVexTable::MasterLinkDisabled() {
    CancelRange();
}

}  // namespace vex
