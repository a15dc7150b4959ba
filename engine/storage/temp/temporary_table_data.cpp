// Temporary table data: appended records and BLOB values, records read back by number.
#include "engine/storage/temp/temporary_table_data.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/memory/blob_value_stream.h"
#include "engine/storage/memory/memory_table_data.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/view/record_search.h"

namespace vex {

// Only the two record counts are stored here. The field, page, index and record managers come with
// CreateTable, which is why later methods test those pointers for null before using them.
TVexTemporaryTableData::TVexTemporaryTableData(TVexDatabaseData* databaseData,
                                               int32_t recordsPerPage, int32_t allocRecordsBy)
    : TVexInProcessTableData(databaseData),
      FRecordsPerPage(recordsPerPage),
      FAllocRecordsBy(allocRecordsBy) {}

// An exception must not leave a destructor, so errors from the clean-up are dropped. The reset of
// FIndexManager stands after the try block so that it runs even when a step above it threw.
TVexTemporaryTableData::~TVexTemporaryTableData() {
    try {
        // The index pages go with the table's own page manager as a whole: emptying the indexes
        // first would read back every page a spilled index keeps in its file.
        ForgetAllChanges();
        FBLOBFile.reset();
        if (FRecordManager != nullptr) FRecordManager->Empty(SystemSessionID);
        if (FPageManager != nullptr) FPageManager->ApplyChanges(SystemSessionID);
    } catch (...) {
    }
    FIndexManager.reset();  // before the page manager its indexes use
}

// Picks the larger of the caller's page size and as many records as fill ReadAheadBytes. With
// 100-byte records 32768 / 100 gives 327, so a request for 10 becomes 327 while one for 500 stays.
// A record longer than 32768 bytes gives 0, and the caller's number is used.
void TVexTemporaryTableData::CreateRecordManager() {
    // The old manager goes first, so its cache and file are not held while the new one works out
    // its cache limit from the free memory.
    FRecordManager.reset();
    // The file is written a page of records at a time: one write for many small records.
    const int32_t recordsPerPage = std::max(
        FRecordsPerPage, TVexTemporaryRecordManager::ReadAheadBytes / std::max(GetRecordSize(), 1));
    FRecordManager = std::make_unique<TVexTemporaryRecordManager>(
        GetRecordSize(), recordsPerPage, FAllocRecordsBy, FDisableTempFiles);
    // Adding, reading by cursor and emptying all assert that the database is locked, so the
    // manager needs the table's lock before its first use.
    FRecordManager->SetDatabaseLock(DatabaseLock());
}

// Takes FPageManager as it is now, so CreateTable has to set that pointer first. The base method
// runs last, when the new manager is already in place.
void TVexTemporaryTableData::CreateIndexManager(TVexIndexDefs& indexDefs) {
    FIndexManager.reset();
    FIndexManager = std::make_unique<TVexBaseIndexManager>(this, FPageManager, StoreIndexFactory());
    TVexTableData::CreateIndexManager(indexDefs);
}

// The order of the steps matters: each manager is built from what the ones before it left in the
// members, and the indexes are created only when fields, pages and records all have their
// managers.
void TVexTemporaryTableData::CreateTable(TVexCursor* cursor, TVexFieldDefs& fieldDefs,
                                         TVexIndexDefs& indexDefs,
                                         TVexConstraintDefs& constraintDefs) {
    if (fieldDefs.GetCount() == 0) throw EVexException(err::TempNoFieldsSpecified);
    CheckDefinition(fieldDefs, indexDefs);
    FTableName = cursor->Table.FTableName;
    // Copied before anything is built, because the page manager, the record manager and the BLOB
    // file each choose between memory and file by it.
    FDisableTempFiles = cursor->Table.FDisableTempFiles;
    // The indexes use the old page manager, which the next assignment destroys, so they have to go
    // before it.
    FIndexManager.reset();
    FOwnPageManager = std::make_unique<TVexTemporaryPageManager>(FDisableTempFiles);
    FOwnPageManager->SetDatabaseLock(DatabaseLock());
    FPageManager = FOwnPageManager.get();
    CreateFieldManager(fieldDefs);
    CreateIndexManager(indexDefs);
    CreateConstraintManager(constraintDefs);
    CreateRecordManager();
    InitCursorOffsets(cursor);
    FBLOBFile.reset();
    // Called for its side effect: it makes the store now if the new field definitions have a BLOB
    // field, and does nothing otherwise.
    BLOBFile();
    FIndexManager->CreateIndexesByIndexDefs(cursor);
    ApplyIfNoTransaction(cursor);
}

void TVexTemporaryTableData::DeleteTable(TVexCursor* cursor, bool designMode) {
    TVexTableData::DeleteTable(cursor, designMode);
    // In design mode a table that still has cursors keeps this object alive for them. Otherwise
    // the object is freed below, and no member may be touched after that call.
    if (designMode && !FCursorList.empty()) return;
    FDatabaseData->FreeTableData(this);  // destroys this object
}

void TVexTemporaryTableData::EmptyTable(TVexCursor*) {
    // Emptying is not taken back by a rollback: the inserts before it are kept.
    ForgetAllChanges();
    // The offsets into this file are held by the records, which are dropped too. The next call of
    // BLOBFile() starts a new one.
    FBLOBFile.reset();
    TVexTableData::EmptyTable(nullptr);
    if (FRecordManager != nullptr) FRecordManager->Empty(SystemSessionID);
    ForgetIndexPositions(*this);
    if (FPageManager != nullptr) FPageManager->ApplyChanges(SystemSessionID);
}

void TVexTemporaryTableData::OpenTable(TVexCursor* cursor) {
    FTableName = cursor->Table.FTableName;
    TVexTableData::OpenTable(cursor);
}

// This is the number of rows, one more than the highest row number: five records have row numbers
// 0 to 4 and give 5.
int64_t TVexTemporaryTableData::GetMaxRowNo(int32_t) {
    return FRecordManager != nullptr ? FRecordManager->FRecordCount : 0;
}

// A row number is the record number itself, with its low 32 bits in PageNo and the next 16 in
// ItemNo. Record 4294967301, which is 2^32 + 5, has PageNo 5 and ItemNo 1.
int64_t TVexTemporaryTableData::RecordIDToRowNo(TVexPageItemID recordID) {
    return TemporaryRecordNo(recordID);
}

void TVexTemporaryTableData::RowNoToRecordID(TVexPageItemID& recordID, int64_t rowNo) {
    recordID = TemporaryRecordID(rowNo);
}

bool TVexTemporaryTableData::HasBLOBFields() const {
    if (FFieldManager == nullptr) return false;
    const TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetDef(i)->IsBlob()) return true;
    return false;
}

