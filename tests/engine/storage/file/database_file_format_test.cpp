/*
 * Checks the on-disk layout of the file prefix and the page header byte by byte, so that a change
 * in field order, width or byte order shows up. Records are stored into buffers and compared with
 * bytes written out by hand. The same hand-made prefix serves as the sound file that the fault
 * checks then damage one field at a time. The remaining tests pin the wrap of the page state
 * counter and the errors of the page type checks.
 */
#include "engine/storage/file/database_file_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

// The prefix of a new 4096-byte-page plain file, written out by hand.
std::vector<uint8_t> ExpectedPlainPrefix() {
    std::vector<uint8_t> p;
    for (char c : std::string("VEXOR0DATAFILE00")) p.push_back(static_cast<uint8_t>(c));
    // The header size 76 lands at offset 16, the double 7.3 at 18, the page size at 26 (0x00, 0x10
    // is 4096), the pages per extent at 28, the last used page -1 at 34 and the write state 2 at
    // 42.
    for (int b : {76, 0, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x1D, 0x40, 0x00, 0x10, 8, 0,
                  0,  0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    2, 0})
        p.push_back(static_cast<uint8_t>(b));
    p.resize(76, 0);
    p.push_back(0x18);  // 280
    p.push_back(0x01);
    p.resize(76 + 280, 0);
    p.push_back(20);
    p.resize(380, 0);
    return p;
}

TEST(DatabaseFileFormat, PrefixRecordsAreByteExact) {
    TVexDBHeader header = TVexDBHeader::Initial();
    header.PageSize = 4096;
    header.PageCountInExtent = 8;
    // The 0xAA filler makes a byte that a Store call leaves unwritten differ from the expected
    // zeros.
    std::vector<uint8_t> prefix(DBPrefixSize, 0xAA);
    header.Store(prefix.data());
    TVexCryptoHeader::Initial().Store(prefix.data() + 76);
    TVexLockedBytes::Initial().Store(prefix.data() + 356);
    // The three records end at 76 + 280 + 20 = 376; the last four bytes belong to none of them and
    // are cleared by hand.
    std::fill(prefix.begin() + 376, prefix.end(), 0);
    EXPECT_EQ(prefix, ExpectedPlainPrefix());
    EXPECT_EQ(DBPrefixFault(prefix.data()), nullptr);

    TVexDBHeader loaded;
    loaded.Load(prefix.data());
    EXPECT_EQ(loaded.Version, 7.3);
    EXPECT_EQ(loaded.LastUsedPageNo, -1);
    EXPECT_EQ(loaded.WriteChangesState, 2);

    TVexCryptoHeader crypto;
    crypto.CryptoHeaderSize = 280;
    crypto.CryptoAlgorithm = 6;
    crypto.ControlBlock[0] = 0x11;
    crypto.ControlBlock[255] = 0x22;
    crypto.ControlBlockCRC = 0x01020304;
    std::vector<uint8_t> c(280);
    crypto.Store(c.data());
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 5), Bytes({0x18, 0x01, 6, 0, 0x11}));
    // The control block starts at 4, so its byte 255 lands at 4 + 255 = 259 and the checksum
    // follows at 260, low byte first.
    EXPECT_EQ(c[259], 0x22);
    EXPECT_EQ(std::vector<uint8_t>(c.begin() + 260, c.begin() + 264), Bytes({4, 3, 2, 1}));
}

TEST(DatabaseFileFormat, PrefixChecks) {
    struct Case {
        int offset;
        std::vector<uint8_t> bytes;
        bool encrypted;
        const char* fault;
    };
    const Case cases[] = {
        {0, Bytes({'X'}), false, "signature"},
        {16, Bytes({77, 0}), false, "header size"},
        {26, Bytes({40, 0}), false, "page size"},
        {28, Bytes({0, 0}), false, "pages per extent"},
        {76, Bytes({0x17, 0x01}), false, "crypto header size"},
        {78, Bytes({8}), true, "crypto algorithm"},
        {78, Bytes({8}), false, nullptr},  // a plain file does not look at the algorithm
        {356, Bytes({19, 0}), false, "locked bytes size"},
    };
    for (const auto& c : cases) {
        auto prefix = ExpectedPlainPrefix();
        std::copy(c.bytes.begin(), c.bytes.end(), prefix.begin() + c.offset);
        // Byte 43 set to 255 marks the file as encrypted, which is what brings the algorithm check
        // into play.
        if (c.encrypted) prefix[43] = 255;
        const char* fault = DBPrefixFault(prefix.data());
        if (c.fault == nullptr)
            EXPECT_EQ(fault, nullptr);
        else
            EXPECT_STREQ(fault, c.fault);
    }
}

TEST(DatabaseFileFormat, PageHeaderLayout) {
    // The 0x5A filler shows where the header writes stop: bytes 0 to 31 are set, 32 to 39 must
    // come back untouched.
    std::vector<uint8_t> page(64, 0x5A);
    TVexDiskPageHeaderView header{page.data()};
    header.Init();
    header.SetState(0x01020304);
    header.SetPageType(ptTableIndex);
    header.SetCRC32(0xA1B2C3D4);
    header.SetCipherype(7);
    header.SetRecordID({0x0A0B0C0D, 0x0E0F});
    const auto expected =
        Bytes({'V',  'E',  'X',  'P',  4,    3,    2,    1,    12,   0,    0xFF, 0xFF, 0xFF, 0xFF,
               0xD4, 0xC3, 0xB2, 0xA1, 0,    0,    7,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x0C,
               0x0B, 0x0A, 0x0F, 0x0E, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A});
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 40), expected);
}

TEST(DatabaseFileFormat, PageStateWrapsBeforeTheReservedValues) {
    EXPECT_EQ(NextPageState(0), 1);
    // 2147483644 is the last state the counter reaches, so the three larger int32 values never
    // come out of it.
    EXPECT_EQ(NextPageState(2147483643), 2147483644);
    EXPECT_EQ(NextPageState(2147483644), 0);
    EXPECT_EQ(NextPageState(PageStateUnknown), 0);
}

TEST(DatabaseFileFormat, PageTypeNames) {
    EXPECT_EQ(PageTypeToString(ptFileSystemDirectory), "FileSystemDirectory Page");
    EXPECT_EQ(PageTypeToString(12), "TableIndex Page");
    EXPECT_EQ(test::ErrorOf([] { PageTypeToString(13); }), err::UnknownPageType.Code);
    // A caller's own number with the shared text.
    static constexpr TVexError WrongType{err::UnknownPageType.Code + 1, err::WrongPageTypeText};
    std::string message;
    EXPECT_EQ(test::ErrorOf([] { CheckPageType(ptPFS, ptEAM, WrongType); }, &message),
              WrongType.Code);
    EXPECT_NE(message.find("Found 'PFS Page', but expecting: 'EAM Page'"), std::string::npos);
    // Matching types must pass; this call stands outside ErrorOf, so a throw fails the test.
    CheckPageType(ptEAM, ptEAM, WrongType);
}

}  // namespace
}  // namespace vex
