#pragma once
// An 8-bit RGB PNG written row by row: each row is filtered and compressed as it comes, so a
// large picture needs no full copy in memory and its writer can report progress and stop.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmora::engine {

/// Fills row y (width * 3 bytes, top row first); false stops the writing.
using PngRowSource = std::function<bool(uint32_t y, unsigned char *rgb)>;
/// Takes the next piece of the file; false when it could not be written.
using PngSink = std::function<bool(const unsigned char *data, std::size_t size)>;

/// Writes the whole PNG to `sink`. False when a row source stops, the sink fails, the size is 0 or
/// the compressor fails; std::bad_alloc when there is no memory for it.
bool writeRgbPng(uint32_t width, uint32_t height, const PngRowSource &rows, const PngSink &sink);

} // namespace velmora::engine
