// The view toolkit's data side: mesh reading, properties, drawable data.
#include "view3d/surface_mesh.h"
#include "view3d/surface_mesh_io.h"

#include <gtest/gtest.h>
