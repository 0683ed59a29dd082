// Writes keys into an INI file as the Windows profile-string writer does: section and key names
// match without regard to letter case, an existing value is replaced in its line, a new key goes to
// the end of its section and a new section to the end of the file; every other line stays as it was.
// The edits are made in memory and Save replaces the file whole. Files of millions of keys: the
// lines stay in the loaded text and each section's keys are indexed once.
#pragma once

#include "korvane/correction/text_index.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::correction {

class IniWriter {
public:
    /// Starts from the file's content; a missing file starts empty. False when the file exists
    /// but cannot be read.
    bool Load(const std::string &path);
    /// Starts from `text` (CRLF or LF lines; new lines take the first line's ending, CRLF by default).
    void LoadText(std::string text);

    void Set(std::string_view section, std::string_view key, std::string_view value);
    /// Set of the point key "name-column-row" (column, row >= 0); an existing key is found without
    /// spelling it, for grids of millions of points.
    void SetPoint(std::string_view section, std::string_view name, int column, int row,
                  std::string_view value);
    /// The whole file as it will be written.
    std::string Text() const;
    /// Writes Text() to `path` through a temporary file; false when that fails.
    bool Save(const std::string &path) const;

private:
    /// A line's text (without its line end) lies in the loaded file or in a block of edits.
    struct Line {
        const char *text;
        std::uint32_t length;
        std::uint8_t end; ///< kNoEnd, kLf or kCrLf
    };
    /// Keys without regard to case -> first such line in `body`.
    struct Section {
        Line header;
        std::vector<Line> body; ///< lines up to the next header
        GridKeys points;        ///< point keys
        TextIndex keys;         ///< the others
    };
    static constexpr std::uint8_t kNoEnd = 0, kLf = 1, kCrLf = 2;

    /// A line holding `parts` one after the other, in the edit blocks.
    Line newLine(std::initializer_list<std::string_view> parts, std::uint8_t end);
    /// The first line of `s` with `key`; when there is none and `add` is a line number, that line
    /// is taken as the key's from now on. -1 then.
    long findKey(Section &s, std::string_view key, long add) const;
    /// The section named `name` without regard to case, or -1.
    long findSection(std::string_view name);
    /// Line `k` of `s` with its key and `value`.
    void replaceValue(Section &s, long k, std::string_view value);

    std::string m_loaded;                          ///< the file's text; lines point into it
    std::vector<std::unique_ptr<char[]>> m_blocks; ///< texts of new and changed lines
    std::size_t m_blockLeft = 0;
    char *m_blockNext = nullptr;
    std::vector<Line> m_preamble; ///< lines before the first header
    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::size_t> m_sectionIndex; ///< lower-case name -> first such section
    std::uint8_t m_newline = kCrLf;
    /// The name the last Set gave and its section: a grid's keys all go to one.
    std::string m_lastName;
    long m_lastSection = -1;
};

} // namespace korvane::correction
