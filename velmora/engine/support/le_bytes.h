/*
 * Assembles 16- and 32-bit unsigned values from bytes, lowest first, so results depend neither on
 * host byte order nor alignment; readF32LE reinterprets the 32-bit pattern as a float.
 */
#pragma once
// Little-endian field readers for binary model data.

#include <bit>
#include <cstdint>

namespace velmora::engine {

inline uint16_t readU16LE(const void *data) {
    const auto *p = static_cast<const unsigned char *>(data);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t readU32LE(const void *data) {
    const auto *p = static_cast<const unsigned char *>(data);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline float readF32LE(const void *data) {
    return std::bit_cast<float>(readU32LE(data));
}

} // namespace velmora::engine
