// Key buffers, reference order and the page-number keys of the page indexes.
#include "engine/storage/btree/key_ref.h"

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/memory_manager.h"

namespace vex {

// Key buffers are taken from the memory manager and go back through FreeAndNilKeyBuffer, which
// accepts null. References and page-number keys are stored little-endian and are decoded before
// they are compared, except references of sizes other than 6, which are compared byte by byte.
uint8_t* TVexBTreeKeyRef::AllocShortKeyBuffer() const {
    return MemoryManager->AllocMemAs<uint8_t>(FShortKeySize);
}

uint8_t* TVexBTreeKeyRef::AllocFullKeyBuffer() const {
    return MemoryManager->AllocMemAs<uint8_t>(FFullKeySize);
}

void TVexBTreeKeyRef::FreeAndNilKeyBuffer(uint8_t*& buffer) {
    if (buffer != nullptr) MemoryManager->FreeAndNil(buffer);
}

int32_t TVexBTreeKeyRef::CompareReferences(const uint8_t* reference1, const uint8_t* reference2,
                                           int32_t size) {
    // Byte order would be wrong here: page 256 is stored as 00 01 00 00 and would sort before page
    // 1, 01 00 00 00.
    if (size == 6) {
        const int32_t p1 = GetLEInt32(reference1), p2 = GetLEInt32(reference2);
        if (p1 != p2) return p1 < p2 ? -1 : 1;
        const uint16_t i1 = GetLE16(reference1 + 4), i2 = GetLE16(reference2 + 4);
        return i1 < i2 ? -1 : (i1 > i2 ? 1 : 0);
    }
    for (int32_t i = 0; i < size; ++i)
        if (reference1[i] != reference2[i]) return reference1[i] < reference2[i] ? -1 : 1;
    return 0;
}

TVexPageKeyRef::TVexPageKeyRef() {
    SetPartCount(1);
    TVexKeyPart& part = Parts[0];
    part.DataType = bftSignedInt32;
    // No flag byte: the four bytes are the page number alone, and short and full keys are the
    // same.
    part.ShortSize = 4;
    part.FullSize = 4;
    FShortKeySize = 4;
    FFullKeySize = 4;
    FReferenceSize = 2;
    FCompareFieldCount = 1;
}

int32_t TVexPageKeyRef::CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool, int32_t,
                                         const uint8_t*, const uint8_t*) {
    const int32_t a = GetLEInt32(key1), b = GetLEInt32(key2);
    // Compared, not subtracted, since a difference could overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t TVexPageKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
    return CompareShortKeys(key1, key2, false, -1, nullptr, nullptr);
}

}  // namespace vex
