// The canvas without OpenGL (offscreen, never shown): framing, presets, zoom, pivot, keys, lists.
#include "canvas_test_support.h"
#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/renderer.h"

#include <gtest/gtest.h>