// Made on first need and again after a reset. The result is null for a table without BLOB fields,
// and the methods that read or write values turn that into an error.
TVexStream* TVexTemporaryTableData::BLOBFile() {
    if (FBLOBFile == nullptr && HasBLOBFields()) {
        if (FDisableTempFiles)
            FBLOBFile = std::make_unique<TVexMemoryStream>(nullptr, MemoryBLOBFileSize);
        else
            FBLOBFile = std::make_unique<TVexTemporaryStream>(false);
    }
    return FBLOBFile.get();
}

// Writes a header and then the compressed bytes at the end of the file, and returns the offset of
// the header, which is what a record stores. The bytes come from the stream if there is one,
// otherwise from data. FBLOBFile must exist already. Earlier values are never overwritten, so
// offsets held by other records stay valid.
int64_t TVexTemporaryTableData::AppendValue(const TVexPartialTemporaryBLOBDescriptor& d,
                                            TVexStream* bytes, const uint8_t* data,
                                            const TVexError& endError,
                                            const TVexError& shortError) {
    TVexStream& file = *FBLOBFile;
    const int64_t offset = SetStreamPosition(file, endError, file.Size());
    // The block count takes bytes 0 to 3, the uncompressed size 4 to 11 and the compressed size 12
    // to 19, in little-endian order. ReadDescriptor depends on the same layout.
    uint8_t header[BLOBDescriptorSize];
    PutLEInt32(header, d.NumBlocks);
    PutLE64(header + 4, static_cast<uint64_t>(d.UncompressedSize));
    PutLE64(header + 12, static_cast<uint64_t>(d.CompressedSize));
    const int32_t written = file.Write(header, BLOBDescriptorSize);
    if (written != BLOBDescriptorSize)
        throw EVexException(shortError, file.Position(), file.Size(), BLOBDescriptorSize, written);
    if (bytes != nullptr) {
        bytes->SaveToStream(file);
    } else {
        // Write counts in 32 bits, so a long value goes out in pieces of at most 2^30 bytes: 2.5
        // GiB takes two full pieces and a half one. A compressed size of 0 writes the header
        // alone.
        for (int64_t done = 0; done < d.CompressedSize;) {
            const int32_t n =
                static_cast<int32_t>(std::min<int64_t>(d.CompressedSize - done, 1 << 30));
            const int32_t w = file.Write(data + done, n);
            if (w != n) throw EVexException(shortError, file.Position(), file.Size(), n, w);
            done += n;
        }
    }
    return offset;
}

