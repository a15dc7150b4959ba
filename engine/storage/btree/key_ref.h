// Key definitions of B-trees: the layout of an entry's key and reference, key buffers, and the
// order of keys and references. Key buffers come from the engine's memory manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/values/field_types.h"

namespace vex {

// One part of a key per index column.
struct TVexKeyPart {
    int32_t OffsetInShortKeyBuffer = 0;
    int32_t OffsetInFullKeyBuffer = 0;
    int32_t OffsetInRecordBuffer = 0;
    int32_t FieldNo = 0;
    int32_t ShortSize = 0;  // flag byte included
    int32_t FullSize = 0;   // flag byte included
    int32_t AddedSize = 0;  // 2 for a cut part, else 0
    TVexBaseFieldType DataType = bftUnknown;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// Abstract key definition shared by every page of one tree. Comparisons return -1, 0 or 1: the
// order of the first key (the one searched for) against the second (an entry's).
class TVexBTreeKeyRef {
  public:
    virtual ~TVexBTreeKeyRef() = default;

    virtual void SetPartCount(int32_t count) { Parts.resize(static_cast<size_t>(count)); }
    int32_t PartCount() const { return static_cast<int32_t>(Parts.size()); }

    // Reference1 and Reference2 are the entries' references (nil when not known); with
    // MayUseFullKeys a tie of short keys may be settled by reading the records.
    virtual int32_t CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool mayUseFullKeys,
                                     int32_t sessionID, const uint8_t* reference1,
                                     const uint8_t* reference2) = 0;
    virtual int32_t CompareFullKeys(const uint8_t* key1, const uint8_t* key2) = 0;

    // Zero-filled buffers of ShortKeySize or FullKeySize bytes; FreeAndNilKeyBuffer returns one.
    uint8_t* AllocShortKeyBuffer() const;
    uint8_t* AllocFullKeyBuffer() const;
    static void FreeAndNilKeyBuffer(uint8_t*& buffer);

    // Size 6: two record IDs (page number signed, then item number); else unsigned bytes.
    static int32_t CompareReferences(const uint8_t* reference1, const uint8_t* reference2,
                                     int32_t size);

    int32_t ShortKeySize() const { return FShortKeySize; }
    int32_t FullKeySize() const { return FFullKeySize; }
    uint16_t ReferenceSize() const { return FReferenceSize; }
    void SetReferenceSize(uint16_t v) { FReferenceSize = v; }
    bool KeyIsReference() const { return FKeyIsReference; }
    int32_t CompareFieldCount() const { return FCompareFieldCount; }
    void SetCompareFieldCount(int32_t v) { FCompareFieldCount = v; }

    std::vector<TVexKeyPart> Parts;

  protected:
    int32_t FShortKeySize = 0;
    int32_t FFullKeySize = 0;
    uint16_t FReferenceSize = 0;
    bool FKeyIsReference = false;
    int32_t FCompareFieldCount = 0;
};

// Key of the record-page and BLOB-page indexes: a signed 32-bit page number; the reference is a
// 16-bit amount.
class TVexPageKeyRef : public TVexBTreeKeyRef {
  public:
    TVexPageKeyRef();
    int32_t CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool mayUseFullKeys,
                             int32_t sessionID, const uint8_t* reference1,
                             const uint8_t* reference2) override;
    int32_t CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override;
};

// Restores a key definition's compare field count on every way out of a scope.
class TVexCompareFieldCountGuard {
  public:
    TVexCompareFieldCountGuard(TVexBTreeKeyRef& keyRef, int32_t count)
        : FKeyRef(keyRef), FSaved(keyRef.CompareFieldCount()) {
        keyRef.SetCompareFieldCount(count);
    }
    ~TVexCompareFieldCountGuard() { FKeyRef.SetCompareFieldCount(FSaved); }
    TVexCompareFieldCountGuard(const TVexCompareFieldCountGuard&) = delete;
    TVexCompareFieldCountGuard& operator=(const TVexCompareFieldCountGuard&) = delete;

  private:
    TVexBTreeKeyRef& FKeyRef;
    int32_t FSaved;
};

// One key buffer of a key definition, returned to the memory manager on every way out.
class TVexKeyBuffer {
  public:
    TVexKeyBuffer() = default;
    explicit TVexKeyBuffer(uint8_t* buffer) : FBuffer(buffer) {}
    ~TVexKeyBuffer() { TVexBTreeKeyRef::FreeAndNilKeyBuffer(FBuffer); }
    TVexKeyBuffer(const TVexKeyBuffer&) = delete;
    TVexKeyBuffer& operator=(const TVexKeyBuffer&) = delete;
    uint8_t* get() const { return FBuffer; }

  private:
    uint8_t* FBuffer = nullptr;
};

}  // namespace vex
