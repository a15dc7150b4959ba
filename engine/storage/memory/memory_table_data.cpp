// In-memory table data: record changes kept in step with the indexes and the BLOB values.
#include "engine/storage/memory/memory_table_data.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/memory/blob_value_stream.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/view/record_search.h"

namespace vex {

namespace {

// Reads the whole of source, from its start, into dest; the count read.
int64_t ReadWhole(TVexStream& source, uint8_t* dest, int64_t count) {
    // The source's position is put back after the read, so the caller's stream stands where it
    // stood before.
    const int64_t keep = source.Position();
    source.SetPosition(0);
    int64_t done = 0;
    while (done < count) {
        // Read takes a 32-bit count, so a request is capped at 1 << 30 bytes: a value of 2.5 GiB
        // needs at least three reads. A read that returns less than was asked for is continued
        // from done.
        const int32_t n = source.Read(
            dest + done, static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30)));
        // Zero or a negative count ends the loop early. The result is then less than count, which
        // the caller has to compare itself.
        if (n <= 0) break;
        done += n;
    }
    source.SetPosition(keep);
    return done;
}

}  // namespace

// FOwnPageManager owns the page manager, and FPageManager is the pointer to that same object which
// the indexes are given. It therefore stays valid only as long as this object does.
TVexMemoryTableData::TVexMemoryTableData(TVexDatabaseData* databaseData, int32_t allocRecordsBy)
    : TVexInProcessTableData(databaseData),
      FAllocRecordsBy(allocRecordsBy),
      FOwnPageManager(std::make_unique<TVexMemoryPageManager>()) {
    FPageManager = FOwnPageManager.get();
    FOwnPageManager->SetDatabaseLock(DatabaseLock());
    FDisableTempFiles = true;
}

TVexMemoryTableData::~TVexMemoryTableData() {
    // An exception must not leave a destructor, as that would end the program, so failures in
    // these steps are swallowed and the members are still torn down below.
    try {
        EmptyTable(nullptr);
        if (FIndexManager != nullptr) DeleteAllIndexes(nullptr);
        FPageManager->ApplyChanges(SystemSessionID);
    } catch (...) {
    }
    // The indexes use the page manager, which goes with this object's members.
    FIndexManager.reset();
    FBLOBs.Clear();
}

void TVexMemoryTableData::CreateRecordManager() {
    // The old manager is destroyed first; a plain assignment would build the new one while the old
    // one still held its records.
    FRecordManager.reset();
    FRecordManager = std::make_unique<TVexMemoryRecordManager>(GetRecordSize(), FAllocRecordsBy);
    FRecordManager->SetDatabaseLock(DatabaseLock());
}

void TVexMemoryTableData::CreateIndexManager(TVexIndexDefs& indexDefs) {
    FIndexManager.reset();
    FIndexManager = std::make_unique<TVexBaseIndexManager>(this, FPageManager, StoreIndexFactory());
    TVexTableData::CreateIndexManager(indexDefs);
}

void TVexMemoryTableData::CreateConstraintManager(TVexConstraintDefs& constraintDefs) {
    InitConstraintManager(constraintDefs, err::StoreForeignKeyNotImplemented);
}

void TVexMemoryTableData::CreateTable(TVexCursor* cursor, TVexFieldDefs& fieldDefs,
                                      TVexIndexDefs& indexDefs,
                                      TVexConstraintDefs& constraintDefs) {
    // Both checks come before any manager is built, so a refused definition leaves the table as it
    // was.
    if (fieldDefs.GetCount() == 0) throw EVexException(err::MemoryNoFieldsSpecified);
    CheckDefinition(fieldDefs, indexDefs);
    FTableName = cursor->Table.FTableName;
    CreateFieldManager(fieldDefs);
    CreateIndexManager(indexDefs);
    CreateConstraintManager(constraintDefs);
    CreateRecordManager();
    InitCursorOffsets(cursor);
    // The indexes are created last, when the field, index, constraint and record managers and the
    // cursor's offsets are in place.
    FIndexManager->CreateIndexesByIndexDefs(cursor);
    ApplyIfNoTransaction(cursor);
}

