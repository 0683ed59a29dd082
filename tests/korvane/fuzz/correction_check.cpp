// Checks shared by the correction file fuzz target and its corpus replay.
#include "correction_check.h"

#include "korvane/correction/correction_files.h"
#include "korvane/correction/firmware_file.h"
#include "korvane/usb/bytes.h"

#include <string_view>

namespace korvane::test {

namespace {

using namespace korvane::correction;

// Reads the grid sizes from the input's own correct section and runs the grid reader. It then
// requires the writer to reproduce unedited text exactly, and a key set in a new section to read
// back.
std::string checkIni(std::string_view text) {
    CIniReader reader;
    reader.LoadText(std::string(text));
    const int xSize = reader.GetInt(kCorrectSection, "XSize", 0);
    const int ySize = reader.GetInt(kCorrectSection, "YSize", 0);
    // Sizes are reduced modulo 40 to keep grids small: XSize 45 becomes 5, so 45 by 3 must give 15
    // cells.
    if (const auto grid = readIniGrid(reader, xSize % 40, ySize % 40, 20, 20, Prefill::Centred)) {
        if (grid->size() != static_cast<std::size_t>(xSize % 40) * static_cast<std::size_t>(ySize % 40))
            return "grid of the wrong size";
    }
    IniWriter writer;
    writer.LoadText(std::string(text));
    if (writer.Text() != text) return "the writer changed lines it did not edit";
    writer.Set(kCorrectSection, "XSize", "7");
    writer.Set("Fuzz Section", "Key", "value");
    CIniReader again;
    again.LoadText(writer.Text());
    // The read-back is required only when the input holds neither "uzz" nor "UZZ", so inputs that
    // may already define a like-named section or key are not held to it.
    if (again.GetString("Fuzz Section", "Key", "") != "value" && text.find("uzz") == std::string_view::npos &&
        text.find("UZZ") == std::string_view::npos)
        return "a key set in a new section does not read back";
    return {};
}

std::string checkPointFile(std::string_view text) {
    // A parsed grid must be square with at least 2 points a side. Written with formatPointFile and
    // parsed again, it must give the same side.
    const auto grid = parsePointFile(text, 110, 110, Prefill::FromCorner);
    if (grid) {
        const auto n = static_cast<std::size_t>(grid->side);
        if (grid->side < 2 || grid->points.size() != n * n) return "point grid of the wrong size";
        const auto again =
            parsePointFile(formatPointFile(110, 110, grid->points), 110, 110, Prefill::FromCorner);
        if (!again || again->side != grid->side) return "a written point file does not read back";
    }
    // Its result is not checked; the call only has to get through the input.
    pointFileRange(text);
    return {};
}

std::string checkMeasurement(std::string_view text, int count) {
    std::vector<MeasuredPoint> points;
    const int r = parseMeasurementFile(text, count, points);
    // Only 0 and the codes -3 to -6 count as known results.
    if (r != 0 && (r < -6 || r > -3)) return "unknown measurement code";
    if (r == 0) {
        if (points.size() != static_cast<std::size_t>(count)) return "measured points of the wrong count";
        // side ends as the whole square root of count. 25 gives 5 and a checkMeasurement run; 26
        // also gives 5, but 25 is not 26, so the check is skipped.
        int side = 1;
        while ((side + 1) * (side + 1) <= count)
            ++side;
        if (side * side == count) korvane::correction::checkMeasurement(points, side, side, 20, 20);
    }
    return {};
}

std::string checkFirmware(const std::uint8_t *data, std::size_t size) {
    // A fixed key of consecutive letters keeps every run repeatable.
    CipherKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>('a' + i);
    const auto image = decryptFirmwareImage(data, size, key);
    if (image) {
        // An accepted image must come from a well-formed file. That means at least 20 bytes, a
        // 4-byte prefix followed by whole 16-byte blocks, and an image no larger than those blocks
        // and equal to the little-endian prefix. A 36-byte file, for example, leaves 32 bytes for
        // blocks.
        if (size < 20 || (size - 4) % 16 != 0 || image->size() > size - 4 ||
            image->size() != static_cast<std::size_t>(bytes::getLe32(data)))
            return "an image from a broken file";
    }
    return {};
}

} // namespace

// Byte 0 modulo 4 picks the reader, byte 1 is the measurement count, and the rest is the input;
// anything shorter than 2 bytes passes unchecked. A first byte of 6, for example, gives 2 and the
// measurement reader.
std::string CheckCorrectionInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return {};
    const std::string_view text(reinterpret_cast<const char *>(data + 2), size - 2);
    switch (data[0] % 4) {
    case 0:
        return checkIni(text);
    case 1:
        return checkPointFile(text);
    case 2:
        return checkMeasurement(text, data[1]);
    default:
        return checkFirmware(data + 2, size - 2);
    }
}

} // namespace korvane::test
