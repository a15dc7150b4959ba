// Transacted and direct-access internal files: chains of pages with a 10-byte file header.
// Pages taken with GetPage are always given back with PutPage (TPin), also on errors.
#include "engine/storage/space/internal_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/storage/errors.h"

namespace vex {

namespace {

// Offsets inside the file header.
constexpr int HeaderSizeAt = 0;
// The two sizes take four bytes each and start at the odd offsets 1 and 5, so they go through
// PutLEInt32 and GetLEInt32 instead of an int32_t pointer. 1 + 4 + 4 + 1 bytes make up
// InternalFileHeaderSize.
constexpr int SizeAt = 1;
constexpr int DecompressedSizeAt = 5;
constexpr int AlgorithmAt = 9;

// One pin of a page, movable so a chain can be walked page by page.
class TPin {
  public:
    // Takes over a pin the caller already holds; it does not pin anything itself. A null page
    // makes an empty pin, which SetFileSize uses as a placeholder to assign to later.
    TPin(TVexPageManager& manager, TVexPage* page) : FManager(&manager), FPage(page) {}
    TPin(TPin&& other) noexcept : FManager(other.FManager), FPage(other.FPage) {
        // The source must forget the page, or both destructors would give the same pin back.
        other.FPage = nullptr;
    }
    TPin& operator=(TPin&& other) noexcept {
        // Without this test a self-assignment would release the page and leave the pin empty.
        if (this != &other) {
            Release();
            FManager = other.FManager;
            FPage = other.FPage;
            other.FPage = nullptr;
        }
        return *this;
    }
    ~TPin() { Release(); }
    TVexPage* operator->() const { return FPage; }
    TVexPage* get() const { return FPage; }
    // The view works on the page's own buffer, so a setter called on it changes the page. It may
    // be used only while the pin holds a page, and a change still needs SetIsDirty.
    TVexDiskPageHeaderView Header() const { return {FPage->PageBuffer()}; }
    void Release() {
        // FPage is cleared before PutPage runs, so a second Release, or the destructor after one,
        // does nothing.
        if (FPage != nullptr) FManager->PutPage(std::exchange(FPage, nullptr));
    }

  private:
    TVexPageManager* FManager;
    TVexPage* FPage;
};

void WriteFileHeader(uint8_t* data, int32_t size, int32_t decompressedSize, uint8_t algorithm) {
    data[HeaderSizeAt] = InternalFileHeaderSize;
    PutLEInt32(data + SizeAt, size);
    PutLEInt32(data + DecompressedSizeAt, decompressedSize);
    data[AlgorithmAt] = algorithm;
}

// Sets IgnoreCRCErrors for a scope and puts the caller's setting back.
class TIgnoreCRCErrors {
  public:
    explicit TIgnoreCRCErrors(TVexPageManager& manager)
        : FManager(manager), FOld(manager.IgnoreCRCErrors()) {
        // FOld has been read in the initializer list by now; setting the flag earlier would lose
        // the caller's value.
        manager.SetIgnoreCRCErrors(true);
    }
    ~TIgnoreCRCErrors() { FManager.SetIgnoreCRCErrors(FOld); }
    TIgnoreCRCErrors(const TIgnoreCRCErrors&) = delete;
    TIgnoreCRCErrors& operator=(const TIgnoreCRCErrors&) = delete;