// Leaves the stream just behind the header, where the compressed bytes begin; GetDirectBlobData
// reads on from there without another seek.
TVexPartialTemporaryBLOBDescriptor TVexTemporaryTableData::ReadDescriptor(
    int64_t offset, const TVexError& posError, const TVexError& shortError) {
    TVexStream& file = *FBLOBFile;
    if (file.Seek(offset, soBeginning) != offset || offset < 0)
        throw EVexException(posError, offset, file.Position(), file.Size());
    uint8_t header[BLOBDescriptorSize];
    const int32_t read = file.Read(header, BLOBDescriptorSize);
    if (read != BLOBDescriptorSize)
        throw EVexException(shortError, file.Position(), file.Size(), BLOBDescriptorSize, read);
    TVexPartialTemporaryBLOBDescriptor d;
    d.NumBlocks = GetLEInt32(header);
    d.UncompressedSize = static_cast<int64_t>(GetLE64(header + 4));
    d.CompressedSize = static_cast<int64_t>(GetLE64(header + 12));
    // A value must lie inside the file.
    if (d.CompressedSize < 0 || d.UncompressedSize < 0 ||
        d.CompressedSize > file.Size() - offset - BLOBDescriptorSize)
        throw EVexException(shortError, file.Position(), file.Size(), d.CompressedSize, 0);
    // Here both sizes are known not to be negative and the compressed bytes to end inside the
    // file. With a 20-byte header at offset 900 of a 1000-byte file, a compressed size of 80
    // passes and 81 throws.
    return d;
}

void TVexTemporaryTableData::WriteBLOBFieldToRecordBuffer(TVexCursor* cursor, int32_t fieldNo,
                                                          TVexStream* blobStream) {
    if (BLOBFile() == nullptr) throw EVexException(err::TempWriteBlobNoFile);
    // A value that was not changed keeps the offset already in the record, so nothing is appended
    // for it.
    if (blobStream == nullptr || !blobStream->Modified()) return;
    auto* value = dynamic_cast<TVexCompressedBLOBStream*>(blobStream);
    // The bytes are copied in their compressed form, so the stream has to be of the kind that can
    // hand them over that way.
    if (value == nullptr) throw EVexException(err::MemoryBlobStreamInvalid, fieldNo);
    uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    // An empty value is stored as null and takes no room in the file.
    if (value->Size() <= 0) {
        SetFieldNull(buffer, fieldNo, true);
        return;
    }
    TVexPartialTemporaryBLOBDescriptor d;
    d.NumBlocks = static_cast<int32_t>(value->BLOBDescriptor().NumBlocks);
    d.UncompressedSize = value->BLOBDescriptor().UncompressedSize;
    d.CompressedSize = value->CompressedSize();
    // The append comes before any change to the record buffer: if it throws, the field still has
    // its former offset and null flag.
    const int64_t offset = AppendValue(d, value->CompressedStream(), nullptr,
                                       err::TempWriteBlobEndPosition, err::TempWriteBlobShort);
    const int32_t memoryOffset = FFieldManager->FFieldDefs.GetDef(fieldNo)->FMemoryOffset;
    PutLE64(buffer + memoryOffset, static_cast<uint64_t>(offset));
    SetFieldNull(buffer, fieldNo, false);
}

