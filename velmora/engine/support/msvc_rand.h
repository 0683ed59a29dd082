#pragma once
// The Microsoft C runtime's rand(), so chart colours match the Windows build exactly.

#include <cstdint>

namespace velmora::engine {

/// Linear congruential generator with the MSVC constants: state = state * 214013 + 2531011
/// (mod 2^32), result = bits 16..30 of the state (0..32767).
class MsvcRand {
public:
    explicit MsvcRand(uint32_t seed = 1) : state_(seed) {}
    void seed(uint32_t seed) { state_ = seed; }
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

private:
    uint32_t state_;
};

} // namespace velmora::engine
