#pragma once
// STL files, ASCII and binary: facets read as they come, equal corner positions welded into
// shared vertices, one object and mesh per solid.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// One facet corner as read, with its sequence number in the file (from 0).
struct StlVertex {
    float x, y, z;
    int32_t sequence;
};

/// What the readers collect.
struct StlLists {
    std::vector<StlVertex> corners;
    std::vector<float> facetNormals;   // three per facet
    std::vector<uint32_t> indices;     // three corner sequence numbers per facet
    std::vector<uint32_t> solidStarts; // facet count at each solid, then the total
};

/// The welded vertices and which facets survived.
struct StlWeld {
    std::vector<std::array<float, 3>> positions; // in welding order
    std::vector<uint32_t> keptFacets;            // facet numbers in file order
};

/// True for a text STL: the first token is "solid", unless the file's size is exactly that of
/// a binary STL with the triangle count its header announces.
bool isAsciiStl(const std::string &path);

/// Read the whole file into `lists`; false when it is malformed or cannot be read, with the
/// first fault (and its line) in `reason`. A corner that is not a finite number is a fault.
bool readAsciiStl(const std::string &path, StlLists &lists, std::string *reason = nullptr);
bool readBinaryStl(const std::string &path, StlLists &lists, std::string *reason = nullptr);

/// Welds corners with exactly equal positions (never NaN ones), rewrites `indices` to the
/// welded vertex numbers and drops the triangles that then repeat a vertex.
StlWeld weldStlVertices(const std::vector<StlVertex> &corners, std::vector<uint32_t> &indices);

/// The model of an STL file, or null with `reason` set when it cannot be read or has no
/// triangle. `folder` is unused (kept for the same shape as the other readers).
std::unique_ptr<objzModel> loadStlModel(const std::string &path, const std::string &folder,
                                        std::string *reason = nullptr);

} // namespace velmora::engine