void TVexMemoryTableData::DeleteTable(TVexCursor* cursor, bool designMode) {
    TVexTableData::DeleteTable(cursor, designMode);
    // In design mode the object stays while cursors are still listed. In the other cases the next
    // call destroys it, so no member may be touched after that.
    if (designMode && !FCursorList.empty()) return;
    FDatabaseData->FreeTableData(this);  // destroys this object
}

bool TVexMemoryTableData::HasBLOBFields() const {
    // A table whose fields were never set up counts as having no BLOB fields, which lets the
    // destructor run EmptyTable on it.
    if (FFieldManager == nullptr) return false;
    const TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetDef(i)->IsBlob()) return true;
    return false;
}

// The cursor is not used, so the destructor can pass null. The undo entries give up their BLOB
// references first, then the stored rows do, and only then can CollectIfUnused find the values
// unreferenced.
void TVexMemoryTableData::EmptyTable(TVexCursor*) {
    // Emptying is not taken back by a rollback: the changes before it are kept.
    ForgetAllChanges();
    TVexTableData::EmptyTable(nullptr);
    if (auto* rm = RecordManager()) {
        // The references must be released before Empty drops the records, because the handles are
        // read from the record buffers. Slots without a buffer are skipped, and with a record
        // count of 0 the loop does not run, whatever the first and last IDs hold.
        if (HasBLOBFields())
            for (int64_t s = rm->FFirstRecordID; rm->FRecordCount > 0 && s <= rm->FLastRecordID;
                 ++s)
                if (const uint8_t* stored = rm->SlotBuffer(s)) ReleaseStoredRefs(stored);
        rm->Empty(SystemSessionID);
    }
    ForgetIndexPositions(*this);
    FPageManager->ApplyChanges(SystemSessionID);
    CollectIfUnused();
}

void TVexMemoryTableData::OpenTable(TVexCursor* cursor) {
    FTableName = cursor->Table.FTableName;
    TVexTableData::OpenTable(cursor);
}

void TVexMemoryTableData::CloseTable(TVexCursor* cursor) {
    TVexTableData::CloseTable(cursor);
    // This follows the base class's close because values are collected only once FCursorList is
    // empty.
    CollectIfUnused();
}

int64_t TVexMemoryTableData::GetMaxRowNo(int32_t) {
    return FRecordManager != nullptr ? FRecordManager->FRecordCount : 0;
}

int64_t TVexMemoryTableData::RecordIDToRowNo(TVexPageItemID recordID) {
    // A row number is the record's slot number, kept in PageNo: record ID {7, 0} is row 7, and
    // RowNoToRecordID turns 7 back into {7, 0}.
    return recordID.PageNo;
}

void TVexMemoryTableData::RowNoToRecordID(TVexPageItemID& recordID, int64_t rowNo) {
    recordID = {static_cast<int32_t>(rowNo), 0};
}

TVexMemoryBLOB& TVexMemoryTableData::BLOBOf(const uint8_t* recordBuffer, int32_t fieldNo,
                                            const TVexError& nilError) {
    const TVexFieldDef* def = FFieldManager->FFieldDefs.GetDef(fieldNo);
    const uint32_t handle = ReadBLOBHandle(recordBuffer, def->FMemoryOffset);
    // Handle 0 stands for no value. Callers test the NULL flag first, so a 0 here contradicts the
    // flag and raises the error the caller chose.
    if (handle == 0) throw EVexException(nilError);
    TVexMemoryBLOB* value = FBLOBs.Get(handle);
    // A stale handle is refused, never followed.
    if (value == nullptr) throw EVexException(err::MemoryBlobHandleInvalid, handle, fieldNo);
    return *value;
}

// Insert and update call this before they change anything, so a bad handle leaves records and
// indexes untouched.
void TVexMemoryTableData::CheckBLOBHandles(const uint8_t* recordBuffer) {
    const TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
        const TVexFieldDef* def = defs.GetDef(i);
        if (!def->IsBlob() || IsFieldNull(recordBuffer, i)) continue;
        const uint32_t handle = ReadBLOBHandle(recordBuffer, def->FMemoryOffset);
        // Handle 0 is let through even when the field is not flagged NULL; only a non-zero handle
        // has to be found in the table.
        if (handle != 0 && FBLOBs.Get(handle) == nullptr)
            throw EVexException(err::MemoryBlobHandleInvalid, handle, i);
    }
}

