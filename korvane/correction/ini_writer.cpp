// INI writer: keys changed in place, the file written whole at the end.
#include "korvane/correction/ini_writer.h"

#include "korvane/correction/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <sys/stat.h>

namespace korvane::correction {

namespace {

// Only spaces and tabs are trimmed; LoadText removes a line's '\r' itself.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Only ASCII letters are folded; every other byte is kept.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// The name of a "[name]" line, or false.
bool headerName(std::string_view line, std::string_view &name) {
    // Any line that starts with '[' after trimming is a header. With no ']', the rest of the line
    // is the name: "[ Grid ] x" gives "Grid" and "[Grid" also gives "Grid".
    line = trim(line);
    if (line.empty() || line.front() != '[') return false;
    const auto close = line.find(']');
    name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

/// The key of a "key=value" line, or false.
bool keyOf(std::string_view line, std::string_view &key) {
    // The first '=' splits the line, so "a=b=c" has the key "a".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(line.substr(0, eq));
    return true;
}

} // namespace

bool IniWriter::Load(const std::string &path) {
    auto text = readWholeFile(path);
    if (!text) {
        struct stat st {};
        LoadText(std::string());
        // A read that fails leaves the writer empty. It succeeds only when stat reports that the
        // file does not exist.
        return stat(path.c_str(), &st) != 0 && errno == ENOENT;
    }
    LoadText(std::move(*text));
    return true;
}

// Lines are carved one after another from blocks of at least 1 MiB. A block's buffer never moves,
// so earlier Line pointers stay valid as more blocks are added.
IniWriter::Line IniWriter::newLine(std::initializer_list<std::string_view> parts, std::uint8_t end) {
    std::size_t length = 0;
    for (auto p : parts)
        length += p.size();
    // For example, with 10 bytes left and a 20-byte line, a new 1 MiB block is started and those
    // 10 bytes stay unused.
    if (length > m_blockLeft) {
        const std::size_t size = std::max<std::size_t>(length, 1 << 20);
        m_blocks.push_back(std::make_unique<char[]>(size));
        m_blockNext = m_blocks.back().get();
        m_blockLeft = size;
    }
    Line line{m_blockNext, static_cast<std::uint32_t>(length), end};
    for (auto p : parts) {
        std::copy(p.begin(), p.end(), m_blockNext);
        m_blockNext += p.size();
    }
    m_blockLeft -= length;
    return line;
}

namespace {

std::string_view textOf(const char *text, std::uint32_t length) {
    return {text, length};
}

// Letters are compared with ASCII case folded, and lengths must match exactly.
bool sameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

// The index stores only line numbers: a candidate's key is parsed again from its stored line and
// compared with case folded. An `add` of -1 makes this a lookup only.
long IniWriter::findKey(Section &s, std::string_view key, long add) const {
    GridKeys::Key point{};
    if (GridKeys::parse(key, true, point))
        return add >= 0 ? s.points.findOrInsert(point, static_cast<std::uint32_t>(add))
                        : s.points.find(point);
    const auto same = [&](std::uint32_t number) {
        std::string_view other;
        keyOf(textOf(s.body[number].text, s.body[number].length), other);
        return sameFolded(other, key);
    };
    const std::uint64_t hash = TextIndex::hash(key, true);
    return add >= 0 ? s.keys.findOrInsert(hash, same, static_cast<std::uint32_t>(add))
                    : s.keys.find(hash, same);
}

long IniWriter::findSection(std::string_view name) {
    // The cache compares the raw name exactly; another spelling goes through the map and replaces
    // the cache. Section indices never change because sections are only appended, so a cached
    // index stays right until LoadText resets it.
    if (m_lastSection >= 0 && name == m_lastName) return m_lastSection;
    // The map is keyed by the trimmed, lower-cased name.
    const auto found = m_sectionIndex.find(lower(trim(name)));
    if (found == m_sectionIndex.end()) return -1;
    m_lastName = name;
    m_lastSection = static_cast<long>(found->second);
    return m_lastSection;
}

void IniWriter::LoadText(std::string text) {
    m_preamble.clear();
    m_sections.clear();
    m_sectionIndex.clear();
    m_blocks.clear();
    m_blockLeft = 0;
    m_blockNext = nullptr;
    m_loaded = std::move(text);
    m_newline = kCrLf;
    m_lastSection = -1;
    bool firstEnd = true;
    std::string_view rest(m_loaded);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view body = rest.substr(0, nl);
        std::uint8_t end = kNoEnd;
        if (nl != std::string_view::npos) {
            const bool cr = !body.empty() && body.back() == '\r';
            if (cr) body.remove_suffix(1);
            end = cr ? kCrLf : kLf;
            // Only the first line end found decides m_newline; a text with no '\n' keeps CRLF.
            if (firstEnd) m_newline = end;
            firstEnd = false;
            rest.remove_prefix(nl + 1);
        } else {
            rest = std::string_view();
        }
        // Each Line points straight into m_loaded; nothing is copied.
        const Line line{body.data(), static_cast<std::uint32_t>(body.size()), end};
        std::string_view name;
        if (headerName(body, name)) {
            // emplace keeps the first index for a repeated name, so edits go to the first such
            // section, while the later ones are still kept and written out.
            m_sectionIndex.emplace(lower(name), m_sections.size());
            m_sections.push_back(Section{line, {}, {}, {}});
        } else if (m_sections.empty()) {
            m_preamble.push_back(line);
        } else {
            auto &s = m_sections.back();
            s.body.push_back(line);
            std::string_view key;
            if (keyOf(body, key))
                findKey(s, key,
                        static_cast<long>(s.body.size() - 1)); // the first of equal keys is the one edited
        }
    }
}

void IniWriter::replaceValue(Section &s, long k, std::string_view value) {
    Line &line = s.body[static_cast<std::size_t>(k)];
    std::string_view fileKey;
    keyOf(textOf(line.text, line.length), fileKey);
    // The key keeps the file's spelling, but the spaces around '=' and any trailing comment are
    // not kept: "Gain = 3 ; c" becomes "Gain=5". The line end is kept as it was.
    const Line edited = newLine({fileKey, "=", value}, line.end);
    line.text = edited.text;
    line.length = edited.length;
}

void IniWriter::SetPoint(std::string_view section, std::string_view name, int column, int row,
                         std::string_view value) {
    GridKeys::Key point{};
    const long found = findSection(section);
    // This fast path covers only an existing point key in an existing section. A new key or a new
    // section goes through Set, with the key spelled out.
    if (found >= 0 && GridKeys::make(name, column, row, true, point)) {
        Section &s = m_sections[static_cast<std::size_t>(found)];
        if (const long k = s.points.find(point); k >= 0) {
            replaceValue(s, k, value);
            return;
        }
    }
    char key[48];
    Set(section, pointKeyText(name, column, row, key), value);
}

void IniWriter::Set(std::string_view section, std::string_view key, std::string_view value) {
    // The trimmed key is used for lookup and indexing, while the key as given is what gets written
    // into the line.
    const std::string_view trimmedKey = trim(key);
    const long found = findSection(section);
    if (found >= 0) {
        Section &s = m_sections[static_cast<std::size_t>(found)];
        const long k = findKey(s, trimmedKey, -1);
        if (k >= 0) {
            replaceValue(s, k, value);
            return;
        }
        // After the section's last line that is not blank; blank lines before the next header stay.
        std::size_t at = s.body.size();
        // For example, with the body "a=1", "", "", at becomes 1, so the new line goes between
        // "a=1" and the blank lines.
        while (at > 0 && trim(textOf(s.body[at - 1].text, s.body[at - 1].length)).empty())
            --at;
        Line &before = at > 0 ? s.body[at - 1] : s.header;
        // When the line before is the file's last and has no line end, it gets one so the new line
        // does not join onto it.
        if (before.end == kNoEnd) before.end = m_newline;
        s.body.insert(s.body.begin() + static_cast<std::ptrdiff_t>(at),
                      newLine({key, "=", value}, m_newline));
        findKey(s, trimmedKey, static_cast<long>(at)); // only blank lines, never indexed, moved
        return;
    }
    Line *last = !m_sections.empty()   ? (m_sections.back().body.empty() ? &m_sections.back().header
                                                                         : &m_sections.back().body.back())
                 : !m_preamble.empty() ? &m_preamble.back()
                                       : nullptr;
    // The new section starts on a line of its own, even when the file ended without a line end.
    if (last && last->end == kNoEnd) last->end = m_newline;
    m_sectionIndex.emplace(lower(trim(section)), m_sections.size());
    Section s{newLine({"[", section, "]"}, m_newline), {newLine({key, "=", value}, m_newline)}, {}, {}};
    findKey(s, trimmedKey, 0);
    m_sections.push_back(std::move(s));
}

std::string IniWriter::Text() const {
    // These entries are indexed by kNoEnd, kLf and kCrLf (0, 1 and 2).
    static constexpr std::string_view ends[] = {"", "\n", "\r\n"};
    // The first pass only adds up the size, so `out` allocates once before the second pass copies
    // the lines.
    std::size_t size = 0;
    const auto count = [&](const Line &l) { size += l.length + ends[l.end].size(); };
    for (const auto &l : m_preamble)
        count(l);
    for (const auto &s : m_sections) {
        count(s.header);
        for (const auto &l : s.body)
            count(l);
    }
    std::string out;
    out.reserve(size);
    const auto put = [&](const Line &l) {
        out.append(l.text, l.length);
        out += ends[l.end];
    };
    for (const auto &l : m_preamble)
        put(l);
    for (const auto &s : m_sections) {
        put(s.header);
        for (const auto &l : s.body)
            put(l);
    }
    return out;
}

bool IniWriter::Save(const std::string &path) const {
    // replaceFile takes care of the temporary file, the rename and keeping the old file on
    // failure.
    return replaceFile(path, Text());
}

} // namespace korvane::correction
