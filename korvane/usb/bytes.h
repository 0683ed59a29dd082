// Fixed-width little/big-endian field helpers for packets, replies and the library's binary files.
#pragma once

#include <cstdint>

namespace korvane::bytes {

// Only the low 16 bits of v are written and higher bits are dropped, which lets the 24- and 32-bit
// writers below pass the whole value.
inline void putBe16(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void putLe16(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Writes the low 24 bits, most significant first; bits 24 to 31 of v are ignored.
inline void putBe24(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 16);
    putBe16(p + 1, v);
}
inline void putBe32(std::uint8_t *p, std::uint32_t v) {
    putBe16(p, v >> 16);
    putBe16(p + 2, v);
}
inline void putLe32(std::uint8_t *p, std::uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}
/// Board replies carry 32-bit values as two big-endian halves, the low half first.
inline void putHalvesLowFirst(std::uint8_t *p, std::uint32_t v) {
    // For 0x12345678 the bytes are 56 78 12 34, which getHalvesLowFirst reads back to the same
    // value.
    putBe16(p, v);
    putBe16(p + 2, v >> 16);
}
inline std::uint16_t getBe16(const std::uint8_t *p) {
    // The bytes are promoted to int before shifting, so the shift by 8 keeps the high byte.
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint16_t getLe16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getBe24(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 16) | getBe16(p + 1);
}
inline std::uint32_t getBe32(const std::uint8_t *p) {
    return (std::uint32_t{getBe16(p)} << 16) | getBe16(p + 2);
}
inline std::uint32_t getLe32(const std::uint8_t *p) {
    return std::uint32_t{getLe16(p)} | (std::uint32_t{getLe16(p + 2)} << 16);
}
// Eight bytes: the low 32-bit half first, each half little-endian.
inline std::uint64_t getLe64(const std::uint8_t *p) {
    return std::uint64_t{getLe32(p)} | (std::uint64_t{getLe32(p + 4)} << 32);
}
inline std::uint32_t getHalvesLowFirst(const std::uint8_t *p) {
    return std::uint32_t{getBe16(p)} | (std::uint32_t{getBe16(p + 2)} << 16);
}

/// A stream command word is stored high half first, each half low byte first: bytes 2, 3, 0, 1.
inline void putStreamWord(std::uint8_t *p, std::uint32_t w) {
    // For 0x12345678 this writes 34 12 78 56, and getStreamWord reads those bytes back to the same
    // word.
    p[0] = static_cast<std::uint8_t>(w >> 16);
    p[1] = static_cast<std::uint8_t>(w >> 24);
    p[2] = static_cast<std::uint8_t>(w);
    p[3] = static_cast<std::uint8_t>(w >> 8);
}
inline std::uint32_t getStreamWord(const std::uint8_t *p) {
    return (std::uint32_t{p[1]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[3]} << 8) | p[2];
}

} // namespace korvane::bytes
