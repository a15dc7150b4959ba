// Page type names, the page type check, the fresh page header and the prefix sanity check.
#include "engine/storage/file/database_file_format.h"

#include <bit>

#include "engine/foundation/core/exception.h"
#include "engine/foundation/crypto/security.h"
#include "engine/storage/errors.h"

namespace vex {

// Turns the prefix records of a database file into bytes at fixed offsets and back, fills in fresh
// page headers, and checks prefixes and page types. Each record pairs a Store with a Load that
// must use the same offsets, and Initial supplies the defaults. Load accepts whatever bytes it
// gets; DBPrefixFault loads the first two records and judges their fields. The name table is
// indexed by the stored page type number, so its order must follow TVexPageType.
const char* const PageTypeNames[PageTypeCount] = {
    "Unknown Page",
    "Empty Page",
    "EAM Page",
    "PFS Page",
    "FileSystemDirectory Page",
    "ActiveSessionList Page",
    "TableList Page",
    "TableLocks Page",
    "TableMetaData Page",
    "TableMostUpdated Page",
    "TableRecord Page",
    "TableBlob Page",
    "TableIndex Page",
};

std::string PageTypeToString(int32_t pageType) {
    if (pageType < 0 || pageType >= PageTypeCount)
        throw EVexException(err::UnknownPageType, pageType);
    return PageTypeNames[pageType];
}

// Both names are built before wrongType can be thrown, so a number outside the table, such as 13
// or AnyPageType, raises err::UnknownPageType instead.
void CheckPageType(int32_t found, int32_t expected, const TVexError& wrongType) {
    if (found == expected) return;
    throw EVexException(wrongType, PageTypeToString(found), PageTypeToString(expected));
}

void TVexDiskPageHeaderView::Init() const {
    SetSignature(PageSignature);
    SetState(0);
    SetPageType(ptUnknown);
    SetNextPageNo(-1);
    SetCRC32(0);
    // These bytes are written directly because the view has no setters for the CRC, hash and MAC
    // types.
    P[page_header::CRCType] = 0;
    P[page_header::HashType] = 0;
    P[page_header::Cipherype] = 0;
    P[page_header::MACType] = 0;
    SetObjectID(-1);
    SetRecordID({-1, 0});
}

// Faults are tested in order and the first is returned as a string literal, which the caller must
// not free. The version is not judged here.
const char* DBPrefixFault(const uint8_t* prefix) {
    TVexDBHeader header;
    header.Load(prefix);
    if (!header.SignatureMatches()) return "signature";
    // The size must match exactly, because the crypto header is looked for at the constant offset
    // 76, not at the stored size.
    if (header.HeaderSize != DBHeaderSize) return "header size";
    if (header.PageSize <= DiskPageHeaderSize) return "page size";
    if (header.PageCountInExtent == 0) return "pages per extent";
    TVexCryptoHeader crypto;
    crypto.Load(prefix + DBHeaderSize);
    if (crypto.CryptoHeaderSize != CryptoHeaderSize) return "crypto header size";
    // The algorithm number counts only when the Encrypted flag is set; in a plain file any value
    // passes.
    if (header.IsEncrypted() && crypto.CryptoAlgorithm >= CryptoAlgorithmCount)
        return "crypto algorithm";
    // The record starts at 76 + 280 = 356. Its size is read as signed, so 0xFFFF becomes -1 and
    // fails, while sizes above 20 pass.
    if (static_cast<int16_t>(GetLE16(prefix + DBHeaderSize + CryptoHeaderSize)) < LockedBytesSize)
        return "locked bytes size";
    return nullptr;
}

TVexDBHeader TVexDBHeader::Initial() {
    TVexDBHeader h;
    std::memcpy(h.Signature.data(), DBSignature, DBSignatureSize);
    h.HeaderSize = DBHeaderSize;
    h.Version = DBVersion;
    // Page numbers start at 0, so -1 means that no page is in use yet.
    h.LastUsedPageNo = -1;
    h.WriteChangesState = WriteChangesDone;
    return h;
}

bool TVexDBHeader::SignatureMatches() const {
    // Compares 16 bytes without the literal's closing zero, which the stored signature does not
    // have.
    return std::memcmp(Signature.data(), DBSignature, DBSignatureSize) == 0;
}

void TVexDBHeader::Store(uint8_t* d) const {
    std::memcpy(d, Signature.data(), 16);
    PutLE16(d + 16, static_cast<uint16_t>(HeaderSize));
    // The double is stored as its 64-bit pattern, at offset 18, where a direct double access could
    // be misaligned.
    PutLE64(d + 18, std::bit_cast<uint64_t>(Version));
    PutLE16(d + 26, PageSize);
    PutLE16(d + 28, PageCountInExtent);
    PutLEInt32(d + 30, TotalPageCount);
    PutLEInt32(d + 34, LastUsedPageNo);
    PutLEInt32(d + 38, State);
    d[42] = WriteChangesState;
    d[43] = Encrypted;
    std::memcpy(d + 44, Reserved.data(), 32);
}

void TVexDBHeader::Load(const uint8_t* s) {
    std::memcpy(Signature.data(), s, 16);
    HeaderSize = static_cast<int16_t>(GetLE16(s + 16));
    Version = std::bit_cast<double>(GetLE64(s + 18));
    PageSize = GetLE16(s + 26);
    PageCountInExtent = GetLE16(s + 28);
    TotalPageCount = GetLEInt32(s + 30);
    LastUsedPageNo = GetLEInt32(s + 34);
    State = GetLEInt32(s + 38);
    WriteChangesState = s[42];
    Encrypted = s[43];
    std::memcpy(Reserved.data(), s + 44, 32);
}

TVexCryptoHeader TVexCryptoHeader::Initial() {
    TVexCryptoHeader h;
    // The qualifier is needed: the member of the same name hides the constant, and without it the
    // field would be assigned to itself.
    h.CryptoHeaderSize = vex::CryptoHeaderSize;
    return h;
}

void TVexCryptoHeader::Store(uint8_t* d) const {
    PutLE16(d, static_cast<uint16_t>(CryptoHeaderSize));
    d[2] = CryptoAlgorithm;
    d[3] = CryptoMode;
    std::memcpy(d + 4, ControlBlock.data(), ControlBlockSize);
    // The CRC is stored as it stands in the field, not computed from the control block; it follows
    // at 4 + 256 = 260.
    PutLE32(d + 260, ControlBlockCRC);
    std::memcpy(d + 264, Reserverd.data(), 16);
}

void TVexCryptoHeader::Load(const uint8_t* s) {
    CryptoHeaderSize = static_cast<int16_t>(GetLE16(s));
    CryptoAlgorithm = s[2];
    CryptoMode = s[3];
    std::memcpy(ControlBlock.data(), s + 4, ControlBlockSize);
    ControlBlockCRC = GetLE32(s + 260);
    std::memcpy(Reserverd.data(), s + 264, 16);
}

TVexLockedBytes TVexLockedBytes::Initial() {
    TVexLockedBytes b;
    b.LockedByteSize = vex::LockedBytesSize;
    return b;
}

void TVexLockedBytes::Store(uint8_t* d) const {
    PutLE16(d, static_cast<uint16_t>(LockedByteSize));
    // Offsets 2, 3 and 4 must agree with LockedByteFSM, LockedByteTables and LockedByteDBHeader.
    d[2] = FSMByte;
    d[3] = TablesByte;
    d[4] = DBHeaderByte;
    std::memcpy(d + 5, Reserved.data(), 15);
}

void TVexLockedBytes::Load(const uint8_t* s) {
    LockedByteSize = static_cast<int16_t>(GetLE16(s));
    FSMByte = s[2];
    TablesByte = s[3];
    DBHeaderByte = s[4];
    std::memcpy(Reserved.data(), s + 5, 15);
}

}  // namespace vex
