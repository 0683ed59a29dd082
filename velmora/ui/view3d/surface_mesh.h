#pragma once
// SurfaceMesh: a triangle mesh with vertices, half-edges, faces, edges and properties.

#include "view3d/model.h"
#include "view3d/properties.h"

#include <array>
#include <utility>

namespace easy3d {

/// A triangle mesh with shared vertices, unique edges and named properties per vertex, half-edge
/// (one per face corner: half-edge 3f + k runs from corner k of face f to the next), face and
/// edge.
class SurfaceMesh : public Model {
public:
    explicit SurfaceMesh(std::string name = "unknown");
    ~SurfaceMesh() override;

    /// Appends a vertex and returns its index.
    int add_vertex(const vec3 &p);
    /// Appends a triangle of existing, distinct vertices; -1 (and nothing added) otherwise.
    int add_triangle(int a, int b, int c);

    std::size_t n_vertices() const override { return points_.size(); }
    std::size_t n_faces() const { return faces_.size(); }
    std::size_t n_halfedges() const { return faces_.size() * 3; }
    std::size_t n_edges() const;
    const std::vector<vec3> &points() const override { return points_; }
    const std::vector<std::array<int, 3>> &faces() const { return faces_; }

    /// Unique undirected edges (smaller vertex first), in order of first use.
    const std::vector<std::array<int, 2>> &edges() const;
    /// Number of faces on each edge, in the order of edges(); 1 marks a border edge.
    const std::vector<int> &edge_face_counts() const;
    /// Unit face normals (zero for a degenerate face).
    std::vector<vec3> face_normals() const;
    /// Area-weighted vertex normals.
    std::vector<vec3> vertex_normals() const;

    template <class T> Property<T> add_vertex_property(const std::string &name, T v = T()) {
        return vprops_.add<T>(name, v);
    }
    template <class T> Property<T> get_vertex_property(const std::string &name) const {
        return vprops_.get<T>(name);
    }
    template <class T> Property<T> add_halfedge_property(const std::string &name, T v = T()) {
        return hprops_.add<T>(name, v);
    }
    template <class T> Property<T> get_halfedge_property(const std::string &name) const {
        return hprops_.get<T>(name);
    }
    template <class T> Property<T> add_face_property(const std::string &name, T v = T()) {
        return fprops_.add<T>(name, v);
    }
    template <class T> Property<T> get_face_property(const std::string &name) const {
        return fprops_.get<T>(name);
    }

    void property_stats(std::ostream &out) const override;

private:
    void build_edges() const;

    std::vector<vec3> points_;
    std::vector<std::array<int, 3>> faces_;
    PropertyContainer vprops_, hprops_, fprops_;
    // Built on demand; reset whenever a face is added.
    mutable std::vector<std::array<int, 2>> edges_;
    mutable std::vector<int> edge_faces_;
    mutable bool edges_valid_ = false;
};

} // namespace easy3d
