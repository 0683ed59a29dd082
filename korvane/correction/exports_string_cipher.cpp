// Exports: enciphering short texts for the host (AES-128-CBC with the library's key, base64 text).
#include "korvane/board/export_table.h"
#include "korvane/correction/base64.h"
#include "korvane/correction/cipher_key.h"
#include "korvane/correction/rijndael.h"

#include <cstring>
#include <vector>

namespace {

using namespace korvane::correction;

// The caller's output buffer holds 256 bytes.
constexpr std::size_t kOutBytes = 256;
// 176 bytes give 11 blocks, whose base64 text of 236 characters fits the output.
constexpr int kMaxPlainText = 176;

// Ciphers count bytes in place in CBC mode. count must be a whole number of 16-byte blocks, and
// both callers round or check for that.
void cipherBuffer(const CipherKey &key, std::uint8_t *data, std::size_t count, bool encrypt) {
    const std::uint8_t chain[16] = {};
    CRijndael cipher;
    // A fresh cipher starts from a zero chain block on every call, so deciphering a buffer needs
    // only the key.
    cipher.SetKey(key.data(), chain, 16, 16);
    if (encrypt)
        cipher.EncryptBuffer(data, data, count, CRijndael::CBC);
    else
        cipher.DecryptBuffer(data, data, count, CRijndael::CBC);
}

} // namespace

extern "C" {

KORVANE_API bool EncryptString(const char *text, int length, char *out, int *outLength) {
    if (!text || !out || !outLength || length <= 0 || length > kMaxPlainText) return false;
    try {
        const auto key = cipherKey();
        if (!key) return false;
        // Rounds up to whole blocks: a length of 20 gives 32 bytes, and the limit of 176 is
        // exactly 11 blocks.
        const auto n = static_cast<std::size_t>((length + 15) / 16 * 16);
        std::vector<std::uint8_t> plain(n + 1, 0);
        // Copying stops at the first NUL within length. The bytes after it stay zero and pad the
        // last block.
        std::memcpy(plain.data(), text, strnlen(text, static_cast<std::size_t>(length)));
        cipherBuffer(*key, plain.data(), n, true);
        // 32 bytes become 44 base64 characters, and the output receives them plus a terminating
        // NUL.
        const std::string encoded = Base64Encode(plain.data(), n);
        std::memcpy(out, encoded.c_str(), encoded.size() + 1);
        *outLength = static_cast<int>(encoded.size());
        return true;
    } catch (...) {
        return false;
    }
}

KORVANE_API bool DecryptString(const char *base64, int length, char *out, int *outLength) {
    if (!base64 || !out || !outLength || length <= 0) return false;
    try {
        std::vector<std::uint8_t> data = Base64Decode(base64, static_cast<std::size_t>(length));
        const std::size_t m = data.size();
        // A decoded size that is empty or not a whole number of blocks is refused before the key
        // is fetched.
        if (m == 0 || m % 16 != 0) return false;
        const auto key = cipherKey();
        if (!key) return false;
        cipherBuffer(*key, data.data(), m, false);
        // The deciphered bytes need not contain a NUL, so one is appended to bound strlen.
        data.push_back(0);
        const std::size_t textLength = std::strlen(reinterpret_cast<const char *>(data.data()));
        // The text up to its first NUL, plus its terminator, must fit the 256-byte output. The
        // length reported below is m, the full deciphered byte count including padding.
        if (textLength >= kOutBytes || m > static_cast<std::size_t>(INT32_MAX)) return false;
        std::memcpy(out, data.data(), textLength + 1);
        *outLength = static_cast<int>(m);
        return true;
    } catch (...) {
        return false;
    }
}

} // extern "C"

namespace korvane::board {

void addStringCipherExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(12, EncryptString),
                                KORVANE_EXPORT_ROW(13, DecryptString),
                            });
}

} // namespace korvane::board
