// The dataset's stream over one BLOB field of the current record: it wraps the cursor's BLOB
// stream and, when freed, closes the field through the dataset. The cursor may free it first
// (a post closes the record's open BLOBs): the framework's handle then finds it gone.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/core/streams.h"
#include "platform/db/field.h"
#include "platform/db/stream.h"

namespace vex {

class TVexDataSet;
class TVexLocalBLOBStream;
class TVexBLOBStreamHandle;

class TVexBLOBStream : public TVexStream {
  public:
    // 10106 writing on a read-only dataset, 10111 writing outside edit and insert, 10108 without
    // a cursor. A stream the engine could not open reads as empty.
    TVexBLOBStream(db::TField* field, db::TBlobStreamMode mode);
    ~TVexBLOBStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    void Truncate() { SetSize(Position()); }
    bool Opened() const { return FBLOBStream != nullptr; }

    db::TField* FField;
    TVexDataSet* FDataSet;
    TVexLocalBLOBStream* FBLOBStream = nullptr;  // the cursor's; nullptr when none
    TVexBLOBStreamHandle* FHandle = nullptr;     // the framework's handle on this stream
};

// What the framework's CreateBlobStream hands out: owns the stream unless the cursor freed it.
class TVexBLOBStreamHandle : public db::TStream {
  public:
    explicit TVexBLOBStreamHandle(TVexBLOBStream* stream);
    ~TVexBLOBStreamHandle() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, db::TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    TVexBLOBStream* FStream;  // nullptr once the cursor freed it
};

}  // namespace vex
