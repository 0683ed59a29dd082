// Box3 growth and validity, and the finite check of a point.
#include "view3d/types.h"

#include <cmath>

namespace easy3d {

bool Box3::is_valid() const {
    const float eps = std::numeric_limits<float>::epsilon();
    for (int i = 0; i < 3; ++i)
        if (max_[i] >= min_[i] - eps) return true;
    return false;
}

void Box3::grow(const vec3 &p) {
    for (int i = 0; i < 3; ++i) {
        min_[i] = std::min(min_[i], p[i]);
        max_[i] = std::max(max_[i], p[i]);
    }
}

void Box3::grow(const Box3 &b) {
    if (!b.is_valid()) return;
    grow(b.min_point());
    grow(b.max_point());
}

bool is_finite(const vec3 &v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

} // namespace easy3d
