// Whole-file reading and the key tables of INI sections.
#include "korvane/correction/text_index.h"
#include "korvane/correction/regular_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

namespace korvane::correction {

// Linear probing from the hash's low half, stepping to the next slot and wrapping with the mask.
// The loop ends because grow keeps the table at most half full, so an empty slot always exists.
// The mask works because sizes are 32 or a doubling of that, always powers of two.
void TextIndex::place(const Slot &slot) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = slot.low & mask;
    while (m_slots[i].number != kEmpty)
        i = (i + 1) & mask;
    m_slots[i] = slot;
}

void TextIndex::grow() {
    // Returns while one more entry keeps the table at most half full: 32 slots hold 16 entries,
    // and the 17th insert doubles them to 64. An empty table (size 0) always grows.
    if (2 * (m_count + 1) <= m_slots.size()) return;
    std::vector<Slot> old(m_slots.size() < 16 ? 32 : 2 * m_slots.size(), Slot{0, 0, kEmpty});
    // Every slot is placed again because its position depends on the mask. The stored low half is
    // enough to do that, so the keys are never needed.
    old.swap(m_slots);
    for (const Slot &s : old)
        if (s.number != kEmpty) place(s);
}

void TextIndex::insert(std::uint64_t hash, std::uint32_t number) {
    grow();
    // The low half picks the starting slot and the high half becomes the tag that probes compare.
    // grow already counted this entry ahead of the increment.
    place({static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(hash >> 32), number});
    ++m_count;
}

std::uint64_t TextIndex::hash(std::string_view key, bool foldCase) {
    // These are the 64-bit FNV offset basis and prime.
    std::uint64_t h = 14695981039346656037ull;
    for (char c : key) {
        if (foldCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // Linear probing takes the low bits: fold the high ones in.
    return h ^ (h >> 29);
}

namespace {

/// A plain decimal below GridKeys::kMaxIndex: no sign, no leading zero.
bool gridIndex(std::string_view t, int &out) {
    // Rejects an empty text, more than four digits, and a leading zero as in "07", while "0"
    // itself passes. Four digits keep v small. Values 1024..9999 are stored in out but the result
    // is false.
    if (t.empty() || t.size() > 4 || (t.size() > 1 && t[0] == '0')) return false;
    int v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return v < GridKeys::kMaxIndex;
}

/// X, Y, Z, MX, MY, MZ as 0..5, or -1.
int gridName(std::string_view name, bool foldCase) {
    const auto upper = [foldCase](char c) {
        return foldCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    // A name is measured only when it has two characters and the first is M. The size test then
    // refuses every other length: "MY" gives 3 + 1 = 4, "Z" gives 2, and "XX" or "MXY" give -1.
    const bool measured = name.size() == 2 && upper(name[0]) == 'M';
    if (name.size() != (measured ? 2u : 1u)) return -1;
    const char axis = upper(name.back());
    return axis == 'X' || axis == 'Y' || axis == 'Z' ? (measured ? 3 : 0) + (axis - 'X') : -1;
}

} // namespace

bool GridKeys::parse(std::string_view key, bool foldCase, Key &out) {
    // "X-3-7" splits at its first dash into the name "X" and "3-7", then into column "3" and row
    // "7". In "X-3-7-1" the row text "7-1" fails gridIndex. out.name is written even when the key
    // is refused.
    const auto dash = key.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view numbers = key.substr(dash + 1);
    const auto second = numbers.find('-');
    out.name = gridName(key.substr(0, dash), foldCase);
    return out.name >= 0 && second != std::string_view::npos &&
           gridIndex(numbers.substr(0, second), out.column) && gridIndex(numbers.substr(second + 1), out.row);
}

bool GridKeys::make(std::string_view name, int column, int row, bool foldCase, Key &out) {
    out = {gridName(name, foldCase), column, row};
    return out.name >= 0 && column >= 0 && row >= 0 && column < kMaxIndex && row < kMaxIndex;
}

long GridKeys::findOrInsert(const Key &k, std::uint32_t number) {
    // Rows are created on demand, and a row grows to at least double its size so that filling it
    // in file order stays cheap. As an example, column 3 under MX (name 3) sits at 3 * 6 + 3 = 21.
    if (static_cast<std::size_t>(k.row) >= m_rows.size()) m_rows.resize(static_cast<std::size_t>(k.row) + 1);
    auto &row = m_rows[static_cast<std::size_t>(k.row)];
    const std::size_t at = static_cast<std::size_t>(k.column) * kNames + static_cast<std::size_t>(k.name);
    if (at >= row.size()) row.resize(std::max(at + 1, 2 * row.size()), kEmpty);
    if (row[at] != kEmpty) return static_cast<long>(row[at]);
    row[at] = number;
    return -1;
}

std::optional<std::string> readWholeFile(const std::string &path) {
    return readRegularFile(path, kTextFileLimit);
}

std::string_view pointKeyText(std::string_view name, int column, int row, char (&buffer)[48]) {
    char *p = std::copy(name.begin(), name.end(), buffer);
    *p++ = '-';
    p = std::to_chars(p, buffer + sizeof buffer, column).ptr;
    *p++ = '-';
    p = std::to_chars(p, buffer + sizeof buffer, row).ptr;
    return std::string_view(buffer, static_cast<std::size_t>(p - buffer));
}

} // namespace korvane::correction
