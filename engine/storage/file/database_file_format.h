// The bytes of a database file: the fixed prefix (header, crypto header, locked bytes, last object
// id) and the 40-byte page header. Every integer is little-endian, read and written only through
// byte_order.h; these layouts are the file format and must never change.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/exception.h"

namespace vex {

// The fixed prefix of a database file: header, crypto header, locked-bytes record, last object id.
inline constexpr char DBSignature[] = "VEXOR0DATAFILE00";
inline constexpr int DBSignatureSize = 16;
inline constexpr int16_t DBHeaderSize = 76;
inline constexpr int16_t CryptoHeaderSize = 280;
inline constexpr int16_t LockedBytesSize = 20;
inline constexpr int DBPrefixSize = DBHeaderSize + CryptoHeaderSize + LockedBytesSize + 4;  // 380
inline constexpr int ControlBlockSize = 256;
inline constexpr double DBVersion = 7.3;
// Files older than this need repair before use.
inline constexpr double DBMinimumVersion = 2.99;
inline constexpr uint8_t WriteChangesInProgress = 1;
inline constexpr uint8_t WriteChangesDone = 2;

// Offsets of the lock bytes inside the locked-bytes record.
inline constexpr int LockedByteFSM = 2;
inline constexpr int LockedByteTables = 3;
inline constexpr int LockedByteDBHeader = 4;

// The 76-byte database header.
struct TVexDBHeader {
    std::array<char, 16> Signature{};
    int16_t HeaderSize = 0;
    double Version = 0;
    uint16_t PageSize = 0;
    uint16_t PageCountInExtent = 0;
    int32_t TotalPageCount = 0;
    int32_t LastUsedPageNo = 0;
    int32_t State = 0;
    uint8_t WriteChangesState = 0;
    uint8_t Encrypted = 0;
    std::array<uint8_t, 32> Reserved{};

    // Defaults of a new file (PageSize and PageCountInExtent are the caller's).
    static TVexDBHeader Initial();
    bool IsEncrypted() const { return Encrypted != 0; }
    bool SignatureMatches() const;
    void Store(uint8_t* dest) const;  // DBHeaderSize bytes
    void Load(const uint8_t* source);
};

// The 280-byte crypto header.
struct TVexCryptoHeader {
    int16_t CryptoHeaderSize = 0;
    uint8_t CryptoAlgorithm = 0;
    uint8_t CryptoMode = 0;
    std::array<uint8_t, ControlBlockSize> ControlBlock{};
    uint32_t ControlBlockCRC = 0;
    std::array<uint8_t, 16> Reserverd{};

    static TVexCryptoHeader Initial();
    void Store(uint8_t* dest) const;  // vex::CryptoHeaderSize bytes
    void Load(const uint8_t* source);
};

// The 20-byte locked-bytes record; only the positions of its lock bytes matter.
struct TVexLockedBytes {
    int16_t LockedByteSize = 0;
    uint8_t FSMByte = 0;
    uint8_t TablesByte = 0;
    uint8_t DBHeaderByte = 0;
    std::array<uint8_t, 15> Reserved{};

