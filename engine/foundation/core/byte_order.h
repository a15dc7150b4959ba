// Little-endian integer access for every stored integer (database file, BLOB headers, stream
// forms, cipher blocks). Rule: stored bytes go through these helpers only, never a cast or a
// shift loop of one's own; they may sit at any offset of a byte buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vex {

namespace byte_order_detail {

template <class T>
constexpr T Swap(T v) {
    if constexpr (sizeof v == 2) return __builtin_bswap16(v);
    if constexpr (sizeof v == 4) return __builtin_bswap32(v);
    if constexpr (sizeof v == 8) return __builtin_bswap64(v);
}

template <class T>
inline T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = Swap(v);
    return v;
}

template <class T>
inline void Store(uint8_t* p, T v) {
    if constexpr (std::endian::native == std::endian::big) v = Swap(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace byte_order_detail

inline uint16_t GetLE16(const uint8_t* p) {
    return byte_order_detail::Load<uint16_t>(p);
}
inline uint32_t GetLE32(const uint8_t* p) {
    return byte_order_detail::Load<uint32_t>(p);
}
inline uint64_t GetLE64(const uint8_t* p) {
    return byte_order_detail::Load<uint64_t>(p);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
    byte_order_detail::Store(p, v);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    byte_order_detail::Store(p, v);
}
inline void PutLE64(uint8_t* p, uint64_t v) {
    byte_order_detail::Store(p, v);
}
inline int32_t GetLEInt32(const uint8_t* p) {
    return static_cast<int32_t>(GetLE32(p));
}
inline void PutLEInt32(uint8_t* p, int32_t v) {
    PutLE32(p, static_cast<uint32_t>(v));
}

}  // namespace vex
