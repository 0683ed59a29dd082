#pragma once
// Small vector and box types of the 3D view, on Qt's float vectors.

#include <QMatrix3x3>
#include <QMatrix4x4>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>

#include <limits>

namespace easy3d {

using vec2 = QVector2D;
using vec3 = QVector3D;
using vec4 = QVector4D;
using mat3 = QMatrix3x3;
using mat4 = QMatrix4x4;

/// An axis-aligned box; starts empty (invalid) and grows with the points added.
class Box3 {
public:
    Box3() = default;
    Box3(const vec3 &min, const vec3 &max) : min_(min), max_(max) {}

    /// Valid when on at least one axis max >= min - FLT_EPSILON.
    bool is_valid() const;
    void grow(const vec3 &p);
    void grow(const Box3 &b);

    const vec3 &min_point() const { return min_; }
    const vec3 &max_point() const { return max_; }
    vec3 center() const { return (min_ + max_) * 0.5f; }
    float diagonal_length() const { return (max_ - min_).length(); }
    float radius() const { return diagonal_length() * 0.5f; }

private:
    vec3 min_{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
              std::numeric_limits<float>::max()};
    vec3 max_{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
              -std::numeric_limits<float>::max()};
};

/// True when every component is a finite number.
bool is_finite(const vec3 &v);

} // namespace easy3d
