// The disk BLOB manager over real database files: values of every size and compression written
// through record buffers, committed and read back byte for byte after reopening (plain and
// encrypted); the space freed by update, delete and empty; small-page items; the caches of a
// buffer and the refusal of stale handles; references that must free nothing.
#include "engine/storage/disk/disk_blob_manager.h"

#include <cstring>

#include "engine/foundation/compression/compressed_blob_stream.h"
#include "engine/foundation/core/byte_order.h"
#include "engine/storage/disk/disk_record_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/field_manager.h"
#include "engine/storage/table/record_buffer.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
constexpr int32_t kTableID = 41;
constexpr int32_t IdField = 0, DataField = 1, NoteField = 2;

struct TCompressionCase {
    TVexCompressionAlgorithm Algorithm;
    uint8_t Mode;
    bool Encrypted;
    size_t BigSize;  // sized so that the slow coders stay quick under the sanitizers
};

// Compressible but not trivial: random letters of a small alphabet.
std::vector<uint8_t> Value(size_t size, uint32_t seed) {
    std::vector<uint8_t> v = test::RandomBytes(size, seed);
    for (auto& b : v) b = static_cast<uint8_t>('a' + b % 12);
    return v;
}

// One table (ID INTEGER, DATA BLOB, NOTE BLOB) of a real file: its field, record and BLOB
// managers as the disk table data holds them, with the roots kept across a reopen.
class DiskBlobManagerTest : public test::DBFileTest {
  protected:
    void Build(int32_t pageSize, TVexCompressionAlgorithm algorithm, uint8_t mode,
               const std::string& password) {
        Password = password;
        PM = Create(pageSize, 8, password);
        Fields = std::make_unique<TVexBaseFieldManager>(nullptr);
        AddField("ID", aftInteger);
        TVexFieldDef* data = AddField("DATA", aftBlob);
        data->FBLOBCompressionAlgorithm = algorithm;
        data->FBLOBCompressionMode = mode;
        data->FBLOBBlockSize = 65536;
        AddField("NOTE", aftMemo);
        Fields->RecalcFieldOffsets();
        MakeManagers();
        Records->CreateRecordPageIndex();
        Blobs->CreateBlobPageIndex();
        PM->ApplyChanges(SystemSessionID);
    }
    TVexFieldDef* AddField(const std::string& name, TVexAdvancedFieldType type) {
        TVexFieldDef* def = Fields->FFieldDefs.AddCreated();
        def->SetName(name);
        def->SetFieldDefDataType(type, 0);
        return def;
    }
    void MakeManagers() {
        const TVexFieldDefs& defs = Fields->FFieldDefs;
        Records = std::make_unique<TVexDiskRecordManager>(*PM, *Fields, kTableID);
        Records->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize(),
                      defs.GetCount());
        Blobs = std::make_unique<TVexDiskBlobManager>(*PM, *Fields, *Records, kTableID);
    }
    void Reopen() {
        Blobs->CheckCachesReleased();
        TVexMemoryStream meta;
        Records->SaveMetadata(meta);
        Blobs->SaveMetadata(meta);
        const int64_t count = Records->FRecordCount;
        Blobs.reset();
        Records.reset();
        PM->CloseDatabase();
        PM = Open(false, false, Password);
        MakeManagers();
        meta.SetPosition(0);
        Records->LoadMetadata(meta);
        Blobs->LoadMetadata(meta);
        Records->FRecordCount = count;
    }
    std::vector<uint8_t> NewBuffer() const {
        return std::vector<uint8_t>(
            static_cast<size_t>(Fields->FFieldDefs.GetMemoryRecordBufferSize()), 0);
    }
    TVexBLOBDescriptor Descriptor(int32_t fieldNo) const {
        const TVexFieldDef* def = Fields->FFieldDefs.GetDef(fieldNo);
        TVexBLOBDescriptor d;
        d.BlockSize = def->FBLOBBlockSize;
        d.CompressionAlgorithm = def->FBLOBCompressionAlgorithm;
        d.CompressionMode = def->FBLOBCompressionMode;
        return d;
    }
    // value into the buffer's field, as a posting cursor's BLOB stream leaves it.
    void Put(std::vector<uint8_t>& buffer, int32_t fieldNo, const std::vector<uint8_t>& value) {
        TVexMemoryStream bytes;
        TVexCompressedBLOBStream s(&bytes, TVexBLOBStreamOpen::New, Descriptor(fieldNo));
        for (size_t done = 0; done < value.size();) {
            const auto n = static_cast<int32_t>(std::min<size_t>(value.size() - done, 1 << 20));
            ASSERT_EQ(s.Write(value.data() + done, n), n);
            done += static_cast<size_t>(n);
        }
        s.SetModified(true);
        Blobs->CopyBlobFromStreamToRecordBuffer(buffer.data(), fieldNo, s);
    }
    // The field's value read back through a stream, as a reading cursor does.
    std::vector<uint8_t> Get(std::vector<uint8_t>& buffer, int32_t fieldNo) {
        TVexMemoryStream bytes;
        TVexBLOBDescriptor d = Descriptor(fieldNo);
        Blobs->CopyBlobFromRecordBufferToStream(0, buffer.data(), fieldNo, d, bytes);
        Blobs->ClearBlobInRecordBuffer(buffer.data(), fieldNo, TVexBlobCacheClear::KeepModified);
        bytes.SetPosition(0);
        TVexCompressedBLOBStream s(&bytes, TVexBLOBStreamOpen::Existing, d);
        std::vector<uint8_t> value(static_cast<size_t>(s.Size()));
        for (size_t done = 0; done < value.size();) {
            const auto n = static_cast<int32_t>(std::min<size_t>(value.size() - done, 1 << 20));
            EXPECT_EQ(s.Read(value.data() + done, n), n);
            done += static_cast<size_t>(n);
        }
        return value;
    }
    TVexPageItemID Insert(int32_t id, const std::vector<uint8_t>& data,
                          const std::vector<uint8_t>& note) {
        std::vector<uint8_t> buffer = NewBuffer();
        SetFieldNull(buffer.data(), IdField, false);
        std::memcpy(buffer.data() + Fields->FFieldDefs.GetDef(IdField)->FMemoryOffset, &id, 4);
        Put(buffer, DataField, data);
        Put(buffer, NoteField, note);
        Blobs->WriteBlobs(0, buffer.data());
        TVexPageItemID rid;
        EXPECT_TRUE(Records->AddRecord(0, buffer.data(), rid));
        return rid;
    }
    std::vector<uint8_t> Row(TVexPageItemID rid) {
        std::vector<uint8_t> buffer = NewBuffer();
        TVexNavigationInfo info;
        info.RecordID = rid;
        info.RecordBuffer = buffer.data();
        Records->GetRecordBuffer(0, info);
        EXPECT_EQ(info.GetRecordResult, grrOK);
        return buffer;
    }
    TVexPageItemID RefOf(const std::vector<uint8_t>& buffer, int32_t fieldNo) const {
        return TVexPageItemID::LoadFrom(buffer.data() +
                                        Fields->FFieldDefs.GetDef(fieldNo)->FMemoryOffset);
    }
    uint32_t HandleOf(const std::vector<uint8_t>& buffer, int32_t fieldNo) const {
        return GetLE32(buffer.data() + Fields->FFieldDefs.GetDef(fieldNo)->FMemoryOffset +
                       BlobMemoryHandleOffset);
    }
    void Commit() { PM->ApplyChanges(0); }

    std::string Password;
    std::unique_ptr<TVexDiskPageManager> PM;
    std::unique_ptr<TVexBaseFieldManager> Fields;
    std::unique_ptr<TVexDiskRecordManager> Records;
    std::unique_ptr<TVexDiskBlobManager> Blobs;
};

