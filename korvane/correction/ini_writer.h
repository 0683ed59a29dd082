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
    bool Load(const std::string& path);
    /// Starts from `text` (CRLF or LF lines; new lines take the first line's ending, CRLF by default).
    void LoadText(const std::string& text);

    void Set(const std::string& section, const std::string& key, const std::string& value);
    /// The whole file as it will be written.
    std::string Text() const;
    /// Writes Text() to `path` through a temporary file; false when that fails.
    bool Save(const std::string& path) const;

private:
    /// A line's text (without its line end) lies in the loaded file or in a block of edits.
    struct Line {
        const char* text;
        std::uint32_t length;
        std::uint8_t end;       ///< kNoEnd, kLf or kCrLf
        bool indexed = false;   ///< the line the section's index gives for its key
    };
    struct Section {
        Line header;
        std::vector<Line> body; ///< lines up to the next header
        TextIndex keys;         ///< key without regard to case -> first such line in `body`
    };
    static constexpr std::uint8_t kNoEnd = 0, kLf = 1, kCrLf = 2;

    /// A line holding `parts` one after the other, in the edit blocks.
    Line newLine(std::initializer_list<std::string_view> parts, std::uint8_t end);
    void indexKey(Section& s, std::size_t line);
    long findKey(const Section& s, std::string_view key, std::uint64_t hash) const;

    std::string m_loaded; ///< the file's text; lines point into it
    std::vector<std::unique_ptr<char[]>> m_blocks; ///< texts of new and changed lines
    std::size_t m_blockLeft = 0;
    char* m_blockNext = nullptr;
    std::vector<Line> m_preamble; ///< lines before the first header
    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::size_t> m_sectionIndex; ///< lower-case name -> first such section
    std::uint8_t m_newline = kCrLf;
    /// Where the next key is looked for first: keys are mostly set in the order of the file.
    std::size_t m_nextSection = 0, m_nextLine = 0;
};

} // namespace korvane::correction
