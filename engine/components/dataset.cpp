// The dataset component's core: opening and closing on a cursor, record buffers and bookmarks,
// navigation, record numbers, editing with the engine's result codes, and the database held
// open by the dataset's flags.
#include "engine/components/dataset.h"

#include <cstring>
#include <utility>

#include "engine/components/database.h"
#include "engine/components/engine_error.h"
#include "engine/components/errors.h"
#include "engine/components/session.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/file/database_file_format.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "platform/db/field_defs.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

// Each public entry point passes its own error code here, so a dataset without a cursor fails with
// an error naming the operation. The pointer comes back unchanged, which lets callers chain the
// call they wanted.
TVexCursor* Need(TVexCursor* cursor, const TVexError& error) {
    if (cursor == nullptr) throw EVexException(error);
    return cursor;
}

}  // namespace

TVexDataSet::TVexDataSet(db::TComponent* owner) : FOwner(owner) {}

TVexDataSet::~TVexDataSet() {
    try {
        SetActive(false);
    } catch (const std::exception&) {
        // A dataset going away cannot report; its cursor is freed below either way.
    }
    if (FHandle != nullptr) DestroyHandle();
    // By now the cursor is gone, so an edit buffer still held goes straight back to the memory
    // manager instead of through the cursor.
    FreeEditBuffer();
    FreeSpareRecordBuffers();
    // The flags are what keep the database open, so all of them must be cleared before the dataset
    // goes. The last one cleared detaches the dataset from its database.
    while (FDBFlags.any()) {
        for (int32_t f = 0; f < 16; ++f)
            if (FDBFlags.test(static_cast<size_t>(f))) {
                try {
                    SetDBFlag(f, false);
                } catch (const std::exception&) {
                    // The bit is cleared here as well, so that a database whose closing throws
                    // cannot keep the outer loop running for ever.
                    FDBFlags.reset(static_cast<size_t>(f));
                }
            }
    }
}

// The number gets two decimals and a trailing space that is part of the result: 4.2 reads "4.20 ".
std::string TVexDataSet::CurrentVersion() const {
    return rtl::Format("%.2f ", DBVersion);
}

// Assigning the name already set returns before the inactive check, so it is allowed even on an
// open dataset. A real change needs a closed dataset that holds no database.
void TVexDataSet::SetDatabaseName(const std::string& value) {
    if (value == FDatabaseName) return;
    CheckInactive();
    // An inactive dataset may still hold its database through a flag other than dbfOpened, so
    // CheckInactive alone is not enough here.
    if (FDatabase != nullptr) db::DatabaseError(db::msg::DatabaseOpen, this);
    FDatabaseName = value;
    FInMemory = db::SameName(value, "MEMORY");
    DataEvent(db::dePropertyChange, 0);
}

void TVexDataSet::SetSessionName(const std::string& value) {
    CheckInactive();
    FSessionName = value;
    DataEvent(db::dePropertyChange, 0);
}

void TVexDataSet::SetInMemory(bool value) {
    CheckInactive();
    // Set here and not left to SetDatabaseName, which returns early when the name is already
    // "MEMORY". Switching the value off clears the flag but leaves the database name as it is.
    FInMemory = value;
    if (value) SetDatabaseName("MEMORY");
}

// ---------------------------------------------------------------------------------------------
// The database held open

TVexDatabase* TVexDataSet::OpenDatabase() {
    if (SessionList == nullptr) throw EVexException(err::EngineNotInitialized);
    TVexSession* session = SessionList->GetSessionByName(FSessionName);
    return session->OpenDatabaseForOwner(FDatabaseName, FOwner);
}

void TVexDataSet::CloseDatabase(TVexDatabase* database) {
    // Closing goes through the database's own session, which need not be the one FSessionName
    // names by now. Without a session nothing is done.
    if (database != nullptr && database->Session() != nullptr)
        database->Session()->CloseDatabase(database);
}

