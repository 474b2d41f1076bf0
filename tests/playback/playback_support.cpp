/*
 * Supplies the playback tests with recordings and collects what the player reports back.
 * Recordings are written on first request into one scratch folder, and their paths are kept in
 * function-local statics, so later calls reuse the same files. A failed write shows up as an empty
 * path or list, which callers have to check. Window messages are read from the host's queue, while
 * pictures arrive through a callback that shares a mutex with the reading methods.
 */
#include "playback_support.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "sample_card.h"
#include "scratch_folder.h"

namespace playback_test {

const std::string& ScratchFolder() {
  static const tolbex::testsupport::ScratchFolder folder("tolbex_playback_more");
  return folder.Path();
}

// The lambda runs once, so a failed write is remembered as an empty path and not tried again.
const std::string& ShortRecording() {
  static const std::string path = [] {
    samplecard::RecordingOptions options;
    options.seconds = 3;
    options.width = 176;
    options.height = 144;
    std::string p = ScratchFolder() + "/F10000000N100.asf";
    return samplecard::WriteRecording(p, options) ? p : std::string();
  }();
  return path;
}

const std::vector<std::string>& RecorderFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> paths;
    std::string folder = ScratchFolder() + "/recorders";
    std::filesystem::create_directories(folder);
    // Drops the paths of a partly written set, so callers get all the files or none.
    if (!samplecard::WriteRecorderFiles(folder, samplecard::Clock{}, 4, &paths)) paths.clear();
    return paths;
  }();
  return files;
}

std::string RecorderFile(const std::string& ending) {
  for (const std::string& f : RecorderFiles()) {
    // The size test comes first because it keeps the subtraction from wrapping below zero for
    // names shorter than the ending. The first match wins.
    if (f.size() > ending.size() && f.compare(f.size() - ending.size(), ending.size(), ending) == 0) return f;
  }
  return std::string();
}

// Empties the window's queue; messages with another number are taken off and dropped too.
std::vector<InfoPair> TakeMessages(TOLBEX_HWND window, uint32_t message) {
  std::vector<InfoPair> messages;
  TOLBEX_HOST_MESSAGE m;
  while (TolbexHost_PeekMessage(window, &m, 1)) {
    if (m.message == message) messages.push_back(InfoPair{static_cast<intptr_t>(m.wParam), m.lParam});
  }
  return messages;
}

// Short waits let the deadline be checked again even when nothing arrives. The end is the pair -1,
// -1, which is also stored in seen; the signed cast of wParam makes that comparison work.
bool CollectUntilEnd(TOLBEX_HWND window, uint32_t message, double timeoutSeconds, std::vector<InfoPair>* seen) {
  auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (Clock::now() < deadline) {
    TOLBEX_HOST_MESSAGE m;
    if (TolbexHost_WaitMessage(window, &m, 20) && m.message == message) {
      seen->push_back(InfoPair{static_cast<intptr_t>(m.wParam), m.lParam});
      if (seen->back() == InfoPair{-1, -1}) return true;
    }
  }
  return false;
}

void TOLBEX_CALL ShownPictures::Callback(TOLBEX_USER user, const void* time, const char*, int32_t, uint32_t kind) {
  if (kind != kKeyKind && kind != kDeltaKind) return;  // private data frames report their times too
  auto* self = reinterpret_cast<ShownPictures*>(user);
  const auto* t = static_cast<const TOLBEX_TIME*>(time);
  // Milliseconds since midnight, date ignored: 00:01:02 with subSecond 500000 gives 62 x 1000 +
  // 500 = 62500.
  int64_t ms = ((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->subSecond / 1000;
  std::lock_guard<std::mutex> guard(self->m_mutex);
  ++self->m_nCount;
  self->m_nLastMs = ms;
  self->m_times.push_back(ms);
}

size_t ShownPictures::Count() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_nCount;
}

int64_t ShownPictures::LastMilliseconds() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_nLastMs;
}

std::vector<int64_t> ShownPictures::Times() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_times;
}

void ShownPictures::Clear() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_nCount = 0;
  // No time of day computed above is negative, so -1 marks that no picture has been seen since the
  // clear.
  m_nLastMs = -1;
  m_times.clear();
}

// Count takes the lock on each poll, so the caller must not hold it. On a timeout the result is
// below count, and it can exceed count when pictures keep coming.
size_t ShownPictures::WaitFor(size_t count, double timeoutSeconds) {
  WaitUntil([&] { return Count() >= count; }, timeoutSeconds);
  return Count();
}

}  // namespace playback_test
