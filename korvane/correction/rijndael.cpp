// Rijndael: the tables, key schedule, block rounds and the ECB, CBC and CFB modes.
#include "korvane/correction/rijndael.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint8_t xtime(std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

struct Tables {
    std::array<std::uint8_t, 256> sbox{};
    std::array<std::uint8_t, 256> inverse{};
    std::array<std::uint8_t, 32> rcon{};
    std::array<std::uint8_t, 256> mul9{}, mul11{}, mul13{}, mul14{}; ///< inverse column mixing
};

// The substitution box of the published algorithm: the multiplicative inverse in GF(2^8)
// followed by the affine map with constant 0x63.
constexpr Tables makeTables() {
    Tables t;
    // Powers of the generator 3 give the inverse as 3^(255 - log x).
    std::array<std::uint8_t, 256> power{}, log{};
    std::uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        power[static_cast<std::size_t>(i)] = p;
        log[p] = static_cast<std::uint8_t>(i);
        p = static_cast<std::uint8_t>(p ^ xtime(p));
    }
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t inv =
            x == 0 ? 0 : power[static_cast<std::size_t>((255 - log[static_cast<std::size_t>(x)]) % 255)];
        std::uint8_t s = inv;
        for (int k = 1; k <= 4; ++k)
            s ^= static_cast<std::uint8_t>((inv << k) | (inv >> (8 - k)));
        s ^= 0x63;
        t.sbox[static_cast<std::size_t>(x)] = s;
        t.inverse[s] = static_cast<std::uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const auto b = static_cast<std::uint8_t>(x);
        const std::uint8_t b2 = xtime(b), b4 = xtime(b2), b8 = xtime(b4);
        t.mul9[b] = static_cast<std::uint8_t>(b8 ^ b);
        t.mul11[b] = static_cast<std::uint8_t>(b8 ^ b2 ^ b);
        t.mul13[b] = static_cast<std::uint8_t>(b8 ^ b4 ^ b);
        t.mul14[b] = static_cast<std::uint8_t>(b8 ^ b4 ^ b2);
    }
    std::uint8_t r = 1;
    for (auto &c : t.rcon) {
        c = r;
        r = xtime(r);
    }
    return t;
}

constexpr Tables kTables = makeTables();
static_assert(kTables.sbox[0] == 0x63 && kTables.sbox[0x53] == 0xED && kTables.inverse[0x63] == 0);

/// Source byte of each state byte after the row shifts, for 4, 6 and 8 columns, forwards and back.
struct ShiftMaps {
    std::array<std::array<std::uint8_t, 32>, 3> forward{}, inverse{};
};

constexpr ShiftMaps makeShiftMaps() {
    constexpr int shifts[3][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 3, 4}};
    ShiftMaps m;
    for (int k = 0; k < 3; ++k) {
        const int nb = 4 + 2 * k;
        for (int c = 0; c < nb; ++c)
            for (int r = 0; r < 4; ++r) {
                const auto to = static_cast<std::size_t>(c * 4 + r);
                m.forward[static_cast<std::size_t>(k)][to] =
                    static_cast<std::uint8_t>(((c + shifts[k][r]) % nb) * 4 + r);
                m.inverse[static_cast<std::size_t>(k)][to] =
                    static_cast<std::uint8_t>(((c - shifts[k][r] + nb) % nb) * 4 + r);
            }
    }
    return m;
}

constexpr ShiftMaps kShiftMaps = makeShiftMaps();

void addRoundKey(std::uint8_t *s, const std::uint8_t *k, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[i] ^= k[i];
}

/// Row shifts with the substitution (forwards) or its inverse (backwards) in one pass.
void shiftAndSubstitute(std::uint8_t *s, int nb, bool inverse) {
    const auto k = static_cast<std::size_t>((nb - 4) / 2);
    const auto &from = inverse ? kShiftMaps.inverse[k] : kShiftMaps.forward[k];
    const auto &box = inverse ? kTables.inverse : kTables.sbox;
    std::uint8_t t[32];
    for (int i = 0; i < nb * 4; ++i)
        t[i] = box[s[from[static_cast<std::size_t>(i)]]];
    std::memcpy(s, t, static_cast<std::size_t>(nb * 4));
}