    static TVexLockedBytes Initial();
    void Store(uint8_t* dest) const;  // vex::LockedBytesSize bytes
    void Load(const uint8_t* source);
};

// The checks every reader makes on a prefix (DBPrefixSize bytes): signature, header size,
// page size above the page header, a non-zero extent, crypto header size, a known algorithm
// in an encrypted file and a complete locked-bytes record. Returns what is wrong, or nullptr.
const char* DBPrefixFault(const uint8_t* prefix);

// The six-byte address of a row or BLOB item.
struct TVexPageItemID {
    int32_t PageNo = -1;
    uint16_t ItemNo = 0;
    bool operator==(const TVexPageItemID&) const = default;
};

// Page types; the numbers are stored in every page header.
enum TVexPageType : uint16_t {
    ptUnknown = 0,
    ptEmpty = 1,
    ptEAM = 2,
    ptPFS = 3,
    ptFileSystemDirectory = 4,
    ptActiveSessionList = 5,
    ptTableList = 6,
    ptTableLocks = 7,
    ptTableMetaData = 8,
    ptTableMostUpdated = 9,
    ptTableRecord = 10,
    ptTableBlob = 11,
    ptTableIndex = 12,
};
inline constexpr int PageTypeCount = 13;
// Accepts a page of any type in GetPage.
inline constexpr uint8_t AnyPageType = 255;
extern const char* const PageTypeNames[PageTypeCount];

// The page's text for messages; 13 or more raises err::UnknownPageType.
std::string PageTypeToString(int32_t pageType);
// Raises wrongType (a caller's number with err::WrongPageTypeText) when the two types differ.
void CheckPageType(int32_t found, int32_t expected, const TVexError& wrongType);

// Page State: a new page starts below NewPageStateLimit, every write adds one and wraps to 0
// after PageStateMax; PageStateUnknown marks a freed page or an unreadable state.
inline constexpr int32_t PageStateMax = 0x7FFFFFFC;
inline constexpr int32_t PageStateUnknown = 0x7FFFFFFF;
inline constexpr int32_t NewPageStateLimit = 1073741823;
inline constexpr int32_t NextPageState(int32_t state) {
    return (state < 0 || state >= PageStateMax) ? 0 : state + 1;
}

// The 40-byte header at the start of every page, read and written in place.
inline constexpr int DiskPageHeaderSize = 40;
inline constexpr char PageSignature[] = "VEXP";
inline constexpr char EmptyPageSignature[] = "VEX1";
namespace page_header {
inline constexpr int Signature = 0;
inline constexpr int State = 4;
inline constexpr int PageType = 8;
inline constexpr int NextPageNo = 10;
inline constexpr int CRC32 = 14;
inline constexpr int CRCType = 18;
inline constexpr int HashType = 19;
inline constexpr int Cipherype = 20;
inline constexpr int MACType = 21;
inline constexpr int ObjectID = 22;
inline constexpr int RecordID = 26;
inline constexpr int Reserved = 32;
}  // namespace page_header

// Typed views of a page header in a page buffer.
struct TVexDiskPageHeaderView {
    uint8_t* P;

    int32_t State() const { return GetLEInt32(P + page_header::State); }
    void SetState(int32_t v) const { PutLEInt32(P + page_header::State, v); }
    uint16_t PageType() const { return GetLE16(P + page_header::PageType); }
    void SetPageType(uint16_t v) const { PutLE16(P + page_header::PageType, v); }
    int32_t NextPageNo() const { return GetLEInt32(P + page_header::NextPageNo); }
    void SetNextPageNo(int32_t v) const { PutLEInt32(P + page_header::NextPageNo, v); }
    uint32_t CRC32() const { return GetLE32(P + page_header::CRC32); }
    void SetCRC32(uint32_t v) const { PutLE32(P + page_header::CRC32, v); }
    uint8_t Cipherype() const { return P[page_header::Cipherype]; }
    void SetCipherype(uint8_t v) const { P[page_header::Cipherype] = v; }
    int32_t ObjectID() const { return GetLEInt32(P + page_header::ObjectID); }
    void SetObjectID(int32_t v) const { PutLEInt32(P + page_header::ObjectID, v); }
    TVexPageItemID RecordID() const {
        return {GetLEInt32(P + page_header::RecordID), GetLE16(P + page_header::RecordID + 4)};
    }
    void SetRecordID(TVexPageItemID v) const {
        PutLEInt32(P + page_header::RecordID, v.PageNo);
        PutLE16(P + page_header::RecordID + 4, v.ItemNo);
    }
    void SetSignature(const char* sig4) const { std::memcpy(P + page_header::Signature, sig4, 4); }
    // A fresh header: "VEXP", State 0, type 0, no next page, no CRC or cipher, no owner and no
    // record; the reserved bytes are left as they are.
    void Init() const;
};

}  // namespace vex