// A stored reference is counted for each non-NULL BLOB field of a stored record or of an undo
// entry's old record. Cursor buffers are not counted, which is why values are collected only when
// no cursor is open. Every call needs a matching ReleaseStoredRefs over the same handles.
void TVexMemoryTableData::AddStoredRefs(const uint8_t* recordBuffer) {
    const TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
        const TVexFieldDef* def = defs.GetDef(i);
        if (def->IsBlob() && !IsFieldNull(recordBuffer, i))
            FBLOBs.AddStoredRef(ReadBLOBHandle(recordBuffer, def->FMemoryOffset));
    }
}

void TVexMemoryTableData::ReleaseStoredRefs(const uint8_t* recordBuffer) {
    const TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
        const TVexFieldDef* def = defs.GetDef(i);
        if (def->IsBlob() && !IsFieldNull(recordBuffer, i))
            FBLOBs.ReleaseStoredRef(ReadBLOBHandle(recordBuffer, def->FMemoryOffset));
    }
}

void TVexMemoryTableData::CollectIfUnused() {
    if (FCursorList.empty()) FBLOBs.Collect();
}

void TVexMemoryTableData::LogRecordChange(TVexCursor* cursor, TVexUndoEntry::TKind kind,
                                          TVexPageItemID recordID, const uint8_t* oldRecord) {
    const TVexUndoEntry* entry = LogChange(cursor, kind, recordID, oldRecord);
    // There may be no entry, and an insert passes no old record; in both cases there is nothing to
    // hold a reference for.
    if (entry != nullptr && entry->OldRecord != nullptr && HasBLOBFields())
        AddStoredRefs(entry->OldRecord.get());
}

void TVexMemoryTableData::ForgetChange(TVexUndoEntry& entry) {
    // Entries of inserts carry no old record and so took no reference in LogRecordChange.
    if (entry.OldRecord == nullptr || !HasBLOBFields()) return;
    ReleaseStoredRefs(entry.OldRecord.get());
    CollectIfUnused();
}

// Besides the row itself, this settles the BLOB reference the entry took in LogRecordChange: it
// either passes to the restored record or is released. The entry must therefore not go through
// ForgetChange afterwards, or the reference would be dropped twice.
void TVexMemoryTableData::UndoChange(TVexUndoEntry& entry) {
    auto* rm = RecordManager();
    if (rm == nullptr) return;
    const int32_t sessionID = entry.SessionID;
    const int64_t slot = entry.RecordID.PageNo;
    const uint8_t* old = entry.OldRecord.get();
    const uint8_t* stored = rm->SlotBuffer(slot);
    const bool blobs = HasBLOBFields();
    switch (entry.Kind) {
        case TVexUndoEntry::Inserted: {
            if (stored == nullptr) break;  // deleted since
            // The index entries and BLOB handles are found from the stored bytes, so both steps
            // have to come before the record is deleted.
            FIndexManager->DeleteRecordEntries(sessionID, stored, entry.RecordID);
            if (blobs) ReleaseStoredRefs(stored);
            TVexPageItemID recordID = entry.RecordID;
            rm->DeleteRecord(sessionID, recordID);
            break;
        }
        case TVexUndoEntry::Updated: {
            // The row was deleted after this update, so there is nothing to restore and the
            // entry's reference is simply let go.
            if (stored == nullptr) {
                if (blobs) ReleaseStoredRefs(old);
                break;
            }
            // The entries and references of the current bytes go first, because UpdateRecord below
            // overwrites the slot they are read from.
            FIndexManager->DeleteRecordEntries(sessionID, stored, entry.RecordID);
            if (blobs) ReleaseStoredRefs(stored);
            // The entry's reference to the old BLOB values passes to the record again.
            rm->UpdateRecord(sessionID, old, entry.RecordID);
            FIndexManager->InsertRecordEntries(sessionID, old, entry.RecordID);
            break;
        }
        case TVexUndoEntry::Deleted: {
            TVexPageItemID recordID = entry.RecordID;
            // The old slot is tried first. If it is taken, AddRecord stores the row elsewhere and
            // changes recordID: a row deleted from slot 12 may come back in slot 40, and the index
            // entries below must then point to 40. If both fail, the row is not restored and its
            // references are released.
            if (!rm->RestoreRecord(slot, old) && !rm->AddRecord(sessionID, old, recordID)) {
                if (blobs) ReleaseStoredRefs(old);
                break;
            }
            // No AddStoredRefs is needed here, since the restored record takes over the entry's
            // reference.
            FIndexManager->InsertRecordEntries(sessionID, old, recordID);
            break;
        }
    }
    if (blobs) CollectIfUnused();
}