// The flags act as a set of reasons for holding the database: the first one set opens it and the
// last one cleared closes it. With dbfOpened and one more flag set, clearing dbfOpened closes
// nothing; clearing the other one then does. Setting a flag twice counts once, so calls need not
// be paired.
void TVexDataSet::SetDBFlag(int32_t flag, bool value) {
    const auto bit = static_cast<size_t>(flag);
    if (value) {
        if (FDBFlags.test(bit)) return;
        if (FDBFlags.none()) {
            // A database of the default session named for another session moves there first.
            if (!FSessionName.empty() && !FDatabaseName.empty() && SessionList != nullptr) {
                TVexSession* named = SessionList->FindSession(FSessionName);
                // The move is considered only when the named session is not the default one and
                // finds no such database for this owner itself. The default session's database
                // must also carry that session's name.
                if (named != nullptr && named != DefaultSession &&
                    named->FindDatabaseForOwner(FDatabaseName, FOwner) == nullptr &&
                    DefaultSession != nullptr) {
                    if (TVexDatabase* d = DefaultSession->FindDatabase(FDatabaseName);
                        d != nullptr && db::SameName(d->SessionName(), FSessionName))
                        d->BindSession(true);
                }
            }
            FDatabase = OpenDatabase();
            FDatabase->AddDataSet(this);
        }
        // The bit is set after the opening, so a database that fails to open leaves no flag behind
        // and the next call tries again.
        FDBFlags.set(bit);
        return;
    }
    if (!FDBFlags.test(bit)) return;
    FDBFlags.reset(bit);
    if (FDBFlags.none() && FDatabase != nullptr) {
        TVexDatabase* database = FDatabase;
        // The pointer is cleared before the database is let go, so code that runs during the
        // closing already sees a dataset without a database, and an exception there does not leave
        // a stale pointer.
        FDatabase = nullptr;
        // One lock covers both steps, so other threads that take the session lock never see the
        // dataset removed and the closing still to come. The mutex is recursive, so the calls
        // below may take it again on this thread.
        std::lock_guard<std::recursive_mutex> lock(SessionLock());
        database->RemoveDataSet(this);
        CloseDatabase(database);
    }
}

void TVexDataSet::Disconnect() {
    // The handler runs while the dataset is still open. An exception from it stops the disconnect
    // before anything has been closed.
    if (BeforeDisconnect) BeforeDisconnect(*this);
    SetActive(false);
}

void TVexDataSet::GetDatabaseNameList(TVexStrings& list) {
    list.clear();
    // The session is looked for in a fixed order: that of the database held open, then the one
    // named by FSessionName, then the default session. If none exists the list comes back empty,
    // without an error.
    TVexSession* session = FDatabase != nullptr ? FDatabase->Session() : nullptr;
    if (session == nullptr && SessionList != nullptr)
        session = SessionList->FindSession(FSessionName);
    if (session == nullptr) session = DefaultSession;
    if (session == nullptr) return;
    for (int32_t i = 0; i < session->DatabaseCount(); ++i)
        list.push_back(session->GetDatabase(i)->DatabaseName());
}

bool TVexDataSet::IsDistinctApplied() const {
    return Need(FHandle, err::NoCursorIsDistinctApplied)->IsDistinctApplied();
}

