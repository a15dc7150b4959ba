// Index pages of B-trees and the operations of one tree on them. Every tree lives in pages of
// type TableIndex held by a page manager; all tree operations are called on the root page.
// Page data area (little-endian): IsRoot(1) IsLeaf(1) LeftPageNo(4) RightPageNo(4) HasKeys(1)
// HasSuffixes(1) KeyPrefixSize(2) EntryCount(2) PagePrefixSize(2), then fixed-size entries (key,
// then reference: 4-byte child page number in nodes, the key definition's reference in leaves).
// A TVexBTreePage pins its page and puts it back when it goes out of scope; accessors never keep
// a pointer into a page buffer across calls, since an insert may enlarge the buffer.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/storage/btree/key_path.h"
#include "engine/storage/btree/key_ref.h"
#include "engine/storage/file/page_cache.h"

namespace vex {

class TVexPageManager;

inline constexpr uint16_t TableIndexPageType = 12;
inline constexpr int32_t IndexPageHeaderSize = 18;
inline constexpr int32_t NodeReferenceSize = 4;

// Whether index pages of pageDataSize bytes can hold keys of keySize bytes: a node at least three
// entries (a split then leaves two on each side, so the tree stays shallow), a leaf at least one.
bool IndexKeyFitsPage(int32_t keySize, int32_t referenceSize, int32_t pageDataSize);
// Raises IndexKeyTooLarge unless IndexKeyFitsPage.
void CheckIndexKeySize(int32_t keySize, int32_t referenceSize, int32_t pageDataSize);

// What an insert knows of keys arriving in order.
struct TVexKeyOrder {
    // The key likely follows every entry: each page compares it with its last entry before
    // searching.
    bool MayBeLast = false;
    // The entries come in key order (a sorted build): a leaf split by the last of them keeps all
    // the others and the new leaf starts with it, so no leaf is left half empty.
    bool FillLeaves = false;
};

// What an insert into a unique index found beside the new entry's place.
enum class TVexUniqueInsert {
    Inserted,   // no entry with an equal key: the entry is in
    Duplicate,  // an entry with an equal key: nothing changed
    Unsure,     // the place is at a leaf's end with another leaf beyond: nothing changed
};

class TVexBTreePage : public TVexPageController {
  public:
    TVexBTreePage(TVexPageManager* pageManager, TVexBTreeKeyRef* keyRef, TVexPage* page = nullptr)
        : TVexPageController(page), LPageManager(pageManager), LKeyRef(keyRef) {}
    ~TVexBTreePage() override;
    TVexBTreePage(TVexBTreePage&& other) noexcept;
    TVexBTreePage& operator=(TVexBTreePage&&) = delete;
    TVexBTreePage(const TVexBTreePage&) = delete;
    TVexBTreePage& operator=(const TVexBTreePage&) = delete;

    // A new page of the tree, header Init; page PageNo of the tree, header checked (a header
    // that cannot belong to the tree raises IndexPageDamaged).
    TVexBTreePage AddIndexPage(int32_t sessionID) const;
    TVexBTreePage GetIndexPage(int32_t sessionID, int32_t pageNo) const;
    // Puts the page back now (the destructor does it otherwise).
    void PutIndexPage();
    void RemoveIndexPage(int32_t sessionID, int32_t pageNo) const;
    explicit operator bool() const { return LPage != nullptr; }

    TVexBTreeKeyRef* KeyRef() const { return LKeyRef; }
    TVexPageManager* PageManagerOfTree() const { return LPageManager; }

    bool IsRoot() const { return Data()[0] != 0; }
    void SetIsRoot(bool v) { Data()[0] = v ? 1 : 0; }
    bool IsLeaf() const { return Data()[1] != 0; }
    void SetIsLeaf(bool v) { Data()[1] = v ? 1 : 0; }
    int32_t LeftPageNo() const;
    void SetLeftPageNo(int32_t v);
    int32_t RightPageNo() const;
    void SetRightPageNo(int32_t v);
    bool HasKeys() const { return Data()[10] != 0; }
    bool HasSuffixes() const { return Data()[11] != 0; }
    uint16_t KeyPrefixSize() const;
    void SetKeyPrefixSize(uint16_t v);
    int32_t EntryCount() const;
    void SetEntryCount(int32_t v);
    uint16_t PagePrefixSize() const;
    int32_t EntriesOffset() const { return IndexPageHeaderSize + PagePrefixSize(); }
    int32_t ReferenceSize() const {
        return IsLeaf() ? LKeyRef->ReferenceSize() : NodeReferenceSize;
    }
    int32_t EntrySize() const { return KeyPrefixSize() + ReferenceSize(); }
    int32_t MaxEntryCount() const { return (PageDataSize() - EntriesOffset()) / EntrySize(); }

    void Init();
    void InitAsRoot();
    uint8_t* GetPKey(int32_t n) const { return Data() + EntriesOffset() + n * EntrySize(); }
    uint8_t* GetPReference(int32_t n) const { return GetPKey(n) + KeyPrefixSize(); }
    int32_t ChildPageNo(int32_t n) const;
    void UpdateKey(int32_t n, const uint8_t* key);
    void UpdateReference(int32_t n, const uint8_t* reference);
    void CopyFrom(const TVexBTreePage& source, int32_t startNo, int32_t count);
    void AppendFrom(const TVexBTreePage& source, int32_t startNo, int32_t count);
    void InsertFrom(const TVexBTreePage& source, int32_t startNo, int32_t count);

