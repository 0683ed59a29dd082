// One input through the parser and printer with every property they must keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn::test {

// Empty when all properties hold, otherwise what failed. Installs counting hooks for the run and
// restores the default ones.
std::string CheckJsonInput(const std::uint8_t *data, std::size_t size);

} // namespace tarn::test
