// A small storage card shared by the tests of this folder.
#pragma once

#include <string>

#include "sample_card.h"

namespace handles_test {

// Written once per test binary; empty paths when it could not be written.
const samplecard::CardContents& Card();
const std::string& CardRoot();
// A fresh path in the binary's scratch folder.
std::string ScratchPath(const std::string& name);

}  // namespace handles_test
