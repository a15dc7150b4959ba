// The components' stream over a local cursor's BLOB stream, as the tests and the cursor fuzz
// target write BLOBs through the cursor (no test framework here: the fuzz target includes it).
#pragma once

#include <cstdint>

#include "engine/storage/session/local_blob_stream.h"
#include "engine/storage/session/local_cursor.h"

namespace vex::test {

// The components' stream over a cursor's BLOB stream: it registers itself with the stream and,
// when freed, closes the field through the cursor as the components do.
class TUserBLOBStream : public TVexStream {
  public:
    TUserBLOBStream(TVexLocalCursor& cursor, TVexLocalBLOBStream* stream, int32_t visibleFieldNo)
        : FCursor(cursor), FStream(stream), FVisibleFieldNo(visibleFieldNo) {
        FStream->FUserBLOBStream = this;
    }
    ~TUserBLOBStream() override {
        if (FStream == nullptr) return;
        FStream->FUserBLOBStream = nullptr;
        FCursor.InternalCloseBLOB(FVisibleFieldNo);
    }
    int32_t Read(void* buffer, int32_t count) override { return FStream->Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override {
        return FStream->Write(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return FStream->Seek(offset, origin);
    }
    void SetSize(int64_t newSize) override { FStream->SetSize(newSize); }

  private:
    TVexLocalCursor& FCursor;
    TVexLocalBLOBStream* FStream;
    int32_t FVisibleFieldNo;
};

}  // namespace vex::test
