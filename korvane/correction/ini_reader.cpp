#include "korvane/correction/ini_reader.h"

#include "korvane/correction/text_numbers.h"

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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    m_path = path;
    LoadText(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return true;
}

void CIniReader::LoadText(const std::string& text)
{
    m_sections.clear();
    std::string section;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = std::string(trim(line.substr(1, line.size() - 2)));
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
        if (!section.empty() && !key.empty())
            m_sections[section][std::string(key)] = std::string(value);
    }
}

std::string CIniReader::GetString(const std::string& section, const std::string& key, const std::string& fallback) const
{
    const auto s = m_sections.find(section);
    if (s == m_sections.end())
        return fallback;
    const auto k = s->second.find(key);
    return k == s->second.end() ? fallback : k->second;
}

int CIniReader::GetInt(const std::string& section, const std::string& key, int fallback) const
{
    const std::string v = GetString(section, key, std::string());
    return v.empty() ? fallback : korvane::correction::leadingInt(v);
}

double CIniReader::GetDouble(const std::string& section, const std::string& key, double fallback) const
{
    const std::string v = GetString(section, key, std::string());
    return v.empty() ? fallback : korvane::correction::leadingDouble(v);
}
