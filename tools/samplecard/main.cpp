// Writes a sample storage card: date folders with four channels of ASF
// recordings, the card's index file and one file of every recorder type.
//
//   tolbex_samplecard [--seconds N] [--files N] [--size WxH] [--date YYYY-MM-DD] [--time HH:MM:SS] FOLDER
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sample_card.h"

// Returns 0 when the card is written, 1 when writing fails and 2 for a bad command line. Paths go
// to stdout and messages to stderr, so the output can be piped as a plain file list.
int main(int argc, char** argv) {
  samplecard::CardOptions options;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances the loop's own index, so the value is not parsed again as an option or folder. An
    // option at the very end has no value and ends the program here.
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--seconds") {
      // Text that is not a number becomes 0, which the range check after the loop rejects.
      options.secondsPerFile = std::atoi(value("--seconds"));
    } else if (arg == "--files") {
      options.filesPerChannel = std::atoi(value("--files"));
    } else if (arg == "--size") {
      if (std::sscanf(value("--size"), "%dx%d", &options.width, &options.height) != 2) return 2;
    } else if (arg == "--date") {
      if (std::sscanf(value("--date"), "%d-%d-%d", &options.start.year, &options.start.month, &options.start.day) != 3)
        return 2;
    } else if (arg == "--time") {
      if (std::sscanf(value("--time"), "%d:%d:%d", &options.start.hour, &options.start.minute,
                      &options.start.second) != 3)
        return 2;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "usage: %s [--seconds N] [--files N] [--size WxH] [--date YYYY-MM-DD] [--time HH:MM:SS] FOLDER\n",
                   argv[0]);
      return 2;
    } else {
      // If several folders are given, the last one wins.
      root = arg;
    }
  }
  // Only the folder is mandatory, as the default options pass these checks. 352x288 is accepted,
  // while a width of 360 fails because it leaves 8 over a multiple of 16. The height must be even
  // because 4:2:0 chroma has half the lines.
  if (root.empty() || options.secondsPerFile < 1 || options.secondsPerFile > 3600 || options.filesPerChannel < 1 ||
      options.width < 16 || options.height < 16 || options.width % 16 || options.height % 2) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--files N] [--size WxH] FOLDER (sizes: width a multiple of 16)\n",
                 argv[0]);
    return 2;
  }
  samplecard::CardContents contents;
  if (!samplecard::WriteCard(root, options, &contents)) {
    std::fprintf(stderr, "could not write the sample card into %s\n", root.c_str());
    return 1;
  }
  for (const std::string& path : contents.recordings) std::printf("%s\n", path.c_str());
  std::printf("%s\n", contents.indexPath.c_str());
  for (const std::string& path : contents.recorderFiles) std::printf("%s\n", path.c_str());
  for (const std::string& path : contents.keyStreams) std::printf("%s\n", path.c_str());
  return 0;
}