  private:
    TVexPageManager& FManager;
    bool FOld;
};

// The pages the database file really holds, whatever its header claims: no chain link and no
// content can reach past them.
int64_t FilePageCount(TVexDiskPageManager& manager) {
    // The division drops an incomplete page at the end of the file: with an offset of 0 and pages
    // of 4096 bytes, a file of 10000 bytes counts as 2 pages.
    return (manager.DatabaseFile().Size() - manager.OffsetToFirstPage()) / manager.PageSize();
}

}  // namespace

int32_t InternalFilePages(int32_t size, int32_t pageDataSize) {
    // A negative size counts as empty, and the 64-bit sum keeps sizes near the int32_t limit from
    // overflowing. With 4000 data bytes per page, size 3990 fills exactly one page, 3991 needs
    // two, and 0 still needs one for the file header.
    const int64_t bytes = int64_t{std::max(size, 0)} + InternalFileHeaderSize;
    return static_cast<int32_t>((bytes + pageDataSize - 1) / pageDataSize);
}

// ---------------------------------------------------------------------------------------------
// TVexChainWalk

TVexChainWalk::TVexChainWalk(TVexDiskPageManager& pageManager, int32_t firstPageNo)
    : LPageManager(pageManager), FFirstPageNo(firstPageNo) {}

void TVexChainWalk::Follow(int32_t nextPageNo, int32_t step) {
    // FPageCount starts at -1, so the first real link always asks for the count. Asking again when
    // a link lies at or past the known count also lets a walk accept pages of a file that has
    // grown meanwhile.
    if (nextPageNo >= FPageCount) FPageCount = FilePageCount(LPageManager);
    // The first page is entered only when a link is followed, so a one-page chain stores nothing
    // in the set. It has to be there before the check below, or a link back to the start would go
    // unnoticed for one round.
    if (FSeen.empty()) FSeen.insert(FFirstPageNo);
    // The insert doubles as the loop test: in a chain 5, 9, 5 the second 5 is already in FSeen, so
    // insert reports false and the walk raises. Because -1 is refused too, callers must test for
    // the normal end of the chain before calling Follow.
    if (nextPageNo < 0 || nextPageNo >= FPageCount || !FSeen.insert(nextPageNo).second)
        Broken(step);
}

void TVexChainWalk::Broken(int32_t step) {
    throw EVexException(err::InternalFileChainBroken, step);
}

// ---------------------------------------------------------------------------------------------
// TVexInternalDBTransactedAccessFile

TVexInternalDBTransactedAccessFile::TVexInternalDBTransactedAccessFile(
    TVexDiskPageManager& pageManager, uint16_t pageTypeID)
    : LPageManager(pageManager), FPageTypeID(pageTypeID) {}

void TVexInternalDBTransactedAccessFile::CheckAttached(const char* operation) const {
    // A start page of -1 is the detached state, before CreateFile or OpenFile and after
    // DeleteFile.
    if (FStartPageNo == -1) throw EVexException(err::InternalFileClosed, operation);
}

// The page comes back pinned, so each caller wraps the result in a TPin at once.
TVexPage* TVexInternalDBTransactedAccessFile::ChainPage(int32_t sessionID, int32_t pageNo,
                                                        bool synchronizeAllowed) {
    return LPageManager.GetPage(TVexSessionID(sessionID), TVexPageNo(pageNo), FPageTypeID,
                                synchronizeAllowed);
}

void TVexInternalDBTransactedAccessFile::CreateFile(int32_t sessionID) {
    if (FStartPageNo != -1) throw EVexException(err::InternalFileExists, FStartPageNo);
    TPin first(LPageManager, LPageManager.AddPage(TVexSessionID(sessionID), FPageTypeID));
    WriteFileHeader(first->PageData(), 0, 0, acaNone);
    first->SetIsDirty(true);
    // Attaching comes last: if AddPage throws, the object is still detached and CreateFile can be
    // called again.
    FStartPageNo = first->PageNo();
}

void TVexInternalDBTransactedAccessFile::OpenFile(int32_t startPageNo) {
    // Ignoring -1 lets DeleteFile pass its argument straight through, where -1 means the file
    // already attached. No page is read here, so a wrong start page shows up only at the first
    // access.
    if (startPageNo != -1) FStartPageNo = startPageNo;
}

void TVexInternalDBTransactedAccessFile::DeleteFile(int32_t sessionID, int32_t startPageNo) {
    OpenFile(startPageNo);
    if (FStartPageNo == -1) return;
    TVexChainWalk walk(LPageManager, FStartPageNo);
    int32_t pageNo = FStartPageNo;
    for (int32_t step = 1; pageNo != -1; ++step) {
        int32_t next = 0;
        {
            TPin page(LPageManager, ChainPage(sessionID, pageNo, true));
            // The link has to be copied out before the page is removed. The inner scope ends the
            // pin, so RemovePage is called without this method still holding the page.
            next = page.Header().NextPageNo();
        }
        LPageManager.RemovePage(TVexSessionID(sessionID), TVexPageNo(pageNo));
        // The end marker -1 is kept away from Follow, which would refuse it. If a link is broken
        // the exception skips the last line, and the file stays attached.
        if (next != -1) walk.Follow(next, step);
        pageNo = next;
    }
    FStartPageNo = -1;
}

void TVexInternalDBTransactedAccessFile::SetFileSize(
    int32_t sessionID, int32_t newSize, int32_t decompressedSize,
    TVexCompressionAlgorithm compressionAlgorithm) {
    // Only the chain length and the file header change here; content bytes are left for WriteFile.
    // newSize counts bytes as stored, after compression.
    CheckAttached("SetSize");
    const int32_t dataSize = LPageManager.PageDataSize();
    // The first page stays pinned throughout: it may be the page whose link changes, and its file
    // header is rewritten at the end.
    TPin first(LPageManager, ChainPage(sessionID, FStartPageNo, true));
    int32_t oldSize = GetLEInt32(first->PageData() + SizeAt);
    // A negative stored size says nothing about the chain length. Taking newSize instead makes
    // both page counts equal, so the chain is left alone and just the header is rewritten.
    if (oldSize < 0) oldSize = newSize;
    const int32_t oldPages = InternalFilePages(oldSize, dataSize);
    const int32_t newPages = InternalFilePages(newSize, dataSize);

    if (newPages != oldPages) {
        // The page that becomes (or is) the last one of the old part of the chain.
        const int32_t keep = std::min(oldPages, newPages);
        TVexChainWalk walk(LPageManager, FStartPageNo);
        // This pin keeps the page behind current alive once the walk leaves the first page; until
        // then current borrows the pin held by first.
        TPin last(LPageManager, nullptr);
        TVexPage* current = first.get();
        // Reaching page number keep takes keep - 1 links: with keep 3 the steps are 1 and 2, and
        // with keep 1 current remains the first page.
        for (int32_t step = 1; step < keep; ++step) {
            const int32_t next = TVexDiskPageHeaderView{current->PageBuffer()}.NextPageNo();
            // The chain ends before the number of pages its own header calls for.
            if (next == -1) TVexChainWalk::Broken(step);
            walk.Follow(next, step);
            // The next page is pinned before the assignment gives the former one back. current
            // must be updated right after, since it would otherwise point to a page that is no
            // longer pinned.
            last = TPin(LPageManager, ChainPage(sessionID, next, true));
            current = last.get();
        }
        TVexDiskPageHeaderView tail{current->PageBuffer()};
        if (newPages > oldPages) {
            TPin previous(LPageManager, nullptr);
            for (int32_t i = oldPages; i < newPages; ++i) {
                // The page is added before any link is written, so a failing AddPage leaves the
                // links made so far as they are.
                TPin added(LPageManager,
                           LPageManager.AddPage(TVexSessionID(sessionID), FPageTypeID));
                // The first new page hangs on the old tail, each later one on the page added
                // before it. Growing from 1 to 3 pages links page 2 from current and page 3 from
                // previous.
                TVexPage* link = previous.get() != nullptr ? previous.get() : current;
                TVexDiskPageHeaderView{link->PageBuffer()}.SetNextPageNo(added->PageNo());
                link->SetIsDirty(true);
                previous = std::move(added);
            }
        } else {
            // The pages cut off go back to the free space when the session commits.
            int32_t next = tail.NextPageNo();
            // The old link was saved in next just before; cutting first would lose the way to the
            // pages to be removed.
            tail.SetNextPageNo(-1);
            current->SetIsDirty(true);
            // The step number carries on from keep, so an error names the position in the whole
            // chain. The loop runs to the real end of the chain, not just to oldPages.
            for (int32_t step = keep; next != -1; ++step) {
                // The same walk has already seen the kept pages, so a damaged link leading back
                // into them raises before a page still in use could be removed.
                walk.Follow(next, step);
                const int32_t pageNo = next;
                {
                    TPin page(LPageManager, ChainPage(sessionID, pageNo, true));
                    next = page.Header().NextPageNo();
                }
                LPageManager.RemovePage(TVexSessionID(sessionID), TVexPageNo(pageNo));
            }
        }
    }
    // This runs also when the page count stays the same, because the sizes or the algorithm can
    // change within the same pages.
    WriteFileHeader(first->PageData(), newSize, decompressedSize, compressionAlgorithm);
    first->SetIsDirty(true);
}

void TVexInternalDBTransactedAccessFile::GetFileSize(int32_t sessionID, int32_t& size,
                                                     int32_t& decompressedSize,
                                                     TVexCompressionAlgorithm& compressionAlgorithm,
                                                     bool& fileWasChanged,
                                                     bool synchronizeAllowed) {
    CheckAttached("GetSize");
    TPin first(LPageManager, ChainPage(sessionID, FStartPageNo, synchronizeAllowed));
    const uint8_t* data = first->PageData();
    // The output parameters are filled before the check below, so after an exception they may hold
    // the rejected values.
    size = GetLEInt32(data + SizeAt);
    decompressedSize = GetLEInt32(data + DecompressedSizeAt);
    compressionAlgorithm = static_cast<TVexCompressionAlgorithm>(data[AlgorithmAt]);
    fileWasChanged = first->Reloaded();
    // A header promising more than the file can hold is damage; nothing may be allocated for it.
    // The file's real size bounds it (MayHoldPages): the page count its header states may be
    // damaged too.
    const int64_t dataSize = LPageManager.PageDataSize();
    // The page estimate leaves out the 10 header bytes, so it never asks for more pages than the
    // content needs: with 4000 data bytes per page, size 8001 gives 3. Uncompressed content must
    // have two equal sizes, and ReadContent relies on that when it returns the stored bytes as
    // they are.
    if (size < 0 || !LPageManager.MayHoldPages((int64_t{size} + dataSize - 1) / dataSize) ||
        decompressedSize < 0 || (compressionAlgorithm == acaNone && decompressedSize != size))
        throw EVexException(err::InternalFileChainBroken, int32_t{0});
}

int32_t TVexInternalDBTransactedAccessFile::GetSize(int32_t sessionID) {
    int32_t size = 0, decompressedSize = 0;
    TVexCompressionAlgorithm algorithm = acaNone;
    bool changed = false;
    GetFileSize(sessionID, size, decompressedSize, algorithm, changed, true);
    return decompressedSize;
}

void TVexInternalDBTransactedAccessFile::ReadStored(int32_t sessionID, int32_t planned,
                                                    bool synchronizeAllowed, uint8_t* dest,
                                                    std::vector<uint8_t>* grown) {
    const int32_t dataSize = LPageManager.PageDataSize();
    TVexChainWalk walk(LPageManager, FStartPageNo);
    int32_t pageNo = FStartPageNo;
    // Only the first page carries the file header, so the offset drops to 0 after it. With 4000
    // data bytes per page and 5000 planned, the first page yields 3990 bytes and the second 1010.
    int32_t offset = InternalFileHeaderSize;
    int32_t done = 0;
    for (int32_t step = 1; done < planned; ++step) {
        TPin page(LPageManager, ChainPage(sessionID, pageNo, synchronizeAllowed));
        const int32_t n = std::min(dataSize - offset, planned - done);
        const uint8_t* from = page->PageData() + offset;
        // A null grown selects copying to dest, which must then have room for planned bytes.
        if (grown != nullptr)
            grown->insert(grown->end(), from, from + n);
        else
            std::memcpy(dest + done, from, static_cast<size_t>(n));
        done += n;
        offset = 0;
        pageNo = page.Header().NextPageNo();
        // A link is looked at only while bytes are still wanted, so reading a short prefix does
        // not depend on the rest of the chain. An early end leaves the loop and is reported below
        // with the number of bytes obtained.
        if (done < planned) {
            if (pageNo == -1) break;
            walk.Follow(pageNo, step);
        }
    }
    if (done < planned) throw EVexException(err::InternalFileReadShort, planned, done, planned);
}

TCHeapBuffer TVexInternalDBTransactedAccessFile::Decompress(TVexCompressionAlgorithm algorithm,
                                                            const uint8_t* stored, int32_t size,
                                                            int32_t decompressedSize,
                                                            int32_t needed) {
    // The output grows only as the codec yields bytes, bounded by the size the header claims:
    // a damaged header costs no memory beyond what the stored bytes really decode to.
    void* out = nullptr;
    int32_t outSize = decompressedSize;
    const bool ok = DecompressBuffer(algorithm, stored, size, out, outSize);
    // The buffer gets its owner before the result is tested, so it is freed when the check below
    // throws.
    TCHeapBuffer owned(static_cast<uint8_t*>(out));
    // Fewer bytes than the header claims are accepted as long as they cover needed: ReadFile
    // passes its count, ReadContent the full size.
    if (!ok || outSize < needed)
        throw EVexException(err::InternalFileDecompression, GetLastCompressionError());
    return owned;
}

void TVexInternalDBTransactedAccessFile::ReadFile(int32_t sessionID, void* buffer, int32_t count,
                                                  bool synchronizeAllowed) {
    CheckAttached("ReadFile");
    int32_t size = 0, decompressedSize = 0;
    TVexCompressionAlgorithm algorithm = acaNone;
    bool changed = false;
    GetFileSize(sessionID, size, decompressedSize, algorithm, changed, synchronizeAllowed);
    // This comes before the test for an empty request, so even count 0 has its file header checked
    // by GetFileSize first.
    if (count > decompressedSize)
        throw EVexException(err::InternalFileReadTooLarge, decompressedSize, count);
    if (count <= 0) return;
    if (algorithm == acaNone) {
        // Uncompressed bytes go straight to the caller's buffer, and only the pages that hold the
        // first count bytes are read.
        ReadStored(sessionID, count, synchronizeAllowed, static_cast<uint8_t*>(buffer), nullptr);
        return;
    }
    std::vector<uint8_t> stored;
    // For compressed content the whole stored chain is read and decoded however small count is;
    // the wanted prefix is then copied out of the result.
    ReadStored(sessionID, size, synchronizeAllowed, nullptr, &stored);
    const TCHeapBuffer content =
        Decompress(algorithm, stored.data(), size, decompressedSize, count);
    std::memcpy(buffer, content.get(), static_cast<size_t>(count));
}

std::vector<uint8_t> TVexInternalDBTransactedAccessFile::ReadContent(int32_t sessionID,
                                                                     bool synchronizeAllowed) {
    CheckAttached("ReadFile");
    int32_t size = 0, decompressedSize = 0;
    TVexCompressionAlgorithm algorithm = acaNone;
    bool changed = false;
    GetFileSize(sessionID, size, decompressedSize, algorithm, changed, synchronizeAllowed);
    if (decompressedSize == 0) return {};
    // The stored bytes grow page by page as the chain really yields them.
    std::vector<uint8_t> stored;
    ReadStored(sessionID, size, synchronizeAllowed, nullptr, &stored);
    // GetFileSize has made sure that both sizes are equal for acaNone, so the stored bytes are the
    // complete content.
    if (algorithm == acaNone) return stored;
    const TCHeapBuffer content =
        Decompress(algorithm, stored.data(), size, decompressedSize, decompressedSize);
    // Decompress has been asked for all decompressedSize bytes, so this range lies inside the
    // decoded buffer.
    return {content.get(), content.get() + decompressedSize};
}

void TVexInternalDBTransactedAccessFile::WriteFile(int32_t sessionID, const void* buffer,
                                                   int32_t count,
                                                   TVexCompressionAlgorithm algorithm,
                                                   uint8_t compressionMode) {
    CheckAttached("WriteFile");
    // A negative count writes an empty file.
    count = std::max(count, 0);
    const uint8_t* source = static_cast<const uint8_t*>(buffer);
    int32_t storedSize = count;
    // Declared outside the block below because source points into this buffer until the last page
    // is written.
    TCHeapBuffer compressed;
    // Empty content is stored as it is: there is nothing to compress.
    if (count == 0) algorithm = acaNone;
    if (algorithm != acaNone) {
        void* out = nullptr;
        const bool ok = CompressBuffer(algorithm, compressionMode, buffer, count, out, storedSize);
        // Ownership is taken before ok is tested, so a buffer left by a failed compression is
        // freed as well.
        compressed.reset(static_cast<uint8_t*>(out));
        if (!ok) throw EVexException(err::InternalFileCompression);
        source = compressed.get();
    }
    // The chain gets its new length first, so the loop below only fills pages and never adds one.
    // CompressBuffer has replaced storedSize by then, while count remains the size before
    // compression.
    SetFileSize(sessionID, storedSize, count, algorithm);

    const int32_t dataSize = LPageManager.PageDataSize();
    TVexChainWalk walk(LPageManager, FStartPageNo);
    int32_t pageNo = FStartPageNo;
    int32_t offset = InternalFileHeaderSize;
    int32_t done = 0;
    for (int32_t step = 1; done < storedSize; ++step) {
        TPin page(LPageManager, ChainPage(sessionID, pageNo, true));
        // The split must match ReadStored: the first page takes its data size less the file
        // header, every later page its full data size.
        const int32_t n = std::min(dataSize - offset, storedSize - done);
        std::memcpy(page->PageData() + offset, source + done, static_cast<size_t>(n));
        page->SetIsDirty(true);
        done += n;
        offset = 0;
        pageNo = page.Header().NextPageNo();
        if (done < storedSize) {
            // SetFileSize has just set the length, so a chain ending here has fewer pages than its
            // header called for.
            if (pageNo == -1) TVexChainWalk::Broken(step);
            walk.Follow(pageNo, step);
        }
    }
}

void TVexInternalDBTransactedAccessFile::InitFileHeader(int32_t sessionID) {
    if (FStartPageNo == -1) throw EVexException(err::InternalFileNotAttached);
    // The first page may be damaged, and its checksum must not stop the repair. Declared before
    // first, this guard is destroyed after it, so the page is given back while checksum errors are
    // still ignored.
    TIgnoreCRCErrors ignore(LPageManager);
    TPin first(LPageManager, ChainPage(sessionID, FStartPageNo, true));
    first->InitHeader();
    // The page type follows InitHeader because later reads through ChainPage ask for the page with
    // this type.
    first.Header().SetPageType(FPageTypeID);
    WriteFileHeader(first->PageData(), 0, 0, acaNone);
    first->SetIsDirty(true);
}

bool TVexInternalDBTransactedAccessFile::LockFile() {
    CheckAttached("LockFile");
    // Byte 0 belongs to the page header, not to the content. The direct-access class locks the
    // same byte for its own LockFile.
    return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TVexInternalDBTransactedAccessFile::UnlockFile() {
    CheckAttached("UnlockFile");
    return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// ---------------------------------------------------------------------------------------------
// TVexInternalDBDirectAccessFile

TVexInternalDBDirectAccessFile::TVexInternalDBDirectAccessFile(TVexDiskPageManager& pageManager,
                                                               uint16_t pageTypeID)
    : LPageManager(pageManager), FPageTypeID(pageTypeID) {}

void TVexInternalDBDirectAccessFile::CheckAttached(const char* operation) const {
    if (FStartPageNo == -1) throw EVexException(err::DirectFileClosed, operation);
}

void TVexInternalDBDirectAccessFile::CreateFile(int32_t size) {
    if (FStartPageNo != -1) throw EVexException(err::DirectFileExists, FStartPageNo);
    size = std::max(size, 0);
    const int32_t pages = InternalFilePages(size, LPageManager.PageDataSize());
    auto add = [this] {
        // add returns the page still pinned, because the caller has yet to write the file header
        // or a link into it. The dirty flag set here covers those later writes too.
        TPin page(LPageManager, LPageManager.AddPage(TVexSessionID(SystemSessionID), FPageTypeID));
        // Other processes read and lock these bytes raw.
        page->SetEncryptionEnabled(false);
        page->SetIsDirty(true);
        return page;
    };
    TPin previous = add();
    // The size before compression is stored as 0; this class uses just the stored size.
    WriteFileHeader(previous->PageData(), size, 0, acaNone);
    FStartPageNo = previous->PageNo();
    FStoredSize = size;
    for (int32_t i = 1; i < pages; ++i) {
        TPin page = add();
        // previous is still pinned at this point; the move in the next step gives it back only
        // after its link is written.
        previous.Header().SetNextPageNo(page->PageNo());
        previous = std::move(page);
    }
    FFileSize = size;
}

int32_t TVexInternalDBDirectAccessFile::ReadChainHeader(int32_t pageNo) {
    uint8_t header[DiskPageHeaderSize];
    // Reading into header + 1 keeps every field at its usual offset for the view. header[0] stays
    // unset, so nothing in that byte may be taken from the view.
    LPageManager.ReadPageRegion(header + 1, pageNo, 1, DiskPageHeaderSize - 1);
    TVexDiskPageHeaderView view{header};
    if (view.PageType() != FPageTypeID)
        throw EVexException(err::DirectFileWrongPageType, int32_t{view.PageType()},
                            int32_t{FPageTypeID});
    return view.NextPageNo();
}

void TVexInternalDBDirectAccessFile::OpenFile(int32_t startPageNo) {
    FStartPageNo = startPageNo;
    // The list is rebuilt with push_back, so pages of a file opened earlier have to go first.
    FFilePages.clear();
    FStoredSize = ReadStoredSize();
    FFileSize = FStoredSize;
    if (FFileSize < 0) TVexChainWalk::Broken(0);
    const int32_t dataSize = LPageManager.PageDataSize();
    const int32_t toLoad = InternalFilePages(FFileSize, dataSize);
    TVexChainWalk walk(LPageManager, FStartPageNo);
    int32_t pageNo = FStartPageNo;
    for (int32_t i = 0; i < toLoad; ++i) {
        // Each header is read, and its page type checked, before the page enters FFilePages.
        const int32_t next = ReadChainHeader(pageNo);
        FFilePages.push_back(pageNo);
        if (i == 0 && next == -1) {
            // One page: positions are bounded by what the page can hold.
            FFileSize = dataSize - InternalFileHeaderSize;
            break;
        }
        // The link of the last page needed is not followed, so pages beyond the stated size stay
        // out of the list.
        if (i + 1 == toLoad) break;
        if (next == -1) TVexChainWalk::Broken(i + 1);
        walk.Follow(next, i + 1);
        pageNo = next;
    }
}

void TVexInternalDBDirectAccessFile::DeleteFile(int32_t startPageNo) {
    if (startPageNo != -1) FStartPageNo = startPageNo;
    if (FStartPageNo == -1) return;
    TVexChainWalk walk(LPageManager, FStartPageNo);
    int32_t pageNo = FStartPageNo;
    for (int32_t step = 1; pageNo != -1; ++step) {
        // The link is fetched from the file before the page is removed, and a page of another type
        // raises here before it could be removed.
        const int32_t next = ReadChainHeader(pageNo);
        LPageManager.RemovePage(TVexSessionID(SystemSessionID), TVexPageNo(pageNo));
        if (next != -1) walk.Follow(next, step);
        pageNo = next;
    }
    FStartPageNo = -1;
    FFilePages.clear();
    FFileSize = 0;
    FStoredSize = 0;
}

int32_t TVexInternalDBDirectAccessFile::GetSize() const {
    CheckAttached("GetSize");
    return FStoredSize;
}

int32_t TVexInternalDBDirectAccessFile::ReadStoredSize() {
    uint8_t bytes[4];
    // Region offsets count from the start of the page, so the page header has to be added; offsets
    // into PageData start after it.
    LPageManager.ReadPageRegion(bytes, FStartPageNo, DiskPageHeaderSize + SizeAt, 4);
    return GetLEInt32(bytes);
}

void TVexInternalDBDirectAccessFile::MapPosition(int32_t byteNo, size_t& index,
                                                 int32_t& offset) const {
    // The bound is FFileSize, which can be larger than GetSize() for a one-page file.
    if (byteNo < 0 || byteNo >= FFileSize)
        throw EVexException(err::DirectFileSeekAfterEnd, FFileSize, byteNo);
    const int32_t dataSize = LPageManager.PageDataSize();
    // Content starts behind the file header, so with 4000 data bytes per page position 3990
    // becomes 4000: index 1, first data byte. Position 0 is index 0 at DiskPageHeaderSize + 10.
    const int64_t at = int64_t{byteNo} + InternalFileHeaderSize;
    index = static_cast<size_t>(at / dataSize);
    offset = DiskPageHeaderSize + static_cast<int32_t>(at % dataSize);
    // CreateFile sets FFileSize but does not fill FFilePages, so positions on a file that has not
    // been opened end here.
    if (index >= FFilePages.size())
        throw EVexException(err::DirectFileSeekAfterEnd, FFileSize, byteNo);
}

void TVexInternalDBDirectAccessFile::ReadBuffer(void* buffer, int32_t count, int32_t position) {
    CheckAttached("DirectReadBuffer");
    if (count <= 0) return;
    size_t index = 0;
    int32_t offset = 0;
    MapPosition(position, index, offset);
    auto* dest = static_cast<uint8_t*>(buffer);
    // Only the start position is checked by MapPosition. When count reaches beyond the last page
    // the loop ends there, and the remaining bytes of buffer are not touched.
    for (int32_t done = 0; done < count && index < FFilePages.size(); ++index) {
        const int32_t pageNo = FFilePages[index];
        // offset includes the page header, so the rest of the page is measured against PageSize,
        // not PageDataSize.
        const int32_t n = std::min(LPageManager.PageSize() - offset, count - done);
        LPageManager.ReadPageRegion(dest + done, pageNo, offset, n);
        done += n;
        offset = DiskPageHeaderSize;
    }
}

void TVexInternalDBDirectAccessFile::WriteBuffer(const void* buffer, int32_t count,
                                                 int32_t position) {
    CheckAttached("DirectWriteBuffer");
    const int32_t size = FStoredSize;
    // The 64-bit sum cannot overflow. Writing 10 bytes at position 95 of a 100-byte file is
    // refused as a whole, before a single byte is written. A negative position can pass here and
    // is caught by MapPosition.
    if (int64_t{position} + count > size)
        throw EVexException(err::DirectFileWriteAfterEnd, size, position, count);
    if (count <= 0) return;
    size_t index = 0;
    int32_t offset = 0;
    MapPosition(position, index, offset);
    const auto* source = static_cast<const uint8_t*>(buffer);
    for (int32_t done = 0; done < count && index < FFilePages.size(); ++index) {
        const int32_t pageNo = FFilePages[index];
        const int32_t n = std::min(LPageManager.PageSize() - offset, count - done);
        LPageManager.WritePageRegion(source + done, pageNo, offset, n);
        done += n;
        // Later pages have no file header, so their content starts right behind the page header.
        offset = DiskPageHeaderSize;
    }
}

bool TVexInternalDBDirectAccessFile::LockFile() {
    CheckAttached("LockFile");
    return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TVexInternalDBDirectAccessFile::UnlockFile() {
    CheckAttached("UnlockFile");
    return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

bool TVexInternalDBDirectAccessFile::LockByte(int32_t byteNo) {
    CheckAttached("LockByte");
    size_t index = 0;
    int32_t offset = 0;
    MapPosition(byteNo, index, offset);
    // Content offsets start behind the page header, so a byte lock cannot collide with LockFile's
    // byte 0.
    return LPageManager.LockPageByte(FFilePages[index], offset);
}

bool TVexInternalDBDirectAccessFile::UnlockByte(int32_t byteNo) {
    CheckAttached("UnlockByte");
    size_t index = 0;
    int32_t offset = 0;
    MapPosition(byteNo, index, offset);
    return LPageManager.UnlockPageByte(FFilePages[index], offset);
}

bool TVexInternalDBDirectAccessFile::IsByteLocked(int32_t byteNo) {
    CheckAttached("IsByteLocked");
    size_t index = 0;
    int32_t offset = 0;
    MapPosition(byteNo, index, offset);
    return LPageManager.IsPageByteLocked(FFilePages[index], offset);
}

bool TVexInternalDBDirectAccessFile::IsRegionLocked(int32_t byteNo, int32_t byteCount) {
    CheckAttached("IsRegionLocked");
    if (byteCount <= 0) return false;
    size_t firstIndex = 0, lastIndex = 0;
    int32_t firstOffset = 0, lastOffset = 0;
    MapPosition(byteNo, firstIndex, firstOffset);
    // The last position is inclusive. With 4000 data bytes per page, 10 bytes from position 3985
    // end at 3994, which maps to data byte 4 of the second page.
    MapPosition(byteNo + byteCount - 1, lastIndex, lastOffset);
    for (size_t i = firstIndex; i <= lastIndex; ++i) {
        // Pages after the first start behind their page header, so a lock on header bytes does not
        // count as a lock on the region.
        const int32_t from = i == firstIndex ? firstOffset : DiskPageHeaderSize;
        const int32_t to = i == lastIndex ? lastOffset : LPageManager.PageSize() - 1;
        // Both ends are inclusive, hence the + 1. The first locked part found settles the answer.
        if (LPageManager.IsPageRegionLocked(FFilePages[i], from, to - from + 1)) return true;
    }
    return false;
}

}  // namespace vex