class DiskBlobRoundTrip : public DiskBlobManagerTest,
                          public ::testing::WithParamInterface<TCompressionCase> {};

// 0 bytes (stored as the emptied reference), a few, the largest small value, one exactly full
// large page, two exactly full data pages (the list starts a third page), and MiBs: committed,
// reopened, read back.
TEST_P(DiskBlobRoundTrip, EverySizeSurvivesReopen) {
    const TCompressionCase c = GetParam();
    Build(1024, c.Algorithm, c.Mode, c.Encrypted ? "blob secret" : "");
    const auto data = static_cast<size_t>(PM->PageDataSize());
    const std::vector<size_t> sizes = {0,        5, data - 25, data - 24, data - 32, 2 * data - 32,
                                       c.BigSize};
    std::vector<TVexPageItemID> rids;
    for (size_t i = 0; i < sizes.size(); ++i) {
        rids.push_back(Insert(static_cast<int32_t>(i), Value(sizes[i], uint32_t(i + 1)),
                              test::RandomBytes(sizes[i] / 7, uint32_t(i + 50))));
        EXPECT_EQ(Blobs->BlobCacheCount(), 0u) << "stored caches are freed";
    }
    Commit();
    Reopen();
    EXPECT_EQ(PM->Encrypted(), c.Encrypted);
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<uint8_t> row = Row(rids[i]);
        EXPECT_EQ(IsFieldNull(row.data(), DataField), sizes[i] == 0) << sizes[i];
        EXPECT_TRUE(Get(row, DataField) == Value(sizes[i], uint32_t(i + 1))) << sizes[i];
        EXPECT_TRUE(Get(row, NoteField) == test::RandomBytes(sizes[i] / 7, uint32_t(i + 50)));
        if (sizes[i] == 0) {
            EXPECT_EQ(RefOf(row, DataField), DeletedBlobRef);
        }
    }
    EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Compressions, DiskBlobRoundTrip,
                         ::testing::Values(TCompressionCase{acaNone, 0, false, 3 << 20},
                                           TCompressionCase{acaZLIB, 6, false, 3 << 20},
                                           TCompressionCase{acaBZIP, 1, false, 2 << 20},
                                           TCompressionCase{acaPPM, 3, false, 1 << 19},
                                           TCompressionCase{acaNone, 0, true, 3 << 20},
                                           TCompressionCase{acaZLIB, 1, true, 2 << 20}));

