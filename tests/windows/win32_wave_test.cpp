// The win32 wave devices under Wine (ALSA's null device behind them).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/wave.h"
#include "platform/win32/backends.h"

namespace tolbex::platform {
namespace {

// 8000 samples a second of 2 bytes each make 16000 bytes a second, so the buffers below last 40 ms
// (640 bytes), one second (16000) and 20 ms (320).
constexpr WaveFormat kVoice{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};

// Reached by the device callback through a raw instance pointer. Each test declares it before the
// device, so it is destroyed later and a callback during teardown still finds it. The counters are
// atomic because the callback runs on another thread.
struct Played {
  std::shared_ptr<Event> done = Event::Create(false, false);
  std::shared_ptr<Event> closed = Event::Create(true, false);
  std::atomic<int> opens{0};
  std::atomic<int> dones{0};
  std::atomic<int> rewrites{0};
  std::atomic<ThreadId> thread{0};
  ThreadId caller = CurrentThreadId();
};

void OnOutput(WaveOutDevice* device, WaveMessage message, void* instance, WaveHeader* header) {
  auto* played = static_cast<Played*>(instance);
  played->thread = CurrentThreadId();
  if (message == WaveMessage::Open) ++played->opens;
  if (message == WaveMessage::Close) played->closed->Set();
  if (message != WaveMessage::Done) return;
  EXPECT_TRUE(header->flags & kWaveHeaderDone);
  EXPECT_FALSE(header->flags & kWaveHeaderInQueue);
  // Queueing again from the notification is allowed here.
  if (played->rewrites++ < 2) {
    // rewrites++ yields 0 and then 1 for the first two Done messages, so just those two are queued
    // again. Starting the counter at 2 or more turns this off.
    EXPECT_TRUE(device->Write(header));
  }
  // Counted before the event is set, so a waiter that wakes reads a total that includes this
  // buffer.
  ++played->dones;
  played->done->Set();
}

TEST(Win32Wave, OutputGivesBackEveryBufferOnItsOwnThread) {
  Played played;
  std::unique_ptr<WaveOutDevice> device = win32::Win32WaveBackend().OpenOutput(kVoice, OnOutput, &played);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> samples(2 * 320, 0);
  WaveHeader headers[2];
  for (WaveHeader& header : headers) {
    header.data = samples.data();
    header.bufferLength = static_cast<uint32_t>(samples.size());
    ASSERT_TRUE(device->PrepareHeader(&header));
    ASSERT_TRUE(device->Write(&header));
    // Both refusals need the buffer to be still queued, so it must play longer than these calls
    // take.
    EXPECT_FALSE(device->Write(&header));  // already queued
    EXPECT_FALSE(device->UnprepareHeader(&header));
  }
  // Two buffers, each written once more from its notification.
  while (played.dones < 4) ASSERT_EQ(played.done->Wait(5000), WaitResult::Signaled);
  EXPECT_EQ(played.opens.load(), 1);
  EXPECT_NE(played.thread.load(), played.caller);
  // A queued header can't be unprepared, so Reset comes first and must leave none in the queue.
  ASSERT_TRUE(device->Reset());
  for (WaveHeader& header : headers) {
    EXPECT_FALSE(header.flags & kWaveHeaderInQueue);
    EXPECT_TRUE(device->UnprepareHeader(&header));
  }
  ASSERT_TRUE(device->Close());
  EXPECT_EQ(played.closed->Wait(5000), WaitResult::Signaled);
}

TEST(Win32Wave, DestroyingAnOpenDeviceEndsItsNotifications) {
  Played played;
  played.rewrites = 1000;  // no rewriting: let the buffers go
  std::unique_ptr<WaveOutDevice> device = win32::Win32WaveBackend().OpenOutput(kVoice, OnOutput, &played);
  ASSERT_NE(device, nullptr);
  // A full second of audio, so that the buffer is still playing when the device is destroyed.
  std::vector<uint8_t> samples(16000, 0);
  WaveHeader header;
  header.data = samples.data();
  header.bufferLength = static_cast<uint32_t>(samples.size());
  ASSERT_TRUE(device->PrepareHeader(&header));
  ASSERT_TRUE(device->Write(&header));
  device.reset();
  // Taken after the destructor returns: a Done during teardown is allowed, one in the next 50 ms
  // is not.
  const int dones = played.dones;
  Sleep(50);
  EXPECT_EQ(played.dones.load(), dones);
}

void OnInput(WaveInDevice*, WaveMessage message, void* instance, WaveHeader* header) {
  auto* played = static_cast<Played*>(instance);
  if (message != WaveMessage::Done) return;
  // A short buffer still sets the event, so the test fails on the count instead of timing out.
  if (header->bytesRecorded == header->bufferLength) ++played->dones;
  played->done->Set();
}

TEST(Win32Wave, InputFillsItsBuffers) {
  Played recorded;
  std::unique_ptr<WaveInDevice> device = win32::Win32WaveBackend().OpenInput(kVoice, OnInput, &recorded);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> samples(320, 0xAA);
  WaveHeader header;
  header.data = samples.data();
  header.bufferLength = static_cast<uint32_t>(samples.size());
  ASSERT_TRUE(device->PrepareHeader(&header));
  ASSERT_TRUE(device->AddBuffer(&header));
  ASSERT_TRUE(device->Start());
  ASSERT_EQ(recorded.done->Wait(5000), WaitResult::Signaled);
  EXPECT_EQ(recorded.dones.load(), 1);
  ASSERT_TRUE(device->Reset());
  ASSERT_TRUE(device->UnprepareHeader(&header));
  EXPECT_TRUE(device->Close());
}

}  // namespace
}  // namespace tolbex::platform
