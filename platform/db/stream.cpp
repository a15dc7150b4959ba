// Stream helpers and the memory stream.

#include "platform/db/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace db {

// Builds whole-buffer transfers, copying and size queries on the virtual Read, Write and Seek, and
// implements those for a stream held in a string. GetSize finds the size by seeking to the end and
// back, so a stream that cannot seek has to override it. ReadBuffer and WriteBuffer turn short
// transfers into EStreamError, and CopyFrom and ReadAll rely on them for that.
int64_t TStream::GetSize() {
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // Read takes a 32-bit count, so longer requests are split: 3221225472 bytes go as
        // 2147483647 and then 1073741825.
        const auto chunk =
            static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
        const int32_t got = Read(out, chunk);
        if (got != chunk) throw EStreamError("Stream read error");
        out += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const auto chunk =
            static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
        const int32_t put = Write(in, chunk);
        if (put != chunk) throw EStreamError("Stream write error");
        in += put;
        count -= put;
    }
}

// Writes at this stream's current position. A count of 20000 moves in blocks of 8192, 8192 and
// 3616 bytes; if source ends early, the blocks already written stay.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    char block[8192];
    while (count > 0) {
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(count, sizeof block));
        source.ReadBuffer(block, chunk);
        WriteBuffer(block, chunk);
        count -= chunk;
    }
    return total;
}

std::string TStream::ReadAll() {
    // The position may lie past the end, which makes the rest negative; it then reads as "".
    const int64_t rest = Size() - Position();
    std::string data(static_cast<size_t>(std::max<int64_t>(rest, 0)), '\0');
    ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    return data;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    // Negative after a seek past the end; the clamp turns that into a read of 0 bytes.
    const int64_t available = static_cast<int64_t>(FData.size()) - FPosition;
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(available, 0, std::max(count, 0)));
    if (n > 0) std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const auto end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
    // Growing from a position past the old end fills the gap with zero bytes.
    if (end > FData.size()) FData.resize(end);
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = FPosition;
    if (origin == soEnd) base = static_cast<int64_t>(FData.size());
    const int64_t target = base + offset;
    // A target before the start is ignored and the old position returned; one past the end is
    // accepted.
    if (target >= 0) FPosition = target;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
    FData.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
    FPosition = std::min<int64_t>(FPosition, static_cast<int64_t>(FData.size()));
}

}  // namespace db