bool TVexDataSet::HasActiveIndex() const {
    // An index ID of -1 stands for no active index, that is, rows in the table's own order.
    return Need(FHandle, err::NoCursorHasActiveIndex)->View.FIndexID != -1;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TVexDataSet::SetActive(bool value) {
    // An edit or insertion under way is dropped, not posted: closing the dataset discards changes
    // the caller has not posted.
    if (!value && (State() == db::dsEdit || State() == db::dsInsert)) Cancel();
    db::TDataSet::SetActive(value);
}

void TVexDataSet::OpenCursor(bool infoQuery) {
    if (FDatabaseName.empty()) db::DatabaseError(db::msg::NoDatabaseName, this);
    // The database must be held before a cursor is made on it, and the cursor must exist before
    // the framework's open runs, because InternalOpen uses FHandle without a check.
    SetDBFlag(dbfOpened, true);
    // A handle that is already there is used as it is, so a cursor given to the dataset from
    // outside is not replaced.
    if (FHandle == nullptr) FHandle = CreateHandle();
    if (FHandle == nullptr) throw EVexException(err::CannotCreateTableHandle);
    db::TDataSet::OpenCursor(infoQuery);
}

// This undoes OpenCursor in reverse order: the framework's close still has the cursor to work
// with, then the cursor goes, and the database is released last.
void TVexDataSet::CloseCursor() {
    db::TDataSet::CloseCursor();
    if (FHandle != nullptr) DestroyHandle();
    SetDBFlag(dbfOpened, false);
}

// A cursor the dataset owns is deleted. An external one is only let go, with its buffer size put
// back if InternalOpen had enlarged it. The three members are reset in either case, so a second
// call does nothing.
void TVexDataSet::DestroyHandle() {
    if (!FExternalHandle && FHandle != nullptr) {
        FHandle->View.FSettingProjection = false;
        delete FHandle;
    } else if (FHandle != nullptr && FCalcSizeAdded) {
        // A cursor that outlives the dataset gives the calculated fields' room back.
        FHandle->Layout.FRecordBufferSize -= CalcFieldsSize();
    }
    FHandle = nullptr;
    FExternalHandle = false;
    FCalcSizeAdded = false;
}

// Besides changing the cursor's order, this rebuilds what the dataset knows about the index: its
// column count, key size and field map. It needs FieldDefs to be up to date, since the index
// columns are looked up there by name.
void TVexDataSet::SwitchIndex(const std::string& indexName) {
    FHandle->ResetRange();
    // The cursor is brought to the active record while the old order still applies.
    UpdateCursorPos();
    FHandle->SetIndexName(indexName);
    FKeySize = 0;
    FIndexFieldCount = 0;
    FIndexFieldMap.clear();
    // The name is read back from the cursor and not taken from the argument. Empty means no index,
    // and the count, key size and map stay cleared.
    if (FHandle->View.FIndexName.empty()) return;
    TVexIndexDef* index = FHandle->GetIndexDefs()->GetIndexDefByName(FHandle->View.FIndexName);
    if (index == nullptr) throw EVexException(err::IndexOfCursorNotFound, FHandle->View.FIndexName);
    FIndexFieldCount = index->GetColumnCount();
    for (int32_t i = 0; i < FIndexFieldCount; ++i) {
        // The map holds field numbers counted from 1: index columns at definitions 2 and 0 are
        // stored as 3 and 1. A column missing from FieldDefs gives -1 and is stored as 0, which
        // matches no field in GetIsIndexField and adds nothing to the key size.
        const int32_t n = FieldDefs().IndexOf(index->GetIndexColumn(i)->FFieldName);
        FIndexFieldMap.push_back(static_cast<int16_t>(n + 1));
        if (n >= 0) FKeySize += FieldDefs()[n]->Size();
    }
}

void TVexDataSet::InternalOpen() {
    FFirstReadOfOpen = false;
    SetBookmarkSize(DataSetBookmarkSize);
    // Definitions kept from an earlier open are reused while they still fit. Otherwise they are
    // marked stale first, so that Update really reads them again through InternalInitFieldDefs.
    if (!FieldDefsStillCurrent()) {
        FieldDefs().SetUpdated(false);
        FieldDefs().Update();
    }
    // Passing the cursor its own index name keeps the order but fills the index field map, which
    // InternalClose had emptied. It has to follow the update of the definitions above.
    SwitchIndex(FHandle->View.FIndexName);
    FreeEditBuffer();
    for (int32_t i = 0; i < FieldDefs().Count(); ++i)
        if (FieldDefs()[i]->DataType() == db::ftGuid) FieldDefs()[i]->SetSize(GuidFieldSize);
    if (FieldCount() == 0) CreateFields();
    BindFields(true);
    FHandle->View.Dataset = this;
    // Calculated fields live in the same buffer as the record, so each buffer must grow by their
    // size. With 40 bytes of them a buffer of 200 becomes 240; the flag keeps a reopening on the
    // same cursor from making it 280.
    if (CalcFieldsSize() > 0 && !FCalcSizeAdded) {
        FHandle->Layout.FRecordBufferSize += CalcFieldsSize();
        FCalcSizeAdded = true;
    }
    if (Filtered())
        ActivateFilters();
    else
        DeactivateFilters();
    // Any range left on the cursor goes first, so that the one set for a master dataset, if there
    // is one, starts from the whole view.
    FHandle->ResetRange();
    CheckMasterRange();
}

void TVexDataSet::InternalClose() {
    FFirstReadOfOpen = false;
    // The cursor still exists at this point, since CloseCursor destroys it only afterwards, so the
    // edit buffer is returned through it.
    FreeEditBuffer();
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    // When the definitions are kept, the next InternalOpen can find them still current and skip
    // reading them again.
    if (!KeepFieldDefsOnClose()) {
        FAdvFieldDefs.Clear();
        FAdvIndexDefs.Clear();
        FVexFieldDefs.Clear();
        FVexIndexDefs.Clear();
        FVexConstraintDefs.Clear();
    }
    FIndexFieldMap.clear();
    FIndexFieldCount = 0;
    FKeySize = 0;
}

void TVexDataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    if (!FIgnoreDesignMode) FHandle->Table.FIsDesignMode = false;
    // The cursor builds its own definitions first; everything below is copied or converted from
    // them. Only visible fields reach FieldDefs and FAdvFieldDefs, so fields left out by a
    // projection do not appear.
    FHandle->InternalInitFieldDefs();
    FVexIndexDefs.Assign(*FHandle->GetIndexDefs());
    VexFieldDefsToFieldDefs(*FHandle->View.FVisibleFieldDefs, *FHandle->Layout.FConstraintDefs, FieldDefs());
    VexFieldDefsToAdvFieldDefs(*FHandle->View.FVisibleFieldDefs, *FHandle->Layout.FFieldDefs,
                               *FHandle->Layout.FConstraintDefs, FAdvFieldDefs);
    // The restructure definitions start out equal to the present structure, so that changes made
    // to them can be told from what the table has.
    FRestructureFieldDefs.Assign(FAdvFieldDefs);
}

