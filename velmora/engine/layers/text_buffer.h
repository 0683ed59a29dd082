#pragma once
// A text buffer that grows at its end, written into in place and cleared without freeing.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace velmora::engine {

/// Text that grows at its end and is written into in place; clear() keeps the memory.
class TextBuffer {
public:
    /// Room for at least n more bytes at data() + size().
    char *reserve(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    void append(const char *text, std::size_t n) {
        std::memcpy(reserve(n), text, n);
        size_ += n;
    }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    const char *data() const { return data_.get(); }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    void grow(std::size_t n) {
        const std::size_t capacity = std::max({capacity_ * 2, size_ + n, std::size_t(4096)});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace velmora::engine
