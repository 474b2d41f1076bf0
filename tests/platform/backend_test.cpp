/*
 * Checks how three optional overrides settle on the windows, display and sound backends, and how a
 * named entry is looked up in a probe table. The first test feeds rows of platform, display and
 * sound strings to ResolveBackends and compares the three resulting names; the second calls
 * FindBackend on a small local table.
 */
#include <gtest/gtest.h>

#include "platform/backend.h"

namespace tolbex::platform {
namespace {

#if defined(_WIN32)
const std::string kDefault = "win32";
#else
const std::string kDefault = "virtual";
#endif

TEST(BackendChoiceTest, PlatformFamilyAndSubsystemOverrides) {
  struct Case {
    const char* platform;
    const char* display;
    const char* sound;
    BackendChoice expected;
  };
  // Null and empty both count as unset. A display override moves windows and display together but
  // leaves sound alone, so x11 with display virtual and an empty sound gives virtual, virtual,
  // alsa.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, {kDefault, kDefault, kDefault}},
      {"", "", "", {kDefault, kDefault, kDefault}},
      {"virtual", nullptr, nullptr, {"virtual", "virtual", "virtual"}},
      {"x11", nullptr, nullptr, {"x11", "x11", "alsa"}},
      {"x11", nullptr, "virtual", {"x11", "x11", "virtual"}},
      {nullptr, "x11", nullptr, {"x11", "x11", kDefault}},
      {nullptr, nullptr, "alsa", {kDefault, kDefault, "alsa"}},
      {"x11", "virtual", "", {"virtual", "virtual", "alsa"}},
      {"none-such", nullptr, nullptr, {"none-such", "none-such", "none-such"}},
  };
  for (const Case& c : cases) {
    const BackendChoice got = ResolveBackends(c.platform, c.display, c.sound);
    SCOPED_TRACE(std::string(c.platform ? c.platform : "(unset)") + "/" + (c.display ? c.display : "(unset)") + "/" +
                 (c.sound ? c.sound : "(unset)"));
    EXPECT_EQ(got.windows, c.expected.windows);
    EXPECT_EQ(got.display, c.expected.display);
    EXPECT_EQ(got.sound, c.expected.sound);
  }
}

TEST(BackendChoiceTest, ProbeTableFindsOnlyItsOwnNames) {
  struct Entry {
    const char* name;
    int value;
  };
  constexpr Entry table[] = {{"x11", 1}, {"virtual", 2}};
  ASSERT_NE(FindBackend(table, "virtual", "test"), nullptr);
  EXPECT_EQ(FindBackend(table, "virtual", "test")->value, 2);
  EXPECT_EQ(FindBackend(table, "x11", "test")->value, 1);
  // Names match by exact case, and a miss gives a null pointer rather than a first or default
  // entry.
  EXPECT_EQ(FindBackend(table, "X11", "test"), nullptr);
  EXPECT_EQ(FindBackend(table, "", "test"), nullptr);
}

}  // namespace
}  // namespace tolbex::platform