// ---------------------------------------------------------------------------------------------
// Record buffers and bookmarks

db::TRecordBuffer TVexDataSet::AllocRecordBuffer() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorAllocBuffer);
    if (!FSpareBuffers.empty()) {
        // As new from the memory manager: all bytes zero.
        if (FSpareBufferSize == cursor->Layout.FRecordBufferSize) {
            db::TRecordBuffer buffer = FSpareBuffers.back();
            FSpareBuffers.pop_back();
            std::memset(buffer, 0, static_cast<size_t>(FSpareBufferSize));
            return buffer;
        }
        // All spare buffers share one size, so a single mismatch, for instance after the
        // calculated fields have changed, makes every one of them useless.
        FreeSpareRecordBuffers();
    }
    return cursor->AllocateRecordBuffer();
}

void TVexDataSet::FreeRecordBuffer(db::TRecordBuffer& buffer) {
    if (buffer == nullptr) return;
    // A close of a prepared query's kept plan is followed by an open of the same cursor with
    // as many buffers of the same size.
    constexpr size_t MaxSpareBuffers = 4;
    // A buffer is kept only while there are fewer than four spares, its size agrees with theirs
    // and the view can be read again unchanged. Otherwise it is freed through the cursor, or
    // directly when the cursor has gone.
    if (FHandle != nullptr && FSpareBuffers.size() < MaxSpareBuffers &&
        (FSpareBuffers.empty() || FSpareBufferSize == FHandle->Layout.FRecordBufferSize) &&
        ViewIsRepeatable()) {
        // What the buffer holds beyond its own bytes must be released now: reuse zeroes it and
        // FreeSpareRecordBuffers frees only the plain memory, so nothing later would do it.
        FHandle->ReleaseRecordBufferCaches(buffer);
        FSpareBufferSize = FHandle->Layout.FRecordBufferSize;
        FSpareBuffers.push_back(buffer);
    } else if (FHandle != nullptr) {
        FHandle->FreeRecordBuffer(buffer);
    } else {
        void* p = buffer;
        MemoryManager->FreeAndNillMem(p);
    }
    buffer = nullptr;
}

// This needs no cursor, because the buffers gave up their caches when they were set aside. The
// destructor relies on that and calls it after the handle is gone.
void TVexDataSet::FreeSpareRecordBuffers() {
    for (db::TRecordBuffer& buffer : FSpareBuffers) {
        void* p = buffer;
        MemoryManager->FreeAndNillMem(p);
    }
    FSpareBuffers.clear();
    FSpareBufferSize = 0;
}

void TVexDataSet::InternalInitRecord(db::TRecordBuffer buffer) {
    Need(FHandle, err::NoCursorInitRecord)->InternalInitRecord(buffer, true);
}

void TVexDataSet::InitRecord(db::TRecordBuffer buffer) {
    db::TDataSet::InitRecord(buffer);
    // Page -1 marks a row that has no place in the table yet; InternalSetToRecord tests for it.
    // The bookmark flag is the single byte right after the stored ID, and all bookmark methods
    // here count on that layout.
    TVexPageItemID{-1, 65535}.StoreTo(buffer + FHandle->Layout.FBookmarkOffset);
    buffer[FHandle->Layout.FBookmarkOffset + TVexPageItemID::StoredSize] = db::bfInserted;
}

int32_t TVexDataSet::GetRecordSize() const {
    // The cursor's record size includes the bookmark bytes, which are taken off so that callers
    // get the size without them.
    return Need(FHandle, err::NoCursorRecordSize)->Layout.FRecordSize - DataSetBookmarkSize;
}

int32_t TVexDataSet::CalcFieldsOffset() const {
    return FHandle != nullptr ? FHandle->Layout.FCalculatedFieldsOffset : 0;
}

void TVexDataSet::ClearCalcFields(db::TRecordBuffer buffer) {
    if (buffer != nullptr && CalcFieldsSize() > 0 && FHandle != nullptr)
        std::memset(buffer + FHandle->Layout.FCalculatedFieldsOffset, 0,
                    static_cast<size_t>(CalcFieldsSize()));
}

void TVexDataSet::GetBookmarkData(db::TRecordBuffer buffer, void* data) const {
    std::memcpy(data, buffer + FHandle->Layout.FBookmarkOffset, TVexPageItemID::StoredSize);
}

void TVexDataSet::SetBookmarkData(db::TRecordBuffer buffer, const void* data) {
    if (data == nullptr) return;
    std::memcpy(buffer + FHandle->Layout.FBookmarkOffset, data, TVexPageItemID::StoredSize);
}

