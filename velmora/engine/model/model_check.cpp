// The checks every model passes before the rest of the engine sees it.
#include "engine/model/model_check.h"

#include <cmath>
#include <cstdint>

namespace velmora::engine {
namespace {

// Checks that [first, first + count) lies within [0, size) without computing first + count, which
// could wrap around in 64 bits. For example, first 5, count 3, size 8 passes (3 <= 3), while first
// 9 fails at once. An empty range that starts exactly at size also passes.
bool inside(uint64_t first, uint64_t count, uint64_t size) {
    return first <= size && count <= size - first;
}

} // namespace

// Returns at the first triangle found with area, so one good triangle is enough. Only whole
// triples are read (t + 2 < size), and the vertex lookups do no bounds check: modelFault calls
// this only after every index has been checked against the vertex count.
bool anyTriangleHasArea(const objzModel &m) {
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const float *a = m.vertices[m.indices[t]].position;
        const float *b = m.vertices[m.indices[t + 1]].position;
        const float *c = m.vertices[m.indices[t + 2]].position;
        // The edges are taken in double, so the cross-product terms below are computed from exact
        // differences of the float corners rather than rounded float ones.
        const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        // Each test compares the two products of one cross-product component, so it asks whether
        // e1 x e2 is non-zero. For a=(0,0,0), b=(1,0,0), c=(2,0,0): e1=(1,0,0), e2=(2,0,0), every
        // product is 0, so this triangle has no area.
        if (e1[1] * e2[2] != e1[2] * e2[1] || e1[2] * e2[0] != e1[0] * e2[2] ||
            e1[0] * e2[1] != e1[1] * e2[0])
            return true;
    }
    return false;
}

// The checks run in an order that later ones rely on: whole triples, sizes within 32 bits, indices
// in range, finite positions, then area, which reads positions through the indices.
std::string modelFault(const objzModel &m) {
    if (m.indices.empty()) return kNoTriangles;
    if (m.indices.size() % 3 != 0)
        return "the index count " + std::to_string(m.indices.size()) + " is not a multiple of 3";
    // Counts above 2^32 are refused because the mesh and object ranges, and the counts in the
    // model record, are 32-bit.
    if (m.vertices.size() > UINT32_MAX || m.indices.size() > UINT32_MAX)
        return "more than 2^32 vertices or indices";
    for (std::size_t i = 0; i < m.indices.size(); ++i)
        if (m.indices[i] >= m.vertices.size())
            return "index " + std::to_string(i) + " names vertex " + std::to_string(m.indices[i]) + " of " +
                   std::to_string(m.vertices.size());
    for (std::size_t v = 0; v < m.vertices.size(); ++v)
        for (float c : m.vertices[v].position)
            if (!std::isfinite(c))
                return "vertex " + std::to_string(v + 1) + " has a position that is not a finite number";
    // This is reached only with whole, in-range, finite triangles. A model whose triangles all
    // collapse gets the same reason as one with no indices.
    if (!anyTriangleHasArea(m)) return kNoTriangles;
    for (std::size_t k = 0; k < m.meshes.size(); ++k) {
        const ObjzMesh &mesh = m.meshes[k];
        // A material index of -1 means no material. -2 or below, or an index at or past the
        // material count, counts as outside.
        if (!inside(mesh.firstIndex, mesh.indexCount, m.indices.size()) || mesh.materialIndex < -1 ||
            (mesh.materialIndex >= 0 && static_cast<std::size_t>(mesh.materialIndex) >= m.materials.size()))
            return "mesh " + std::to_string(k) + " reaches outside the model";
    }
    for (std::size_t k = 0; k < m.objects.size(); ++k) {
        const ObjzObject &o = m.objects[k];
        // Each of an object's three ranges is checked on its own against its own array. Nothing
        // ties them to one another.
        if (!inside(o.firstMesh, o.meshCount, m.meshes.size()) ||
            !inside(o.firstIndex, o.indexCount, m.indices.size()) ||
            !inside(o.firstVertex, o.vertexCount, m.vertices.size()))
            return "object " + std::to_string(k) + " reaches outside the model";
    }
    return {};
}

} // namespace velmora::engine
