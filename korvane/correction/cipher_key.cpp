// The cipher key: read from KORVANE64_KEY_FILE at each use, or one set in its place (tests).
#include "korvane/correction/cipher_key.h"

#include "korvane/correction/regular_file.h"
#include "korvane/usb/env.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace korvane::correction {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_injected;

std::optional<CipherKey> fromText(const std::string &text) {
    if (text.size() != kCipherKeyLength) return std::nullopt;
    CipherKey key{};
    for (std::size_t i = 0; i < kCipherKeyLength; ++i)
        key[i] = static_cast<std::uint8_t>(text[i]);
    return key;
}

// Once per process, and never with the key's content.
void reportMissing() {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        std::fputs("Korvane64: no cipher key; KORVANE64_KEY_FILE must name a file whose first line is the "
                   "16-character key\n",
                   stderr);
}

} // namespace

std::optional<CipherKey> cipherKey() {
    {
        std::lock_guard lock(g_mutex);
        if (g_injected) return fromText(*g_injected);
    }
    // Read at each use: a host may set the configuration after loading the library.
    std::optional<CipherKey> key;
    if (const auto path = env::text("KORVANE64_KEY_FILE")) {
        // Only the first line counts: a longer file is read no further.
        auto text = readRegularFile(*path, kKeyFileLimit, Beyond::Cut);
        if (text) {
            std::string line = text->substr(0, text->find('\n'));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            key = fromText(line);
            line.assign(line.size(), '\0');
            text->assign(text->size(), '\0');
        }
    }
    if (!key) reportMissing();
    return key;
}

void setCipherKey(const std::string &key) {
    std::lock_guard lock(g_mutex);
    g_injected = key;
}

void clearCipherKey() {
    std::lock_guard lock(g_mutex);
    g_injected.reset();
}

} // namespace korvane::correction