db::TBookmarkFlag TVexDataSet::GetBookmarkFlag(db::TRecordBuffer buffer) const {
    return static_cast<db::TBookmarkFlag>(
        buffer[FHandle->Layout.FBookmarkOffset + TVexPageItemID::StoredSize]);
}

void TVexDataSet::SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag value) {
    buffer[FHandle->Layout.FBookmarkOffset + TVexPageItemID::StoredSize] = value;
}

db::TGetResult TVexDataSet::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) {
    TVexCursor* cursor = Need(FHandle, err::NoCursorGetRecord);
    cursor->Buffers.FCurrentRecordBuffer = buffer;
    const bool fromFirst = mode == db::gmNext && cursor->Position.FirstPosition &&
                           !cursor->Position.LastPosition;
    // The framework's First after Open reads the open's first record once more.
    const bool again = std::exchange(FFirstReadOfOpen, false) && fromFirst && ViewIsRepeatable();
    // A step on from the record found first may end at once when the view holds no other.
    const bool onFromFirst = mode == db::gmNext && !fromFirst &&
                             cursor->Position.FirstFound.Alone && ViewIsRepeatable();
    cursor->Position.FirstFound.Reuse = again || onFromFirst;
    // The open's first read: the First that follows may find its bytes still in the buffer.
    cursor->Position.FirstFound.KeepBytes = fromFirst && State() == db::dsOpening;
    TVexGetRecordResult r;
    try {
        r = cursor->GetRecordBuffer(static_cast<TVexGetRecordMode>(mode));
    } catch (...) {
        // These hints hold for one read only. Left set after an exception, they would let a later,
        // unrelated read reuse a record that may no longer be the right one.
        cursor->Position.FirstFound.Reuse = cursor->Position.FirstFound.KeepBytes = false;
        throw;
    }
    cursor->Position.FirstFound.Reuse = cursor->Position.FirstFound.KeepBytes = false;
    FFirstReadOfOpen = fromFirst && r == grrOK && State() == db::dsOpening;
    switch (r) {
        case grrOK:
            // The row's ID is stored in the buffer itself, which is how GetRecNo and
            // InternalSetToRecord later find the place of a buffered row wherever the cursor has
            // moved to.
            cursor->Position.CurrentRecordID.StoreTo(buffer + cursor->Layout.FBookmarkOffset);
            buffer[cursor->Layout.FBookmarkOffset + TVexPageItemID::StoredSize] = db::bfCurrent;
            if (CalcFieldsSize() > 0 || OnCalcFields) {
                // Buffers are reused from row to row, so the calculated part is zeroed first; a
                // field the handler does not set would otherwise show the previous row's value.
                ClearCalcFields(buffer);
                GetCalcFields(buffer);
            }
            return db::grOK;
        case grrBOF:
            return db::grBOF;
        case grrEOF:
            return db::grEOF;
        default:
            if (doCheck) throw EVexException(err::CannotRetrieveRecord);
            return db::grError;
    }
}

void TVexDataSet::InternalFirst() {
    Need(FHandle, err::NoCursorFirst)->InternalFirst();
}

void TVexDataSet::InternalLast() {
    Need(FHandle, err::NoCursorLast)->InternalLast();
}

void TVexDataSet::InternalGotoBookmark(const void* bookmark) {
    TVexCursor* cursor = Need(FHandle, err::NoCursorGotoBookmark);
    // This only moves the position; nothing is read, so a bookmark whose row is gone shows up at
    // the next read. Both edge flags must be cleared, or the cursor would still count as standing
    // before the first or after the last row.
    cursor->Position.CurrentRecordID = TVexPageItemID::LoadFrom(bookmark);
    cursor->Position.FirstPosition = false;
    cursor->Position.LastPosition = false;
}

void TVexDataSet::InternalSetToRecord(db::TRecordBuffer buffer) {
    Need(FHandle, err::NoCursorSetToRecord);
    // A row still being inserted has no place in the table: the cursor stays on the row it was
    // on, so that cancelling a refused insertion reads the rows from there again.
    if (GetBookmarkFlag(buffer) == db::bfInserted &&
        TVexPageItemID::LoadFrom(buffer + FHandle->Layout.FBookmarkOffset).PageNo < 0)
        return;
    InternalGotoBookmark(buffer + FHandle->Layout.FBookmarkOffset);
}

int64_t TVexDataSet::GetRecordCount() const {
    return FHandle == nullptr ? 0 : FHandle->GetRecordCount();
}

