// An open-addressing index from keys to entry numbers for files of millions of keys: no
// allocation per key. The caller keeps the keys; the index keeps their hashes and numbers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvane::correction {

class TextIndex {
public:
    /// Number of the entry whose hash is `hash` and for which `same(number)` holds, or -1.
    template <typename Same> long find(std::uint64_t hash, Same&& same) const
    {
        if (m_slots.empty())
            return -1;
        const std::size_t mask = m_slots.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            const Slot& s = m_slots[i];
            if (s.number == kEmpty)
                return -1;
            if (s.tag == tag && same(s.number))
                return static_cast<long>(s.number);
        }
    }
    /// find, and when nothing is found, adds `number` under `hash`: -1 then. One probe sequence.
    template <typename Same> long findOrInsert(std::uint64_t hash, Same&& same, std::uint32_t number)
    {
        grow();
        const std::size_t mask = m_slots.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (s.number == kEmpty) {
                s = {static_cast<std::uint32_t>(hash), tag, number};
                ++m_count;
                return -1;
            }
            if (s.tag == tag && same(s.number))
                return static_cast<long>(s.number);
        }
    }
    /// Adds an entry that `find` does not hold yet.
    void insert(std::uint64_t hash, std::uint32_t number);
    void clear()
    {
        m_slots.clear();
        m_count = 0;
    }

    /// FNV-1a over the bytes, letters A-Z taken as a-z when `foldCase`.
    static std::uint64_t hash(std::string_view key, bool foldCase);

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    struct Slot {
        std::uint32_t low, tag; ///< the hash's two halves: the place, and what probes compare
        std::uint32_t number;
    };
    /// Room for one more entry at most half full, so that probes stay short.
    void grow();
    void place(const Slot& slot);
    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

} // namespace korvane::correction
