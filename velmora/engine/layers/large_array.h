#pragma once
// Large arrays on huge pages: allocation, release and faulting in the pages side by side.

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmora::engine {

/// Memory for a large array, on huge pages where the system gives them: taking in a large buffer
/// a small page at a time can cost more than filling it. Not cleared; null when it could not be
/// had. Released with releaseLarge.
void *allocateLarge(std::size_t bytes);
void releaseLarge(void *memory);

/// Faults in the pages of bytes of such memory, 2 MiB pieces shared out by forEach(count, body),
/// before threads write into it side by side: the thread that faults a huge page clears it while
/// every other thread writing into it waits.
template <class ForEach> void faultInLarge(void *memory, std::size_t bytes, ForEach &&forEach) {
    constexpr std::size_t kPiece = std::size_t(2) << 20;
    constexpr std::size_t kPage = 4096; // where the system gives no huge page
    volatile char *base = static_cast<char *>(memory);
    forEach(static_cast<int>((bytes + kPiece - 1) / kPiece), [base, bytes](int piece) {
        const std::size_t first = static_cast<std::size_t>(piece) * kPiece;
        for (std::size_t at = first; at < std::min(bytes, first + kPiece); at += kPage)
            base[at] = 0;
    });
}

/// A large array of T (trivial) in such memory.
template <class T> class LargeArray {
public:
    LargeArray() = default;
    explicit LargeArray(std::size_t count) : data_(static_cast<T *>(allocateLarge(count * sizeof(T)))) {}
    ~LargeArray() { releaseLarge(data_); }
    LargeArray(LargeArray &&other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    LargeArray &operator=(LargeArray &&other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }
    T *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T *data_ = nullptr;
};

} // namespace velmora::engine