void TVexMemoryTableData::WriteBLOBFieldToRecordBuffer(TVexCursor* cursor, int32_t fieldNo,
                                                       TVexStream* blobStream) {
    TVexDatabaseLock lock(*FDatabaseData);
    // An unmodified stream leaves the field with the handle it already has.
    if (blobStream == nullptr || !blobStream->Modified()) return;
    auto* value = dynamic_cast<TVexCompressedBLOBStream*>(blobStream);
    if (value == nullptr) throw EVexException(err::MemoryBlobStreamInvalid, fieldNo);
    uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    const int32_t offset = FFieldManager->FFieldDefs.GetDef(fieldNo)->FMemoryOffset;
    // An empty value is stored as NULL with handle 0, so no zero-length value is created in the
    // BLOB table.
    if (value->Size() <= 0) {
        WriteBLOBHandle(buffer, offset, 0);
        SetFieldNull(buffer, fieldNo, true);
        return;
    }
    TVexStream& bytes = *value->CompressedStream();
    const int64_t size = bytes.Size();
    const TVexBLOBDescriptor& d = value->BLOBDescriptor();
    // The bytes go under a new handle and the old value is not overwritten, because the stored
    // record and undo entries may still refer to it. The size passed is that of the compressed
    // bytes; the uncompressed size comes from the stream's descriptor.
    const uint32_t handle =
        FBLOBs.Create(static_cast<int32_t>(d.NumBlocks), d.UncompressedSize, size, FTableName);
    const int64_t read = ReadWhole(bytes, FBLOBs.Get(handle)->Data(), size);
    // After a short read the new value is discarded. The record buffer has not been touched yet,
    // so the field keeps its former value.
    if (read != size) {
        FBLOBs.Discard(handle);
        throw EVexException(err::MemoryBlobReadShort, 0, size, size, read);
    }
    // No stored reference is taken yet; InsertRecord or UpdateRecord does that when the buffer is
    // stored. Until then the open cursor keeps CollectIfUnused from freeing the value.
    WriteBLOBHandle(buffer, offset, handle);
    SetFieldNull(buffer, fieldNo, false);
}

void TVexMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (!HasBLOBFields() || IsFieldNull(recordBuffer, fieldNo)) return;
    const int32_t offset = FFieldManager->FFieldDefs.GetDef(fieldNo)->FMemoryOffset;
    if (ReadBLOBHandle(recordBuffer, offset) == 0) throw EVexException(err::MemoryClearBlobNoBlock);
    // Only the buffer changes and no reference is released, since buffers hold none. UpdateRecord
    // releases the old record's reference when the cleared buffer is stored.
    WriteBLOBHandle(recordBuffer, offset, 0);
    SetFieldNull(recordBuffer, fieldNo, true);
}

