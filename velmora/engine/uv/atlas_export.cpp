// The OBJ, MTL and chart PNG of the unwrapped model, each written whole or reported.
#include "engine/uv/atlas_export.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "engine/layers/thread_team.h"
#include "engine/support/part_file.h"
#include "engine/support/text_numbers.h"
#include "engine/uv/png_stream.h"
#include "engine/uv/uv_atlas.h"

namespace velmora::engine {
namespace {

// Collects output and writes it in large pieces; remembers whether every write succeeded. The
// file takes its name only when closed whole; otherwise it is removed.
class TextFile {
public:
    // Opens the PartFile's write path rather than `path` itself; when fopen fails file_ stays
    // null, which isOpen reports and every later close turns into false.
    explicit TextFile(const std::string &path)
        : part_(path), file_(std::fopen(part_.writePath().c_str(), "wb")) {}
    // A writer that returns early (stopped, failed) never calls close, so this closes with `whole`
    // false and the part file is discarded instead of taking its name.
    ~TextFile() {
        if (file_) close(false);
    }
    bool isOpen() const { return file_ != nullptr; }
    bool good() const { return ok_; }
    std::string &buffer() { return buffer_; }
    // Flushes only once the buffer reaches 1 MiB (1u << 20 = 1048576 bytes), so most rows cost no
    // write call.
    void flushIfLarge() {
        if (buffer_.size() >= (1u << 20)) flush();
    }
    // Writes the rest and closes; true when everything reached the file and `whole` (the writer
    // got to its end).
    bool close(bool whole = true) {
        // A second close, or a close after a failed open, returns false and touches nothing.
        if (!file_) return false;
        flush();
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        // The && chain stops at the first failure, so commit is only tried when the writer
        // finished, every fwrite was full and fclose succeeded; otherwise the part is discarded.
        const bool done = whole && ok_ && closed && part_.commit();
        if (!done) part_.discard();
        return done;
    }

private:
    // A short fwrite marks the file bad for good; the buffer is cleared either way, so writing
    // goes on but close will report failure.
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            ok_ = false;
        buffer_.clear();
    }
    PartFile part_;
    std::FILE *file_;
    std::string buffer_;
    bool ok_ = true;
};

// For example key "v" with {1, 2, 3} appends "v 1.000000 2.000000 3.000000" and a newline.
void appendFloats(std::string &out, const char *key, const float *values, int count) {
    out += key;
    for (int i = 0; i < count; ++i) {
        out += ' ';
        appendFixed(out, static_cast<double>(values[i]), 6);
    }
    out += '\n';
}

// Reports every `step` items of `total`; false once the caller asked to stop.
class Reporter {
public:
    Reporter(ExportProgress progress, std::size_t total) : progress_(std::move(progress)), total_(total) {}
    // Calls back only at multiples of kStep and at the final item, and says go on otherwise; with
    // total 40000 it reports 40 at 16384, 81 at 32768 and 100 at 40000.
    bool at(std::size_t done) {
        if (!progress_ || total_ == 0 || (done % kStep != 0 && done != total_)) return true;
        return progress_(static_cast<int>(done * 100 / total_));
    }

private:
    static constexpr std::size_t kStep = 16384;
    ExportProgress progress_;
    std::size_t total_;
};

// Row y of the chart picture, top row first, `channels` bytes a texel (3: RGB; 4: RGBA, opaque):
// chart texels in their chart's colour, the rest black.
void paintChartRow(const uint32_t *image, uint32_t width, uint32_t y, const std::vector<float> &colors,
                   int channels, unsigned char *out) {
    const uint32_t *texel = image + static_cast<std::size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x, out += channels) {
        const uint32_t t = texel[x];
        // Alpha is set before the chart test, so in RGBA output black texels are opaque too.
        if (channels == 4) out[3] = 255;
        // A texel whose top bit is clear lies in no chart and is painted black.
        if (!(t & 0x80000000u)) {
            out[0] = out[1] = out[2] = 0;
            continue;
        }
        // The low 29 bits select the chart, whose colour takes four floats of which the first
        // three are used: t = 0x80000002 reads colors[8], [9] and [10]; a chart with no colour
        // entry is painted white.
        const std::size_t k = t & 0x1FFFFFFFu;
        if (4 * k + 2 < colors.size()) {
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<unsigned char>(static_cast<int>(colors[4 * k + c] * 255));
        } else {
            out[0] = out[1] = out[2] = 255;
        }
    }
}

