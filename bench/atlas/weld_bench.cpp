// Seconds to weld the positions of an atlas mesh, against the limit of 1 s:
//   - N vertices all at one place (N = 100k, 300k), half of them at -0.0 instead of 0.0;
//   - a triangle soup of an N-face grid, every face with its own three corners (as STL files give them).
//   weld_bench [N...]
#include "atlas/internal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using velmora::atlas::internal::InputMesh;

constexpr double kLimitSeconds = 1.0;

double weldSeconds(const InputMesh &mesh, uint32_t &places) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<uint32_t> weld = velmora::atlas::internal::weldPositions(mesh);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    places = 0;
    for (uint32_t v = 0; v < weld.size(); ++v)
        places += weld[v] == v;
    return s;
}

void report(const std::string &what, const InputMesh &mesh) {
    uint32_t places = 0;
    double best = 1e30;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, weldSeconds(mesh, places));
    std::printf("%-40s %8u vertices %8u places  %.4f s  limit %.1f s  %.3f of it\n", what.c_str(),
                mesh.vertexCount, places, best, kLimitSeconds, best / kLimitSeconds);
}

InputMesh coincident(uint32_t n) {
    InputMesh m;
    m.vertexCount = n;
    m.epsilon = 1.192092896e-07f;
    for (uint32_t v = 0; v < n; ++v)
        m.positions.insert(m.positions.end(), {0.25f, v % 2 ? -0.0f : 0.0f, 1.5f});
    return m;
}

InputMesh soup(uint32_t faces) {
    InputMesh m;
    m.epsilon = 1.192092896e-07f;
    uint32_t side = 1;
    while (2 * side * side < faces)
        ++side;
    for (uint32_t f = 0; f < faces; ++f) {
        const uint32_t cell = f / 2, i = cell % side, j = cell / side;
        const uint32_t corners[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
        for (auto &c : corners[f % 2]) {
            m.positions.insert(m.positions.end(), {float(i + c[0]) / side, float(j + c[1]) / side, 0.0f});
        }
    }
    m.vertexCount = uint32_t(m.positions.size() / 3);
    return m;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {100000, 300000};
    for (uint32_t n : sizes)
        report("coincident vertices", coincident(n));
    for (uint32_t n : sizes)
        report("triangle soup of a grid, " + std::to_string(n / 3) + " faces", soup(n / 3));
    return 0;
}
