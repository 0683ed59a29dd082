// The cipher against FIPS-197 and SP 800-38A, base64 against RFC 4648, and the string exports.
#include "korvane/correction/base64.h"
#include "korvane/correction/cipher_key.h"
#include "korvane/correction/rijndael.h"
#include "korvane64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace korvane::correction;
using Bytes = std::vector<std::uint8_t>;

// Turns pairs of hex digits into bytes, two characters per byte. A trailing odd character is
// dropped because the loop needs i + 1 inside the string, and std::stoi throws on a pair that is
// not hex. For example, "0aff" gives {0x0a, 0xff}.
Bytes hex(const std::string &s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Gives bytes 0, 1, ..., n-1, used as both key and chain so each size gets a known input. For n
// above 256 the values wrap, because each is cast to uint8_t.
Bytes iota(int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return b;
}

// For each key length of 16, 24 and 32, one 16-byte block must encrypt to the expected bytes and
// decrypt back, so both directions of each key schedule are checked. The chain is passed as
// nullptr because only block calls follow.
TEST(Rijndael, Fips197BlockVectors) {
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    const struct {
        int keyLength;
        const char *cipher;
    } cases[] = {
        {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {32, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyLength);
        const Bytes key = iota(c.keyLength);
        CRijndael r;
        r.SetKey(key.data(), nullptr, c.keyLength, 16);
        Bytes out(16), back(16);
        r.EncryptBlock(plain.data(), out.data());
        EXPECT_EQ(out, hex(c.cipher));
        r.DecryptBlock(out.data(), back.data());
        EXPECT_EQ(back, plain);
    }
}

// SP 800-38A, appendix F: the same four plaintext blocks in each mode and key size.
TEST(Rijndael, Sp80038aModeVectors) {
    // The plaintext is 64 bytes, four 16-byte blocks, and every cipher string below is also 64
    // bytes, so each case walks four blocks through the chaining.
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const char *keys[] = {"2b7e151628aed2a6abf7158809cf4f3c",
                          "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
                          "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"};
    const struct {
        int key;
        int mode;
        const char *cipher;
    } cases[] = {
        {0, CRijndael::ECB,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {0, CRijndael::CBC,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {0, CRijndael::CFB,
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {1, CRijndael::ECB,
         "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
         "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
        {1, CRijndael::CBC,
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {1, CRijndael::CFB,
         "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
         "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
        {2, CRijndael::ECB,
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
        {2, CRijndael::CBC,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {2, CRijndael::CFB,
         "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
         "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    };
    // c.key picks the 16, 24 or 32-byte key from keys. Separate enc and dec objects are each keyed
    // with the same iv, because a chained mode decrypts only from the same starting chain the
    // encryption used.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(keys[c.key]) + " mode " + std::to_string(c.mode));
        const Bytes key = hex(keys[c.key]);
        const int keyLength = static_cast<int>(key.size());
        Bytes out(plain.size()), back(plain.size());
        CRijndael enc, dec;
        enc.SetKey(key.data(), iv.data(), keyLength, 16);
        enc.EncryptBuffer(plain.data(), out.data(), plain.size(), c.mode);
        EXPECT_EQ(out, hex(c.cipher));
        dec.SetKey(key.data(), iv.data(), keyLength, 16);
        dec.DecryptBuffer(out.data(), back.data(), out.size(), c.mode);
        EXPECT_EQ(back, plain);
    }
}

// One 32-byte call and two 16-byte calls must give the same bytes, so the object has to keep the
// running chain between calls. SetKey puts the chain back to iv, which is why pieces is keyed
// again before decrypting.
TEST(Rijndael, TheChainCarriesAcrossCallsUntilTheKeyIsSetAgain) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    for (int mode : {CRijndael::CBC, CRijndael::CFB}) {
        CRijndael whole, pieces;
        whole.SetKey(key.data(), iv.data(), 16, 16);
        pieces.SetKey(key.data(), iv.data(), 16, 16);
        Bytes a(32), b(32);
        whole.EncryptBuffer(plain.data(), a.data(), 32, mode);
        pieces.EncryptBuffer(plain.data(), b.data(), 16, mode);
        pieces.EncryptBuffer(plain.data() + 16, b.data() + 16, 16, mode);
        EXPECT_EQ(a, b);
        Bytes back(32);
        // Without this new key, decryption would start from the chain left by the second encrypt
        // call, and the first block would not come back.
        pieces.SetKey(key.data(), iv.data(), 16, 16);
        pieces.DecryptBuffer(b.data(), back.data(), 16, mode);
        pieces.DecryptBuffer(b.data() + 16, back.data() + 16, 16, mode);
        EXPECT_EQ(back, plain);
    }
}

// Covers all 9 pairs of key size and block size in 3 modes, 27 runs, each over three blocks so
// chaining goes past the first block. EXPECT_NE only checks that the output differs from the
// input; correctness comes from the round trip.
TEST(Rijndael, WideBlocksRoundTripInEveryMode) {
    for (int keyLength : {16, 24, 32})
        for (int block : {16, 24, 32})
            for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
                SCOPED_TRACE(std::to_string(keyLength) + "/" + std::to_string(block) + "/" +
                             std::to_string(mode));
                const Bytes key = iota(keyLength), chain = iota(block);
                Bytes plain = iota(3 * block), out(plain.size()), back(plain.size());
                CRijndael r;
                r.SetKey(key.data(), chain.data(), keyLength, block);
                r.EncryptBuffer(plain.data(), out.data(), out.size(), mode);
                EXPECT_NE(out, plain);
                // Keying again resets the chain to `chain`, which the encryption above moved on.
                r.SetKey(key.data(), chain.data(), keyLength, block);
                r.DecryptBuffer(out.data(), back.data(), back.size(), mode);
                EXPECT_EQ(back, plain);
            }
}

TEST(Rijndael, MisuseThrowsItsTexts) {
    const Bytes key = iota(16);
    std::uint8_t buf[32] = {};
    // Runs the call and returns the text of the CRijndaelError it throws, or "no exception", so
    // each misuse is matched against its exact text.
    const auto message = [](auto &&f) {
        try {
            f();
        } catch (const CRijndaelError &e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    CRijndael r;
    // r has had no SetKey yet at this point.
    EXPECT_EQ(message([&] { r.EncryptBlock(buf, buf); }), "Object not Initialized");
    EXPECT_EQ(message([&] { r.SetKey(nullptr, nullptr, 16, 16); }), "Empty key");
    // 20 is not one of the key lengths 16, 24 or 32, and the 8 below is not one of the block
    // lengths.
    EXPECT_EQ(message([&] { r.SetKey(key.data(), nullptr, 20, 16); }), "Incorrect key length");
    EXPECT_EQ(message([&] { r.SetKey(key.data(), nullptr, 16, 8); }), "Incorrect block length");
    r.SetKey(key.data(), nullptr, 16, 16);
    // A length of 0 is refused as not a multiple of the block, just as 17 is refused on decrypt.
    EXPECT_EQ(message([&] { r.EncryptBuffer(buf, buf, 0, CRijndael::CBC); }),
              "Data not multiple of Block Size");
    EXPECT_EQ(message([&] { r.DecryptBuffer(buf, buf, 17, CRijndael::CBC); }),
              "Data not multiple of Block Size");
}

// The seven pairs cover inputs of 0 to 6 bytes, so each remainder of length mod 3, and its
// padding, is met at least twice.
TEST(Base64, Rfc4648VectorsAndDecodingStops) {
    const struct {
        const char *plain;
        const char *text;
    } vectors[] = {{"", ""},
                   {"f", "Zg=="},
                   {"fo", "Zm8="},
                   {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}};
    for (const auto &v : vectors) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(v.plain);
        EXPECT_EQ(Base64Encode(p, std::strlen(v.plain)), v.text);
        const auto back = Base64Decode(v.text, std::strlen(v.text));
        EXPECT_EQ(std::string(back.begin(), back.end()), v.plain);
    }
    const auto text = [](const char *s, std::size_t n) {
        const auto b = Base64Decode(s, n);
        return std::string(b.begin(), b.end());
    };
    EXPECT_EQ(text("Zm9v=Zm9v", 9), "foo"); // stops at the first '='
    EXPECT_EQ(text("Zm9v Zm9v", 9), "foo"); // and at a blank
    // Only "Zm9vYm" is read: its first four characters give "foo" and the two left over give one
    // more byte.
    EXPECT_EQ(text("Zm9vYmFy", 6), "foob"); // at the given length
    EXPECT_EQ(text("Zm9vY", 5), "foo");     // a single left-over character gives nothing
    EXPECT_TRUE(IsBase64Char('+') && IsBase64Char('/') && IsBase64Char('z') && !IsBase64Char('='));
}

// Every test of this fixture sets the 16-character key first and clears it afterwards, so no key
// is left over for the StringCipherKey tests, which expect none.
class StringCipher : public ::testing::Test {
protected:
    void SetUp() override { setCipherKey("0123456789abcdef"); }
    void TearDown() override { clearCipherKey(); }
};

TEST_F(StringCipher, EncryptsWholeBlocksAndDecryptsBack) {
    const struct {
        const char *text;
        int length;
        int textLength; // of the base64 result
        int bytes;      // enciphered
    } cases[] = {{"abc", 3, 24, 16}, {"0123456789abcdef", 16, 24, 16}, {"0123456789abcdefg", 17, 44, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char out[256];
        int outLength = 0;
        ASSERT_TRUE(EncryptString(c.text, c.length, out, &outLength));
        EXPECT_EQ(outLength, c.textLength);
        EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(c.textLength));
        // One-block results leave one byte in the last group of three, so characters 22 and 23
        // must be padding.
        if (c.bytes == 16) {
            EXPECT_EQ(std::string(out).substr(22), "==");
        }
        char back[256];
        int backLength = 0;
        ASSERT_TRUE(DecryptString(out, outLength, back, &backLength));
        EXPECT_STREQ(back, c.text);
        // backLength is the count of enciphered bytes, a whole number of blocks, not the text
        // length, while back holds only the text, as EXPECT_STREQ shows.
        EXPECT_EQ(backLength, c.bytes);
    }
}

TEST_F(StringCipher, MatchesAes128CbcWithAZeroChain) {
    // Independent reference: the same text through the cipher class over the same key.
    const std::string key = "0123456789abcdef";
    // The block holds 'abc' followed by 13 zero bytes, so the strings match only if the export
    // pads 'abc' with zeros and uses a zero chain.
    std::uint8_t block[16] = {'a', 'b', 'c'};
    const std::uint8_t zero[16] = {};
    CRijndael r;
    r.SetKey(reinterpret_cast<const std::uint8_t *>(key.data()), zero, 16, 16);
    r.EncryptBuffer(block, block, 16, CRijndael::CBC);
    char out[256];
    int outLength = 0;
    ASSERT_TRUE(EncryptString("abc", 3, out, &outLength));
    EXPECT_EQ(std::string(out), Base64Encode(block, 16));
}

// The output buffer holds 256 bytes. 176 characters fill 11 blocks (176 bytes, 236 base64
// characters plus a terminator), which fits. 177 characters need 12 blocks (192 bytes, 256
// characters plus a terminator), which does not fit. The value -5 shows that a refusal leaves
// outLength untouched.
TEST_F(StringCipher, RefusesWhatWouldOverflowOrThrow) {
    char out[256];
    int outLength = -5;
    const std::string longText(177, 'x');
    EXPECT_TRUE(EncryptString(longText.c_str(), 176, out, &outLength));
    EXPECT_EQ(outLength, 236);
    outLength = -5;
    EXPECT_FALSE(EncryptString(longText.c_str(), 177, out, &outLength));
    EXPECT_FALSE(EncryptString("abc", 0, out, &outLength));
    EXPECT_FALSE(EncryptString("abc", -1, out, &outLength));
    EXPECT_FALSE(EncryptString(nullptr, 3, out, &outLength));
    EXPECT_EQ(outLength, -5);

    // The decrypt refusals are an empty text, a text that decodes to no bytes, and 15 bytes, which
    // are not a whole 16-byte block.
    EXPECT_FALSE(DecryptString("", 0, out, &outLength));
    EXPECT_FALSE(DecryptString("====", 4, out, &outLength)); // nothing decodes: 0 bytes
    const std::uint8_t fifteen[15] = {};
    const auto text15 = Base64Encode(fifteen, 15);
    EXPECT_FALSE(DecryptString(text15.c_str(), static_cast<int>(text15.size()), out, &outLength));
    EXPECT_EQ(outLength, -5);

    // 272 bytes that decipher to a 271-character text would overflow the output.
    const std::string key = "0123456789abcdef";
    std::vector<std::uint8_t> plain(272, 'y');
    plain.back() = 0;
    const std::uint8_t zero[16] = {};
    // The cipher text is built with the class directly, because EncryptString refuses anything
    // over 176 characters and cannot produce this 272-byte input.
    CRijndael r;
    r.SetKey(reinterpret_cast<const std::uint8_t *>(key.data()), zero, 16, 16);
    r.EncryptBuffer(plain.data(), plain.data(), plain.size(), CRijndael::CBC);
    const auto text = Base64Encode(plain.data(), plain.size());
    EXPECT_FALSE(DecryptString(text.c_str(), static_cast<int>(text.size()), out, &outLength));
    EXPECT_EQ(outLength, -5);
}

// With no key set and no key-file variable, both exports fail. A 9-character key is refused as
// well, since the key is 16 characters elsewhere in this file.
TEST(StringCipherKey, WithoutAKeyBothExportsRefuse) {
    clearCipherKey();
    unsetenv("KORVANE64_KEY_FILE");
    char out[256];
    int outLength = 0;
    EXPECT_FALSE(EncryptString("abc", 3, out, &outLength));
    EXPECT_FALSE(DecryptString("Zm9vYmFyZm9vYmFyZm9vYg==", 24, out, &outLength));
    setCipherKey("too short");
    EXPECT_FALSE(EncryptString("abc", 3, out, &outLength));
    clearCipherKey();
}

} // namespace

namespace {

// A key file whose line ends in CRLF must give the same cipher text as the key set directly, so
// the line end must not become part of the key. clearCipherKey runs first so that only the file
// can supply the key.
TEST(StringCipherKey, TheKeyComesFromTheConfiguredFile) {
    const std::string path = ::testing::TempDir() + "korvane_key.txt";
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("0123456789abcdef\r\n", f);
        std::fclose(f);
    }
    char fromFile[256], injected[256];
    int n = 0;
    clearCipherKey();
    setenv("KORVANE64_KEY_FILE", path.c_str(), 1);
    ASSERT_TRUE(EncryptString("abc", 3, fromFile, &n));
    unsetenv("KORVANE64_KEY_FILE");
    setCipherKey("0123456789abcdef");
    ASSERT_TRUE(EncryptString("abc", 3, injected, &n));
    clearCipherKey();
    EXPECT_STREQ(fromFile, injected);
    std::remove(path.c_str());
}

} // namespace