std::unique_ptr<TVexStream> TVexMemoryTableData::InternalCreateBlobStream(
    TVexCursor* cursor, bool, int32_t fieldNo, TVexBLOBOpenMode openMode) {
    TVexDatabaseLock lock(*FDatabaseData);
    const TVexFieldDef* def = FFieldManager->FFieldDefs.GetDef(fieldNo);
    TVexBLOBDescriptor descriptor;
    descriptor.BlockSize = def->FBLOBBlockSize;
    descriptor.CompressionAlgorithm = def->FBLOBCompressionAlgorithm;
    descriptor.CompressionMode = def->FBLOBCompressionMode;
    if (descriptor.BlockSize == 0) throw EVexException(err::MemoryBlobBlockSizeZero);
    auto bytes = std::make_unique<TVexTemporaryStream>(true);
    const uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    // With bomWrite the stream starts empty even if the field has a value, because that value is
    // to be replaced. The other modes load the present value, and a NULL field or a missing buffer
    // gives an empty stream.
    const bool existing =
        openMode != bomWrite && buffer != nullptr && !IsFieldNull(buffer, fieldNo);
    if (existing) {
        const TVexMemoryBLOB& value = BLOBOf(buffer, fieldNo, err::MemoryBlobStreamNoBlock);
        descriptor.NumBlocks = value.NumBlocks();
        descriptor.UncompressedSize = value.UncompressedSize();
        const int64_t size = value.CompressedSize();
        // The stream gets its own copy of the compressed bytes, so writing to it does not alter
        // the stored value; a change reaches the table through WriteBLOBFieldToRecordBuffer.
        SaveDataToStream(value.Data(), static_cast<int32_t>(size), *bytes,
                         err::MemoryBlobReadShort);
        // Saving left the position at the end, and reading has to begin at the first byte.
        bytes->SetPosition(0);
    }
    return std::make_unique<TVexBLOBValueStream>(
        std::move(bytes), existing ? TVexBLOBStreamOpen::Existing : TVexBLOBStreamOpen::New,
        descriptor);
}

void TVexMemoryTableData::GetDirectBlobData(TVexCursor*, int32_t fieldNo, uint8_t* recordBuffer,
                                            TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                            uint8_t*& pBlobData) {
    TVexDatabaseLock lock(*FDatabaseData);
    // Both outputs are cleared first, so a NULL field yields a null pointer and zero sizes.
    blobDescriptor = {};
    pBlobData = nullptr;
    if (IsFieldNull(recordBuffer, fieldNo)) return;
    const TVexMemoryBLOB& value = BLOBOf(recordBuffer, fieldNo, err::MemoryGetDirectBlobNoBlock);
    blobDescriptor.NumBlocks = value.NumBlocks();
    blobDescriptor.UncompressedSize = value.UncompressedSize();
    blobDescriptor.CompressedSize = value.CompressedSize();
    // The caller receives a copy of the compressed bytes and has to hand it back to
    // FreeDirectBlobData. For a value of 1000 bytes compressed to 300, the block is 300 bytes
    // long.
    pBlobData = MemoryManager->GetMemAs<uint8_t>(blobDescriptor.CompressedSize);
    std::memcpy(pBlobData, value.Data(), static_cast<size_t>(blobDescriptor.CompressedSize));
}

void TVexMemoryTableData::SetDirectBlobData(TVexCursor*, int32_t fieldNo, uint8_t* recordBuffer,
                                            TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                            uint8_t*& pBlobData) {
    TVexDatabaseLock lock(*FDatabaseData);
    const int32_t offset = FFieldManager->FFieldDefs.GetDef(fieldNo)->FMemoryOffset;
    if (blobDescriptor.CompressedSize <= 0) {
        WriteBLOBHandle(recordBuffer, offset, 0);
        SetFieldNull(recordBuffer, fieldNo, true);
        return;
    }
    // The bytes are copied into a new value, so pBlobData still belongs to the caller. As with a
    // stream write, the stored reference is taken only when the record is stored.
    const uint32_t handle = FBLOBs.Create(blobDescriptor.NumBlocks, blobDescriptor.UncompressedSize,
                                          blobDescriptor.CompressedSize, FTableName);
    std::memcpy(FBLOBs.Get(handle)->Data(), pBlobData,
                static_cast<size_t>(blobDescriptor.CompressedSize));
    WriteBLOBHandle(recordBuffer, offset, handle);
    SetFieldNull(recordBuffer, fieldNo, false);
}

void TVexMemoryTableData::FreeDirectBlobData(TVexCursor*, int32_t, uint8_t*,
                                             TVexPartialTemporaryBLOBDescriptor&,
                                             uint8_t*& pBlobData) {
    TVexDatabaseLock lock(*FDatabaseData);
    // The pointer is null when GetDirectBlobData met a NULL field, and then there is nothing to
    // free.
    if (pBlobData != nullptr) MemoryManager->FreeAndNil(pBlobData);
}