    bool HasRoomForEntry() const;
    bool IsOverflow() const;
    bool IsUnderflow() const;
    bool CanMergeWith(const TVexBTreePage& sibling) const;
    void EnlargeByEntry();
    void InsertEntry(const uint8_t* key, const uint8_t* reference, int32_t n);
    void DeleteEntry(int32_t n);
    void MarkDirty() { SetIsDirty(true); }

    // Mode: 0 first equal entry, 1 last equal entry, 2 any equal entry.
    int32_t FindEntryPosition(bool mayUseFullKeys, int32_t sessionID, const uint8_t* key,
                              const uint8_t* reference, int32_t startNo,
                              TVexKeyPathPosition* positionType, int32_t mode);
    int32_t CompareEntryKey(bool mayUseFullKeys, int32_t sessionID, const uint8_t* key, int32_t n);

    // Whether key is greater than entry n's key and the keys are whole (not cut), so that it
    // goes after every entry before n as well.
    bool KeyFollowsEntry(int32_t sessionID, const uint8_t* key, int32_t n);

    // Tree operations, handed to the leaf or node controller.
    void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                         TVexKeyPath& keyPath, TVexKeyOrder order = {});
    // InsertLeafEntry with the unique check in the same descent, for keys that are whole (not
    // cut): the leaf is sorted by key, then reference, so an equal key anywhere in the tree is
    // one of the two entries beside the new entry's place. When one of them lies in another
    // leaf the answer is Unsure and the caller searches as before.
    TVexUniqueInsert InsertUniqueLeafEntry(int32_t sessionID, const uint8_t* key,
                                           const uint8_t* reference, TVexKeyPath& keyPath,
                                           TVexKeyOrder order = {});
    // InsertLeafEntry on a tree's last leaf, reached without a descent: this page is that leaf,
    // keyPath holds the nodes above it (each at its last entry, as the descent would add them)
    // and the key follows every entry of the tree, so the entry goes last.
    void AppendLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                         TVexKeyPath& keyPath, TVexKeyOrder order = {});
    bool DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                         TVexKeyPath& keyPath);
    // DeleteLeafEntry of entry n of this leaf, known without a search; keyPath holds the node
    // levels above it as the descent would. False, nothing changed, when this is no leaf or
    // entry n is not the one of key and reference.
    bool DeleteLeafEntryAt(int32_t sessionID, int32_t n, const uint8_t* key,
                           const uint8_t* reference, TVexKeyPath& keyPath);
    bool FindEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                   TVexKeyPath& position);
    bool GetFirstPosition(int32_t sessionID, TVexKeyPath& position);
    bool GetLastPosition(int32_t sessionID, TVexKeyPath& position);
    // GetLastPosition that keeps the last leaf it reached: in leaf when it lies below this
    // page, left empty when this page is that leaf.
    bool GetLastLeaf(int32_t sessionID, TVexKeyPath& position, std::optional<TVexBTreePage>& leaf);
    void FreeAllPages(int32_t sessionID, bool keepRootPage, int32_t depth = 0);
    void CheckIntegrity(int32_t sessionID, TVexKeyPath& keyPath);
    // False at once on an empty page.
    bool FindByCondition(int32_t sessionID, bool first, const uint8_t* key,
                         TVexSearchCondition condition, TVexKeyPath& position);
    void GetFirstKey(int32_t sessionID, uint8_t* key, int32_t depth = 0);
    void GetLastKey(int32_t sessionID, uint8_t* key, int32_t depth = 0);
    void GetFirstEntry(int32_t sessionID, uint8_t* key, uint8_t* reference, int32_t depth = 0);
    void GetLastEntry(int32_t sessionID, uint8_t* key, uint8_t* reference, int32_t depth = 0);
    void InsertNodeEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                         TVexKeyPath& keyPath);
    void DeleteNodeEntry(int32_t sessionID, TVexKeyPath& keyPath, bool mergeWithLeft);

  private:
    uint8_t* Data() const { return PageData(); }
    void Validate() const;

    TVexPageManager* LPageManager;
    TVexBTreeKeyRef* LKeyRef;
};

// Moves a position one leaf entry forward (backward), through the right (left) sibling links of
// every level below the one that can still move; false at the end of the tree. An empty position
// raises noPosition, a missing sibling noSibling (the caller's errors).
bool StepPositionForward(TVexPageManager* pageManager, TVexBTreeKeyRef* keyRef, int32_t sessionID,
                         TVexKeyPath& position, const TVexError& noPosition,
                         const TVexError& noSibling);
bool StepPositionBackward(TVexPageManager* pageManager, TVexBTreeKeyRef* keyRef, int32_t sessionID,
                          TVexKeyPath& position, const TVexError& noPosition,
                          const TVexError& noSibling);

}  // namespace vex