int64_t TVexDataSet::GetRecNo() const {
    // A row being inserted has no number yet, and neither has an empty dataset below; both give
    // -1.
    if (State() == db::dsInsert) return -1;
    TVexCursor* cursor = Need(FHandle, err::NoCursorGetRecNo);
    db::TRecordBuffer buffer = State() == db::dsCalcFields ? CalcBuffer()
                               : IsEmpty()                 ? nullptr
                                                           : ActiveBuffer();
    if (buffer == nullptr) return -1;
    // The cursor may stand on another row than the one shown, so it is put on the buffer's
    // bookmark for the count and then moved back. The position is restored and freed on the
    // failing path too.
    void* position = cursor->SavePosition();
    cursor->Position.CurrentRecordID = TVexPageItemID::LoadFrom(buffer + cursor->Layout.FBookmarkOffset);
    cursor->Position.FirstPosition = false;
    cursor->Position.LastPosition = false;
    int64_t recNo = -1;
    try {
        recNo = cursor->GetRecNo();
    } catch (...) {
        cursor->RestorePosition(position);
        cursor->FreePosition(position);
        throw;
    }
    cursor->RestorePosition(position);
    cursor->FreePosition(position);
    return recNo;
}

void TVexDataSet::SetRecNoImpl(int64_t value) {
    CheckBrowseMode();
    TVexCursor* cursor = Need(FHandle, err::NoCursorSetRecNo);
    // The handler runs before the cursor moves, so an exception from it leaves the dataset where
    // it was. Resync then refills the buffers around the new row before AfterScroll sees it.
    if (BeforeScroll) BeforeScroll(*this);
    cursor->SetRecNo(value);
    Resync(db::rmCenter);
    if (AfterScroll) AfterScroll(*this);
}

int32_t TVexDataSet::CompareBookmarks(const db::TBookmark& b1, const db::TBookmark& b2) {
    // Empty bookmarks are settled without a cursor: two are equal, and one empty bookmark sorts
    // after any filled one, so an empty b1 against a filled b2 gives 1.
    if (b1.empty() && b2.empty()) return 0;
    if (b1.empty()) return 1;
    if (b2.empty()) return -1;
    return Need(FHandle, err::NoCursorCompareBookmarks)
        ->CompareRecordsOrder(TVexPageItemID::LoadFrom(b1.data()),
                              TVexPageItemID::LoadFrom(b2.data()));
}

bool TVexDataSet::BookmarkValid(const db::TBookmark& bookmark) {
    // The length is tested first because LoadFrom reads StoredSize bytes; a shorter bookmark would
    // be read past its end.
    if (bookmark.size() < TVexPageItemID::StoredSize || FHandle == nullptr) return false;
    CursorPosChanged();
    void* position = FHandle->SavePosition();
    uint8_t* saved = FHandle->Buffers.FCurrentRecordBuffer;
    // The trial read goes to a buffer of its own, so the active record's bytes are untouched. A
    // read that throws counts as an invalid bookmark and is not reported.
    uint8_t* scratch = FHandle->AllocateRecordBuffer();
    bool valid = false;
    try {
        FHandle->Position.CurrentRecordID = TVexPageItemID::LoadFrom(bookmark.data());
        FHandle->Position.FirstPosition = false;
        FHandle->Position.LastPosition = false;
        FHandle->Buffers.FCurrentRecordBuffer = scratch;
        valid = FHandle->GetRecordBuffer(grmCurrent) == grrOK;
    } catch (const std::exception&) {
        valid = false;
    }
    // The cursor gets its former buffer back before the scratch one is freed, so it never points
    // at freed memory.
    FHandle->Buffers.FCurrentRecordBuffer = saved;
    FHandle->RestorePosition(position);
    FHandle->FreePosition(position);
    FHandle->FreeRecordBuffer(scratch);
    return valid;
}

bool TVexDataSet::GetCurrentRecord(db::TRecordBuffer buffer) {
    // Only a row read from the table can be fetched again; one still being inserted has no stored
    // version, and the answer is false.
    if (FHandle == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != db::bfCurrent)
        return false;
    UpdateCursorPos();
    FHandle->Buffers.FCurrentRecordBuffer = buffer;
    return FHandle->GetRecordBuffer(grmCurrent) == grrOK;
}

// ---------------------------------------------------------------------------------------------
// Editing

void TVexDataSet::FreeEditBuffer() {
    if (FEditRecordBuffer == nullptr) return;
    if (FHandle != nullptr) {
        // The cursor may share this buffer, so its pointer is cleared before the memory goes. A
        // different buffer set there is left alone.
        if (FHandle->Buffers.FEditRecordBuffer == FEditRecordBuffer) FHandle->Buffers.FEditRecordBuffer = nullptr;
        FHandle->FreeRecordBuffer(FEditRecordBuffer);
    } else {
        void* p = FEditRecordBuffer;
        MemoryManager->FreeAndNillMem(p);
    }
    FEditRecordBuffer = nullptr;
}

