// The stream a local cursor hands out for a BLOB field: a thin layer over the store's stream
// that refuses writes when opened for reading. Owned by the cursor's list of open streams; the
// components' stream that wraps it (FUserBLOBStream) is owned by the components.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/core/streams.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexCursor;

class TVexLocalBLOBStream : public TVexStream {
  public:
    // Takes the store's stream (a compressed BLOB stream) over the field's value.
    TVexLocalBLOBStream(std::unique_ptr<TVexStream> temporaryStream, TVexCursor* cursor,
                        TVexBLOBOpenMode openMode, int32_t fieldNo);

    int32_t Read(void* buffer, int32_t count) override;
    // 10115 in mode bomRead.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    // 10116 in mode bomRead.
    void SetSize(int64_t newSize) override;

    bool CanWrite() const { return FOpenMode == bomWrite || FOpenMode == bomReadWrite; }

    TVexBLOBOpenMode FOpenMode;
    std::unique_ptr<TVexStream> FTemporaryStream;
    TVexStream* FUserBLOBStream = nullptr;  // the components'; not owned here
    int32_t FFieldNo;                       // number in the cursor's FFieldDefs
    TVexCursor* FCursor;                    // the creator
    int64_t FPosition = 0;
};

}  // namespace vex
