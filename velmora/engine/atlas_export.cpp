#include "engine/atlas_export.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <stb_image_write.h>

#include "engine/text_numbers.h"
#include "engine/uv_atlas.h"

namespace velmora::engine {
namespace {

// Collects output and writes it in large pieces; remembers whether every write succeeded.
class TextFile {
public:
    explicit TextFile(const std::string &path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~TextFile() {
        if (file_)
            std::fclose(file_);
    }
    bool isOpen() const { return file_ != nullptr; }
    std::string &buffer() { return buffer_; }
    void flushIfLarge() {
        if (buffer_.size() >= (1u << 20))
            flush();
    }
    // Writes the rest and closes; true when everything reached the file.
    bool close() {
        if (!file_)
            return false;
        flush();
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok_ && closed;
    }

private:
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            ok_ = false;
        buffer_.clear();
    }
    std::FILE *file_;
    std::string buffer_;
    bool ok_ = true;
};

void appendFloats(std::string &out, const char *key, const float *values, int count) {
    out += key;
    for (int i = 0; i < count; ++i) {
        out += ' ';
        appendFixed(out, static_cast<double>(values[i]), 6);
    }
    out += '\n';
}

bool finish(TextFile &file, const std::string &path) {
    if (file.close())
        return true;
    std::printf("Failed to write '%s'\n", path.c_str());
    return false;
}

} // namespace

bool exportAtlasObj(const std::string &path, const std::string &baseName, const std::string &suffix) {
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
    out += "# Exported from Quillon\n";
    out += "# Vertices: " + std::to_string(vertices.size()) + "\n";
    out += "# Triangles: " + std::to_string(indices.size() / 3) + "\n\n";
    out += "mtllib " + baseName + "_" + suffix + ".mtl\n";
    out += "usemtl atlas_material\n\n";
    for (const MeshVertex &v : vertices) {
        appendFloats(out, "v", v.position, 3);
        file.flushIfLarge();
    }
    out += '\n';
    for (const MeshVertex &v : vertices) {
        appendFloats(out, "vt", v.atlasUv, 2);
        file.flushIfLarge();
    }
    out += '\n';
    for (const MeshVertex &v : vertices) {
        appendFloats(out, "vn", v.normal, 3);
        file.flushIfLarge();
    }
    out += '\n';
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        out += 'f';
        for (int k = 0; k < 3; ++k) {
            const std::string n = std::to_string(static_cast<uint64_t>(indices[t + k]) + 1);
            out += ' ' + n + '/' + n + '/' + n;
        }
        out += '\n';
        file.flushIfLarge();
    }
    if (!finish(file, path))
        return false;
    std::printf("Model exported to %s\n", baseName.c_str());
    return true;
}

bool exportAtlasMtl(const std::string &path, const std::string &baseName, const std::string &suffix) {
    TextFile file(path);
    if (!file.isOpen()) {
        std::printf("Failed to open file for writing\n");
        return false;
    }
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
    if (!finish(file, path))
        return false;
    std::printf("MTL exported to %s\n", baseName.c_str());
    return true;
}

bool exportAtlasPng(const std::string &path, const std::string &baseName) {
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
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        const uint32_t t = image[i];
        if (!(t & 0x80000000u))
            continue;
        const std::size_t k = t & 0x1FFFFFFFu;
        unsigned char *p = &rgb[3 * i];
        if (4 * k + 2 < colors.size()) {
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(static_cast<int>(colors[4 * k + c] * 255));
        } else {
            p[0] = p[1] = p[2] = 255;
        }
    }
    stbi_flip_vertically_on_write(0);
    // Through our own file so that a short write (a full disk) is reported too.
    TextFile file(path);
    bool written = file.isOpen();
    if (written) {
        written = stbi_write_png_to_func(
                      [](void *context, void *data, int size) {
                          static_cast<TextFile *>(context)->buffer().append(
                              static_cast<const char *>(data), static_cast<std::size_t>(size));
                      },
                      &file, static_cast<int>(width), static_cast<int>(height), 3, rgb.data(),
                      static_cast<int>(width * 3)) != 0;
        written = file.close() && written;
    }
    if (!written) {
        std::printf("Failed to export colored atlas to %s\n", baseName.c_str());
        return false;
    }
    std::printf("Colored atlas exported to %s (%dx%d, %d charts)\n", baseName.c_str(),
                static_cast<int>(width), static_cast<int>(height),
                static_cast<int>(atlasChartCount()));
    return true;
}

} // namespace velmora::engine
