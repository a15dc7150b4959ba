// 32-bit handles to objects owned by a store, for the places where a record buffer or a stored
// form has room for 4 bytes and the object is reached through a pointer (a BLOB cache, a record
// slot). Not thread-safe: a table is used under its database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vex {

// A handle: slot number + 1 in the low 20 bits, the slot's generation in the high 12. 0 is never
// a live handle, so a zero-filled buffer holds none. Freeing a slot advances its generation, so
// an old handle to a reused slot is seen as stale (nullptr), not as the new object.
template <class T>
class TVexHandleTable {
  public:
    static constexpr uint32_t NullHandle = 0;
    static constexpr int SlotBits = 20;
    static constexpr uint32_t SlotMask = (1u << SlotBits) - 1;
    static constexpr uint32_t MaxSlots = SlotMask;  // slot numbers 0 .. MaxSlots - 1

    // Takes ownership of object; nullptr when the table is full (the caller raises its error).
    uint32_t Add(std::unique_ptr<T> object) {
        uint32_t slot;
        if (!FFree.empty()) {
            slot = FFree.back();
            FFree.pop_back();
        } else {
            if (FSlots.size() >= MaxSlots) return NullHandle;
            slot = static_cast<uint32_t>(FSlots.size());
            FSlots.emplace_back();
        }
        FSlots[slot].Object = std::move(object);
        ++FCount;
        return (FSlots[slot].Generation << SlotBits) | (slot + 1);
    }

    // The object, or nullptr for a null, stale or foreign handle.
    T* Get(uint32_t handle) const {
        const Slot* s = Find(handle);
        return s != nullptr ? s->Object.get() : nullptr;
    }

    // Gives the object back to the caller and frees the slot; nullptr for an invalid handle.
    std::unique_ptr<T> Release(uint32_t handle) {
        Slot* s = const_cast<Slot*>(Find(handle));
        if (s == nullptr) return nullptr;
        std::unique_ptr<T> object = std::move(s->Object);
        s->Generation = (s->Generation + 1) & GenerationMask;
        if (s->Generation == 0) s->Generation = 1;
        FFree.push_back(static_cast<uint32_t>(s - FSlots.data()));
        --FCount;
        return object;
    }

    // Frees the object; false for an invalid handle.
    bool Remove(uint32_t handle) { return Release(handle) != nullptr; }

    size_t Count() const { return FCount; }

    // Frees every object; all handles handed out become stale.
    void Clear() {
        for (size_t i = 0; i < FSlots.size(); ++i)
            if (FSlots[i].Object != nullptr) Release(HandleOf(i));
    }

  private:
    static constexpr uint32_t GenerationMask = (1u << (32 - SlotBits)) - 1;

    struct Slot {
        std::unique_ptr<T> Object;
        uint32_t Generation = 1;
    };

    uint32_t HandleOf(size_t slot) const {
        return (FSlots[slot].Generation << SlotBits) | static_cast<uint32_t>(slot + 1);
    }

    const Slot* Find(uint32_t handle) const {
        const uint32_t slot1 = handle & SlotMask;
        if (slot1 == 0 || slot1 > FSlots.size()) return nullptr;
        const Slot& s = FSlots[slot1 - 1];
        if (s.Object == nullptr || s.Generation != (handle >> SlotBits)) return nullptr;
        return &s;
    }

    std::vector<Slot> FSlots;
    std::vector<uint32_t> FFree;
    size_t FCount = 0;
};

}  // namespace vex