bool TVexMemoryTableData::InsertRecord(TVexCursor*& cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    auto* rm = RecordManager();
    if (rm == nullptr) throw EVexException(err::MemoryInsertNoManager);
    const uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    if (buffer == nullptr) throw EVexException(err::MemoryInsertNoBuffer);
    CheckBLOBHandles(buffer);
    const int32_t sessionID = SessionIDOf(cursor);
    TVexPageItemID recordID;
    if (!rm->AddRecord(sessionID, buffer, recordID)) return false;
    // The index manager is handed only the cursor, so the new record's ID has to be in its
    // position before the call below.
    cursor->Position.CurrentRecordID = recordID;
    try {
        FIndexManager->InsertRecord(cursor);
    } catch (...) {
        // Take the row out of the indexes that took it and out of the records.
        try {
            // Not every index may have taken the row, so this removal can fail itself. That
            // failure is swallowed so that the first exception is the one passed on.
            FIndexManager->DeleteRecord(cursor);
        } catch (...) {
        }
        rm->DeleteRecord(sessionID, recordID);
        throw;
    }
    // References are taken only after the indexes have accepted the row, so the failure path above
    // has none to release.
    AddStoredRefs(buffer);
    LogRecordChange(cursor, TVexUndoEntry::Inserted, recordID, nullptr);
    ShowChangedRecordInBitmap(*this, *cursor);
    cursor->Position.FirstPosition = false;
    cursor->Position.LastPosition = false;
    ApplyIfNoTransaction(cursor);
    return true;
}

bool TVexMemoryTableData::UpdateRecord(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    auto* rm = RecordManager();
    if (rm == nullptr) throw EVexException(err::MemoryUpdateNoManager);
    const uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    if (buffer == nullptr) throw EVexException(err::MemoryUpdateNoBuffer);
    const int64_t slot = cursor->Position.CurrentRecordID.PageNo;
    if (!rm->IsSlotLive(slot)) return false;
    CheckBLOBHandles(buffer);
    // The stored record: its BLOB handles are let go once the new record is in place, and a
    // transaction keeps it for a rollback.
    const bool blobs = HasBLOBFields();
    const bool keepOld = blobs || InTransaction(cursor);
    TVexBlockGuard old(keepOld ? MemoryManager->GetMem(rm->FRecordBufferSize) : nullptr);
    // The copy must be made before the record manager overwrites the slot.
    if (keepOld) std::memcpy(old.Bytes(), rm->SlotBuffer(slot), rm->FRecordBufferSize);
    const int32_t sessionID = SessionIDOf(cursor);
    // The index manager is called on both sides of the record change: with true while the slot
    // still holds the old record, and with false afterwards. The second call comes before result
    // is tested, so a refused update gets both calls too.
    FIndexManager->UpdateRecord(cursor, true);
    const bool result = rm->UpdateRecord(sessionID, buffer, cursor->Position.CurrentRecordID);
    FIndexManager->UpdateRecord(cursor, false);
    if (!result) return false;
    LogRecordChange(cursor, TVexUndoEntry::Updated, cursor->Position.CurrentRecordID, old.Bytes());
    if (blobs) {
        // The new references are added before the old ones are released, so a value kept by the
        // update never drops to zero in between. With an undo entry, a handle left unchanged goes
        // from 1 to 2 for the entry, to 3 for the new record and back to 2 for the old one.
        AddStoredRefs(buffer);
        ReleaseStoredRefs(old.Bytes());
        CollectIfUnused();
    }
    ShowChangedRecordInBitmap(*this, *cursor);
    ApplyIfNoTransaction(cursor);
    return true;
}

