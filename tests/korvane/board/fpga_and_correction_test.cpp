// FPGA image download through the virtual board, and the board correction switch and read-back.
#include "korvane/correction/cipher_key.h"
#include "korvane/correction/firmware_file.h"
#include "korvane/correction/rijndael.h"
#include "korvane/usb/bytes.h"
#include "support/board_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace korvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Key installed by both fixtures and also used by encipherImage, so every file built here
// deciphers under it unless a test swaps the key.
const char *const kKey = "K0rvane-test-key";

/// The file layout: int32 image length, then the zero-padded image in AES-128-CBC, zero chain.
Bytes encipherImage(const Bytes &image, int blocks = -1) {
    // With blocks at -1 the cipher text is the image rounded up to whole 16-byte blocks with at
    // least one zero byte added: 20 bytes give 32, 16 give 32, 0 give 16. A given block count
    // overrides this, as in blocks 2 for a 20-byte image, which gives 32.
    const std::size_t padded =
        blocks >= 0 ? 16u * static_cast<std::size_t>(blocks) : (image.size() / 16 + 1) * 16;
    Bytes plain(padded, 0);
    // Copies at most padded bytes, so a block count too small for the image truncates it while the
    // length field still states the full image size.
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), padded)),
              plain.begin());
    Bytes file(4 + padded);
    // The length field holds the image size, not the padded size; the reader uses it to cut the
    // zero padding off again.
    bytes::putLe32(file.data(), static_cast<std::uint32_t>(image.size()));
    const std::uint8_t chain[16] = {};
    CRijndael r;
    r.SetKey(reinterpret_cast<const std::uint8_t *>(kKey), chain, 16, 16);
    // A padded size of 0 only comes from blocks 0; the guard then leaves a file of just the 4-byte
    // length field.
    if (padded > 0) r.EncryptBuffer(plain.data(), file.data() + 4, padded, CRijndael::CBC);
    return file;
}

// Byte i is i*7+3 truncated to 8 bits, so index 40 gives 283, stored as 27. Neighbouring bytes
// always differ by 7 modulo 256, so a shifted or dropped piece changes the compared image.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// Installs the test key before each test, then clears it and deletes the temp file, so a key
// changed inside one test does not reach the next.
class FirmwareFile : public ::testing::Test {
protected:
    void SetUp() override { correction::setCipherKey(kKey); }
    void TearDown() override {
        correction::clearCipherKey();
        std::remove(m_path.c_str());
    }
    // Overwrites the same temp file on each call and returns its path, which stays valid as long
    // as the fixture does.
    const char *write(const Bytes &content) {
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char *>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return m_path.c_str();
    }
    std::string m_path = ::testing::TempDir() + "korvane_fpga.bin";
};

TEST_F(FirmwareFile, DeciphersTheImageOfItsLengthField) {
    // 4 + 32 bytes with a length field of 20: 20 bytes of image.
    const Bytes image = pattern(20);
    Bytes out;
    // 20-byte length field over 32 cipher bytes: the result is the length field, and out holds
    // only those 20 bytes, without the padding.
    EXPECT_EQ(correction::DecryptFirmwareFile(write(encipherImage(image, 2)), out), 20);
    EXPECT_EQ(out, image);
}

TEST_F(FirmwareFile, BrokenLayoutsAreRefused) {
    Bytes out;
    const Bytes good = encipherImage(pattern(20), 2);
    Bytes longLength = good, negative = good, ragged = good;
    // 33 is beyond the 32 bytes of cipher text behind the field.
    bytes::putLe32(longLength.data(), 33);
    // Read as a signed int32 this is -1.
    bytes::putLe32(negative.data(), 0xFFFFFFFFu);
    // Leaves 31 cipher bytes, which is not a multiple of 16.
    ragged.pop_back();
    const struct {
        const char *what;
        Bytes file;
    } cases[] = {{"empty", {}},
                 {"three bytes", {1, 2, 3}},
                 {"no cipher text", {0, 0, 0, 0}},
                 {"cipher text not whole blocks", ragged},
                 {"length beyond the cipher text", longLength},
                 {"negative length", negative}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(correction::DecryptFirmwareFile(write(c.file), out), -1);
    }
    EXPECT_EQ(correction::DecryptFirmwareFile("/nonexistent/fpga.bin", out), -1);
    // With a different key even the well-formed file is refused; TearDown clears the key
    // afterwards.
    correction::setCipherKey("short");
    EXPECT_EQ(correction::DecryptFirmwareFile(write(good), out), -1);
}

