// The table data of one temporary table: append-only records in a temporary record manager,
// index pages in a temporary page manager, BLOB values appended to the table's BLOB file (a
// temporary stream, or a memory stream when temporary files are disabled). Used under the lock
// of "TEMP", which the local cursor holds.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/core/streams.h"
#include "engine/storage/memory/in_process_store.h"
#include "engine/storage/temp/temporary_page_manager.h"
#include "engine/storage/temp/temporary_record_manager.h"

namespace vex {

class TVexTemporaryTableData : public TVexInProcessTableData {
  public:
    // Bytes of a stored BLOB value's descriptor: Int32 NumBlocks, Int64 UncompressedSize, Int64
    // CompressedSize.
    static constexpr int32_t BLOBDescriptorSize = 20;
    static constexpr int32_t MemoryBLOBFileSize = 1048576;

    bool ChecksConstraints() const override { return false; }
    TStoreKind StoreKind() const override { return TStoreKind::Temporary; }

    TVexTemporaryTableData(TVexDatabaseData* databaseData, int32_t recordsPerPage,
                           int32_t allocRecordsBy);
    ~TVexTemporaryTableData() override;

    void CreateRecordManager() override;
    void CreateIndexManager(TVexIndexDefs& indexDefs) override;
    // No field definitions raise 10132.
    void CreateTable(TVexCursor* cursor, TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                     TVexConstraintDefs& constraintDefs) override;
    void DeleteTable(TVexCursor* cursor, bool designMode) override;
    // Drops the records and the BLOB file; a BLOB file is made again when next needed.
    void EmptyTable(TVexCursor* cursor) override;
    void OpenTable(TVexCursor* cursor) override;
    int64_t GetMaxRowNo(int32_t sessionID) override;
    int64_t RecordIDToRowNo(TVexPageItemID recordID) override;
    void RowNoToRecordID(TVexPageItemID& recordID, int64_t rowNo) override;
    // Expects the stream InternalCreateBlobStream gave; appends the value to the BLOB file.
    void WriteBLOBFieldToRecordBuffer(TVexCursor* cursor, int32_t fieldNo,
                                      TVexStream* blobStream) override;
    std::unique_ptr<TVexStream> InternalCreateBlobStream(TVexCursor* cursor, bool toInsert,
                                                         int32_t fieldNo,
                                                         TVexBLOBOpenMode openMode) override;
    void GetDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                           TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                           uint8_t*& pBlobData) override;
    void SetDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                           TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                           uint8_t*& pBlobData) override;
    void FreeDirectBlobData(TVexCursor* cursor, int32_t fieldNo, uint8_t* recordBuffer,
                            TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                            uint8_t*& pBlobData) override;
    bool InsertRecord(TVexCursor*& cursor) override;
    // Temporary records are never removed or changed: false.
    bool DeleteRecord(TVexCursor* cursor) override;
    bool UpdateRecord(TVexCursor* cursor) override;
    void InternalSetRecNo(TVexCursor* cursor, int64_t recNo) override;
    int64_t InternalGetRecNo(TVexCursor* cursor) override;
    int64_t InternalGetRecordCount(TVexCursor* cursor) override;

    TVexTemporaryRecordManager* RecordManager() const {
        return static_cast<TVexTemporaryRecordManager*>(FRecordManager.get());
    }
    TVexTemporaryPageManager* PageManager() const { return FOwnPageManager.get(); }

    std::unique_ptr<TVexStream> FBLOBFile;
    int32_t FRecordsPerPage;
    int32_t FAllocRecordsBy;

  private:
    bool HasBLOBFields() const;
    // The BLOB file, made when a table with BLOB fields has none; nullptr for a table without.
    TVexStream* BLOBFile();
    // Appends descriptor and bytes at the file's end; the value's offset.
    int64_t AppendValue(const TVexPartialTemporaryBLOBDescriptor& descriptor, TVexStream* bytes,
                        const uint8_t* data, const TVexError& endError,
                        const TVexError& shortError);
    TVexPartialTemporaryBLOBDescriptor ReadDescriptor(int64_t offset, const TVexError& posError,
                                                      const TVexError& shortError);
    // Takes back an insert while its record is still the last one. Records are only appended:
    // a record another session has appended after stays, and so do the records before it.
    void UndoChange(TVexUndoEntry& entry) override;

    std::unique_ptr<TVexTemporaryPageManager> FOwnPageManager;
};

}  // namespace vex
