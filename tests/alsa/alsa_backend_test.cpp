/*
 * Drives the ALSA wave backend end to end through test devices chosen by an environment variable.
 * The device callback records each message and returned buffer in a Reports object, and the tests
 * wait on it instead of sleeping. Output tests then compare the file the test device wrote with
 * the bytes they queued; the input test writes the samples first and compares what comes back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "alsa_support.h"
#include "platform/wave.h"

namespace tolbex::platform {
namespace {

using alsa_test::Folder;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

WaveFormat Format(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate = 8000) {
  WaveFormat f;
  f.formatTag = tag;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  // One frame holds a sample of every channel: 16-bit stereo gives 4 bytes, and at 8000 frames a
  // second 32000 bytes.
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// What a device reported, in order, and a way to wait for it.
struct Reports {
  // Guards both lists, which the callback grows while a test waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<WaveMessage> messages;
  std::vector<WaveHeader*> done;

  template <typename Pred>
  bool WaitFor(Pred pred, double seconds = 10) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate runs with the mutex held, so it may read the lists directly but must not call
    // WaitDone, which would lock the mutex again.
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pred(*this); });
  }
  // The index-th buffer handed back (null when it did not come in time);
  // the lists are read under the lock, since the device thread grows them.
  WaveHeader* WaitDone(size_t index) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return done.size() > index; })) return nullptr;
    return done[index];
  }
};

template <typename Device>
void Record(Device*, WaveMessage message, void* instance, WaveHeader* header) {
  // The instance pointer is the Reports given at opening, so that object must outlive the device.
  // Being a template, this one function fits both the output and the input callback type.
  auto* reports = static_cast<Reports*>(instance);
  {
    std::lock_guard<std::mutex> guard(reports->mutex);
    reports->messages.push_back(message);
    if (message == WaveMessage::Done) reports->done.push_back(header);
  }
  reports->changed.notify_all();
}

// Plays the bytes through two circulating buffers of bufferBytes each and
// closes the device; true when every step worked.
bool Play(const WaveFormat& format, const std::vector<uint8_t>& bytes, size_t bufferBytes, uint32_t volume) {
  Reports reports;
  std::unique_ptr<WaveOutDevice> device = Waves().OpenOutput(format, Record<WaveOutDevice>, &reports);
  if (!device) return false;
  device->SetVolume(volume);
  std::vector<uint8_t> memory[2] = {std::vector<uint8_t>(bufferBytes), std::vector<uint8_t>(bufferBytes)};
  WaveHeader headers[2];
  size_t at = 0, queued = 0;
  // Copies the next slice into buffer k and queues it; the last slice may be shorter than the
  // buffer. The count in queued tells the loop below how many returns to expect.
  auto fill = [&](int k) {
    const size_t n = std::min(bufferBytes, bytes.size() - at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, memory[k].begin());
    headers[k].data = memory[k].data();
    headers[k].bufferLength = static_cast<uint32_t>(n);
    at += n;
    ++queued;
    return device->PrepareHeader(&headers[k]) && device->Write(&headers[k]);
  };
  if (!fill(0) || !fill(1)) return false;
  // The bound grows while the loop runs, since each refill raises queued. It ends when every
  // buffer written has come back: 16000 bytes in buffers of 1000 make 16 returns.
  for (size_t returned = 0; returned < queued; ++returned) {
    WaveHeader* back = reports.WaitDone(returned);
    if (!back) return false;
    if (!(back->flags & kWaveHeaderDone)) return false;
    // Only the buffer just returned is refilled, as the other may still be playing.
    if (at < bytes.size() && !fill(back == &headers[0] ? 0 : 1)) return false;
  }
  // Close refuses while buffers are queued, so it comes after the last return.
  if (!device->Close()) return false;
  const bool closed = reports.WaitFor([](Reports& r) { return !r.messages.empty() && r.messages.back() == WaveMessage::Close; });
  device.reset();
  return closed && reports.messages.front() == WaveMessage::Open;
}

std::vector<uint8_t> Ramp(size_t count) {
  std::vector<uint8_t> bytes(count);
  // 7 * i alone repeats every 256 bytes; i / 256 shifts each such block by one, so byte 0 is 0 and
  // byte 256 is 1. Blocks that are lost or swapped thus show up in the comparison.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

class AlsaOutputTest : public ::testing::Test {
 protected:
  // Set before every test, because one test below points the variable at a device that does not
  // exist.
  void SetUp() override { setenv("TOLBEX_ALSA_DEVICE", "tolbex_out", 1); }
};

TEST_F(AlsaOutputTest, PcmIsWrittenAsQueuedThroughCirculatingBuffers) {
  ASSERT_STREQ(Waves().Name(), "alsa");
  struct Case {
    uint16_t channels, bits;
  };
  for (const Case c : {Case{1, 16}, Case{2, 16}, Case{1, 8}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
    // One second of sound: 16000 bytes for 16-bit mono, 32000 for stereo and 8000 for 8-bit mono.
    const std::vector<uint8_t> bytes = Ramp(8000 * c.channels * c.bits / 8);
    ASSERT_TRUE(Play(Format(kWaveFormatPcm, c.channels, c.bits), bytes, 1000, 0xFFFFFFFFu));
    EXPECT_EQ(ReadAll(Folder() + "out.raw"), bytes);
  }
}

TEST_F(AlsaOutputTest, MuLawIsDecodedAndTheVolumeIsAGain) {
  // G.711 mu-law codes: the two zeros and the two extremes.
  const std::vector<uint8_t> codes = {0xFF, 0x7F, 0x80, 0x00};
  std::vector<uint8_t> bytes;
  for (int repeat = 0; repeat < 200; ++repeat) bytes.insert(bytes.end(), codes.begin(), codes.end());
  ASSERT_TRUE(Play(Format(kWaveFormatMuLaw, 1, 8), bytes, 160, 0xFFFFFFFFu));
  const std::vector<uint8_t> out = ReadAll(Folder() + "out.raw");
  // Each one-byte code becomes a 16-bit sample, so 800 codes give 1600 bytes.
  ASSERT_EQ(out.size(), bytes.size() * 2);
  auto sample = [&](size_t n) { return static_cast<int16_t>(out[2 * n] | out[2 * n + 1] << 8); };
  EXPECT_EQ(sample(0), 0);
  EXPECT_EQ(sample(1), 0);
  EXPECT_EQ(sample(2), 32124);
  EXPECT_EQ(sample(3), -32124);

  // Half volume on the left, full on the right, of 16-bit stereo.
  std::vector<uint8_t> stereo;
  for (int n = 0; n < 800; ++n) {
    for (int16_t v : {static_cast<int16_t>(20000), static_cast<int16_t>(-20000)}) {
      stereo.push_back(static_cast<uint8_t>(v));
      stereo.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  // The low word of the volume is the left gain and the high word the right one. 0x8000 of 0xFFFF
  // is about one half, so 20000 becomes 10000 give or take one for rounding, while the right side
  // stays exact.
  ASSERT_TRUE(Play(Format(kWaveFormatPcm, 2, 16), stereo, 400, 0xFFFF8000u));
  const std::vector<uint8_t> played = ReadAll(Folder() + "out.raw");
  ASSERT_EQ(played.size(), stereo.size());
  EXPECT_NEAR(static_cast<int16_t>(played[0] | played[1] << 8), 10000, 1);
  EXPECT_EQ(static_cast<int16_t>(played[2] | played[3] << 8), -20000);
}

TEST_F(AlsaOutputTest, ResetReturnsQueuedBuffersAndCloseWaitsForThem) {
  Reports reports;
  std::unique_ptr<WaveOutDevice> device =
      Waves().OpenOutput(Format(kWaveFormatPcm, 1, 16), Record<WaveOutDevice>, &reports);
  ASSERT_NE(device, nullptr);
  // Paused before anything is written, so no buffer can finish playing while the refusals below
  // are checked.
  ASSERT_TRUE(device->Pause());
  std::vector<uint8_t> memory(4000);
  WaveHeader headers[3];
  for (WaveHeader& h : headers) {
    h.data = memory.data();
    h.bufferLength = 1000;
    ASSERT_TRUE(device->PrepareHeader(&h));
    ASSERT_TRUE(device->Write(&h));
  }
  EXPECT_FALSE(device->Write(&headers[0])) << "a queued buffer is not queued twice";
  EXPECT_FALSE(device->UnprepareHeader(&headers[0]));
  EXPECT_FALSE(device->Close()) << "buffers are still queued";
  ASSERT_TRUE(device->Reset());
  ASSERT_TRUE(reports.WaitFor([](Reports& r) { return r.done.size() == 3; }));
  // Reset hands the buffers back in the order they were queued.
  EXPECT_EQ(reports.WaitDone(0), &headers[0]);
  EXPECT_EQ(reports.WaitDone(2), &headers[2]);
  EXPECT_TRUE(device->UnprepareHeader(&headers[0]));
  ASSERT_TRUE(device->Close());
  EXPECT_TRUE(reports.WaitFor([](Reports& r) { return r.messages.back() == WaveMessage::Close; }));
}

TEST_F(AlsaOutputTest, MissingDevicesAndUnknownFormatsDoNotOpen) {
  Reports reports;
  // Neither 24-bit PCM output nor mu-law input is supported, so both are refused although the
  // device name is valid.
  EXPECT_EQ(Waves().OpenOutput(Format(kWaveFormatPcm, 1, 24), Record<WaveOutDevice>, &reports), nullptr);
  EXPECT_EQ(Waves().OpenInput(Format(kWaveFormatMuLaw, 1, 8), Record<WaveInDevice>, &reports), nullptr);
  setenv("TOLBEX_ALSA_DEVICE", "tolbex_no_such_pcm", 1);
  EXPECT_EQ(Waves().OpenOutput(Format(kWaveFormatPcm, 1, 16), Record<WaveOutDevice>, &reports), nullptr);
  // A failed opening calls the callback for nothing, not even an Open message.
  EXPECT_TRUE(reports.messages.empty());
}

TEST(AlsaInputTest, RecordsTheConfiguredInputThroughCirculatingBuffers) {
  setenv("TOLBEX_ALSA_DEVICE", "tolbex_in", 1);
  std::vector<int16_t> samples(16000);
  // A sawtooth of 16 samples from -8000 to 7000 in steps of 1000.
  for (size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<int16_t>((n % 16) * 1000 - 8000);
  alsa_test::WriteInput(samples);
  const auto* raw = reinterpret_cast<const uint8_t*>(samples.data());
  const std::vector<uint8_t> tone(raw, raw + 2 * samples.size());
  Reports reports;
  std::unique_ptr<WaveInDevice> device = Waves().OpenInput(Format(kWaveFormatPcm, 1, 16), Record<WaveInDevice>, &reports);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> memory[2] = {std::vector<uint8_t>(960), std::vector<uint8_t>(960)};
  WaveHeader headers[2];
  for (int k = 0; k < 2; ++k) {
    headers[k].data = memory[k].data();
    headers[k].bufferLength = 960;
    ASSERT_TRUE(device->PrepareHeader(&headers[k]));
    ASSERT_TRUE(device->AddBuffer(&headers[k]));
  }
  ASSERT_TRUE(device->Start());
  std::vector<uint8_t> recorded;
  // 9600 bytes are ten full buffers of 960. Each goes back to the device after its bytes are
  // copied out, so two are queued when the loop ends.
  for (size_t returned = 0; recorded.size() < 9600; ++returned) {
    WaveHeader* back = reports.WaitDone(returned);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->bytesRecorded, 960u);
    recorded.insert(recorded.end(), back->data, back->data + back->bytesRecorded);
    ASSERT_TRUE(device->AddBuffer(back));
  }
  ASSERT_TRUE(device->Reset());
  // The ten returns of the loop and the two buffers Reset gives back make twelve.
  ASSERT_TRUE(reports.WaitFor([](Reports& r) { return r.done.size() >= 12; }));
  ASSERT_TRUE(device->Close());
  EXPECT_EQ(std::vector<uint8_t>(recorded.begin(), recorded.begin() + 9600),
            std::vector<uint8_t>(tone.begin(), tone.begin() + 9600));
}

}  // namespace
}  // namespace tolbex::platform
