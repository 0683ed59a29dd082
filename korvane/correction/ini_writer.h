// Writes keys into an INI file as the Windows profile-string writer does: section and key names
// match without regard to letter case, an existing value is replaced in its line, a new key goes to
// the end of its section and a new section to the end of the file; every other line stays as it was.
// The edits are made in memory and Save replaces the file whole.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace korvane::correction {

class IniWriter {
public:
    /// Starts from the file's content; a missing file starts empty. False when the file exists
    /// but cannot be read.
    bool Load(const std::string& path);
    /// Starts from `text` (CRLF or LF lines; new lines take the first line's ending, CRLF by default).
    void LoadText(const std::string& text);

    void Set(const std::string& section, const std::string& key, const std::string& value);
    /// The whole file as it will be written.
    std::string Text() const;
    /// Writes Text() to `path` through a temporary file; false when that fails.
    bool Save(const std::string& path) const;

private:
    struct Line {
        std::string text; ///< without its line end
        std::string end;  ///< "\r\n", "\n" or "" (a last line without one)
    };
    struct Section {
        Line header;
        std::vector<Line> body;                              ///< lines up to the next header
        std::unordered_map<std::string, std::size_t> keys;   ///< lower-case key -> first line in `body`
    };

    std::vector<Line> m_preamble; ///< lines before the first header
    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::size_t> m_sectionIndex; ///< lower-case name -> first such section
    std::string m_newline = "\r\n";
};

} // namespace korvane::correction
