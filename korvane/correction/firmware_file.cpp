// Deciphering FPGA image files: length field, AES-128-CBC blocks, the image.
#include "korvane/correction/firmware_file.h"

#include "korvane/correction/regular_file.h"
#include "korvane/correction/rijndael.h"
#include "korvane/usb/bytes.h"

#include <climits>

namespace korvane::correction {

std::optional<std::vector<std::uint8_t>> decryptFirmwareImage(const std::uint8_t *data, std::size_t size,
                                                              const CipherKey &key) {
    if (!data || size < 4) return std::nullopt;
    const std::size_t cipherBytes = size - 4;
    // The length field is read as signed, so a field with its top bit set comes out negative and
    // is refused below.
    const auto plainBytes = static_cast<std::int32_t>(bytes::getLe32(data));
    // For example, a 36-byte file leaves 32 cipher bytes, which is two blocks; a length field of
    // 20 passes and one of 40 fails. The INT_MAX bound keeps every accepted image size within an
    // int return value.
    if (cipherBytes == 0 || cipherBytes % 16 != 0 || cipherBytes > INT_MAX || plainBytes < 0 ||
        static_cast<std::size_t>(plainBytes) > cipherBytes)
        return std::nullopt;
    std::vector<std::uint8_t> image(cipherBytes);
    const std::uint8_t chain[16] = {};
    CRijndael cipher;
    cipher.SetKey(key.data(), chain, 16, 16);
    cipher.DecryptBuffer(data + 4, image.data(), cipherBytes, CRijndael::CBC);
    // Only the zero padding of the last block is cut off: with the numbers above, 32 deciphered
    // bytes become 20.
    image.resize(static_cast<std::size_t>(plainBytes));
    return image;
}

int DecryptFirmwareFile(const char *path, std::vector<std::uint8_t> &image) {
    if (!path) return -1;
    // The file is read whole, up to kFirmwareFileLimit bytes; anything readRegularFile refuses
    // gives -1.
    const auto file = readRegularFile(path, kFirmwareFileLimit);
    if (!file) return -1;
    const auto key = cipherKey();
    if (!key) return -1;
    auto plain =
        decryptFirmwareImage(reinterpret_cast<const std::uint8_t *>(file->data()), file->size(), *key);
    if (!plain) return -1;
    image = std::move(*plain);
    return static_cast<int>(image.size());
}

} // namespace korvane::correction
