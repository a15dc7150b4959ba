// Reference-counted chains of protections and their coding of buffers, streams, files and strings.
#include "engine/foundation/crypto/protection.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/streams.h"
#include "engine/foundation/core/string_formats.h"

namespace vex {

// If set, called after each piece with the bytes done and the total, both by CodeStream and by
// THash::CalcStreamData.
TProtectionProgress ProtectionProgress;

namespace {
constexpr size_t StreamPiece = 4096;
}

TProtection::TProtection(TProtection* aProtection) {
    SetProtection(aProtection);
}

TProtection::~TProtection() {
    // Gives up the reference to the linked protection, which may delete it and, through its own
    // destructor, further links of the chain.
    SetProtection(nullptr);
}

int32_t TProtection::AddRef(TProtection* obj) {
    if (obj == nullptr) return 0;
    return ++obj->FRefCount;
}

// Deletes the object when the last reference goes, so obj must not be used after a result of 0. A
// null obj also returns 0.
int32_t TProtection::Release(TProtection* obj) {
    if (obj == nullptr) return 0;
    const int32_t count = --obj->FRefCount;
    if (count == 0) delete obj;
    return count;
}

void TProtection::SetProtection(TProtection* value) {
    if (value == FProtection) return;
    // Follows the links from value and throws before anything is changed. With a linked to b,
    // linking b to a would reach b again. Such a ring would make CodeBegin call itself without end
    // and keep the counts from reaching zero.
    for (TProtection* p = value; p != nullptr; p = p->FProtection)
        if (p == this)
            throw EProtection("Circular Protection detected, Protection Object is invalid.");
    TProtection* old = FProtection;
    FProtection = value;
    // The new reference is taken before the old one is dropped. If value is linked behind old and
    // held only by it, releasing old first would delete value as well.
    AddRef(value);
    Release(old);
}

uint16_t TProtection::Identity() {
    throw rtl::Exception("Not implemented 13");
}

void TProtection::CodeBegin(TPAction action) {
    if (FProtection != nullptr) FProtection->CodeBegin(action);
}

void TProtection::CodeEnd(TPAction action) {
    if (FProtection != nullptr) FProtection->CodeEnd(action);
}

// The base class changes nothing itself and only hands the call down the chain. Derived classes
// choose whether their own work comes before or after this call.
void TProtection::CodeChunk(void* buffer, int32_t size, TPAction action) {
    if (FProtection != nullptr) FProtection->CodeChunk(buffer, size, action);
}

// Codes the whole buffer in place as one chunk between a begin and an end.
int32_t TProtection::CodeBuffer(void* buffer, int32_t size, TPAction action) {
    CodeBegin(action);
    CodeChunk(buffer, size, action);
    CodeEnd(action);
    return size;
}

void TProtection::CodeStream(TVexStream* source, TVexStream* dest, int64_t dataSize,
                             TPAction action) {
    if (source == nullptr) return;
    if (dest == nullptr) dest = source;
    // A negative size means the whole source from its start. The rewind comes before the positions
    // are read, so when source and dest are one stream both start at 0.
    if (dataSize < 0) {
        source->SetPosition(0);
        dataSize = source->Size();
    }
    // Separate positions, so that source and dest may be one stream.
    int64_t sourcePos = source->Position();
    int64_t destPos = dest->Position();
    CodeBegin(action);
    uint8_t buffer[StreamPiece];
    int64_t done = 0;
    while (done < dataSize) {
        const auto want = static_cast<int32_t>(std::min<int64_t>(StreamPiece, dataSize - done));
        source->SetPosition(sourcePos);
        const int32_t got = source->Read(buffer, want);
        if (got < 1) break;
        sourcePos += got;
        CodeChunk(buffer, got, action);
        // paCalc only reads, so dest stays untouched. In other cases each piece is written back at
        // the same length, so within one stream writing never overtakes reading.
        if (action != paCalc) {
            dest->SetPosition(destPos);
            dest->Write(buffer, got);
            destPos += got;
        }
        done += got;
        if (ProtectionProgress) ProtectionProgress(done, dataSize);
    }
    CodeEnd(action);
}

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action) {
    // File names compare exactly: on this system names that differ in case are different files.
    const bool blankDest = dest.find_first_not_of(" \t") == std::string::npos;
    // An equal or blank dest means coding in place, except that paCalc with a blank dest takes
    // this branch and needs only read access.
    if (source != dest && (!blankDest || action == paCalc)) {
        TVexFileStream in(source, fmOpenRead | fmShareDenyNone);
        if (action == paCalc) {
            CodeStream(&in, &in, in.Size(), action);
            return;
        }
        TVexFileStream out(dest, fmCreate);
        CodeStream(&in, &out, in.Size(), action);
        // Cuts off anything the file holds beyond the last byte written.
        out.SetSize(out.Position());
        return;
    }
    TVexFileStream file(source, fmOpenReadWrite);
    CodeStream(&file, &file, file.Size(), action);
}

std::string TProtection::CodeString(const std::string& source, TPAction action, int32_t format) {
    if (source.empty()) return {};
    // Decoding turns text into bytes first and returns raw bytes. The other actions take raw bytes
    // and return text, so format always describes the coded side.
    std::string data =
        action == paDecode
            ? FormattedTextToBinary(source.data(), static_cast<int32_t>(source.size()), format)
            : source;
    // Coded in place as a stream is, so paCalc leaves the bytes as they were.
    const auto size = static_cast<int32_t>(data.size());
    TVexMemoryStream stream;
    stream.Write(data.data(), size);
    // A null dest codes the stream in place, and -1 rewinds it after the write above. The length
    // does not change, so the same size is read back.
    CodeStream(&stream, nullptr, -1, action);
    stream.SetPosition(0);
    stream.Read(data.data(), size);
    if (action == paDecode) return data;
    return BinaryToFormattedText(data.data(), size, format);
}

// Both words are loaded before the result is stored, so dest may be the same address as a or b;
// THash::CodeChunk relies on this. memcpy permits unaligned addresses. A size of 13 takes one
// 8-byte step and 5 single bytes.
void XorBlock(const void* a, const void* b, int32_t size, void* dest) {
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    auto* pd = static_cast<uint8_t*>(dest);
    int32_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, pa + i, 8);
        std::memcpy(&y, pb + i, 8);
        x ^= y;
        std::memcpy(pd + i, &x, 8);
    }
    for (; i < size; ++i) pd[i] = pa[i] ^ pb[i];
}

// Returns the difference of the first unequal bytes, compared as unsigned: {1, 5} against {1, 9}
// gives -4. Equal ranges and a size of 0 give 0.
int32_t CompareBytes(const void* a, const void* b, int32_t size) {
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    for (int32_t i = 0; i < size; ++i)
        if (pa[i] != pb[i]) return int32_t{pa[i]} - int32_t{pb[i]};
    return 0;
}

}  // namespace vex