// Writing over a stored value frees its pages for reuse; an empty value leaves (-1, 65535) and
// NULL; deleting the only item of a small page removes the page; Empty frees every BLOB page.
TEST_F(DiskBlobManagerTest, UpdateDeleteAndEmptyFreeTheirPages) {
    Build(1024, acaNone, 0, "");
    const TVexPageItemID big = Insert(1, Value(200000, 1), Value(30, 2));
    const TVexPageItemID small = Insert(2, Value(40, 3), {});
    Commit();
    const int32_t pagesAfterInsert = PM->PageCount();

    // Update: the old large value goes, and its pages are taken again once committed, so the
    // file does not grow by a value per round.
    const int32_t valuePages = 200000 / PM->PageDataSize() + 2;
    for (uint32_t round = 0; round < 4; ++round) {
        std::vector<uint8_t> row = Row(big);
        Put(row, DataField, Value(200000, 10 + round));
        Blobs->WriteBlobs(0, row.data());
        ASSERT_TRUE(Records->UpdateRecord(0, row.data(), big));
        Commit();
        EXPECT_LE(PM->PageCount(), pagesAfterInsert + 2 * valuePages) << round;
    }
    Reopen();
    std::vector<uint8_t> row = Row(big);
    EXPECT_TRUE(Get(row, DataField) == Value(200000, 13));

    // Emptying the value.
    Put(row, DataField, {});
    EXPECT_TRUE(IsFieldNull(row.data(), DataField));
    Blobs->WriteBlobs(0, row.data());
    EXPECT_EQ(RefOf(row, DataField), DeletedBlobRef);
    ASSERT_TRUE(Records->UpdateRecord(0, row.data(), big));
    Commit();

    // Deleting a record's BLOBs frees its item of the shared small page (the first record's
    // NOTE stays there); Empty frees the rest, and the page goes.
    std::vector<uint8_t> other = Row(small);
    const int32_t smallPage = RefOf(other, DataField).PageNo;
    EXPECT_EQ(RefOf(row, NoteField).PageNo, smallPage);
    EXPECT_EQ(Blobs->BlobPageIndex().GetBlobPageAllocatedSpace(0, smallPage), 30 + 40 + 44);
    Blobs->DeleteBlobs(0, other.data());
    EXPECT_EQ(Blobs->BlobPageIndex().GetBlobPageAllocatedSpace(0, smallPage), 30 + 22);
    TVexPageItemID rid = small;
    ASSERT_TRUE(Records->DeleteRecord(0, rid));
    Commit();
    Blobs->Empty(0);
    EXPECT_EQ(Blobs->BlobPageIndex().GetBlobPageAllocatedSpace(0, smallPage), -1);
    Commit();
    const int32_t pagesAfterEmpty = PM->PageCount();
    Insert(3, Value(200000, 4), {});
    Commit();
    EXPECT_EQ(PM->PageCount(), pagesAfterEmpty);
}