std::unique_ptr<TVexStream> TVexTemporaryTableData::InternalCreateBlobStream(
    TVexCursor* cursor, bool toInsert, int32_t fieldNo, TVexBLOBOpenMode openMode) {
    if (BLOBFile() == nullptr) throw EVexException(err::TempBlobStreamNoFile);
    const TVexFieldDef* def = FFieldManager->FFieldDefs.GetDef(fieldNo);
    TVexBLOBDescriptor descriptor;
    descriptor.BlockSize = def->FBLOBBlockSize;
    descriptor.CompressionAlgorithm = def->FBLOBCompressionAlgorithm;
    descriptor.CompressionMode = def->FBLOBCompressionMode;
    // The caller gets a copy of the value's bytes, so work on the stream does not touch the shared
    // file. A change reaches the table through WriteBLOBFieldToRecordBuffer, which appends it as a
    // new value.
    auto bytes = std::make_unique<TVexTemporaryStream>(FDisableTempFiles);
    const uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    // The test for a missing buffer has to come before IsFieldNull, which reads the buffer. A null
    // field has no usable offset, so it opens as a new value.
    const bool newValue =
        toInsert || openMode == bomWrite || buffer == nullptr || IsFieldNull(buffer, fieldNo);
    if (!newValue) {
        const int64_t offset = static_cast<int64_t>(GetLE64(buffer + def->FMemoryOffset));
        const auto d =
            ReadDescriptor(offset, err::TempBlobStreamPosition, err::TempBlobStreamReadShort);
        bytes->LoadFromStreamWithPosition(*FBLOBFile, offset + BLOBDescriptorSize,
                                          d.CompressedSize);
        bytes->SetPosition(0);
        // Block size and compression come from the field definition, while these two belong to the
        // single value and are known only from its header.
        descriptor.NumBlocks = d.NumBlocks;
        descriptor.UncompressedSize = d.UncompressedSize;
    }
    return std::make_unique<TVexBLOBValueStream>(
        std::move(bytes), newValue ? TVexBLOBStreamOpen::New : TVexBLOBStreamOpen::Existing,
        descriptor);
}

// Hands out the value still compressed, in a block that the caller owns and gives back through
// FreeDirectBlobData. A null field gives an empty descriptor and a null pointer.
void TVexTemporaryTableData::GetDirectBlobData(TVexCursor*, int32_t fieldNo, uint8_t* recordBuffer,
                                               TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                               uint8_t*& pBlobData) {
    blobDescriptor = {};
    pBlobData = nullptr;
    if (IsFieldNull(recordBuffer, fieldNo)) return;
    if (BLOBFile() == nullptr) throw EVexException(err::TempBlobStreamNoFile);
    const int32_t memoryOffset = FFieldManager->FFieldDefs.GetDef(fieldNo)->FMemoryOffset;
    const int64_t offset = static_cast<int64_t>(GetLE64(recordBuffer + memoryOffset));
    const auto d = ReadDescriptor(offset, err::TempGetDirectPosition, err::TempGetDirectReadShort);
    // The guard holds the block until the read has succeeded, so an exception does not leak it.
    // Only then do the caller's two results get their values.
    TVexBlockGuard data(MemoryManager->GetMem(d.CompressedSize));
    LoadDataFromStream(data.Get(), static_cast<int32_t>(d.CompressedSize), *FBLOBFile,
                       err::TempGetDirectReadShort);
    blobDescriptor = d;
    pBlobData = data.Bytes();
    data.Release();
}

// Writes to the cursor's current record buffer; the buffer passed as an argument is ignored. The
// block at pBlobData is only read and stays the caller's.
void TVexTemporaryTableData::SetDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t*,
                                               TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                               uint8_t*& pBlobData) {
    if (BLOBFile() == nullptr) throw EVexException(err::TempSetDirectNoFile);
    uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    if (blobDescriptor.UncompressedSize == 0) {
        SetFieldNull(buffer, fieldNo, true);
        return;
    }
    const int64_t offset = AppendValue(blobDescriptor, nullptr, pBlobData,
                                       err::TempSetDirectEndPosition, err::TempSetDirectShort);
    const int32_t memoryOffset = FFieldManager->FFieldDefs.GetDef(fieldNo)->FMemoryOffset;
    PutLE64(buffer + memoryOffset, static_cast<uint64_t>(offset));
    SetFieldNull(buffer, fieldNo, false);
}

void TVexTemporaryTableData::FreeDirectBlobData(TVexCursor*, int32_t, uint8_t*,
                                                TVexPartialTemporaryBLOBDescriptor&,
                                                uint8_t*& pBlobData) {
    if (pBlobData != nullptr) MemoryManager->FreeAndNil(pBlobData);
}

