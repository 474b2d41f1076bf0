/*
 * Builds one sample card on the first call to Card() and hands the same contents to later callers.
 * The card and the paths from ScratchPath() lie in a single static scratch folder, so whichever
 * call comes first creates it.
 */
#include "handles_support.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "scratch_folder.h"

namespace handles_test {

namespace {

const std::string& Scratch() {
  static const tolbex::testsupport::ScratchFolder folder("tolbex_handles");
  return folder.Path();
}

}  // namespace

const std::string& CardRoot() {
  static const std::string root = Scratch() + "/card";
  return root;
}

const samplecard::CardContents& Card() {
  static const samplecard::CardContents contents = [] {
    samplecard::CardOptions options;
    options.channels = 2;
    options.filesPerChannel = 1;
    options.secondsPerFile = 2;
    options.width = 176;
    options.height = 144;
    samplecard::CardContents c;
    // Whatever a failed write left behind is dropped, so tests can detect the failure by empty
    // recordings.
    if (!samplecard::WriteCard(CardRoot(), options, &c)) c = samplecard::CardContents{};
    return c;
  }();
  return contents;
}

std::string ScratchPath(const std::string& name) { return Scratch() + "/" + name; }

}  // namespace handles_test