// Same temp-file handling as FirmwareFile on top of the board fixture; the key is set after
// BoardTest::SetUp and cleared before BoardTest::TearDown.
class FpgaDownload : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        correction::setCipherKey(kKey);
    }
    void TearDown() override {
        correction::clearCipherKey();
        std::remove(m_path.c_str());
        BoardTest::TearDown();
    }
    const char *write(const Bytes &content) {
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char *>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return m_path.c_str();
    }
    // Lengths of the bulk transfers in the board log, in order, skipping control requests.
    std::vector<std::size_t> bulkLengths() const {
        std::vector<std::size_t> out;
        for (const auto &r : m_board->log())
            if (r.bulk) out.push_back(r.length);
        return out;
    }
    std::string m_path = ::testing::TempDir() + "korvane_fpga_download.bin";
};

TEST_F(FpgaDownload, TheImageReachesTheBoardInPiecesOf1024) {
    // A zero-byte image still goes out as one empty piece; sizes on each side of 1024 and 2048
    // check where a new piece starts, e.g. 1025 bytes as 1024 then 1.
    const struct {
        std::size_t size;
        std::vector<std::size_t> pieces;
    } cases[] = {{0, {0}},
                 {1, {1}},
                 {1023, {1023}},
                 {1024, {1024}},
                 {1025, {1024, 1}},
                 {2048, {1024, 1024}},
                 {2049, {1024, 1024, 1}}};
    openBoard();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // Cleared per case so the pieces and commands checked belong to this download only.
        m_board->clearLog();
        const Bytes image = pattern(c.size);
        ASSERT_EQ(LoadFPGA_FirmwareProgram(write(encipherImage(image))), 1);
        EXPECT_EQ(bulkLengths(), c.pieces);
        EXPECT_EQ(m_board->fpgaImage(), image);
        const auto cmds = commands(m_board->log());
        // The begin request plus the three closing commands must be present before the last three
        // can be sliced off.
        ASSERT_GE(cmds.size(), 4u);
        EXPECT_EQ(cmds.front(), "OUT bb 5555");
        const std::vector<std::string> tail(cmds.end() - 3, cmds.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"OUT bb 0000", "OUT bf 0035010100000000", "OUT b5 0000"}));
    }
}

TEST_F(FpgaDownload, RefusalsAndFailures) {
    openBoard();
    EXPECT_EQ(LoadFPGA_FirmwareProgram("/nonexistent/fpga.bin"), -1);
    EXPECT_EQ(LoadFPGA_FirmwareProgram(nullptr), -1);
    EXPECT_TRUE(m_board->log().empty());

    // A file the decryption rejects: refused before the begin request.
    EXPECT_EQ(LoadFPGA_FirmwareProgram(write({1, 2, 3})), -2);
    EXPECT_TRUE(m_board->log().empty());
    // Under a different key the file is refused too, still before any request.
    correction::setCipherKey("");
    EXPECT_EQ(LoadFPGA_FirmwareProgram(write(encipherImage(pattern(10)))), -2);
    EXPECT_TRUE(m_board->log().empty());
    correction::setCipherKey(kKey);

    // Only regular files of at most 64 MiB are read: nothing endless, nothing that blocks.
    const std::string folder = ::testing::TempDir() + "korvane_fpga_paths";
    std::filesystem::remove_all(folder); // left by a run that was cut short
    std::filesystem::create_directory(folder);
    std::vector<std::string> paths = {folder};
#ifndef _WIN32
    const std::string fifo = folder + "/fifo", huge = folder + "/huge.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(huge, std::ios::binary).write("", 0);
    // 64 MiB is 67108864 bytes; 16 more put the file just past the limit without writing any data.
    std::filesystem::resize_file(huge, (64u << 20) + 16); // sparse
    // /dev/zero never ends and a FIFO without a writer would block on open; both are refused, as
    // is the folder itself.
    paths.insert(paths.end(), {"/dev/zero", fifo, huge});
#endif
    for (const auto &p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(LoadFPGA_FirmwareProgram(p.c_str()), -2);
    }
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(m_board->log().empty());

    // A failed last piece fails the download at once, without the end request.
    m_board->clearLog();
    // A 100-byte image is a single piece, so failing the bulk transfer fails its last piece.
    m_board->failBulk(1, 0);
    EXPECT_EQ(LoadFPGA_FirmwareProgram(write(encipherImage(pattern(100)))), -2);
    auto cmds = commands(m_board->log());
    // "OUT bb 0000" is the end request, the first of the three closing commands in a completed
    // download.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "OUT bb 0000"), 0);

    // A count that cannot be read fails it as well.
    m_board->clearLog();
    m_board->failControl(0xBE, 1);
    EXPECT_EQ(LoadFPGA_FirmwareProgram(write(encipherImage(pattern(100)))), -2);
    cmds = commands(m_board->log());
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "OUT bb 0000"), 0);

    // The begin request failing sends nothing more.
    m_board->clearLog();
    m_board->failControl(0xBB, 1);
    // No bulk transfer may follow a failed begin request.
    EXPECT_EQ(LoadFPGA_FirmwareProgram(write(encipherImage(pattern(100)))), -2);
    EXPECT_TRUE(bulkLengths().empty());
}

