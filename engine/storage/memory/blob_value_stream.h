// The stream over one BLOB value that the memory and temporary stores hand out: a compressed
// BLOB stream that owns the stream of compressed bytes behind it and marks itself modified on
// any change, which tells the store to keep the value when it is written back.
#pragma once

#include <memory>

#include "engine/foundation/compression/compressed_blob_stream.h"

namespace vex {

namespace detail {
struct TVexOwnedStreamHolder {
    std::unique_ptr<TVexStream> FCompressedBytes;
};
}  // namespace detail

class TVexBLOBValueStream : private detail::TVexOwnedStreamHolder, public TVexCompressedBLOBStream {
  public:
    TVexBLOBValueStream(std::unique_ptr<TVexStream> compressedBytes, TVexBLOBStreamOpen mode,
                        const TVexBLOBDescriptor& descriptor)
        : detail::TVexOwnedStreamHolder{std::move(compressedBytes)},
          TVexCompressedBLOBStream(FCompressedBytes.get(), mode, descriptor) {}

    int32_t Write(const void* buffer, int32_t count) override {
        FModified = true;
        return TVexCompressedBLOBStream::Write(buffer, count);
    }
    void SetSize(int64_t newSize) override {
        FModified = true;
        TVexCompressedBLOBStream::SetSize(newSize);
    }
};

}  // namespace vex
