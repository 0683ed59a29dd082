#include "korvane/correction/ini_reader.h"

#include "korvane/correction/text_numbers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

namespace {

std::string_view trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool CIniReader::Load(const std::string& path)
{
    m_sections.clear();
    m_text.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    m_path = path;
    LoadText(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return true;
}

void CIniReader::LoadText(const std::string& text)
{
    using korvane::correction::TextIndex;
    m_sections.clear();
    m_text = text;
    Section* section = nullptr; // null before the first header and under an empty name
    std::string_view rest(m_text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = trim(line.substr(1, line.size() - 2));
            section = name.empty() ? nullptr : &m_sections[std::string(name)];
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        const auto comment = value.find_first_of(";#");
        if (comment != std::string_view::npos)
            value = trim(value.substr(0, comment));
        if (!section || key.empty())
            continue;
        const std::uint64_t hash = TextIndex::hash(key, false);
        auto& pairs = section->pairs;
        const long at = section->keys.findOrInsert(
            hash, [&](std::uint32_t k) { return pairs[k].first == key; }, static_cast<std::uint32_t>(pairs.size()));
        if (at >= 0)
            pairs[static_cast<std::size_t>(at)].second = value; // a later duplicate replaces
        else
            pairs.emplace_back(key, value);
    }
}

const std::string_view* CIniReader::find(const std::string& section, const std::string& key) const
{
    const auto s = m_sections.find(section);
    if (s == m_sections.end())
        return nullptr;
    const auto& pairs = s->second.pairs;
    std::size_t& last = s->second.last;
    const std::size_t from = last > 6 ? last - 6 : 0, to = std::min(last + 7, pairs.size());
    for (std::size_t k = from; k < to; ++k)
        if (pairs[k].first == key) {
            last = k;
            return &pairs[k].second;
        }
    const long at = s->second.keys.find(korvane::correction::TextIndex::hash(key, false),
                                        [&](std::uint32_t k) { return pairs[k].first == key; });
    if (at < 0)
        return nullptr;
    last = static_cast<std::size_t>(at);
    return &pairs[last].second;
}

std::string CIniReader::GetString(const std::string& section, const std::string& key, const std::string& fallback) const
{
    const std::string_view* value = find(section, key);
    return value ? std::string(*value) : fallback;
}

int CIniReader::GetInt(const std::string& section, const std::string& key, int fallback) const
{
    const std::string_view* value = find(section, key);
    return !value || value->empty() ? fallback : korvane::correction::leadingInt(*value);
}

double CIniReader::GetDouble(const std::string& section, const std::string& key, double fallback) const
{
    const std::string_view* value = find(section, key);
    return !value || value->empty() ? fallback : korvane::correction::leadingDouble(*value);
}
