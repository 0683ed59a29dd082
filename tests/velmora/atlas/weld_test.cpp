// Welding of positions: the hashed weld against the earlier sorted sweep on a table of small cases.
#include "atlas/internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using velmora::atlas::internal::InputMesh;
using velmora::atlas::internal::weldPositions;

// The weld as it was before hashing: positions sorted by x, y, z, and each compared with the ones after it
// up to eps away in x (skipping the rest of an x value once y is too far). Quadratic on coincident
// positions; the reference for small cases.
uint32_t rootOf(std::vector<uint32_t> &parent, uint32_t v) {
    while (parent[v] != v)
        v = parent[v];
    return v;
}

std::vector<uint32_t> sweepWeld(const InputMesh &mesh) {
    const uint32_t n = mesh.vertexCount;
    const float *pos = mesh.positions.data();
    std::vector<uint32_t> order;
    for (uint32_t v = 0; v < n; ++v) {
        const float *p = pos + 3 * std::size_t(v);
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) order.push_back(v);
    }
    std::sort(order.begin(), order.end(), [pos](uint32_t a, uint32_t b) {
        const float *p = pos + 3 * std::size_t(a);
        const float *q = pos + 3 * std::size_t(b);
        if (p[0] != q[0]) return p[0] < q[0];
        if (p[1] != q[1]) return p[1] < q[1];
        if (p[2] != q[2]) return p[2] < q[2];
        return a < b;
    });
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    auto unite = [&](uint32_t a, uint32_t b) {
        a = rootOf(parent, a);
        b = rootOf(parent, b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    const float eps = std::max(mesh.epsilon, 0.0f);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const float *p = pos + 3 * std::size_t(order[i]);
        std::size_t j = i + 1;
        while (j < order.size()) {
            const float *q = pos + 3 * std::size_t(order[j]);
            if (q[0] - p[0] > eps) break;
            if (q[0] == p[0] && q[1] - p[1] > eps) {
                const float x = p[0];
                j = std::size_t(std::upper_bound(order.begin() + std::ptrdiff_t(j), order.end(), x,
                                                 [pos](float value, uint32_t v) {
                                                     return value < pos[3 * std::size_t(v)];
                                                 }) -
                                order.begin());
                continue;
            }
            if (std::fabs(q[1] - p[1]) <= eps && std::fabs(q[2] - p[2]) <= eps) unite(order[i], order[j]);
            ++j;
        }
    }
    for (uint32_t v = 0; v < n; ++v)
        parent[v] = rootOf(parent, v);
    return parent;
}

InputMesh mesh(std::vector<float> positions, float epsilon) {
    InputMesh m;
    m.vertexCount = uint32_t(positions.size() / 3);
    m.positions = std::move(positions);
    m.epsilon = epsilon;
    return m;
}

struct WeldCase {
    const char *name;
    InputMesh mesh;
    std::vector<uint32_t> expected; // empty: only the reference decides
};

std::vector<WeldCase> weldCases() {
    const float e = 1.192092896e-07f;
    const float inf = std::numeric_limits<float>::infinity();
    const float next1 = std::nextafter(1.0f, 2.0f);
    std::vector<WeldCase> cases = {
        {"no vertices", mesh({}, e), {}},
        {"all apart", mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, e), {0, 1, 2, 3}},
        {"coincident", mesh({2, 3, 4, 1, 1, 1, 2, 3, 4, 2, 3, 4}, e), {0, 1, 0, 0}},
        {"minus zero is zero", mesh({0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 1, 0, 0}, e), {0, 0, 2}},
        {"minus zero without tolerance", mesh({-0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f}, 0.0f), {0, 0}},
        {"next float within eps", mesh({1, 1, 1, next1, 1, 1}, e), {0, 0}},
        {"next float without tolerance", mesh({1, 1, 1, next1, 1, 1}, 0.0f), {0, 1}},
        {"a chain joins its ends", mesh({0, 0, 0, 0.6f, 0, 0, 1.2f, 0, 0, 5, 0, 0}, 0.7f), {0, 0, 0, 3}},
        {"close on two axes only", mesh({0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f}, 0.4f), {0, 1, 2}},
        {"the smallest vertex names the class", mesh({9, 9, 9, 1, 1, 1, 1, 1, 1, 9, 9, 9}, e), {0, 1, 1, 0}},
        {"non-finite positions stay alone", mesh({inf, 0, 0, inf, 0, 0, 0, 0, 0, 0, 0, 0}, e), {0, 1, 2, 2}},
        {"negative tolerance welds equal positions", mesh({1, 2, 3, 1, 2, 3, 1, 2, 3.5f}, -1.0f), {0, 0, 2}},
        {"infinite tolerance welds all finite",
         mesh({1e30f, 0, 0, -1e30f, 0, 0, inf, 0, 0, 3, 3, 3}, inf),
         {0, 0, 2, 0}},
        {"large coordinates", mesh({3e38f, 1, 1, 3e38f, 1, 1, -3e38f, 1, 1, 3e38f, 1, 2}, e), {0, 0, 2, 3}},
        {"tiny tolerance", mesh({1e-44f, 0, 0, 2e-44f, 0, 0, 0, 0, 0}, 1e-44f), {}},
    };
    // Points on both sides of cell borders for several tolerances, with copies and near copies.
    for (float eps : {e, 0.01f, 0.25f}) {
        std::vector<float> p;
        for (int i = 0; i < 60; ++i) {
            const float x = float(i % 5) * eps * 0.9f, y = float(i / 5 % 3) * eps * 1.05f,
                        z = float(i / 15) * eps * 0.5f;
            p.insert(p.end(), {x - 3 * eps, y + 1.0f, -z});
            if (i % 7 == 0) p.insert(p.end(), {x - 3 * eps, y + 1.0f, -z});
        }
        cases.push_back({"cell borders", mesh(p, eps), {}});
    }
    return cases;
}

TEST(Weld, EqualsTheSortedSweep) {
    for (const WeldCase &c : weldCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> weld = weldPositions(c.mesh);
        EXPECT_EQ(weld, sweepWeld(c.mesh));
        if (!c.expected.empty()) {
            EXPECT_EQ(weld, c.expected);
        }
    }
}

TEST(Weld, NanToleranceWeldsNothing) {
    const InputMesh m = mesh({1, 1, 1, 1, 1, 1}, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(weldPositions(m), (std::vector<uint32_t>{0, 1}));
}

TEST(Weld, ManyCoincidentVerticesJoinTheFirst) {
    std::vector<float> p;
    for (int i = 0; i < 20000; ++i)
        p.insert(p.end(), {0.5f, i % 2 ? -0.0f : 0.0f, 0.25f});
    const std::vector<uint32_t> weld = weldPositions(mesh(p, 1.192092896e-07f));
    EXPECT_EQ(weld, std::vector<uint32_t>(20000, 0u));
}

} // namespace
