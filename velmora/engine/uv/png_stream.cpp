// PNG chunks and the row-by-row compressed picture data of an RGB PNG.
#include "engine/uv/png_stream.h"

#include <zlib.h>

#include <array>
#include <new>
#include <vector>

namespace velmora::engine {
namespace {

void putBigEndian32(unsigned char *p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// Length, type, data and CRC of one chunk.
bool writeChunk(const PngSink &sink, const char *type, const unsigned char *data, uint32_t size) {
    unsigned char head[8];
    putBigEndian32(head, size);
    for (int i = 0; i < 4; ++i)
        head[4 + i] = static_cast<unsigned char>(type[i]);
    uLong crc = crc32(0L, head + 4, 4);
    if (size > 0) crc = crc32(crc, data, size);
    unsigned char tail[4];
    putBigEndian32(tail, static_cast<uint32_t>(crc));
    return sink(head, 8) && (size == 0 || sink(data, size)) && sink(tail, 4);
}

// Deflates into IDAT chunks of up to kChunk bytes.
class IdatStream {
public:
    explicit IdatStream(const PngSink &sink) : sink_(sink), out_(kChunk) {
        const int init = deflateInit(&z_, Z_DEFAULT_COMPRESSION);
        if (init == Z_MEM_ERROR) throw std::bad_alloc(); // a full memory is no write failure
        ok_ = init == Z_OK;
        z_.next_out = out_.data();
        z_.avail_out = kChunk;
    }
    ~IdatStream() {
        if (ok_) deflateEnd(&z_);
    }
    IdatStream(const IdatStream &) = delete;
    IdatStream &operator=(const IdatStream &) = delete;

    bool write(const unsigned char *data, std::size_t size, int flush) {
        if (!ok_) return false;
        z_.next_in = const_cast<unsigned char *>(data);
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            const int result = deflate(&z_, flush);
            if (result == Z_STREAM_ERROR) return false;
            if (z_.avail_out == 0 && !emit()) return false;
            if (flush == Z_FINISH ? result == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out > 0) break;
        }
        return flush != Z_FINISH || emit();
    }

private:
    static constexpr uInt kChunk = 1u << 18;
    bool emit() {
        const uInt used = kChunk - z_.avail_out;
        if (used > 0 && !writeChunk(sink_, "IDAT", out_.data(), used)) return false;
        z_.next_out = out_.data();
        z_.avail_out = kChunk;
        return true;
    }
    const PngSink &sink_;
    std::vector<unsigned char> out_;
    z_stream z_{};
    bool ok_ = false;
};

} // namespace

bool writeRgbPng(uint32_t width, uint32_t height, const PngRowSource &rows, const PngSink &sink) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu / 3) return false;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char header[13];
    putBigEndian32(header, width);
    putBigEndian32(header + 4, height);
    header[8] = 8;  // bits per channel
    header[9] = 2;  // RGB
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering
    header[12] = 0; // not interlaced
    if (!sink(signature, 8) || !writeChunk(sink, "IHDR", header, 13)) return false;

    // Every row with the "up" filter: the difference to the row above, which is all zeros where
    // the charts' flat colours run on, and compresses best and fastest.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::vector<unsigned char> previous(rowBytes, 0), current(rowBytes), filtered(rowBytes + 1);
    filtered[0] = 2;
    IdatStream idat(sink);
    for (uint32_t y = 0; y < height; ++y) {
        if (!rows(y, current.data())) return false;
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered[i + 1] = static_cast<unsigned char>(current[i] - previous[i]);
        if (!idat.write(filtered.data(), filtered.size(), y + 1 == height ? Z_FINISH : Z_NO_FLUSH))
            return false;
        previous.swap(current);
    }
    return writeChunk(sink, "IEND", nullptr, 0);
}

} // namespace velmora::engine
