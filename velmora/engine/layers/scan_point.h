#pragma once
// Points of a scan line: plane and surface positions, and a pixel's gray with its position.

namespace velmora::engine {

/// Position of an image-mode point: millimetres in the image plane; Z is always written as 0.
struct PlanePosition {
    double X = 0;
    double Y = 0;
    double z() const { return 0.0; }
};

/// Position of a model-mode point: the surface point in model units.
struct SurfacePosition {
    float X = 0;
    float Y = 0;
    float Z = 0;
    double z() const { return Z; }
};

/// One pixel of a scan line: pixel column and row, gray x 255 (unrounded), whether it has a
/// position, then the position.
template <typename Position> struct ScanPoint {
    int x = 0;
    int y = 0;
    double gray255 = 0;
    bool valid = false;
    Position pos{};
};

using ImageScanPoint = ScanPoint<PlanePosition>;
using ModelScanPoint = ScanPoint<SurfacePosition>;

namespace detail {

/// The position of a scan point, or the position itself.
template <class P> const P &positionOf(const ScanPoint<P> &p) {
    return p.pos;
}
inline const PlanePosition &positionOf(const PlanePosition &p) {
    return p;
}
inline const SurfacePosition &positionOf(const SurfacePosition &p) {
    return p;
}

} // namespace detail

} // namespace velmora::engine
