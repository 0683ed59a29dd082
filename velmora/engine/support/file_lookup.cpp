// Finding a named file in a folder whatever its separators and letter case.
#include "engine/support/file_lookup.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmora::engine {
namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equalsIgnoringAsciiCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string findNamedFile(const std::string &folder, const std::string &name) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string joined = folder + relative;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(joined);
    if (fs::exists(path, ec)) return joined;
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string wanted = path.filename().string();
    if (wanted.empty()) return joined;
    // Pick the first match in name order so the choice does not depend on directory order.
    std::string best;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (equalsIgnoringAsciiCase(candidate, wanted) && (best.empty() || candidate < best))
            best = candidate;
    }
    if (best.empty()) return joined;
    return (dir / best).string();
}

} // namespace velmora::engine
