// Tests of the page cache over an in-memory store: lists, pins, commit and rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <type_traits>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/database_file_format.h"
#include "engine/storage/file/ids.h"
#include "engine/storage/file/page_manager.h"
#include "fixtures/vex_test.h"
#include "platform/rtl/memory_status.h"

namespace vex {
namespace {

using test::ErrorOf;

// Session IDs, page numbers and table IDs are types of their own: a call with two of them
// swapped, or with a bare number where one is meant, must not compile.
using S = TVexSessionID;
using P = TVexPageNo;
using T = TVexTableID;

// Each of these constants is true when the call inside the requires-expression compiles for the
// given argument types. A call that does not compile makes the constant false instead of stopping
// the build, so the refused combinations can be asserted too.
template <typename... A>
constexpr bool CanGetPage = requires(TVexPageManager& m, A... a) { m.GetPage(a...); };
template <typename... A>
constexpr bool CanRemovePage = requires(TVexPageManager& m, A... a) { m.RemovePage(a...); };
template <typename... A>
constexpr bool CanAddPage = requires(TVexPageManager& m, A... a) { m.AddPage(a...); };
template <typename... A>
constexpr bool CanMarkLocked =
    requires(TVexDiskTablePagesCacheManager& c, A... a) { c.TableIsSLocked(a...); };
template <typename... A>
constexpr bool CanMarkLoaded =
    requires(TVexDiskTablePagesCacheManager& c, A... a) { c.SetIsMostUpdatedLoaded(a...); };

// The positive assertion is needed beside the negative ones: if the signature of GetPage changed,
// every negated line would still pass, because no call of the old form would compile at all.
static_assert(CanGetPage<S, P, int32_t, bool>);
static_assert(!CanGetPage<P, S, int32_t, bool>);
static_assert(!CanGetPage<S, int32_t, P, bool>);
// Bare numbers are refused even where their values would be valid, so a caller has to write
// TVexSessionID(0) and TVexPageNo(4) as the tests below do.
static_assert(!CanGetPage<int32_t, int32_t, int32_t, bool>);
static_assert(CanRemovePage<S, P>);
static_assert(!CanRemovePage<P, S>);
static_assert(!CanRemovePage<int32_t, int32_t>);
static_assert(CanAddPage<S, int32_t>);
static_assert(!CanAddPage<int32_t, S>);
static_assert(!CanAddPage<P, int32_t>);
static_assert(CanMarkLocked<S, T>);
static_assert(!CanMarkLocked<T, S>);
static_assert(!CanMarkLocked<int32_t, int32_t>);
static_assert(CanMarkLoaded<S, T, int32_t>);
static_assert(!CanMarkLoaded<T, S, int32_t>);
static_assert(!CanMarkLoaded<S, int32_t, T>);
// No way from one kind to another, or from a bare number, but by name.
static_assert(!std::is_convertible_v<int32_t, S> && !std::is_convertible_v<S, int32_t>);
// Constructibility is stricter than convertibility: it also covers explicit construction, so not
// even P(session) compiles.
static_assert(!std::is_constructible_v<P, S> && !std::is_constructible_v<T, P>);
// The wrapper adds no storage to the int32_t and may be copied bytewise, so it costs no more space
// than the bare number.
static_assert(std::is_trivially_copyable_v<P> && sizeof(P) == sizeof(int32_t));

// Every page in the store has exactly this many bytes, header included. The read and write
// functions copy this length without looking at the size of the page.
constexpr int32_t kPageSize = 256;

// A page store in memory that counts what the cache asks of it.
class MemoryStore : public TVexPageManager {
  public:
    // The sizes must be set before any page allocates its buffer. With this header size, the first
    // byte of PageData() is the byte at DiskPageHeaderSize in the stored page, which Seed and
    // StoredByte rely on.
    MemoryStore() { SetPageSizes(kPageSize, DiskPageHeaderSize); }

    // The number comes from a plain counter that does not look at seeded pages. The stored bytes
    // stay zero until InternalWritePage runs, so a test can tell an added page from a committed
    // one.
    void InternalAddPage(TVexPage* page) override {
        page->SetPageNo(NextPageNo++);
        page->AllocPageBuffer();
        Pages[page->PageNo()].assign(kPageSize, 0);
    }
    void InternalRemovePage(int32_t pageNo) override {
        // The request is logged before the erase, and erasing an unknown number does nothing, so
        // Removed shows what the cache asked for whether or not the page was stored.
        Removed.push_back(pageNo);
        Pages.erase(pageNo);
    }
    bool InternalReadPage(TVexPage* page) override {
        // Counted before the outcome is known, so failed reads count as well.
        ++Reads;
        if (page->PageBuffer() == nullptr) page->AllocPageBuffer();
        auto it = Pages.find(page->PageNo());
        // A page fails to read either because it was never stored or because the test listed it in
        // FailReads. In the second case its bytes stay intact, and clearing the set makes it
        // readable again.
        if (it == Pages.end() || FailReads.count(page->PageNo())) {
            std::memset(page->PageBuffer(), 0xEE, kPageSize);  // what a torn read leaves
            return false;
        }
        std::memcpy(page->PageBuffer(), it->second.data(), kPageSize);
        page->SetReloaded(true);
        return true;
    }
    void InternalWritePage(TVexPage* page) override {
        // Thrown before anything is recorded: a failed write leaves the stored bytes as they were
        // and does not appear in Written.
        if (FailWrites.count(page->PageNo())) throw EVexException(err::CannotWritePage);
        Written.push_back(page->PageNo());
        auto& bytes = Pages[page->PageNo()];
        bytes.assign(page->PageBuffer(), page->PageBuffer() + kPageSize);
    }

