#pragma once
// Canvas: what a 3D view offers to the code that fills it.

#include <memory>
#include <vector>

namespace easy3d {

class Camera;
class Model;

/// What a view offers to the code that fills it: its camera and its models.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual const Camera *camera() const = 0;
    virtual Camera *camera() = 0;
    virtual const std::vector<std::shared_ptr<Model>> &models() const = 0;
};

} // namespace easy3d
