// Reads a whole INI file once and answers lookups by section and key (case-sensitive).
#pragma once

#include <map>
#include <string>

class CIniReader {
public:
    /// False when the file does not open; the reader is emptied either way.
    bool Load(const std::string& path);
    /// Parses text that is already in memory (CRLF or LF lines).
    void LoadText(const std::string& text);

    /// The stored value (also an empty one) when section and key exist, else `fallback`.
    std::string GetString(const std::string& section, const std::string& key, const std::string& fallback) const;
    /// An empty or missing value gives `fallback`; other text its leading number (no number: 0).
    int GetInt(const std::string& section, const std::string& key, int fallback) const;
    double GetDouble(const std::string& section, const std::string& key, double fallback) const;

    const std::string& Path() const { return m_path; }

private:
    std::map<std::string, std::map<std::string, std::string>> m_sections;
    std::string m_path;
};