void mixColumns(std::uint8_t *s, int nb) {
    for (int c = 0; c < nb; ++c) {
        std::uint8_t *a = s + c * 4;
        const std::uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        const std::uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        a[0] ^= all ^ xtime(a0 ^ a1);
        a[1] ^= all ^ xtime(a1 ^ a2);
        a[2] ^= all ^ xtime(a2 ^ a3);
        a[3] ^= all ^ xtime(a3 ^ a0);
    }
}

void invMixColumns(std::uint8_t *s, int nb) {
    for (int c = 0; c < nb; ++c) {
        std::uint8_t *a = s + c * 4;
        const std::uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        const auto &m9 = kTables.mul9;
        const auto &m11 = kTables.mul11;
        const auto &m13 = kTables.mul13;
        const auto &m14 = kTables.mul14;
        a[0] = static_cast<std::uint8_t>(m14[a0] ^ m11[a1] ^ m13[a2] ^ m9[a3]);
        a[1] = static_cast<std::uint8_t>(m9[a0] ^ m14[a1] ^ m11[a2] ^ m13[a3]);
        a[2] = static_cast<std::uint8_t>(m13[a0] ^ m9[a1] ^ m14[a2] ^ m11[a3]);
        a[3] = static_cast<std::uint8_t>(m11[a0] ^ m13[a1] ^ m9[a2] ^ m14[a3]);
    }
}

bool validLength(int n) {
    return n == 16 || n == 24 || n == 32;
}

} // namespace

CRijndael::~CRijndael() {
    // Round keys are secret material: do not leave them in freed memory.
    volatile std::uint8_t *p = &m_roundKeys[0][0];
    for (std::size_t i = 0; i < sizeof m_roundKeys; ++i)
        p[i] = 0;
}

void CRijndael::SetKey(const std::uint8_t *key, const std::uint8_t *chain, int keyLength, int blockSize) {
    if (!key) throw CRijndaelError("Empty key");
    if (!validLength(keyLength)) throw CRijndaelError("Incorrect key length");
    if (!validLength(blockSize)) throw CRijndaelError("Incorrect block length");
    m_keyLength = keyLength;
    m_blockSize = blockSize;
    if (chain)
        std::memcpy(m_initialChain, chain, static_cast<std::size_t>(blockSize));
    else
        std::memset(m_initialChain, 0, sizeof m_initialChain);
    std::memcpy(m_chain, m_initialChain, sizeof m_chain);
    const int larger = keyLength > blockSize ? keyLength : blockSize;
    m_rounds = larger == 16 ? 10 : larger == 24 ? 12 : 14;

    // Key schedule in 4-byte words; round key r is words r*nb .. r*nb + nb - 1.
    const int nk = keyLength / 4, nb = blockSize / 4;
    const int words = nb * (m_rounds + 1);
    std::uint8_t w[120][4];
    for (int i = 0; i < nk; ++i)
        std::memcpy(w[i], key + 4 * i, 4);
    for (int i = nk; i < words; ++i) {
        std::uint8_t t[4];
        std::memcpy(t, w[i - 1], 4);
        if (i % nk == 0) {
            const std::uint8_t first = t[0];
            t[0] = static_cast<std::uint8_t>(kTables.sbox[t[1]] ^
                                             kTables.rcon[static_cast<std::size_t>(i / nk - 1)]);
            t[1] = kTables.sbox[t[2]];
            t[2] = kTables.sbox[t[3]];
            t[3] = kTables.sbox[first];
        } else if (nk > 6 && i % nk == 4) {
            for (auto &b : t)
                b = kTables.sbox[b];
        }
        for (int b = 0; b < 4; ++b)
            w[i][b] = static_cast<std::uint8_t>(w[i - nk][b] ^ t[b]);
    }
    for (int r = 0; r <= m_rounds; ++r)
        std::memcpy(m_roundKeys[r], w[r * nb], static_cast<std::size_t>(blockSize));
    std::memset(w, 0, sizeof w);
    m_initialised = true;
}

