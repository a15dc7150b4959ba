// The BLOB pages of one table driven below the record level: values stored, read and deleted
// by reference through the table's BLOB manager, as byte vectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/storage/disk/disk_blob_manager.h"
#include "engine/storage/disk/disk_record_manager.h"
#include "engine/storage/table/field_manager.h"

namespace vex::test {

class BlobShelf {
  public:
    BlobShelf(TVexDiskPageManager& pages, int32_t tableID)
        : FRecords(pages, FFields, tableID), Blobs(pages, FFields, FRecords, tableID) {}

    TVexPageItemID Write(int32_t sessionID, const std::vector<uint8_t>& bytes) {
        TVexDiskBLOBCache value;
        value.NumBlocks = 1;
        value.UncompressedSize = static_cast<int64_t>(bytes.size());
        std::memcpy(value.AllocData(static_cast<int64_t>(bytes.size())), bytes.data(),
                    bytes.size());
        return Blobs.WriteBlobData(sessionID, value);
    }
    // False when the reference names no stored value.
    bool Read(int32_t sessionID, TVexPageItemID ref, std::vector<uint8_t>& bytes) {
        TVexDiskBLOBCache value;
        if (!Blobs.ReadBlobIntoCache(sessionID, value, ref)) return false;
        bytes.assign(value.BlobData, value.BlobData + value.StoredSize);
        return true;
    }

  private:
    TVexBaseFieldManager FFields{nullptr};
    TVexDiskRecordManager FRecords;

  public:
    TVexDiskBlobManager Blobs;
};

}  // namespace vex::test