bool finish(TextFile &file, const std::string &path) {
    if (file.close()) return true;
    std::printf("Failed to write '%s'\n", path.c_str());
    return false;
}

} // namespace

// Writes positions, then texture coordinates, then normals, each in vertex order, so one index n
// names all three in a face.
bool exportAtlasObj(const std::string &path, const std::string &baseName, const std::string &suffix,
                    const ExportProgress &progress) {
    if (!isAtlasReady()) {
        std::printf("Atlas not ready, cannot export model\n");
        return false;
    }
    std::printf("Exporting model to %s...\n", baseName.c_str());
    TextFile file(path);
    if (!file.isOpen()) {
        std::printf("Failed to open file for writing\n");
        return false;
    }
    const std::vector<MeshVertex> &vertices = atlasVertices();
    const std::vector<uint32_t> &indices = atlasIndices();
    std::string &out = file.buffer();
    // One step per v, vt and vn line and per face: 1000 vertices and 500 triangles make 3500
    // steps.
    Reporter report(progress, 3 * vertices.size() + indices.size() / 3);
    std::size_t done = 0;
    // Counts one item and tells the reporter; true means the caller asked to stop, and the
    // TextFile destructor then removes the part file.
    auto stopped = [&] {
        if (report.at(++done)) return false;
        std::printf("Export of %s stopped\n", baseName.c_str());
        return true;
    };
    out += "# Exported from Quillon\n";
    out += "# Vertices: " + std::to_string(vertices.size()) + "\n";
    out += "# Triangles: " + std::to_string(indices.size() / 3) + "\n\n";
    out += "mtllib " + baseName + "_" + suffix + ".mtl\n";
    out += "usemtl atlas_material\n\n";
    for (const MeshVertex &v : vertices) {
        appendFloats(out, "v", v.position, 3);
        file.flushIfLarge();
        if (stopped()) return false;
    }
    out += '\n';
    for (const MeshVertex &v : vertices) {
        appendFloats(out, "vt", v.atlasUv, 2);
        file.flushIfLarge();
        if (stopped()) return false;
    }
    out += '\n';
    for (const MeshVertex &v : vertices) {
        appendFloats(out, "vn", v.normal, 3);
        file.flushIfLarge();
        if (stopped()) return false;
    }
    out += '\n';
    // t + 2 < size leaves out a trailing incomplete triangle.
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        out += 'f';
        for (int k = 0; k < 3; ++k) {
            // OBJ counts from 1; widening before the + 1 keeps index 0xFFFFFFFF from wrapping to
            // 0. Index 0 becomes "f 1/1/1".
            const std::string n = std::to_string(static_cast<uint64_t>(indices[t + k]) + 1);
            out += ' ' + n + '/' + n + '/' + n;
        }
        out += '\n';
        file.flushIfLarge();
        if (stopped()) return false;
    }
    if (!finish(file, path)) return false;
    std::printf("Model exported to %s\n", baseName.c_str());
    return true;
}

