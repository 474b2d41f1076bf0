// A minimal PNG writer (RGB, 8 bits, stored deflate blocks) for window
// snapshots: no compression library needed, any viewer reads the result.
#pragma once

#include <cstdint>
#include <string>

namespace tolbex::platform {

// Writes an XRGB8888 picture (rows top-down); false when the file cannot be
// written.
bool WritePng(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height);

}  // namespace tolbex::platform