    // Puts a page of the given type with one data byte straight into the store.
    void Seed(int32_t pageNo, uint16_t type, uint8_t value) {
        // Goes round the cache, so neither Reads nor Written changes. The header has to be
        // formatted and typed because GetPage compares the page type with the one its caller
        // expects.
        std::vector<uint8_t> bytes(kPageSize, 0);
        TVexDiskPageHeaderView{bytes.data()}.Init();
        TVexDiskPageHeaderView{bytes.data()}.SetPageType(type);
        bytes[DiskPageHeaderSize] = value;
        Pages[pageNo] = bytes;
    }
    // Reads the store, not the cache, so it shows whether a change was really written. It throws
    // std::out_of_range for a page that is not stored.
    uint8_t StoredByte(int32_t pageNo) { return Pages.at(pageNo)[DiskPageHeaderSize]; }

    std::map<int32_t, std::vector<uint8_t>> Pages;
    std::set<int32_t> FailReads, FailWrites;
    std::vector<int32_t> Written, Removed;
    // The next number InternalAddPage gives out, starting at 0. A test that seeds pages and then
    // adds one must keep the two apart, or the added page overwrites a seeded one.
    int32_t NextPageNo = 0;
    int Reads = 0;
};

// Replaces the process-wide memory figure for as long as the object lives. Tests declare it before
// the store, so it is in place when the store is built and is destroyed after it. The destructor
// sets nullptr and does not restore an earlier replacement, so two of these must not be nested.
class FixedMemory : public rtl::MemoryStatus {
  public:
    explicit FixedMemory(int64_t bytes) : Bytes(bytes) { rtl::SetMemoryStatus(this); }
    ~FixedMemory() override { rtl::SetMemoryStatus(nullptr); }
    int64_t AvailablePhysical() override { return Bytes; }
    int64_t Bytes;
};

TEST(SortedPageList, KeepsNumbersAscendingUniqueAndDeletesByRule) {
    MemoryStore store;
    std::vector<std::unique_ptr<TVexPage>> pages;
    TVexSortedPageList list;
    for (int32_t no : {7, 3, 9, 1}) {
        pages.push_back(std::make_unique<TVexPage>(&store));
        pages.back()->SetPageNo(no);
        EXPECT_TRUE(list.Insert(pages.back().get()));
    }
    // A different object with the number of pages[1]. The list compares numbers, not pointers, and
    // the Find(3) check further down shows that the first page kept its place.
    auto twin = std::make_unique<TVexPage>(&store);
    twin->SetPageNo(3);
    EXPECT_FALSE(list.Insert(twin.get()));  // one number stands once
    ASSERT_EQ(list.Count(), 4);
    const int32_t expected[] = {1, 3, 7, 9};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(list.PageAt(i)->PageNo(), expected[i]);
    EXPECT_EQ(list.Find(3), pages[1].get());
    EXPECT_EQ(list.Find(4), nullptr);

    // Least recently used first; a touched page goes to the back.
    list.UpdateLRU(pages[0].get());  // page 7
    // Insertion also counts as use: the pages came in as 7, 3, 9, 1, so after the touch of 7 the
    // order is 3, 9, 1, 7.
    EXPECT_EQ(list.FirstByLRU()->PageNo(), 3);
    EXPECT_EQ(list.NextByLRU(), nullptr);
    auto absent = std::make_unique<TVexPage>(&store);
    absent->SetPageNo(4);
    // A touch and a deletion of a number that is not in the list fail with different codes.
    EXPECT_EQ(ErrorOf([&] { list.UpdateLRU(absent.get()); }), err::PageNotFound.Code);
    EXPECT_EQ(ErrorOf([&] { list.Delete(4); }), err::SortedPageListElementNotFound.Code);

    TVexSortedPageList one;
    one.Insert(pages[0].get());
    one.Delete(12345);  // a single entry goes whatever the number
    EXPECT_EQ(one.Count(), 0);
    // An empty list has its own error, distinct from the one for a number not found among several
    // entries.
    EXPECT_EQ(ErrorOf([&] { one.Delete(7); }), err::SortedPageListEmpty.Code);
}

TEST(SortedPageList, ManyRandomNumbers) {
    MemoryStore store;
    std::mt19937 gen(7);
    std::set<int32_t> numbers;
    // Duplicates do not grow the set, so the loop runs until there are 3000 distinct numbers.
    while (numbers.size() < 3000)
        numbers.insert(std::uniform_int_distribution<int32_t>(-5, 100000)(gen));
    std::vector<std::unique_ptr<TVexPage>> pages;
    // From here on pages[i] carries the number shuffled[i]. The checks depend on this pairing,
    // since they use the parity of the index, not of the number, to tell deleted pages from kept
    // ones.
    std::vector<int32_t> shuffled(numbers.begin(), numbers.end());
    std::shuffle(shuffled.begin(), shuffled.end(), gen);
    TVexSortedPageList list;
    for (int32_t no : shuffled) {
        pages.push_back(std::make_unique<TVexPage>(&store));
        pages.back()->SetPageNo(no);
        ASSERT_TRUE(list.Insert(pages.back().get()));
    }
    // Deletes the 1500 pages at even indexes. Because the numbers are shuffled, the holes fall all
    // over the sorted list.
    for (size_t i = 0; i < shuffled.size(); i += 2) list.Delete(shuffled[i]);
    ASSERT_EQ(list.Count(), 1500);
    for (int32_t i = 1; i < list.Count(); ++i)
        ASSERT_LT(list.PageAt(i - 1)->PageNo(), list.PageAt(i)->PageNo());
    for (size_t i = 0; i < shuffled.size(); ++i) {
        TVexPage* found = list.Find(shuffled[i]);
        if (i % 2 == 0)
            ASSERT_EQ(found, nullptr);
        else
            ASSERT_EQ(found, pages[i].get());
        ASSERT_EQ(list.Find(shuffled[i] + 100001), nullptr);
    }
}

// Finds stay right while inserts and deletes shift every slot after them, numbers share the
// slot memory of a find (same remainder by large powers of two), negative numbers and clears:
// each find is checked against a model after every change.
TEST(SortedPageList, FindsFollowShiftsOfTheList) {
    MemoryStore store;
    std::mt19937 gen(11);
    std::vector<int32_t> numbers;
    // Gives 43 * 4 = 172 numbers from -3072 to 40959. Numbers with the same r agree in their low
    // ten bits, for example 1, 1025 and 2049, so they compete for the same place in any table
    // indexed by those bits.
    for (int32_t k = -3; k < 40; ++k)
        for (int32_t r : {0, 1, 511, 1023}) numbers.push_back(k * 1024 + r);
    // The model owns the pages while the list holds plain pointers to them. Each removal below
    // therefore takes the page out of the list first and destroys it afterwards.
    std::map<int32_t, std::unique_ptr<TVexPage>> model;
    TVexSortedPageList list;
    std::uniform_int_distribution<size_t> pick(0, numbers.size() - 1);
    for (int step = 0; step < 6000; ++step) {
        const int32_t no = numbers[pick(gen)];
        // Clears at steps 1499, 2999, 4499 and 5999. A lookup that remembered positions from
        // before a clear would be caught by the probes that follow in the same step.
        if (step % 1500 == 1499) {
            list.Clear();
            model.clear();
        } else if (model.count(no) != 0) {
            list.Delete(no);
            model.erase(no);
        } else {
            auto page = std::make_unique<TVexPage>(&store);
            page->SetPageNo(no);
            ASSERT_TRUE(list.Insert(page.get()));
            // Moving the unique_ptr leaves the page at the same address, so the pointer already in
            // the list stays valid.
            model[no] = std::move(page);
        }
        ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
        for (int probe = 0; probe < 8; ++probe) {
            // Probes come from the same pool as the changes, so they hit both present and absent
            // numbers, and the comparison by pointer also catches a find that returns a neighbour.
            const int32_t q = numbers[pick(gen)];
            const auto it = model.find(q);
            ASSERT_EQ(list.Find(q), it == model.end() ? nullptr : it->second.get()) << q;
        }
    }
}

// The page of the list's lowest tick, found by looking at every entry.
TVexPage* OldestOf(const TVexSortedPageList& list) {
    // The null pointer marks that nothing has been seen yet, so the starting tick of 0 is never
    // compared. An empty list gives nullptr, which is also what FirstByLRU must return for one.
    TVexPage* oldest = nullptr;
    int64_t tick = 0;
    for (int32_t i = 0; i < list.Count(); ++i)
        if (oldest == nullptr || list.LRUAt(i) < tick) {
            oldest = list.PageAt(i);
            tick = list.LRUAt(i);
        }
    return oldest;
}

// The eviction choice stays the least recently used page through touches, deletions, re-inserted
// numbers and clears, long enough for the list's tick queue to be compacted many times.
TEST(SortedPageList, LeastRecentlyUsedFollowsEveryChange) {
    MemoryStore store;
    std::mt19937 gen(11);
    std::vector<std::unique_ptr<TVexPage>> pages;
    for (int32_t no = 0; no < 300; ++no) {
        pages.push_back(std::make_unique<TVexPage>(&store));
        pages.back()->SetPageNo(no);
    }
    TVexSortedPageList list;
    // Mirrors which pages the list holds, so every action drawn below is a legal one: no duplicate
    // insert, and no touch or deletion of an absent page.
    std::vector<bool> in(pages.size(), false);
    for (int step = 0; step < 40000; ++step) {
        const auto no = static_cast<size_t>(std::uniform_int_distribution<int32_t>(0, 299)(gen));
        const int action = std::uniform_int_distribution<int32_t>(0, 9)(gen);
        // An absent page is inserted whatever action was drawn. For a page in the list, actions 0
        // to 5 touch it, 6 to 8 delete it, and 9 clears the list only when the step is a multiple
        // of 97, so that the list has time to fill up between clears.
        if (!in[no]) {
            in[no] = list.Insert(pages[no].get());
        } else if (action < 6) {
            list.UpdateLRU(pages[no].get());
        } else if (action < 9) {
            list.Delete(static_cast<int32_t>(no));
            in[no] = false;
        } else if (step % 97 == 0) {
            list.Clear();
            std::fill(in.begin(), in.end(), false);
        }
        // Checked after each step, including those that leave the list empty, where both sides are
        // nullptr.
        ASSERT_EQ(list.FirstByLRU(), OldestOf(list)) << "step " << step;
        ASSERT_EQ(list.NextByLRU(), nullptr);
    }
}

// A page moves between lists as the cache moves it between the shared and the dirty lists; a
// touch must reach the page's own entry in the list it is in, and a page the list does not hold
// (another copy of its number there, or none) is found by number as before, or refused.
TEST(SortedPageList, TouchesFindThePageInTheListThatHoldsIt) {
    MemoryStore store;
    std::mt19937 gen(3);
    // pages[no] and copies[no] share a number but are different objects. This is the situation of
    // a session's changed page beside a shared copy of the same page.
    std::vector<std::unique_ptr<TVexPage>> pages, copies;
    for (int32_t no = 0; no < 200; ++no) {
        pages.push_back(std::make_unique<TVexPage>(&store));
        pages.back()->SetPageNo(no);
        copies.push_back(std::make_unique<TVexPage>(&store));
        copies.back()->SetPageNo(no);
    }
    TVexSortedPageList lists[2];
    std::vector<int> where(pages.size(), -1);  // the list of pages[no], -1 none
    std::vector<bool> copyIn(pages.size(), false);  // copies[no] in lists[0]
    for (int step = 0; step < 30000; ++step) {
        const auto no = static_cast<size_t>(std::uniform_int_distribution<int32_t>(0, 199)(gen));
        const int action = std::uniform_int_distribution<int32_t>(0, 9)(gen);
        TVexPage* page = pages[no].get();
        if (where[no] < 0 && action < 5) {
            // Actions 0, 2 and 4 choose lists[0], and 1 and 3 choose lists[1].
            const int to = action % 2;
            // lists[0] would refuse a second entry with this number. Skipping the rest of the step
            // loses no check, as nothing has changed.
            if (to == 0 && copyIn[no]) continue;
            ASSERT_TRUE(lists[to].Insert(page));
            where[no] = to;
        } else if (where[no] < 0 && action < 7 && !copyIn[no]) {
            // The copy enters lists[0] only while the page itself is in neither list. With the
            // skip above, this keeps lists[0] from ever holding both, so a deletion by number
            // always hits the intended object.
            ASSERT_TRUE(lists[0].Insert(copies[no].get()));
            copyIn[no] = true;
        } else if (where[no] >= 0 && action < 6) {
            // The touched page becomes the newest of its list; the other list is untouched.
            TVexPage* otherOldest = OldestOf(lists[1 - where[no]]);
            lists[where[no]].UpdateLRU(page);
            ASSERT_EQ(lists[where[no]].Find(static_cast<int32_t>(no)), page);
            // The list is ordered by page number, so a touch does not move the entry. Only its
            // tick changes, and the loops check that this tick equals the highest one in the list.
            int64_t newest = 0;
            for (int32_t i = 0; i < lists[where[no]].Count(); ++i)
                newest = std::max(newest, lists[where[no]].LRUAt(i));
            for (int32_t i = 0; i < lists[where[no]].Count(); ++i) {
                if (lists[where[no]].PageAt(i) == page) {
                    ASSERT_EQ(lists[where[no]].LRUAt(i), newest);
                }
            }
            ASSERT_EQ(OldestOf(lists[1 - where[no]]), otherOldest);
            // Not held by the other list: refused there unless a copy of its number is.
            if (where[no] == 1 && copyIn[no]) {
                lists[0].UpdateLRU(page);  // touches the copy, as the search by number did
            } else {
                // Two cases end here: the page is in lists[0], and lists[1] never holds copies, or
                // it is in lists[1] and lists[0] has no copy of its number. In both, the other
                // list has no entry for the number at all.
                ASSERT_EQ(ErrorOf([&] { lists[1 - where[no]].UpdateLRU(page); }),
                          err::PageNotFound.Code);
            }
        } else if (where[no] >= 0) {
            lists[where[no]].Delete(static_cast<int32_t>(no));
            where[no] = -1;
        } else if (copyIn[no]) {
            // Reached with actions 5 to 9 while the page is in no list. Removing the copy makes
            // lists[0] open to the page again.
            lists[0].Delete(static_cast<int32_t>(no));
            copyIn[no] = false;
        }
        for (TVexSortedPageList& list : lists) {
            ASSERT_EQ(list.FirstByLRU(), OldestOf(list)) << "step " << step;
        }
    }
}

TEST(PageManager, CapacityFollowsFreeMemory) {
    // One page is allowed for each full 65536 bytes, up to 1000. The first case would give
    // 16777216 pages and is capped, 655365 bytes give 10 with the remainder dropped, and 65535
    // bytes give none.
    for (auto [bytes, capacity] : std::vector<std::pair<int64_t, int32_t>>{
             {int64_t{1} << 40, 1000}, {65536 * 10 + 5, 10}, {65535, 0}}) {
        FixedMemory memory(bytes);
        MemoryStore store;
        EXPECT_EQ(store.CacheCapacity(), capacity) << bytes;
    }
}

TEST(PageManager, ZeroCapacityEvictsEveryReleasedPage) {
    // 1000 bytes are less than the 65536 needed for one page, so the capacity is 0.
    FixedMemory memory(1000);
    MemoryStore store;
    store.Seed(4, ptTableRecord, 1);
    TVexPage* p = store.GetPage(TVexSessionID(0), TVexPageNo(4), ptTableRecord, false);
    EXPECT_EQ(store.SharedPages().Count(), 1);  // pinned pages stay
    store.PutPage(p);
    EXPECT_EQ(store.SharedPages().Count(), 0);
    // The page was evicted at its first release, so getting it again costs a second read.
    store.PutPage(store.GetPage(TVexSessionID(0), TVexPageNo(4), ptTableRecord, false));
    EXPECT_EQ(store.Reads, 2);
}

// A full cache gives up its least recently released page; a pinned page stays however old, and
// once released it counts as just used.
TEST(PageManager, FullCacheEvictsTheLeastRecentlyUsedPage) {
    FixedMemory memory(65536 * 10 + 5);  // room for 10 pages
    MemoryStore store;
    ASSERT_EQ(store.CacheCapacity(), 10);
    for (int32_t no = 0; no < 16; ++no) store.Seed(no, ptTableRecord, static_cast<uint8_t>(no));
    auto get = [&](int32_t no) {
        return store.GetPage(TVexSessionID(0), TVexPageNo(no), ptTableRecord, false);
    };
    auto use = [&](int32_t no) { store.PutPage(get(no)); };
    auto cached = [&] {
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < store.SharedPages().Count(); ++i)
            numbers.push_back(store.SharedPages().PageAt(i)->PageNo());
        return numbers;
    };
    // After this loop the pages stand in the order 0 to 9, oldest first. Using 0 and 1 again puts
    // them at the back and leaves 2 in front, so page 10 pushes out 2.
    for (int32_t no = 0; no < 10; ++no) use(no);
    use(0);
    use(1);
    use(10);  // 2 is now the oldest
    EXPECT_EQ(cached(), (std::vector<int32_t>{0, 1, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Page 3 is the oldest at this point, so without the pin it would be the one to go when 11
    // comes in.
    TVexPage* pinned = get(3);
    use(11);
    EXPECT_NE(store.SharedPages().Find(3), nullptr);
    store.PutPage(pinned);  // 3 moves behind 11; 4 is the oldest again
    EXPECT_EQ(store.SharedPages().Count(), 10);
    EXPECT_EQ(store.SharedPages().Find(4), nullptr);
    // The order is now 5, 6, 7, 8, 9, 0, 1, 10, 11, 3, so 12 pushes out 5 and 13 pushes out 6.
    use(12);
    use(13);
    EXPECT_EQ(cached(), (std::vector<int32_t>{0, 1, 3, 7, 8, 9, 10, 11, 12, 13}));
    const int reads = store.Reads;
    use(9);  // still cached: no read
    EXPECT_EQ(store.Reads, reads);
    use(14);  // 7 goes, 9 was just used
    EXPECT_EQ(cached(), (std::vector<int32_t>{0, 1, 3, 8, 9, 10, 11, 12, 13, 14}));
}

TEST(PageManager, SessionIdsAndPinning) {
    MemoryStore store;
    store.Seed(1, ptTableRecord, 5);
    EXPECT_EQ(ErrorOf([&] {
                  store.GetPage(TVexSessionID(NoSessionID), TVexPageNo(1), ptTableRecord, false);
              }),
              err::InvalidSessionID.Code);
    TVexPage* p =
        store.GetPage(TVexSessionID(SystemSessionID), TVexPageNo(1), ptTableRecord, false);
    // While one session has the page pinned, another session is refused, not made to wait. The use
    // count of 2 below shows that the refused call left no pin behind.
    EXPECT_EQ(
        ErrorOf([&] { store.GetPage(TVexSessionID(3), TVexPageNo(1), ptTableRecord, false); }),
        err::PageUsedByOtherSession.Code);
    EXPECT_EQ(store.GetPage(TVexSessionID(SystemSessionID), TVexPageNo(1), AnyPageType, false), p);
    EXPECT_EQ(p->UseCount(), 2);
    // Pins are counted, so each successful GetPage needs its own PutPage, even when the calls
    // returned the same object.
    store.PutPage(p);
    store.PutPage(p);
    EXPECT_EQ(store.Reads, 1);
}

// A failed or garbled read must not leave its bytes in the cache for the next reader.
TEST(PageManager, FailedReadIsNotCached) {
    MemoryStore store;
    store.Seed(2, ptTableRecord, 42);
    store.FailReads.insert(2);
    EXPECT_EQ(
        ErrorOf([&] { store.GetPage(TVexSessionID(0), TVexPageNo(2), ptTableRecord, false); }),
        err::ErrorReadingPage.Code);
    EXPECT_EQ(store.SharedPages().Count(), 0);
    // The wrong type is asked for on purpose: the failed read has to be reported before the type
    // is looked at, because the buffer then holds only the filler bytes.
    EXPECT_EQ(ErrorOf([&] { store.GetPage(TVexSessionID(0), TVexPageNo(2), ptTableIndex, false); }),
              err::ErrorReadingPage.Code);

    store.FailReads.clear();
    // Now the read succeeds and the type check fails. The page must not stay in the shared list in
    // this case either.
    EXPECT_EQ(ErrorOf([&] { store.GetPage(TVexSessionID(0), TVexPageNo(2), ptTableIndex, false); }),
              err::InvalidPageType.Code);
    EXPECT_EQ(store.SharedPages().Count(), 0);
    TVexPinnedPage p(store, store.GetPage(TVexSessionID(0), TVexPageNo(2), ptTableRecord, false));
    EXPECT_EQ(p->PageData()[0], 42);

    store.SetIgnoreCRCErrors(true);  // repair reads any type
    // Page 2 is still pinned through p, so this also shows that the type check is skipped for a
    // page already in the cache and that no second object is made for it.
    TVexPinnedPage q(store, store.GetPage(TVexSessionID(0), TVexPageNo(2), ptTableIndex, false));
    EXPECT_EQ(q.get(), p.get());
}

TEST(PageManager, AddedPageIsPrivateUntilCommitted) {
    MemoryStore store;
    TVexPage* added = store.AddPage(TVexSessionID(0), ptTableBlob);
    const int32_t no = added->PageNo();
    // Nobody called SetIsDirty: an added page is dirty from the start, so it is written at commit
    // even if its content is never touched.
    EXPECT_TRUE(added->IsDirty());
    const auto header = TVexDiskPageHeaderView{added->PageBuffer()};
    EXPECT_EQ(header.PageType(), ptTableBlob);
    EXPECT_LT(header.State(), NewPageStateLimit);
    added->PageData()[0] = 9;
    store.PutPage(added);
    EXPECT_EQ(store.GetPage(TVexSessionID(0), TVexPageNo(no), ptTableBlob, false),
              added);  // same object, no read
    store.PutPage(added);
    // Neither AddPage nor the second GetPage went to the store, whose copy is still all zeros at
    // this point.
    EXPECT_EQ(store.Reads, 0);

    store.ApplyChanges(0);
    EXPECT_EQ(store.StoredByte(no), 9);
    TVexPinnedPage shared(store,
                          store.GetPage(TVexSessionID(1), TVexPageNo(no), ptTableBlob, false));
    EXPECT_EQ(shared.get(), added);  // moved to the shared list
}

TEST(PageManager, ReleasedDirtyPageMovesToSessionAndOthersReadTheStore) {
    MemoryStore store;
    store.Seed(3, ptTableRecord, 1);
    TVexPage* a = store.GetPage(TVexSessionID(0), TVexPageNo(3), ptTableRecord, false);
    a->PageData()[0] = 2;
    // The flag must be set before PutPage, since the release is the moment when a dirty page
    // leaves the shared list for its session.
    a->SetIsDirty(true);
    store.PutPage(a);
    EXPECT_EQ(store.SharedPages().Count(), 0);
    EXPECT_EQ(store.FindSession(0)->DirtyPages->Find(3), a);

    TVexPage* b = store.GetPage(TVexSessionID(1), TVexPageNo(3), ptTableRecord, false);
    EXPECT_NE(b, a);
    // Session 1 sees the stored value 1, not the uncommitted 2, which is why the second read is
    // necessary.
    EXPECT_EQ(b->PageData()[0], 1);
    EXPECT_EQ(store.Reads, 2);
    // Released before the commit, so that the old shared copy is unpinned when it is replaced. The
    // next test covers a copy that is still pinned.
    store.PutPage(b);

    // Committing session 0 replaces the old shared copy: the list keeps one entry per page.
    store.ApplyChanges(0);
    EXPECT_EQ(store.SharedPages().Count(), 1);
    TVexPinnedPage again(store,
                         store.GetPage(TVexSessionID(1), TVexPageNo(3), ptTableRecord, false));
    EXPECT_EQ(again->PageData()[0], 2);
}

TEST(PageManager, CommitWhileAnotherSessionPinsTheOldCopy) {
    MemoryStore store;
    store.Seed(3, ptTableRecord, 1);
    TVexPage* a = store.GetPage(TVexSessionID(0), TVexPageNo(3), ptTableRecord, false);
    a->PageData()[0] = 2;
    a->SetIsDirty(true);
    store.PutPage(a);
    TVexPage* old = store.GetPage(TVexSessionID(1), TVexPageNo(3), ptTableRecord, false);
    store.ApplyChanges(0);
    EXPECT_EQ(old->PageData()[0], 1);  // still usable by its holder
    store.PutPage(old);                // and gone after its release
    // The one entry left is the committed page. The release of the old copy neither put it back
    // into the list nor removed its successor.
    EXPECT_EQ(store.SharedPages().Count(), 1);
    TVexPinnedPage fresh(store,
                         store.GetPage(TVexSessionID(1), TVexPageNo(3), ptTableRecord, false));
    EXPECT_EQ(fresh->PageData()[0], 2);
}

TEST(PageManager, CommitRefusesPinnedPagesAndWritesInPageOrder) {
    MemoryStore store;
    for (int32_t no : {5, 1, 3}) store.Seed(no, ptTableRecord, 0);
    // Keeps the number of the added page clear of the seeded 1, 3 and 5.
    store.NextPageNo = 10;
    std::vector<TVexPage*> pages;
    for (int32_t no : {5, 1, 3}) {
        TVexPage* p = store.GetPage(TVexSessionID(0), TVexPageNo(no), ptTableRecord, false);
        p->SetIsDirty(true);
        pages.push_back(p);
    }
    // All three dirty pages are still pinned here. They reach the session's dirty list only on
    // release, so the commit must notice them before that.
    EXPECT_EQ(ErrorOf([&] { store.ApplyChanges(0); }), err::SessionPagesNotReleased.Code);
    store.PutPage(pages[0]);
    store.PutPage(pages[1]);
    TVexPage* added = store.AddPage(TVexSessionID(0), ptTableRecord);
    // Page 3 and the added page are both pinned now, and the error for page 3 comes first. Once
    // page 3 is released, the pinned added page gives a different code.
    EXPECT_EQ(ErrorOf([&] { store.ApplyChanges(0); }), err::SessionPagesNotReleased.Code);
    store.PutPage(pages[2]);
    EXPECT_EQ(ErrorOf([&] { store.ApplyChanges(0); }), err::CannotWriteUsedPage.Code);
    EXPECT_TRUE(store.Written.empty());  // a refused commit writes nothing
    store.PutPage(added);
    store.ApplyChanges(0);
    // The pages were released as 5, 1, 3 and the added page 10 came last, yet they are written in
    // ascending order.
    EXPECT_EQ(store.Written, (std::vector<int32_t>{1, 3, 5, 10}));
}

TEST(PageManager, FailedWriteKeepsUnwrittenPagesWithTheSession) {
    MemoryStore store;
    for (int32_t no : {1, 2}) {
        store.Seed(no, ptTableRecord, 0);
        TVexPage* p = store.GetPage(TVexSessionID(0), TVexPageNo(no), ptTableRecord, false);
        p->SetIsDirty(true);
        store.PutPage(p);
    }
    store.FailWrites.insert(2);
    // Page 1 is written first and leaves the dirty list. The write of page 2 then throws, so page
    // 2 is the one entry that remains with the session.
    EXPECT_EQ(ErrorOf([&] { store.ApplyChanges(0); }), err::CannotWritePage.Code);
    EXPECT_EQ(store.FindSession(0)->DirtyPages->Count(), 1);
    store.CancelChanges(0);
    EXPECT_EQ(store.FindSession(0)->DirtyPages->Count(), 0);
}

TEST(PageManager, RemovalAndRollback) {
    MemoryStore store;
    store.Seed(1, ptTableRecord, 0);
    store.PutPage(store.GetPage(TVexSessionID(0), TVexPageNo(1), ptTableRecord, false));
    // Gets number 0 from the fresh counter, so it does not collide with the seeded page 1.
    TVexPage* added = store.AddPage(TVexSessionID(0), ptTableRecord);
    const int32_t addedNo = added->PageNo();
    store.PutPage(added);
    // The removal only waits with the session here. The store hears of it at commit, and
    // CancelChanges drops it, while the same rollback does remove the page that was added.
    store.RemovePage(TVexSessionID(0), TVexPageNo(1));
    store.CancelChanges(0);
    EXPECT_EQ(store.Removed, std::vector<int32_t>{addedNo});  // the removal is forgotten
    EXPECT_TRUE(store.Pages.count(1));

    store.RemovePage(TVexSessionID(0), TVexPageNo(1));
    store.ApplyChanges(0);
    EXPECT_EQ(store.Removed, (std::vector<int32_t>{addedNo, 1}));
    EXPECT_EQ(store.SharedPages().Find(1), nullptr);

    // The counter has reached 1, so this page takes the number that was just removed from the
    // store.
    TVexPage* clean = store.AddPage(TVexSessionID(0), ptTableRecord);
    store.PutPage(clean);
    // Breaks the rule that an added page stays dirty until commit or rollback. Both operations
    // must refuse such a page, each with its own code, and leave it with the session.
    clean->SetIsDirty(false);
    EXPECT_EQ(ErrorOf([&] { store.CancelChanges(0); }), err::InvalidIndexPage.Code);
    EXPECT_EQ(ErrorOf([&] { store.ApplyChanges(0); }), err::InvalidPage.Code);
    // Repairs the page, so the next check meets an ordinary uncommitted page and the final
    // rollback can succeed.
    clean->SetIsDirty(true);
    EXPECT_EQ(ErrorOf([&] { store.CheckAllCommitted(); }), err::CannotFreeUncommittedPages.Code);
    store.CancelChanges(0);
}

TEST(Page, BufferOperations) {
    MemoryStore store;
    TVexPage page(&store);
    // The page has no buffer until AllocPageBuffer is called, so there is nothing to enlarge yet.
    EXPECT_EQ(ErrorOf([&] { page.EnlargePageBuffer(512); }), err::PageBufferIsNil.Code);
    page.AllocPageBuffer();
    // Allocation also writes a header: the signature is in place and the next page number is -1,
    // meaning that no page follows.
    EXPECT_EQ(std::memcmp(page.PageBuffer(), "VEXP", 4), 0);
    EXPECT_EQ(TVexDiskPageHeaderView{page.PageBuffer()}.NextPageNo(), -1);
    // 255 bytes would be less than the present 256. A buffer may grow but not shrink, and the
    // refusal leaves it usable.
    EXPECT_EQ(ErrorOf([&] { page.EnlargePageBuffer(kPageSize - 1); }),
              err::InvalidPageModification.Code);
    page.PageData()[0] = 77;
    page.EnlargePageBuffer(kPageSize * 2);
    EXPECT_EQ(page.PageData()[0], 77);

    int32_t state = 0;
    // The result tells whether a state is recorded for that table. Setting one for table 3 leaves
    // table 2 without any, as the last check shows.
    EXPECT_FALSE(page.GetTableState(3, state));
    page.SetTableState(3, 12);
    EXPECT_TRUE(page.GetTableState(3, state));
    EXPECT_EQ(state, 12);
    EXPECT_FALSE(page.GetTableState(2, state));
}

TEST(DiskTablePagesCache, WorkTableStateNeedsLockAndLoadedCounter) {
    TVexDiskTablePagesCacheManager cache;
    const TVexSessionID session(0);
    const TVexTableID table(7);
    int32_t state = 0;
    EXPECT_FALSE(cache.GetWorkTableState(session, state));
    cache.BeginWorkWithTable(session, table);
    // Beginning work names the table but is not enough: the state is reported once the table is
    // locked and its counter has been loaded.
    EXPECT_FALSE(cache.GetWorkTableState(session, state));
    cache.TableIsSLocked(session, table);
    cache.SetIsMostUpdatedLoaded(session, table, 44);
    cache.SetIsMostUpdatedLoaded(session, table, 45);  // only the first load counts
    EXPECT_TRUE(cache.GetWorkTableState(session, state));
    EXPECT_EQ(state, 44);
    cache.TableIsSUnlocked(session, table);  // last lock gone: the entry resets
    EXPECT_FALSE(cache.GetWorkTableState(session, state));
    // The call that returns false has also overwritten the 44 from before, so a caller cannot
    // mistake the old value for a current one.
    EXPECT_EQ(state, -1);
    cache.EndWorkWithTable(session, table);
    EXPECT_FALSE(cache.GetWorkTableState(session, state));
}

}  // namespace
}  // namespace vex