// Items of a shared page: deleting the first of three moves the others down with their IDs.
TEST_F(DiskBlobManagerTest, SmallItemsMoveDownAndKeepTheirIDs) {
    Build(1024, acaNone, 0, "");
    std::vector<TVexPageItemID> rids;
    for (uint32_t i = 0; i < 3; ++i) rids.push_back(Insert(int32_t(i), Value(50 + i, i), {}));
    std::vector<std::vector<uint8_t>> rows;
    for (auto rid : rids) rows.push_back(Row(rid));
    for (auto& r : rows) EXPECT_EQ(RefOf(r, DataField).PageNo, RefOf(rows[0], DataField).PageNo);
    Blobs->DeleteBlob(0, rows[0].data(), DataField);
    EXPECT_TRUE(Get(rows[1], DataField) == Value(51, 1));
    EXPECT_TRUE(Get(rows[2], DataField) == Value(52, 2));
    // The first row's reference now names no item: reading it fails instead of giving an empty
    // value, and leaves no cache behind.
    EXPECT_EQ(ErrorOf([&] { Get(rows[0], DataField); }), err::BlobCopyToStreamUnreadable.Code);
    EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
    EXPECT_EQ(ErrorOf([&] {
                  TVexPinnedPage page(*PM, PM->GetPage(TVexSessionID(0),
                                                       TVexPageNo(RefOf(rows[0], DataField).PageNo),
                                                       ptTableBlob, true));
                  int32_t size = 0;
                  TVexSmallBlobPage(page.get()).DeleteBlob(RefOf(rows[0], DataField), size);
              }),
              err::BlobNotFoundOnPage.Code);
    Commit();
}

// With 4096-byte pages: 4031 stored bytes are small, 4032 large; 8080 bytes fill two data pages
// so the list starts a third; 8000 bytes keep the list in the second page after the data.
TEST_F(DiskBlobManagerTest, LargeValuePageListPlacement) {
    Build(4096, acaNone, 0, "");
    EXPECT_TRUE(Blobs->IsSmall(4031));
    EXPECT_FALSE(Blobs->IsSmall(4032));
    auto listOf = [&](size_t size, int32_t& first, int32_t& listPage, int32_t& listOffset) {
        const TVexPageItemID rid = Insert(1, Value(size, 9), {});
        std::vector<uint8_t> row = Row(rid);
        first = RefOf(row, DataField).PageNo;
        EXPECT_EQ(RefOf(row, DataField).ItemNo, TVexPageItemID::LargeBlobItemNo);
        TVexPinnedPage page(*PM,
                            PM->GetPage(TVexSessionID(0), TVexPageNo(first), ptTableBlob, true));
        listPage = GetLEInt32(page->PageData() + 22);
        listOffset = GetLE16(page->PageData() + 26);
        EXPECT_EQ(GetLEInt32(page->PageData() + 28), 2);
    };
    int32_t first = 0, listPage = 0, listOffset = 0;
    listOf(8080, first, listPage, listOffset);
    EXPECT_EQ(listOffset, 0);
    EXPECT_NE(listPage, first);
    int32_t first2 = 0, listPage2 = 0, listOffset2 = 0;
    listOf(8000, first2, listPage2, listOffset2);
    EXPECT_EQ(listOffset2, 3976);
    EXPECT_NE(listPage2, first2);
    Commit();
}

