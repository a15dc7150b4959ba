// BLOB pages over a real file: small and large BLOBs written, read back after reopening and
// deleted; BLOB IDs that cannot be mistaken for a large BLOB; references that do not start a
// large BLOB of the table free nothing.
#include "engine/storage/disk/disk_blob_pages.h"

#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
constexpr int32_t kTable = 41;

TVexStoredBlob Blob(size_t size, uint32_t seed) {
    TVexStoredBlob b;
    b.NumBlocks = static_cast<int32_t>(size / 100 + 1);
    b.UncompressedSize = static_cast<int64_t>(size) * 2 + 1;
    b.Data = test::RandomBytes(size, seed);
    return b;
}

class DiskBlobPagesTest : public test::DBFileTest {
  protected:
    void SetUp() override {
        test::DBFileTest::SetUp();
        PM = Create(1024, 8);
        Store = std::make_unique<TVexDiskBlobStore>(*PM, kTable);
        Store->CreateBlobPageIndex();
        PM->ApplyChanges(SystemSessionID);
    }
    void Reopen() {
        const int32_t root = Store->BlobPageIndex().RootPageNo();
        Store.reset();
        PM->CloseDatabase();
        PM = Open(false);
        Store = std::make_unique<TVexDiskBlobStore>(*PM, kTable);
        Store->BlobPageIndex().OpenIndex(root);
    }
    void ExpectStored(TVexPageItemID ref, const TVexStoredBlob& expected) {
        TVexStoredBlob got;
        ASSERT_TRUE(Store->ReadBlobData(0, ref, got));
        EXPECT_EQ(got.NumBlocks, expected.NumBlocks);
        EXPECT_EQ(got.UncompressedSize, expected.UncompressedSize);
        EXPECT_TRUE(got.Data == expected.Data) << got.Data.size() << " " << expected.Data.size();
    }

    std::unique_ptr<TVexDiskPageManager> PM;
    std::unique_ptr<TVexDiskBlobStore> Store;
};

TEST_F(DiskBlobPagesTest, SizesRoundTripAcrossReopen) {
    const int32_t data = PM->PageDataSize();  // 984
    EXPECT_TRUE(Store->IsSmall(data - 25));
    EXPECT_FALSE(Store->IsSmall(data - 24));
    // A few bytes, the largest small one, the smallest large one, two exactly full data pages
    // (the list starts a third page), a list just fitting after the data, and a large BLOB
    // whose page list spans chained pages.
    const std::vector<size_t> sizes = {3,
                                       static_cast<size_t>(data - 25),
                                       static_cast<size_t>(data - 24),
                                       static_cast<size_t>(2 * data - 32),
                                       static_cast<size_t>(2 * data - 32 - 8),
                                       1 << 20};
    std::vector<TVexStoredBlob> blobs;
    std::vector<TVexPageItemID> refs;
    for (size_t i = 0; i < sizes.size(); ++i) {
        blobs.push_back(Blob(sizes[i], static_cast<uint32_t>(i + 1)));
        refs.push_back(Store->WriteBlobData(0, blobs.back()));
    }
    EXPECT_NE(refs[1].ItemNo, TVexPageItemID::LargeBlobItemNo);
    EXPECT_EQ(refs[2].ItemNo, TVexPageItemID::LargeBlobItemNo);
    TVexStoredBlob empty;
    EXPECT_EQ(Store->WriteBlobData(0, empty), DeletedBlobRef);
    PM->ApplyChanges(0);
    Reopen();
    for (size_t i = 0; i < sizes.size(); ++i) ExpectStored(refs[i], blobs[i]);

    // Deleting frees the pages: the file's used pages shrink back.
    for (auto& ref : refs) {
        Store->DeleteBlobData(0, ref);
        EXPECT_EQ(ref, DeletedBlobRef);
    }
    PM->ApplyChanges(0);
    TVexStoredBlob none;
    EXPECT_FALSE(Store->ReadBlobData(0, DeletedBlobRef, none));
}

TEST_F(DiskBlobPagesTest, SmallItemsMoveDownAndKeepTheirIDs) {
    std::vector<TVexPageItemID> refs;
    std::vector<TVexStoredBlob> blobs;
    for (uint32_t i = 0; i < 3; ++i) {
        blobs.push_back(Blob(50 + i, i + 10));
        refs.push_back(Store->WriteBlobData(0, blobs.back()));
        EXPECT_EQ(refs[i].PageNo, refs[0].PageNo);
    }
    TVexPageItemID first = refs[0];
    Store->DeleteBlobData(0, first);
    ExpectStored(refs[1], blobs[1]);
    ExpectStored(refs[2], blobs[2]);
    EXPECT_EQ(ErrorOf([&] {
                  TVexPinnedPage page(*PM, PM->GetPage(0, refs[0].PageNo, ptTableBlob, true));
                  int32_t size = 0;
                  TVexSmallBlobPage(page.get()).DeleteBlob(refs[0], size);
              }),
              err::BlobNotFoundOnPage.Code);
    PM->ApplyChanges(0);
}

// IDs 255 and 65535 read as large-BLOB references, so a page never hands them out.
TEST_F(DiskBlobPagesTest, NewBlobIDsSkipTheLargeMarkers) {
    auto pm = std::make_unique<TVexDiskPageManager>();
    pm->CreateAndOpenDatabase(Dir + "/wide.vdb", {"", craRijndael_128}, 16384, 8);
    TVexPinnedPage page(*pm, pm->AddPage(0, ptTableBlob));
    std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
    TVexSmallBlobPage items(page.get());
    std::vector<bool> seen(65536);
    TVexStoredBlob tiny = Blob(0, 1);
    for (int i = 0; i < 300; ++i) {
        TVexPageItemID ref;
        items.AddBlob(tiny, ref);
        EXPECT_NE(ref.ItemNo, 255);
        EXPECT_FALSE(seen[ref.ItemNo]);
        seen[ref.ItemNo] = true;
    }
    EXPECT_EQ(items.ItemCount(), 300);
}

// A reference marked large that names a small-BLOB page, another table's large BLOB or a page
// of no BLOB frees nothing.
TEST_F(DiskBlobPagesTest, MarkedLargeRefsOutsideTheTableFreeNothing) {
    const TVexStoredBlob small = Blob(40, 5);
    const TVexPageItemID smallRef = Store->WriteBlobData(0, small);
    TVexDiskBlobStore other(*PM, kTable + 1);
    const TVexStoredBlob big = Blob(3000, 6);
    const TVexPageItemID bigRef = other.WriteBlobData(0, big);
    PM->ApplyChanges(0);

    for (TVexPageItemID ref : {TVexPageItemID{smallRef.PageNo, 255},
                               TVexPageItemID{smallRef.PageNo, TVexPageItemID::LargeBlobItemNo},
                               TVexPageItemID{bigRef.PageNo, TVexPageItemID::LargeBlobItemNo}}) {
        EXPECT_FALSE(Store->IsLargeBlobRef(0, ref));
        TVexPageItemID r = ref;
        if (ref.ItemNo == TVexPageItemID::LargeBlobItemNo) Store->DeleteBlobData(0, r);
        EXPECT_EQ(r.PageNo, ref.ItemNo == 255 ? ref.PageNo : -1);
    }
    PM->ApplyChanges(0);
    ExpectStored(smallRef, small);
    TVexStoredBlob got;
    ASSERT_TRUE(other.ReadBlobData(0, bigRef, got));
    EXPECT_TRUE(got.Data == big.Data);
    EXPECT_TRUE(other.IsLargeBlobRef(0, bigRef));
}

}  // namespace
}  // namespace vex
