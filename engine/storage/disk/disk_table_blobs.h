// The BLOB calls a disk table makes, for as long as the table's BLOB manager is not part of the
// build: a table without BLOB fields needs none of them; a BLOB value is refused. The metadata
// keeps its place for the BLOB page index root (-1: none). No locks: the table data holds them.
#pragma once

#include <cstdint>

#include "engine/foundation/compression/compressed_blob_stream.h"
#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/streams.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexDiskTableBlobs {
  public:
    void CreateBlobPageIndex() {}
    void LoadMetadata(TVexStream& stream) {
        uint8_t b[4] = {};
        if (stream.Read(b, 4) != 4) throw EVexException(err::CannotReadStreamToLoad, 0, 0, 4, 0);
        FRootPageNo = GetLEInt32(b);
    }
    void SaveMetadata(TVexStream& stream) const {
        uint8_t b[4];
        PutLEInt32(b, FRootPageNo);
        if (stream.Write(b, 4) != 4) throw EVexException(err::CannotWriteSavedStream, 0, 0, 4, 0);
    }
    void Empty(int32_t) {}
    void Delete(int32_t) {}
    void WriteBlobs(int32_t, uint8_t*) {}
    void DeleteBlobs(int32_t, uint8_t*) {}
    void CopyBlobFromRecordBufferToStream(int32_t, uint8_t*, int32_t, TVexBLOBDescriptor&,
                                          TVexStream&) {
        Refuse();
    }
    void CopyBlobFromStreamToRecordBuffer(uint8_t*, int32_t, TVexStream*) { Refuse(); }
    void ClearBlobInRecordBuffer(uint8_t*, int32_t, bool) {}
    void GetDirectBlobInfoFromRecordBuffer(int32_t, uint8_t*, int32_t,
                                           TVexPartialTemporaryBLOBDescriptor&, uint8_t*&) {
        Refuse();
    }
    void SetDirectBlobInfoFromRecordBuffer(int32_t, uint8_t*, int32_t,
                                           TVexPartialTemporaryBLOBDescriptor&, uint8_t*&) {
        Refuse();
    }
    void FreeBlobCache(uint8_t*, int32_t, bool) {}

  private:
    [[noreturn]] static void Refuse() { throw EVexException(err::StoreForeignKeyNotImplemented); }
    int32_t FRootPageNo = -1;
};

}  // namespace vex