// A buffer's caches: a loaded one is freed by a plain clear, a modified one only by a forced
// clear; a copied buffer's handle turns stale when the cache goes and is never followed, not
// even to a new cache in the same slot; the manager refuses to go with caches listed.
TEST_F(DiskBlobManagerTest, CacheLifecycleAndStaleHandles) {
    Build(1024, acaZLIB, 6, "");
    const TVexPageItemID rid = Insert(1, Value(3000, 5), {});
    Commit();

    std::vector<uint8_t> row = Row(rid);
    EXPECT_EQ(HandleOf(row, DataField), 0u) << "a record read from disk holds no cache";
    Blobs->ReadBlob(0, row.data(), DataField);
    EXPECT_EQ(Blobs->BlobCacheCount(), 1u);
    EXPECT_EQ(ErrorOf([&] { Blobs->CheckCachesReleased(); }), err::BlobCacheNotReleased.Code);
    Blobs->ClearBlobInRecordBuffer(row.data(), DataField, TVexBlobCacheClear::KeepModified);
    EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
    EXPECT_EQ(HandleOf(row, DataField), 0u);

    // Direct data is the cache's own bytes and lives with it.
    TVexPartialTemporaryBLOBDescriptor d;
    uint8_t* p = nullptr;
    Blobs->GetDirectBlobInfoFromRecordBuffer(0, row.data(), DataField, d, p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(d.UncompressedSize, 3000);
    std::vector<uint8_t> compressed(p, p + d.CompressedSize);
    p = compressed.data();

    // A modified cache survives a plain clear.
    std::vector<uint8_t> edited = NewBuffer();
    Blobs->SetDirectBlobInfoFromRecordBuffer(0, edited.data(), DataField, d, p);
    Blobs->FreeBlobCache(row.data(), DataField, TVexBlobCacheClear::KeepModified);
    Blobs->ClearBlobInRecordBuffer(edited.data(), DataField, TVexBlobCacheClear::KeepModified);
    EXPECT_EQ(Blobs->BlobCacheCount(), 1u);
    EXPECT_NE(HandleOf(edited, DataField), 0u);

    // A copy of the buffer shares the handle; once the cache is gone the copy holds a stale
    // handle. Its reference names nothing stored, so reading it fails, and a new cache that
    // reuses the slot is not reached through the old handle.
    std::vector<uint8_t> copy = edited;
    Blobs->ClearBlobInRecordBuffer(edited.data(), DataField, TVexBlobCacheClear::Force);
    EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
    std::vector<uint8_t> third = NewBuffer();
    Blobs->SetDirectBlobInfoFromRecordBuffer(0, third.data(), DataField, d, p);
    EXPECT_EQ(HandleOf(third, DataField) & 0xFFFFF, HandleOf(copy, DataField) & 0xFFFFF);
    EXPECT_NE(HandleOf(third, DataField), HandleOf(copy, DataField));
    uint8_t* q = nullptr;
    EXPECT_EQ(
        ErrorOf([&] { Blobs->GetDirectBlobInfoFromRecordBuffer(0, copy.data(), DataField, d, q); }),
        err::BlobDirectInfoUnreadable.Code);
    TVexMemoryStream out;
    TVexBLOBDescriptor bd = Descriptor(DataField);
    EXPECT_EQ(ErrorOf([&] {
                  Blobs->CopyBlobFromRecordBufferToStream(0, copy.data(), DataField, bd, out);
              }),
              err::BlobCopyToStreamUnreadable.Code);
    EXPECT_EQ(out.Size(), 0);
    // The stale handle is dropped by a forced clear without touching the live cache.
    Blobs->FreeBlobCache(copy.data(), DataField, TVexBlobCacheClear::Force);
    EXPECT_EQ(Blobs->BlobCacheCount(), 1u);

    // Storing the direct value gives the same bytes back.
    Blobs->WriteBlobs(0, third.data());
    EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
    TVexPageItemID rid2;
    ASSERT_TRUE(Records->AddRecord(0, third.data(), rid2));
    Commit();
    std::vector<uint8_t> stored = Row(rid2);
    Blobs->GetDirectBlobInfoFromRecordBuffer(0, stored.data(), DataField, d, p);
    EXPECT_TRUE(std::vector<uint8_t>(p, p + d.CompressedSize) == compressed);
    EXPECT_TRUE(Get(stored, DataField) == Value(3000, 5));
    Blobs->CheckCachesReleased();
}

// A stream other than a compressed BLOB stream is refused; an unmodified one changes nothing.
TEST_F(DiskBlobManagerTest, OnlyModifiedCompressedStreamsAreTaken) {
    Build(1024, acaNone, 0, "");
    std::vector<uint8_t> row = NewBuffer();
    TVexMemoryStream plain;
    plain.SetModified(true);
    EXPECT_EQ(ErrorOf([&] { Blobs->CopyBlobFromStreamToRecordBuffer(row.data(), 1, plain); }),
              err::BlobStreamNotCompressed.Code);
    TVexMemoryStream bytes;
    TVexCompressedBLOBStream s(&bytes, TVexBLOBStreamOpen::New, Descriptor(DataField));
    s.Write("abc", 3);
    Blobs->CopyBlobFromStreamToRecordBuffer(row.data(), DataField, s);
    EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
    EXPECT_EQ(HandleOf(row, DataField), 0u);
}

// IDs 255 and 65535 read as large-BLOB references, so a page never hands them out.
TEST_F(DiskBlobManagerTest, NewBlobIDsSkipTheLargeMarkers) {
    Build(16384, acaNone, 0, "");
    TVexPinnedPage page(*PM, PM->AddPage(TVexSessionID(0), ptTableBlob));
    std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
    TVexSmallBlobPage items(page.get());
    std::vector<bool> seen(65536);
    TVexDiskBLOBCache tiny;
    for (int i = 0; i < 300; ++i) {
        TVexPageItemID ref;
        items.AddBlob(tiny, ref);
        EXPECT_NE(ref.ItemNo, AmbiguousBlobItemNo);
        EXPECT_FALSE(seen[ref.ItemNo]);
        seen[ref.ItemNo] = true;
    }
    EXPECT_EQ(items.ItemCount(), 300);
}

// A reference marked large that names a small-BLOB page, another table's large BLOB or a page
// of no BLOB frees nothing.
TEST_F(DiskBlobManagerTest, MarkedLargeRefsOutsideTheTableFreeNothing) {
    Build(1024, acaNone, 0, "");
    TVexDiskBLOBCache small;
    std::memset(small.AllocData(40), 7, 40);
    small.UncompressedSize = 40;
    const TVexPageItemID smallRef = Blobs->WriteBlobData(0, small);
    TVexDiskBlobManager other(*PM, *Fields, *Records, kTableID + 1);
    TVexDiskBLOBCache big;
    std::memset(big.AllocData(3000), 9, 3000);
    big.UncompressedSize = 3000;
    const TVexPageItemID bigRef = other.WriteBlobData(0, big);
    Commit();

    for (TVexPageItemID ref : {TVexPageItemID{smallRef.PageNo, AmbiguousBlobItemNo},
                               TVexPageItemID{smallRef.PageNo, TVexPageItemID::LargeBlobItemNo},
                               TVexPageItemID{bigRef.PageNo, TVexPageItemID::LargeBlobItemNo},
                               TVexPageItemID{Records->RecordPageIndex().RootPageNo(),
                                              TVexPageItemID::LargeBlobItemNo}}) {
        EXPECT_FALSE(Blobs->IsLargeBlobRef(0, ref));
        TVexPageItemID r = ref;
        if (ref.ItemNo == TVexPageItemID::LargeBlobItemNo) Blobs->DeleteBlobData(0, r);
        EXPECT_EQ(r.PageNo, ref.ItemNo == AmbiguousBlobItemNo ? ref.PageNo : -1);
    }
    Commit();
    TVexDiskBLOBCache got;
    ASSERT_TRUE(Blobs->ReadBlobIntoCache(0, got, smallRef));
    EXPECT_EQ(got.StoredSize, 40);
    ASSERT_TRUE(other.ReadBlobIntoCache(0, got, bigRef));
    EXPECT_EQ(got.StoredSize, 3000);
    EXPECT_TRUE(other.IsLargeBlobRef(0, bigRef));
}

}  // namespace
}  // namespace vex
