#include "korvane/correction/text_index.h"

namespace korvane::correction {

void TextIndex::place(const Slot& slot)
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = slot.low & mask;
    while (m_slots[i].number != kEmpty)
        i = (i + 1) & mask;
    m_slots[i] = slot;
}

void TextIndex::grow()
{
    if (2 * (m_count + 1) <= m_slots.size())
        return;
    std::vector<Slot> old(m_slots.size() < 16 ? 32 : 2 * m_slots.size(), Slot{0, 0, kEmpty});
    old.swap(m_slots);
    for (const Slot& s : old)
        if (s.number != kEmpty)
            place(s);
}

void TextIndex::insert(std::uint64_t hash, std::uint32_t number)
{
    grow();
    place({static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(hash >> 32), number});
    ++m_count;
}

std::uint64_t TextIndex::hash(std::string_view key, bool foldCase)
{
    std::uint64_t h = 14695981039346656037ull;
    for (char c : key) {
        if (foldCase && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // Linear probing takes the low bits: fold the high ones in.
    return h ^ (h >> 29);
}

} // namespace korvane::correction
