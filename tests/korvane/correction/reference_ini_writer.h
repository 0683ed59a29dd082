// The profile writer as it was before its lines moved into one buffer: the reference its
// replacement must match byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::correction::reference {

// Keeps the loaded file as lines, split into a preamble and sections, so Text() gives back every
// untouched line byte for byte. Set changes only the line it writes, plus the line end of the line
// just before a new one.
class ReferenceIniWriter {
public:
    /// Starts from `text` (CRLF or LF lines; new lines take the first line's ending, CRLF by default).
    void LoadText(const std::string &text);

    // Section and key are trimmed and matched without regard to ASCII case. An existing key line
    // is rewritten as "fileKey=value", keeping the file's spelling of the key but dropping
    // indentation and the spaces around '='. Otherwise the line is added to the section, or a new
    // section is appended.
    void Set(const std::string &section, const std::string &key, const std::string &value);
    /// The whole file as it will be written.
    std::string Text() const;

private:
    struct Line {
        std::string text; ///< without its line end
        // Only the last line of the loaded text can have an empty end.
        std::string end;  ///< "\r\n", "\n" or "" (a last line without one)
    };
    struct Section {
        Line header;
        std::vector<Line> body;                            ///< lines up to the next header
        // emplace keeps the first entry, so with duplicate keys Set always rewrites the first one.
        std::unordered_map<std::string, std::size_t> keys; ///< lower-case key -> first line in `body`
    };

    std::vector<Line> m_preamble; ///< lines before the first header
    std::vector<Section> m_sections;
    // A repeated header gets no entry here, so Set only ever reaches the first section of that
    // name.
    std::unordered_map<std::string, std::size_t> m_sectionIndex; ///< lower-case name -> first such section
    std::string m_newline = "\r\n";
};

} // namespace korvane::correction::reference

namespace korvane::correction::reference {

namespace detail {

// Trims spaces and tabs only; other whitespace such as '\r' stays.
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only; other bytes pass through unchanged.
inline std::string lower(std::string_view s) {
    std::string out(s);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Any line whose first non-blank character is '[' counts as a header. The name is the trimmed text
// up to the first ']', or the rest of the line if there is none; for example "  [ Net ] x" gives
// "Net".
inline bool headerName(std::string_view line, std::string_view &name) {
    line = trim(line);
    if (line.empty() || line.front() != '[') return false;
    const auto close = line.find(']');
    name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// Any line containing '=' counts as a key line, keyed by the trimmed text before the first '='.
// Lines without '=' are kept but never indexed.
inline bool keyOf(std::string_view line, std::string_view &key) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(line.substr(0, eq));
    return true;
}

} // namespace detail

// Clears all earlier state, so loading twice does not merge files.
inline void ReferenceIniWriter::LoadText(const std::string &text) {
    m_preamble.clear();
    m_sections.clear();
    m_sectionIndex.clear();
    m_newline = "\r\n";
    bool firstEnd = true;
    std::string_view rest(text);
    // A trailing "\n" ends the loop with nothing left, so no extra empty line is created. A final
    // fragment without "\n" becomes a line with an empty end.
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        Line line;
        std::string_view body = rest.substr(0, nl);
        if (nl != std::string_view::npos) {
            // Only a '\r' directly before '\n' belongs to the line end; a '\r' anywhere else stays
            // in the text.
            const bool cr = !body.empty() && body.back() == '\r';
            if (cr) body.remove_suffix(1);
            line.end = cr ? "\r\n" : "\n";
            // Only the first line end sets the newline; text with no '\n' at all keeps CRLF.
            if (firstEnd) m_newline = line.end;
            firstEnd = false;
            rest.remove_prefix(nl + 1);
        } else {
            rest = std::string_view();
        }
        line.text = std::string(body);
        std::string_view name, key;
        if (detail::headerName(line.text, name)) {
            // The index is taken before push_back, so it equals the new section's position.
            m_sectionIndex.emplace(detail::lower(name), m_sections.size());
            m_sections.push_back(Section{std::move(line), {}, {}});
        } else if (m_sections.empty()) {
            m_preamble.push_back(std::move(line));
        } else {
            auto &s = m_sections.back();
            if (detail::keyOf(line.text, key)) s.keys.emplace(detail::lower(key), s.body.size());
            s.body.push_back(std::move(line));
        }
    }
}

inline void ReferenceIniWriter::Set(const std::string &section, const std::string &key,
                                    const std::string &value) {
    const std::string lowerKey = detail::lower(detail::trim(key));
    const auto found = m_sectionIndex.find(detail::lower(detail::trim(section)));
    if (found != m_sectionIndex.end()) {
        Section &s = m_sections[found->second];
        const auto k = s.keys.find(lowerKey);
        if (k != s.keys.end()) {
            Line &line = s.body[k->second];
            std::string_view fileKey;
            detail::keyOf(line.text, fileKey);
            line.text = std::string(fileKey) + "=" + value;
            return;
        }
        // After the section's last line that is not blank; blank lines before the next header stay.
        std::size_t at = s.body.size();
        // For example, a body of ["a=1", "", ""] gives at = 1, so the new key lands right after
        // "a=1".
        while (at > 0 && detail::trim(s.body[at - 1].text).empty())
            --at;
        Line &before = at > 0 ? s.body[at - 1] : s.header;
        // A line loaded as the file's last has no end, so it gets one; otherwise the new line
        // would be joined onto it.
        if (before.end.empty()) before.end = m_newline;
        // Only blank lines follow `at`, and they hold no keys, so the indices already stored in
        // `keys` stay valid after the insert. The key is written as passed, untrimmed.
        s.body.insert(s.body.begin() + static_cast<std::ptrdiff_t>(at), Line{key + "=" + value, m_newline});
        s.keys.emplace(lowerKey, at);
        return;
    }
    // A new section goes at the very end, so the last line of the whole text must first get a line
    // end.
    Line *last = !m_sections.empty()   ? (m_sections.back().body.empty() ? &m_sections.back().header
                                                                         : &m_sections.back().body.back())
                 : !m_preamble.empty() ? &m_preamble.back()
                                       : nullptr;
    if (last && last->end.empty()) last->end = m_newline;
    m_sectionIndex.emplace(detail::lower(detail::trim(section)), m_sections.size());
    // The header uses the section name as passed, untrimmed, while the index uses the trimmed
    // lower-case form.
    Section s{Line{"[" + section + "]", m_newline}, {Line{key + "=" + value, m_newline}}, {}};
    s.keys.emplace(lowerKey, 0);
    m_sections.push_back(std::move(s));
}

// Writes the preamble, then each header followed by its body, each line followed by its own stored
// end.
inline std::string ReferenceIniWriter::Text() const {
    std::string out;
    const auto put = [&](const Line &l) {
        out += l.text;
        out += l.end;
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

} // namespace korvane::correction::reference
