// INI reader over one text buffer, sections and keys indexed once.
#include "korvane/correction/ini_reader.h"

#include "korvane/correction/text_numbers.h"

#include <algorithm>
#include <string_view>

namespace {

// This trim also strips '\r', so a CRLF line loses its carriage return here.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool CIniReader::Load(const std::string &path) {
    // The old sections are dropped before the read, so after a failed load every lookup misses
    // through findSection.
    m_sections.clear();
    m_text.clear();
    auto text = korvane::correction::readWholeFile(path);
    if (!text) return false;
    m_path = path;
    LoadText(std::move(*text));
    return true;
}

void CIniReader::LoadText(std::string text) {
    using korvane::correction::GridKeys;
    using korvane::correction::TextIndex;
    m_sections.clear();
    m_pairs.clear();
    m_text = std::move(text);
    // There is at most one pair per line, plus one for a last line without '\n', so the vector
    // grows just once.
    m_pairs.reserve(static_cast<std::size_t>(std::count(m_text.begin(), m_text.end(), '\n')) + 1);
    Section *section = nullptr; // null before the first header and under an empty name
    std::string_view rest(m_text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        // Once the last line without '\n' has been taken, rest becomes empty and the loop ends.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        // A header needs brackets at both ends after trimming: "[a" is neither a header nor,
        // lacking '=', a pair.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = trim(line.substr(1, line.size() - 2));
            // m_sections is a std::map, so this Section pointer stays valid as later headers
            // insert more sections. A repeated header reopens the same section and merges its
            // keys.
            section = name.empty() ? nullptr : &m_sections[std::string(name)];
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // The first ';' or '#' anywhere in the value starts a comment: "a = 1 ; note" gives "1",
        // and "a=#ff" gives an empty value.
        for (std::size_t c = 0; c < value.size(); ++c)
            if (value[c] == ';' || value[c] == '#') {
                value = trim(value.substr(0, c));
                break;
            }
        // Pairs before the first header, or under an empty "[]" name, are parsed but not stored.
        if (!section || key.empty()) continue;
        auto &pairs = m_pairs;
        const auto next = static_cast<std::uint32_t>(pairs.size());
        GridKeys::Key point{};
        // Point keys are found by their parsed GridKeys::Key, other keys by hash, and the lambda
        // compares the stored key text to settle collisions. A non-negative result is the index of
        // an earlier equal key; otherwise `next` was recorded and the pair is appended at that
        // index.
        const long at = GridKeys::parse(key, false, point)
                            ? section->points.findOrInsert(point, next)
                            : section->keys.findOrInsert(
                                  TextIndex::hash(key, false),
                                  [&](std::uint32_t k) { return pairs[k].first == key; }, next);
        if (at >= 0)
            pairs[static_cast<std::size_t>(at)].second = value; // a later duplicate replaces
        else
            pairs.emplace_back(key, value);
    }
}

// Section names match exactly: case and spacing count.
const CIniReader::Section *CIniReader::findSection(const std::string &section) const {
    const auto found = m_sections.find(section);
    return found == m_sections.end() ? nullptr : &found->second;
}

const std::string_view *CIniReader::find(const std::string &section, std::string_view key) const {
    using korvane::correction::GridKeys;
    const Section *s = findSection(section);
    if (!s) return nullptr;
    GridKeys::Key point{};
    const long at = GridKeys::parse(key, false, point)
                        ? s->points.find(point)
                        : s->keys.find(korvane::correction::TextIndex::hash(key, false),
                                       [&](std::uint32_t k) { return m_pairs[k].first == key; });
    // The pointer leads into m_pairs, and its view into m_text, so it is only good until the next
    // Load or LoadText.
    return at < 0 ? nullptr : &m_pairs[static_cast<std::size_t>(at)].second;
}

double CIniReader::number(const std::string_view *value, double fallback) {
    // Empty and missing values share the fallback; any other text gives its leading number.
    return !value || value->empty() ? fallback : korvane::correction::leadingDouble(*value);
}

std::string CIniReader::GetString(const std::string &section, const std::string &key,
                                  const std::string &fallback) const {
    const std::string_view *value = find(section, key);
    return value ? std::string(*value) : fallback;
}

int CIniReader::GetInt(const std::string &section, const std::string &key, int fallback) const {
    const std::string_view *value = find(section, key);
    return !value || value->empty() ? fallback : korvane::correction::leadingInt(*value);
}

double CIniReader::GetDouble(const std::string &section, const std::string &key, double fallback) const {
    return number(find(section, key), fallback);
}

double CIniReader::GetPointDouble(const std::string &section, std::string_view name, int column, int row,
                                  double fallback) const {
    using korvane::correction::GridKeys;
    GridKeys::Key point{};
    const Section *s = findSection(section);
    // When the key cannot be built as a point key (for example, a name outside the grid set or a
    // negative column), its text is spelled into the buffer and looked up like any other key. A
    // missing section ends at the fallback either way.
    if (!s || !GridKeys::make(name, column, row, false, point)) {
        char buffer[48];
        return number(find(section, korvane::correction::pointKeyText(name, column, row, buffer)), fallback);
    }
    // The usual path is a direct lookup by grid coordinates, with no key text formatted.
    const long at = s->points.find(point);
    return number(at < 0 ? nullptr : &m_pairs[static_cast<std::size_t>(at)].second, fallback);
}
