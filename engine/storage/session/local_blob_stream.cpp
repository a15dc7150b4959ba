// The local cursor's BLOB stream.
#include "engine/storage/session/local_blob_stream.h"

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"

namespace vex {

// Passes reads, writes and seeks on to the store's stream, which it owns and which also keeps the
// position. Write and SetSize first check the open mode, so a refused call changes neither the
// stream nor FModified. They set FModified before passing the call on, so the stream counts as
// modified even if the store's stream then fails or the new size equals the old.
TVexLocalBLOBStream::TVexLocalBLOBStream(std::unique_ptr<TVexStream> temporaryStream,
                                         TVexCursor* cursor, TVexBLOBOpenMode openMode,
                                         int32_t fieldNo)
    : FOpenMode(openMode),
      FTemporaryStream(std::move(temporaryStream)),
      FFieldNo(fieldNo),
      FCursor(cursor) {}

int32_t TVexLocalBLOBStream::Read(void* buffer, int32_t count) {
    return FTemporaryStream->Read(buffer, count);
}

int32_t TVexLocalBLOBStream::Write(const void* buffer, int32_t count) {
    if (FOpenMode == bomRead) throw EVexException(err::BlobStreamWriteReadOnly);
    FModified = true;
    return FTemporaryStream->Write(buffer, count);
}

int64_t TVexLocalBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FTemporaryStream->Seek(offset, origin);
}

int64_t TVexLocalBLOBStream::GetSize() {
    return FTemporaryStream->Size();
}

void TVexLocalBLOBStream::SetSize(int64_t newSize) {
    if (FOpenMode == bomRead) throw EVexException(err::BlobStreamSizeReadOnly);
    FModified = true;
    FTemporaryStream->SetSize(newSize);
}

}  // namespace vex
