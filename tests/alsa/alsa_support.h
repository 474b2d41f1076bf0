// The ALSA configuration of the sound tests: "tolbex_out" writes what is
// played to out.raw in Folder(), "tolbex_in" records in.raw from there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace alsa_test {

const std::string& Folder();
// Writes 16-bit little-endian samples as Folder()/in.raw.
void WriteInput(const std::vector<int16_t>& samples);

}  // namespace alsa_test