void TVexDataSet::InternalInsert() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorEdit);
    // A read-only dataset is passed over silently here; the error comes from InternalPost.
    if (FReadOnly) return;
    cursor->Buffers.FCurrentRecordBuffer = ActiveBuffer();
    cursor->InternalInsert();
}

void TVexDataSet::InternalEdit() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorEdit);
    if (FReadOnly) return;
    FreeEditBuffer();
    FEditRecordBuffer = cursor->AllocateRecordBuffer();
    // This keeps the row as it was before the edit, and GetActiveRecordBuffer hands it out for old
    // values. Only FRecordSize bytes are copied, which leaves out the room added for calculated
    // fields.
    std::memcpy(FEditRecordBuffer, ActiveBuffer(), static_cast<size_t>(cursor->Layout.FRecordSize));
    cursor->Buffers.FCurrentRecordBuffer = ActiveBuffer();
    cursor->Buffers.FEditRecordBuffer = FEditRecordBuffer;
    cursor->InternalEdit();
    // The copy is freed before the result is checked, because the check throws on an error and the
    // edit then never begins.
    if (cursor->Buffers.FErrorCode != 0) FreeEditBuffer();
    CheckEngineResult(cursor->Buffers.FErrorCode, cursor->Buffers.FErrorMessage);
}

void TVexDataSet::InternalCancel() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorCancel);
    const bool inserting = State() == db::dsInsert;
    cursor->Buffers.FCurrentRecordBuffer = ActiveBuffer();
    // An insertion has no earlier version of the row, so the edit buffer is handed over only when
    // an edit is cancelled.
    if (!inserting) cursor->Buffers.FEditRecordBuffer = FEditRecordBuffer;
    cursor->InternalCancel(inserting);
    FreeEditBuffer();
    CheckEngineResult(cursor->Buffers.FErrorCode, cursor->Buffers.FErrorMessage);
}

void TVexDataSet::InternalPost() {
    // The framework's part runs first and tests the required fields, so a row lacking one is
    // refused before the cursor sees it.
    db::TDataSet::InternalPost();
    if (FHandle == nullptr) throw EVexException(err::PostNotOpened);
    const bool inserting = State() == db::dsInsert;
    if (!inserting && State() != db::dsEdit) throw EVexException(err::PostNotEditing);
    if (FReadOnly) throw EVexException(err::PostReadOnly);
    FHandle->Buffers.FCurrentRecordBuffer = ActiveBuffer();
    if (!inserting) FHandle->Buffers.FEditRecordBuffer = FEditRecordBuffer;
    FHandle->InternalPost(inserting);
    // After a refused post the old version is kept, since the dataset is still editing and may
    // post again or cancel.
    if (!inserting && FHandle->Buffers.FErrorCode == 0) FreeEditBuffer();
    CheckEngineResult(FHandle->Buffers.FErrorCode, FHandle->Buffers.FErrorMessage);
}

void TVexDataSet::InsertRowFill() {
    // For filling many rows, the calls go InsertRowFill, field values, PostRowFill for each row,
    // then EndRowFill once. The first row goes through the ordinary Insert. After a posted row the
    // dataset is still in dsInsert, and the next row reuses the same buffer.
    if (State() != db::dsInsert || !FRowFillPosted) {
        FRowFillPosted = false;
        Insert();
        // No handler runs during the fill, so what the fields require stays as it is now.
        FRowFillRequired = false;
        for (int32_t i = 0; i < Fields().Count(); ++i) {
            const db::TField* field = Fields().Fields(i);
            FRowFillRequired = FRowFillRequired || (field->Required() && !field->ReadOnly() &&
                                                    field->FieldKind() == db::fkData);
        }
        return;
    }
    // What Insert would do here past its events and ring moves: the cursor's position is not
    // read by an insert, and the buffer is the one the next post hands the cursor.
    FRowFillPosted = false;
    // The buffer still holds the row just posted, so its values and bookmark are reset to those of
    // a new, unplaced row.
    InitRecord(ActiveBuffer());
    InternalInsert();
    SetModified(false);
}

void TVexDataSet::PostRowFill() {
    if (State() != db::dsInsert) {
        Post();
        return;
    }
    if (FRowFillRequired) {
        InternalPost();
    } else {
        // InternalPost less the required fields' test, which has nothing to find.
        TVexCursor* cursor = Need(FHandle, err::PostNotOpened);
        if (FReadOnly) throw EVexException(err::PostReadOnly);
        cursor->Buffers.FCurrentRecordBuffer = ActiveBuffer();
        cursor->InternalPost(true);
        CheckEngineResult(cursor->Buffers.FErrorCode, cursor->Buffers.FErrorMessage);
    }
    // Reached only when the post succeeded. After an exception the flag stays false, so the next
    // InsertRowFill takes the ordinary way through Insert.
    FRowFillPosted = true;
}