void CRijndael::Require() const {
    if (!m_initialised) throw CRijndaelError("Object not Initialized");
}

void CRijndael::CheckCount(std::size_t count) const {
    if (count == 0 || count % static_cast<std::size_t>(m_blockSize) != 0)
        throw CRijndaelError("Data not multiple of Block Size");
}

void CRijndael::EncryptBlock(const std::uint8_t *in, std::uint8_t *out) {
    Require();
    const int nb = m_blockSize / 4;
    std::uint8_t s[32];
    std::memcpy(s, in, static_cast<std::size_t>(m_blockSize));
    addRoundKey(s, m_roundKeys[0], m_blockSize);
    for (int r = 1; r <= m_rounds; ++r) {
        shiftAndSubstitute(s, nb, false);
        if (r != m_rounds) mixColumns(s, nb);
        addRoundKey(s, m_roundKeys[r], m_blockSize);
    }
    std::memcpy(out, s, static_cast<std::size_t>(m_blockSize));
}

void CRijndael::DecryptBlock(const std::uint8_t *in, std::uint8_t *out) {
    Require();
    const int nb = m_blockSize / 4;
    std::uint8_t s[32];
    std::memcpy(s, in, static_cast<std::size_t>(m_blockSize));
    addRoundKey(s, m_roundKeys[m_rounds], m_blockSize);
    for (int r = m_rounds - 1; r >= 0; --r) {
        shiftAndSubstitute(s, nb, true);
        addRoundKey(s, m_roundKeys[r], m_blockSize);
        if (r != 0) invMixColumns(s, nb);
    }
    std::memcpy(out, s, static_cast<std::size_t>(m_blockSize));
}

void CRijndael::XorBlock(std::uint8_t *target, const std::uint8_t *source) {
    Require();
    for (int i = 0; i < m_blockSize; ++i)
        target[i] ^= source[i];
}

void CRijndael::EncryptBuffer(const std::uint8_t *in, std::uint8_t *out, std::size_t count, int mode) {
    Require();
    CheckCount(count);
    const auto bs = static_cast<std::size_t>(m_blockSize);
    std::uint8_t t[32];
    for (std::size_t at = 0; at < count; at += bs) {
        if (mode == CBC) {
            XorBlock(m_chain, in + at);
            EncryptBlock(m_chain, out + at);
            std::memcpy(m_chain, out + at, bs);
        } else if (mode == CFB) {
            EncryptBlock(m_chain, t);
            for (std::size_t i = 0; i < bs; ++i)
                out[at + i] = static_cast<std::uint8_t>(t[i] ^ in[at + i]);
            std::memcpy(m_chain, out + at, bs);
        } else {
            EncryptBlock(in + at, out + at);
        }
    }
}

void CRijndael::DecryptBuffer(const std::uint8_t *in, std::uint8_t *out, std::size_t count, int mode) {
    Require();
    CheckCount(count);
    const auto bs = static_cast<std::size_t>(m_blockSize);
    std::uint8_t t[32], c[32];
    for (std::size_t at = 0; at < count; at += bs) {
        std::memcpy(c, in + at, bs); // in and out may be the same buffer
        if (mode == CBC) {
            DecryptBlock(c, t);
            for (std::size_t i = 0; i < bs; ++i)
                out[at + i] = static_cast<std::uint8_t>(t[i] ^ m_chain[i]);
            std::memcpy(m_chain, c, bs);
        } else if (mode == CFB) {
            EncryptBlock(m_chain, t);
            for (std::size_t i = 0; i < bs; ++i)
                out[at + i] = static_cast<std::uint8_t>(t[i] ^ c[i]);
            std::memcpy(m_chain, c, bs);
        } else {
            DecryptBlock(c, out + at);
        }
    }
}