// Stores the record first, since its number comes from the record manager, then adds the index
// entries and logs the insert so that a rollback can find it.
bool TVexTemporaryTableData::InsertRecord(TVexCursor*& cursor) {
    auto* rm = RecordManager();
    if (rm == nullptr) throw EVexException(err::TempInsertNoManager);
    const uint8_t* buffer = cursor->Buffers.FCurrentRecordBuffer;
    if (buffer == nullptr) throw EVexException(err::TempInsertNoBuffer);
    TVexPageItemID recordID;
    const bool result = rm->AddRecord(SessionIDOf(cursor), buffer, recordID);
    // The index manager is given only the cursor, so the new record's ID has to be in it before
    // that call.
    cursor->Position.CurrentRecordID = recordID;
    // The record manager refuses a record when the 48-bit numbers are used up; no index entry or
    // undo entry is made then.
    if (!result) return false;
    FIndexManager->InsertRecord(cursor);
    LogChange(cursor, TVexUndoEntry::Inserted, recordID, nullptr);
    // The table changed: the bitmaps of the table's other cursors must count again.
    const int32_t oldTableState = rm->FTableState++;
    ShowInsertedRecordInBitmap(*this, *cursor, oldTableState);
    // GetRecordBuffer looks at these flags before the record ID. Were FirstPosition still set, the
    // next move forward would go to record 0 instead of on from the new record.
    cursor->Position.FirstPosition = false;
    cursor->Position.LastPosition = false;
    ApplyIfNoTransaction(cursor);
    return true;
}

// Only the last record can be taken off, so inserts have to be undone newest first: after records
// 7, 8 and 9 the order is 9, 8, 7. An entry for another record changes nothing. The bytes of the
// record's BLOB values stay in the file.
void TVexTemporaryTableData::UndoChange(TVexUndoEntry& entry) {
    auto* rm = RecordManager();
    if (rm == nullptr || entry.Kind != TVexUndoEntry::Inserted) return;
    const int64_t recordNo = TemporaryRecordNo(entry.RecordID);
    if (recordNo != rm->FRecordCount - 1) return;
    TVexBlockGuard record(MemoryManager->GetMem(rm->FRecordBufferSize));
    // The index entries are found from the record's contents, so it is read while it still counts;
    // after RemoveLastRecord, ReadRecord would refuse this number.
    if (!rm->ReadRecord(record.Bytes(), recordNo)) return;
    FIndexManager->DeleteRecordEntries(entry.SessionID, record.Bytes(), entry.RecordID);
    rm->RemoveLastRecord();
    // The state moves on rather than back, so that a bitmap counted while the record was there
    // does not pass for current.
    ++rm->FTableState;
}

// Records are only appended. An ID is the record's place in that order, so one taken from the
// middle would leave a gap in the numbers.
bool TVexTemporaryTableData::DeleteRecord(TVexCursor*) {
    return false;
}

bool TVexTemporaryTableData::UpdateRecord(TVexCursor*) {
    return false;
}

// Record numbers seen by the user start at 1 and stored ones at 0: 5 becomes 4, while 1, 0 and
// negative numbers all become 0. There is no upper check here; reading the current record past the
// end gives grrError.
void TVexTemporaryTableData::InternalSetRecNo(TVexCursor* cursor, int64_t recNo) {
    if (FRecordManager == nullptr) throw EVexException(err::TempSetRecNoNoManager);
    cursor->Position.CurrentRecordID = TemporaryRecordID(recNo >= 2 ? recNo - 1 : 0);
}

int64_t TVexTemporaryTableData::InternalGetRecNo(TVexCursor* cursor) {
    if (FRecordManager == nullptr) throw EVexException(err::TempGetRecNoNoManager);
    return TemporaryRecordNo(cursor->Position.CurrentRecordID) + 1;
}

// Counts every record wherever it lies: in the cache, waiting in the page or in the file.
int64_t TVexTemporaryTableData::InternalGetRecordCount(TVexCursor*) {
    if (FRecordManager == nullptr) throw EVexException(err::TempRecordCountNoManager);
    return FRecordManager->FRecordCount;
}

}  // namespace vex