void TVexDataSet::EndRowFill() {
    // A row begun but not posted is left in dsInsert for the caller to post or cancel; only a
    // finished fill returns to browsing.
    if (State() != db::dsInsert || !FRowFillPosted) return;
    FRowFillPosted = false;
    SetState(db::dsBrowse);
    // The fill never refreshed the buffered rows, so they are read again here, once for all rows
    // added.
    Resync(0);
}

namespace {
// The cursor changes the row at its bookmark while this lives; the flag is as it was after.
class TChangesByBookmark {
  public:
    explicit TChangesByBookmark(TVexCursor& cursor)
        : FCursor(cursor), FKeep(std::exchange(cursor.Table.FChangesByBookmark, true)) {}
    ~TChangesByBookmark() { FCursor.Table.FChangesByBookmark = FKeep; }
    TChangesByBookmark(const TChangesByBookmark&) = delete;
    TChangesByBookmark& operator=(const TChangesByBookmark&) = delete;

  private:
    TVexCursor& FCursor;
    bool FKeep;
};
}  // namespace

void TVexDataSet::PostAtBookmark() {
    if (State() != db::dsEdit || FHandle == nullptr) {
        Post();
        return;
    }
    UpdateRecord();
    // With the flag set the cursor changes the row at its bookmark, so it must stand on the active
    // record before the change.
    UpdateCursorPos();
    {
        TChangesByBookmark byBookmark(*FHandle);
        // If this throws, the flag is restored by the scope's end and the dataset stays in dsEdit,
        // with the old version still held.
        InternalPost();
    }
    SetState(db::dsBrowse);
    // The buffered rows are dropped and not read again, which is what Post would do; the caller
    // has to move to a row before using the fields.
    ClearBuffers();
}

void TVexDataSet::DeleteAtBookmark() {
    if (State() != db::dsBrowse || IsEmpty() || FHandle == nullptr) {
        Delete();
        return;
    }
    UpdateCursorPos();
    {
        TChangesByBookmark byBookmark(*FHandle);
        InternalDelete();
    }
    ClearBuffers();
}

void TVexDataSet::InternalAddRecord(db::TRecordBuffer buffer, bool /*append*/) {
    if (FHandle == nullptr) throw EVexException(err::AddNotOpened);
    if (State() != db::dsInsert) throw EVexException(err::AddNotInserting);
    if (FReadOnly) throw EVexException(err::AddReadOnly);
    // The row comes from the caller's buffer and not from the active one. Whether it was to be
    // appended makes no difference to the cursor's insertion.
    FHandle->Buffers.FCurrentRecordBuffer = buffer;
    FHandle->InternalPost(true);
    CheckEngineResult(FHandle->Buffers.FErrorCode, FHandle->Buffers.FErrorMessage);
}

void TVexDataSet::InternalDelete() {
    if (FHandle == nullptr) throw EVexException(err::DeleteNotOpened);
    if (FReadOnly) throw EVexException(err::DeleteReadOnly);
    FHandle->Buffers.FCurrentRecordBuffer = ActiveBuffer();
    FHandle->InternalDelete();
    CheckEngineResult(FHandle->Buffers.FErrorCode, FHandle->Buffers.FErrorMessage);
}

void TVexDataSet::InternalRefresh() {
    // A filter handler's answer may depend on things outside the table, so rows already judged
    // must be judged again. Without a handler the bitmap is left in use.
    if (FHandle != nullptr && Filtered() && OnFilterRecord()) FHandle->DisableRecordBitmap();
}

bool TVexDataSet::GetCanModify() const {
    return db::TDataSet::GetCanModify() && !FReadOnly;
}

bool TVexDataSet::GetIsIndexField(const db::TField* field) const {
    const int32_t n = field->FieldNo();
    // Fields without a column have no positive number. Returning here also keeps them from
    // matching a 0 that SwitchIndex stored for an unknown column.
    if (n <= 0) return false;
    for (int16_t f : FIndexFieldMap)
        if (f == n) return true;
    return false;
}

db::TRecordBuffer TVexDataSet::GetActiveRecordBuffer() const {
    // An override buffer wins over every state. For old values the copy made by InternalEdit is
    // used, which is null when no edit is under way.
    if (FOverrideBuffer != nullptr) return FOverrideBuffer;
    if (State() == db::dsOldValue) return FEditRecordBuffer;
    return db::TDataSet::GetActiveRecordBuffer();
}

}  // namespace vex
