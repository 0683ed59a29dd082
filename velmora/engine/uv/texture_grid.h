#pragma once
// Triangle lookup grid over the atlas square: maps an atlas coordinate (u, v) to the point of
// the model surface that carries it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// One triangle as the grid keeps it: corner positions, then the same corners' atlas coordinates.
struct GridTriangle {
    float pA[3], pB[3], pC[3];
    float uvA[2], uvB[2], uvC[2];
};

/// Result of a surface lookup.
struct SurfacePoint {
    bool valid = false;
    float x = 0, y = 0, z = 0;
};

/// Barycentric weights of a point of a triangle, for its corners a, b and c.
struct Barycentric {
    float a = 0, b = 0, c = 0;
};

/// Weights of the point of triangle abc closest to p (all 2-D, double precision).
Barycentric closestPointOnTriangle2D(double px, double py, double ax, double ay, double bx, double by,
                                     double cx, double cy);

/// How a texture pixel is placed in the atlas square.
enum class PixelRule {
    /// Atlas built from the model's own texture coordinates: pixel (x, y) of a W x H texture at
    /// u = 1 - y / (H - 1), v = 1 - x / (W - 1); a texture one pixel high or wide looks up u = 1 or
    /// v = 1.
    ModelUV,
    /// Unwrapped atlas: the texture is the exported chart picture (or one painted over it) read
    /// from its file and mirrored vertically, so pixel (x, y) is the chart picture's pixel
    /// (x, H - 1 - y), looked up at its centre: u = (x + 0.5) / W, v = 1 - (y + 0.5) / H.
    ChartImage,
};

/// Atlas coordinate of pixel (x, y) of a W x H texture under a rule.
void pixelToAtlas(PixelRule rule, int x, int y, int width, int height, double &u, double &v);

/// Largest distance in atlas units at which a nearest triangle still counts: a fifth of a texel
/// of the larger atlas side.
float lookupTolerance(int atlasWidth, int atlasHeight);

/// Square grid of g x g cells over atlas u, v in 0..1; each cell lists the triangles whose atlas
/// box touches it, in the order they were added.
///
/// The triangles are stored once and the cells as one flat index array with per-cell offsets; a
/// lookup allocates nothing. A built grid never changes: copies share it, and a rebuild makes a
/// new one, so a copy taken for a running generator stays as it was.
class TextureGrid {
public:
    /// Cells per side the wrapper uses unless told otherwise.
    static constexpr int kDefaultSize = 1024;

    /// Rebuilds the grid with g = gridSize cells per side (at least 1) from an atlas output.
    /// Trailing indices that make no whole triangle, and triangles with an index beyond the vertex
    /// array or a non-finite atlas coordinate, are left out.
    void build(std::span<const MeshVertex> vertices, std::span<const uint32_t> indices, int gridSize);

    /// Drops every cell; the grid is then empty.
    void clear();

    bool empty() const { return m_data == nullptr; }
    /// Cells per side (0 when empty).
    int size() const { return m_data ? m_data->size : 0; }
    std::size_t triangleCount() const { return m_data ? m_data->triangles.size() : 0; }
    const GridTriangle &triangle(uint32_t index) const { return m_data->triangles[index]; }

    /// Triangle numbers of cell [cv][cu] (row along v, column along u), in the order added.
    std::span<const uint32_t> cell(int cv, int cu) const;

    /// Bytes held by the grid's arrays.
    std::size_t memoryBytes() const;

    /// The surface point at atlas (u, v): the first candidate of the 5 x 5 cells around (u, v)
    /// that contains it, else the nearest candidate when it lies within tolerance.
    SurfacePoint lookup(double u, double v, float tolerance) const;

private:
    struct Data {
        int size = 0;
        std::vector<GridTriangle> triangles;
        std::vector<std::size_t> cellStart; // g * g + 1 offsets into cellTriangles
        std::vector<uint32_t> cellTriangles;
    };
    std::shared_ptr<const Data> m_data;
};

} // namespace velmora::engine
