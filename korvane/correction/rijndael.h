// Rijndael block cipher: 16, 24 or 32-byte keys and blocks; ECB, CBC and CFB over buffers.
// With 16-byte blocks it is AES (FIPS-197).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

/// Misuse of the cipher (no key, bad lengths, partial blocks).
class CRijndaelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CRijndael {
public:
    enum Mode { ECB = 0, CBC = 1, CFB = 2 };

    CRijndael() = default;
    virtual ~CRijndael();
    CRijndael(const CRijndael &) = delete;
    CRijndael &operator=(const CRijndael &) = delete;

    /// Key and initial chain; `keyLength` and `blockSize` are each 16, 24 or 32. Resets the chain.
    void SetKey(const std::uint8_t *key, const std::uint8_t *chain, int keyLength, int blockSize);
    void EncryptBlock(const std::uint8_t *in, std::uint8_t *out);
    void DecryptBlock(const std::uint8_t *in, std::uint8_t *out);
    /// `count` must be a nonzero multiple of the block size. The chain carries over between calls.
    void EncryptBuffer(const std::uint8_t *in, std::uint8_t *out, std::size_t count, int mode = ECB);
    void DecryptBuffer(const std::uint8_t *in, std::uint8_t *out, std::size_t count, int mode = ECB);
    /// target ^= source over one block.
    void XorBlock(std::uint8_t *target, const std::uint8_t *source);

    int BlockSize() const { return m_blockSize; }

private:
    void Require() const;
    void CheckCount(std::size_t count) const;

    bool m_initialised = false;
    std::uint8_t m_roundKeys[15][32] = {}; ///< round key r: block-size bytes, column-major
    int m_keyLength = 0;
    int m_blockSize = 0;
    int m_rounds = 0;
    std::uint8_t m_initialChain[32] = {};
    std::uint8_t m_chain[32] = {};
};