TEST_F(FpgaDownload, WithoutAConnectionTheExportGivesMinusTwo) {
    // No openBoard here: without a device the export gives -2 although the file is valid.
    EXPECT_EQ(LoadFPGA_FirmwareProgram(write(encipherImage(pattern(10)))), -2);
}

using BoardCorrection = BoardTest;

TEST_F(BoardCorrection, EnableSendsTheLowByteTwice) {
    openBoard();
    EXPECT_TRUE(EnableCorrect(1));
    EXPECT_TRUE(m_board->correctionEnabled());
    // 256 has a low byte of 0, so correction is switched off.
    EXPECT_TRUE(EnableCorrect(256)); // only the low byte: off
    EXPECT_FALSE(m_board->correctionEnabled());
    EXPECT_EQ(commands(m_board->log()),
              (std::vector<std::string>{"OUT bf 0019010100000000", "OUT bf 0019000000000000"}));
    // A failed control request makes EnableCorrect return false.
    m_board->failControl(0xBF, 1);
    EXPECT_FALSE(EnableCorrect(1));
}

TEST_F(BoardCorrection, ReadBackGivesSignedValuesAndClosesWithTwoPackets) {
    openBoard();
    m_board->setCorrectionData(258, -2, -32768); // bytes 01 02 ff fe 80 00
    std::int16_t x = 0, y = 0, z = 0;
    // One IN request reads the six bytes, then two OUT packets close the read-back.
    EXPECT_EQ(GetCorrectionData(&x, &y, &z), 1);
    EXPECT_EQ(x, 258);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(z, -32768);
    EXPECT_EQ(commands(m_board->log()),
              (std::vector<std::string>{"IN e2", "OUT bf 001a010180000000", "OUT bf 001a000080000000"}));
}

TEST_F(BoardCorrection, FailuresGiveTheirCodes) {
    openBoard();
    m_board->setCorrectionData(1, 2, 3);
    std::int16_t x = 9, y = 9, z = 9;
    m_board->failControl(0xE2, 1);
    // A failed read still writes the outputs, from the zeroed buffer, and gives -1.
    EXPECT_EQ(GetCorrectionData(&x, &y, &z), -1);
    EXPECT_EQ(x, 0); // written from the zeroed buffer
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 0);
    m_board->failControl(0xBF, 1);
    // A failure of the closing packets gives -2 although the values were already read: x now holds
    // 1.
    EXPECT_EQ(GetCorrectionData(&x, &y, &z), -2);
    EXPECT_EQ(x, 1);
    m_board->clearLog();
    // A null output is refused with -1 before any request is sent.
    EXPECT_EQ(GetCorrectionData(nullptr, &y, &z), -1);
    EXPECT_TRUE(m_board->log().empty());
}

} // namespace
} // namespace korvane::test
