#pragma once
// Atlas output vertices for grid and generator tests.

#include "engine/objz_model.h"

inline velmora::engine::MeshVertex atlasVertex(float x, float y, float z, float u, float v) {
    velmora::engine::MeshVertex m{};
    m.position[0] = x;
    m.position[1] = y;
    m.position[2] = z;
    m.atlasUv[0] = u;
    m.atlasUv[1] = v;
    return m;
}
