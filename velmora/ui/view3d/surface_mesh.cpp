// SurfaceMesh: adding vertices and triangles, and the edges built from them.
#include "view3d/surface_mesh.h"

#include <unordered_map>

namespace easy3d {

SurfaceMesh::SurfaceMesh(std::string name) : Model(std::move(name)) {}

SurfaceMesh::~SurfaceMesh() = default;

// Vertex properties grow with each vertex, so a property value exists at the returned index.
int SurfaceMesh::add_vertex(const vec3 &p) {
    points_.push_back(p);
    vprops_.resize(points_.size());
    return int(points_.size()) - 1;
}

int SurfaceMesh::add_triangle(int a, int b, int c) {
    const int n = int(points_.size());
    // Out-of-range or repeated indices give -1 and add nothing.
    if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n || a == b || b == c || a == c) return -1;
    faces_.push_back({a, b, c});
    fprops_.resize(faces_.size());
    // Halfedge properties hold three entries per face.
    hprops_.resize(faces_.size() * 3);
    // Edges are rebuilt lazily on the next edge query.
    edges_valid_ = false;
    return int(faces_.size()) - 1;
}

// Runs only when a triangle was added since the last build; otherwise const callers get the cached
// lists.
void SurfaceMesh::build_edges() const {
    if (edges_valid_) return;
    edges_.clear();
    edge_faces_.clear();
    std::unordered_map<uint64_t, int> index;
    index.reserve(faces_.size() * 2);
    for (const auto &f : faces_)
        for (int k = 0; k < 3; ++k) {
            int a = f[k], b = f[(k + 1) % 3];
            // Sorted so both directions of an edge share one key; e.g. (5, 2) and (2, 5) both
            // become a=2, b=5 and key (2 << 32) | 5.
            if (a > b) std::swap(a, b);
            const uint64_t key = (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
            // The value offered is the next edge index, kept only if the key is new.
            const auto [it, inserted] = index.emplace(key, int(edges_.size()));
            if (inserted) {
                edges_.push_back({a, b});
                edge_faces_.push_back(0);
            }
            // Counts the faces on each edge: 1 for an edge on a single face, 2 for one shared by
            // two.
            ++edge_faces_[it->second];
        }
    edges_valid_ = true;
}

std::size_t SurfaceMesh::n_edges() const {
    build_edges();
    return edges_.size();
}

const std::vector<std::array<int, 2>> &SurfaceMesh::edges() const {
    build_edges();
    return edges_;
}

const std::vector<int> &SurfaceMesh::edge_face_counts() const {
    build_edges();
    return edge_faces_;
}

std::vector<vec3> SurfaceMesh::face_normals() const {
    std::vector<vec3> out(faces_.size());
    for (std::size_t f = 0; f < faces_.size(); ++f) {
        const auto &t = faces_[f];
        const vec3 n = vec3::crossProduct(points_[t[1]] - points_[t[0]], points_[t[2]] - points_[t[0]]);
        const float len = n.length();
        // A zero-area face gets a zero normal rather than a division by zero.
        out[f] = len > 0 ? n / len : vec3();
    }
    return out;
}

std::vector<vec3> SurfaceMesh::vertex_normals() const {
    std::vector<vec3> out(points_.size());
    for (const auto &t : faces_) {
        // The cross product's length is twice the area: larger faces weigh more.
        const vec3 n = vec3::crossProduct(points_[t[1]] - points_[t[0]], points_[t[2]] - points_[t[0]]);
        for (int v : t)
            out[v] += n;
    }
    for (vec3 &n : out) {
        const float len = n.length();
        // A vertex used by no face keeps a zero normal.
        n = len > 0 ? n / len : vec3();
    }
    return out;
}

void SurfaceMesh::property_stats(std::ostream &out) const {
    auto list = [&](const char *kind, const PropertyContainer &c) {
        const auto names = c.names();
        // Containers without properties print nothing, not even their heading.
        if (names.empty()) return;
        out << kind << " properties:\n";
        for (const auto &n : names)
            out << "\t" << n << "\n";
    };
    list("vertex", vprops_);
    list("halfedge", hprops_);
    list("face", fprops_);
}

} // namespace easy3d
