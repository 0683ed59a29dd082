// An open-addressing index from keys to entry numbers for files of millions of keys: no
// allocation per key. The caller keeps the keys; the index keeps their hashes and numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::correction {

class TextIndex {
public:
    /// Number of the entry whose hash is `hash` and for which `same(number)` holds, or -1.
    template <typename Same> long find(std::uint64_t hash, Same &&same) const {
        if (m_slots.empty()) return -1;
        const std::size_t mask = m_slots.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            const Slot &s = m_slots[i];
            if (s.number == kEmpty) return -1;
            if (s.tag == tag && same(s.number)) return static_cast<long>(s.number);
        }
    }
    /// find, and when nothing is found, adds `number` under `hash`: -1 then. One probe sequence.
    template <typename Same> long findOrInsert(std::uint64_t hash, Same &&same, std::uint32_t number) {
        grow();
        const std::size_t mask = m_slots.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            Slot &s = m_slots[i];
            if (s.number == kEmpty) {
                s = {static_cast<std::uint32_t>(hash), tag, number};
                ++m_count;
                return -1;
            }
            if (s.tag == tag && same(s.number)) return static_cast<long>(s.number);
        }
    }
    /// Adds an entry that `find` does not hold yet.
    void insert(std::uint64_t hash, std::uint32_t number);
    void clear() {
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
    void place(const Slot &slot);
    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

/// The point keys of a grid file ("X-3-7": a name of X, Y, Z, MX, MY or MZ, then column and row
/// in plain decimal below kMaxIndex) looked up by their numbers: entries sit in the order of the
/// file, so reading and writing a grid walk memory in order and hash nothing.
class GridKeys {
public:
    static constexpr int kNames = 6;
    static constexpr int kMaxIndex = 1024;
    struct Key {
        int name, column, row;
    };
    /// The point key that `key` spells (names in capitals only unless `foldCase`); false for any
    /// other key, which then belongs to a TextIndex.
    static bool parse(std::string_view key, bool foldCase, Key &out);
    /// The key of point (column, row) under `name`, when that is a point key.
    static bool make(std::string_view name, int column, int row, bool foldCase, Key &out);

    /// The entry stored under `k`, or -1.
    long find(const Key &k) const {
        if (static_cast<std::size_t>(k.row) >= m_rows.size()) return -1;
        const auto &row = m_rows[static_cast<std::size_t>(k.row)];
        const std::size_t at = static_cast<std::size_t>(k.column) * kNames + static_cast<std::size_t>(k.name);
        return at < row.size() && row[at] != kEmpty ? static_cast<long>(row[at]) : -1;
    }
    /// find, and when nothing is stored, stores `number`: -1 then.
    long findOrInsert(const Key &k, std::uint32_t number);
    void clear() { m_rows.clear(); }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::vector<std::uint32_t>> m_rows; ///< [row][column * kNames + name]
};

/// The bytes of a text correction file; nothing when it does not open, is not a regular file or is
/// larger than kTextFileLimit.
std::optional<std::string> readWholeFile(const std::string &path);

/// Writes "name-column-row" into `buffer` (column, row >= 0).
std::string_view pointKeyText(std::string_view name, int column, int row, char (&buffer)[48]);

} // namespace korvane::correction
