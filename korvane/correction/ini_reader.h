// Reads a whole INI file once and answers lookups by section and key (case-sensitive). The text
// is kept and each section's keys are indexed once, for files of millions of keys.
#pragma once

#include "korvane/correction/text_index.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CIniReader {
public:
    /// False when the file does not open; the reader is emptied either way.
    bool Load(const std::string &path);
    /// Parses text that is already in memory (CRLF or LF lines).
    void LoadText(std::string text);

    /// The stored value (also an empty one) when section and key exist, else `fallback`.
    std::string GetString(const std::string &section, const std::string &key,
                          const std::string &fallback) const;
    /// An empty or missing value gives `fallback`; other text its leading number (no number: 0).
    int GetInt(const std::string &section, const std::string &key, int fallback) const;
    double GetDouble(const std::string &section, const std::string &key, double fallback) const;
    /// GetDouble of the point key "name-column-row" (name one of X, Y, Z, MX, MY, MZ; column and
    /// row >= 0), found without spelling the key for grids of millions of points.
    double GetPointDouble(const std::string &section, std::string_view name, int column, int row,
                          double fallback) const;

    const std::string &Path() const { return m_path; }

private:
    struct Section {
        korvane::correction::GridKeys points; ///< point key -> its pair
        korvane::correction::TextIndex keys;  ///< other key -> its pair
    };
    const Section *findSection(const std::string &section) const;
    const std::string_view *find(const std::string &section, std::string_view key) const;
    static double number(const std::string_view *value, double fallback);

    std::string m_text; ///< the file's text; names and values point into it
    std::vector<std::pair<std::string_view, std::string_view>> m_pairs; ///< key, value of every section
    std::map<std::string, Section, std::less<>> m_sections;
    std::string m_path;
};