bool TVexMemoryTableData::DeleteRecord(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    auto* rm = RecordManager();
    if (rm == nullptr) throw EVexException(err::MemoryDeleteNoManager);
    const TVexPageItemID recordID = cursor->Position.CurrentRecordID;
    if (!rm->IsSlotLive(recordID.PageNo)) return false;
    const bool blobs = HasBLOBFields();
    const bool keepOld = blobs || InTransaction(cursor);
    TVexBlockGuard old(keepOld ? MemoryManager->GetMem(rm->FRecordBufferSize) : nullptr);
    if (keepOld) std::memcpy(old.Bytes(), rm->SlotBuffer(recordID.PageNo), rm->FRecordBufferSize);

    // Where the cursor goes after the delete: a probe each way in a scratch buffer.
    bool between = false;
    TVexPageItemID newPosition = recordID;
    // The probes run while the row is still stored, so navigation can start from it. With
    // FChangesByBookmark set they are skipped and newPosition stays the deleted record's ID.
    if (!cursor->Table.FChangesByBookmark) {
        uint8_t* const keepBuffer = cursor->Buffers.FCurrentRecordBuffer;
        const bool keepFirst = cursor->Position.FirstPosition,
                   keepLast = cursor->Position.LastPosition;
        // The probes read into this block so that the cursor's current record is not overwritten.
        // It takes the larger of the two record sizes: with 120 and 96 bytes it gets 120.
        TVexBlockGuard scratch(MemoryManager->AllocMem(
            std::max(cursor->Layout.FRecordBufferSize, rm->FRecordBufferSize)));
        cursor->Buffers.FCurrentRecordBuffer = scratch.Bytes();
        auto restore = [&] {
            cursor->Position.CurrentRecordID = recordID;
            cursor->Position.FirstPosition = keepFirst;
            cursor->Position.LastPosition = keepLast;
        };
        cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
        // For rows A, B, C in the cursor's order, deleting C fails here and keeps the position
        // that read left. Deleting A succeeds here but fails on the prior read, and deleting B
        // finds both neighbours and sets between.
        if (GetRecordBuffer(cursor, grmNext) != grrOK) {
            newPosition = cursor->Position.CurrentRecordID;
        } else {
            restore();
            cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
            if (GetRecordBuffer(cursor, grmPrior) == grrOK)
                between = true;
            else
                newPosition = cursor->Position.CurrentRecordID;
        }
        // The position and the buffer must be back on the row being deleted before the index
        // manager gets the cursor.
        restore();
        cursor->Buffers.FCurrentRecordBuffer = keepBuffer;
    }

    FIndexManager->DeleteRecord(cursor);
    // The state is read before the delete, and the bitmap update below is given this earlier
    // value.
    const int32_t oldTableState = rm->FTableState;
    if (!rm->DeleteRecord(SessionIDOf(cursor), cursor->Position.CurrentRecordID)) return false;
    // The entry takes its reference before the record's own is released below, so with an undo
    // entry the count goes 1, 2, 1 and the value survives for a rollback.
    LogRecordChange(cursor, TVexUndoEntry::Deleted, recordID, old.Bytes());
    HideDeletedRecordInBitmap(*this, *cursor, recordID, oldTableState);
    if (blobs) {
        ReleaseStoredRefs(old.Bytes());
        CollectIfUnused();
    }
    if (between) {
        cursor->Position.FirstPosition = true;
        cursor->Position.LastPosition = false;
    } else {
        cursor->Position.FirstPosition = cursor->Position.LastPosition = false;
        cursor->Position.CurrentRecordID = newPosition;
    }
    ApplyIfNoTransaction(cursor);
    return true;
}

void TVexMemoryTableData::InternalSetRecNo(TVexCursor* cursor, int64_t recNo) {
    TVexDatabaseLock lock(*FDatabaseData);
    auto* rm = RecordManager();
    if (rm == nullptr) throw EVexException(err::MemorySetRecNoNoManager);
    const int64_t slot = rm->RecNoToSlot(recNo);
    // A result of -1 means no slot for that record number, and the cursor then stays where it is.
    if (slot != -1) cursor->Position.CurrentRecordID = {static_cast<int32_t>(slot), 0};
}

int64_t TVexMemoryTableData::InternalGetRecNo(TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    auto* rm = RecordManager();
    if (rm == nullptr) throw EVexException(err::MemoryGetRecNoNoManager);
    return rm->SlotToRecNo(cursor->Position.CurrentRecordID.PageNo);
}

int64_t TVexMemoryTableData::InternalGetRecordCount(TVexCursor*) {
    TVexDatabaseLock lock(*FDatabaseData);
    if (FRecordManager == nullptr) throw EVexException(err::MemoryRecordCountNoManager);
    return FRecordManager->FRecordCount;
}

int64_t TVexMemoryTableData::LastAutoincValue(int32_t fieldNo, TVexBaseSession* session) {
    return FFieldManager->GetLastAutoinc(session, fieldNo);
}

}  // namespace vex