bool exportAtlasMtl(const std::string &path, const std::string &baseName, const std::string &suffix) {
    TextFile file(path);
    if (!file.isOpen()) {
        std::printf("Failed to open file for writing\n");
        return false;
    }
    // The map_Kd name follows the same base and suffix pattern as the mtllib line written into the
    // OBJ.
    file.buffer() = "# MTL file for xatlas exported model\n"
                    "#\n\n"
                    "newmtl atlas_material\n"
                    "Ka 1.000 1.000 1.000\n"
                    "Kd 1.000 1.000 1.000\n"
                    "Ks 0.000 0.000 0.000\n"
                    "Ke 0.000 0.000 0.000\n"
                    "d 1.000\n"
                    "illum 1\n"
                    "map_Kd " +
                    baseName + "_" + suffix + ".png\n";
    if (!finish(file, path)) return false;
    std::printf("MTL exported to %s\n", baseName.c_str());
    return true;
}

bool exportAtlasPng(const std::string &path, const std::string &baseName, const ExportProgress &progress) {
    if (!isAtlasReady()) {
        std::printf("Atlas not ready, cannot export colored atlas image\n");
        return false;
    }
    std::printf("Exporting colored atlas to %s...\n", baseName.c_str());
    const uint32_t *image = atlasImage();
    if (!image) {
        std::printf("No atlas image data\n");
        return false;
    }
    const std::vector<float> &colors = atlasChartColors();
    if (colors.empty()) {
        std::printf("No chart colors available\n");
        return false;
    }
    const uint32_t width = atlasWidth(), height = atlasHeight();
    const uint32_t chartCount = atlasChartCount();
    // Fills one row for writeRgbPng and reports the share of rows done; the 64-bit product keeps
    // (y + 1) * 100 from wrapping, and height 4096 at y = 2047 gives 50. A false return stops the
    // PNG.
    auto row = [&](uint32_t y, unsigned char *rgb) {
        paintChartRow(image, width, y, colors, 3, rgb);
        return !progress || progress(static_cast<int>(static_cast<uint64_t>(y + 1) * 100 / height));
    };
    // Through our own file so that a short write (a full disk) is reported too.
    TextFile file(path);
    bool written = file.isOpen();
    if (written) {
        // Each piece of PNG data goes into the text buffer; returning good() makes a failed flush
        // stop the encoder at once.
        written = writeRgbPng(width, height, row, [&file](const unsigned char *data, std::size_t size) {
            file.buffer().append(reinterpret_cast<const char *>(data), size);
            file.flushIfLarge();
            return file.good();
        });
        // A failed or stopped encoder passes false as `whole`, so the incomplete PNG is discarded
        // rather than kept.
        written = file.close(written);
    }
    if (!written) {
        std::printf("Failed to export colored atlas to %s\n", baseName.c_str());
        return false;
    }
    std::printf("Colored atlas exported to %s (%dx%d, %d charts)\n", baseName.c_str(),
                static_cast<int>(width), static_cast<int>(height), static_cast<int>(chartCount));
    return true;
}

QImage atlasChartPicture() {
    const uint32_t *image = isAtlasReady() ? atlasImage() : nullptr;
    const std::vector<float> &colors = atlasChartColors();
    if (!image || colors.empty()) return {};
    const uint32_t width = atlasWidth(), height = atlasHeight();
    QImage picture(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
    if (picture.isNull()) return {};
    // One thread: a team that cannot start its threads would end the program, and painting is
    // little work beside the export it follows.
    unsigned char *bits = picture.bits();
    // Rows are addressed by bytesPerLine, not width * 4, because QImage may pad its rows.
    const auto stride = static_cast<std::size_t>(picture.bytesPerLine());
    const auto rows = static_cast<int64_t>(height);
    // Atlas row y lands in picture row rows - 1 - y, so the first picture row holds the atlas's
    // last row.
    splitAmongThreads(static_cast<int>(rows), [&](int first, int end) {
        for (int64_t y = first; y < end; ++y)
            paintChartRow(image, width, static_cast<uint32_t>(y), colors, 4,
                          bits + static_cast<std::size_t>(rows - 1 - y) * stride);
    });
    return picture;
}

} // namespace velmora::engine
