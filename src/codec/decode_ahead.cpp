#include "codec/decode_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/record_tag.h"
#include "codec/h264_decoder.h"
#include "platform/sync.h"

namespace tolbex::codec {

namespace {

// While it has nothing to decode, the decoding thread looks for newly queued
// frames (pushing into the queue does not wake it), at first this often and
// less often the longer nothing comes; a consumer waiting for a picture
// wakes it at once.
constexpr auto kInputPoll = std::chrono::milliseconds(5);
constexpr auto kIdlePoll = std::chrono::milliseconds(40);
// A consumer waits this long at most for a picture on its way; it then
// decodes the access unit itself.
constexpr auto kTakeWait = std::chrono::seconds(5);
// The largest access unit looked at.
constexpr uint32_t kLargestAccessUnit = 829440;
constexpr uint8_t kNalIdrSlice = 5;

std::atomic<int32_t> g_threadOverride{-1};

bool IsVideo(uint32_t tag) {
  return base::TagKind(tag) == base::kKindKeyVideo || base::TagKind(tag) == base::kKindDeltaVideo;
}

}  // namespace

int32_t DecodeAhead::DefaultThreads() {
  const int32_t forced = g_threadOverride.load();
  if (forced >= 0) return std::min(forced, kMaxThreads);
  // Processors the process may not run on would only share the ones it has.
  const int32_t processors = platform::UsableProcessors();
  return processors < 2 ? 0 : std::min(processors, kMaxThreads);
}

void DecodeAhead::OverrideThreads(int32_t threads) { g_threadOverride = threads < 0 ? -1 : threads; }

bool DecodeAhead::IsIdr(const uint8_t* data, uint32_t size) {
  if (!data) return false;
  // NAL units follow 00 00 01 start codes; the type is the low 5 bits. The
  // first slice tells (types 1 to 5; 5 is an IDR slice).
  for (uint32_t k = 0; k + 3 < size; ++k) {
    if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) {
      const uint8_t type = data[k + 3] & 0x1F;
      if (type >= 1 && type <= kNalIdrSlice) return type == kNalIdrSlice;
      k += 2;
    }
  }
  return false;
}

DecodeAhead::DecodeAhead(base::FrameQueue& queue, std::string libraryBaseName)
    : m_queue(queue), m_decoder(std::move(libraryBaseName)) {}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bStop = true;
  }
  m_changed.notify_all();
  // A decode call always returns, so the thread ends within one of them.
  m_thread.Join(platform::kInfinite);
  m_decoder.CloseDecoder();
}

bool DecodeAhead::Start(int32_t threads) {
  if (threads < 2 || m_thread.Id() != 0) return false;
  if (!m_decoder.Bind() || !m_decoder.OpenDecoder(0, 0, H264Decoder::kCodecId, "h264", threads)) return false;
  m_nThreads = threads;
  m_input.resize(kLargestAccessUnit);
  m_slots.resize(static_cast<size_t>(m_nThreads + kReadyPictures + 1));
  return m_thread.Start([this] { Run(); });
}

void DecodeAhead::SetEnabled(bool enabled) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_bEnabled == enabled) return;
    m_bEnabled = enabled;
  }
  m_changed.notify_all();
}

void DecodeAhead::Run() {
  platform::MarkLibraryThread();
  std::unique_lock<std::mutex> lock(m_mutex);
  std::chrono::milliseconds poll = kInputPoll;
  while (!m_bStop) {
    if (Step(lock)) {
      poll = kInputPoll;
      continue;
    }
    if (m_bStop) break;
    m_changed.wait_for(lock, poll);
    poll = std::min(poll * 2, std::chrono::milliseconds(kIdlePoll));
  }
}

bool DecodeAhead::Step(std::unique_lock<std::mutex>& lock) {
  if (!m_bEnabled || m_bBroken) {
    if (m_bChain || !m_ready.empty()) {
      EndChainLocked();
      DropReadyLocked();
      m_changed.notify_all();
    }
    m_changed.wait(lock, [this] { return m_bStop || (m_bEnabled && !m_bBroken); });
    return true;
  }
  if (static_cast<int32_t>(m_ready.size() + m_inFlight.size()) >= m_nThreads + kReadyPictures) return false;

  uint32_t length = 0, tag = 0;
  uint64_t found = 0;
  const uint64_t cursor = m_nCursor;
  lock.unlock();
  const int peeked = m_queue.PeekFrom(cursor, m_input.data(), static_cast<uint32_t>(m_input.size()), &length, &tag,
                                      &found);
  lock.lock();
  if (!m_bEnabled || m_bStop) return true;
  if (!peeked) {
    // Nothing more to read while the consumer waits for a picture inside the
    // decoder: its input has ended, so the decoder gives out what it holds.
    if (m_nWaitingFor != 0 && InFlightLocked(m_nWaitingFor)) {
      Drain(lock);
      return true;
    }
    return false;
  }
  if (m_bChain && found != cursor) EndChainLocked();
  m_nCursor = found + 1;
  if (!IsVideo(tag)) return true;
  if (!m_bChain) {
    if (!IsIdr(m_input.data(), length)) return true;
    m_bChain = true;
    m_nLastSubmitted = 0;
  }
  Decode(lock, length, found);
  return true;
}

void DecodeAhead::Decode(std::unique_lock<std::mutex>& lock, uint32_t length, uint64_t serial) {
  m_inFlight.push_back(Submitted{m_nNextNumber++, serial, m_nLastSubmitted});
  m_nLastSubmitted = serial;
  lock.unlock();
  const int got = m_decoder.DecodeFrame(m_input.data(), static_cast<int32_t>(length), nullptr);
  lock.lock();
  if (got) KeepPicture(lock);
  m_changed.notify_all();
}

void DecodeAhead::Drain(std::unique_lock<std::mutex>& lock) {
  while (!m_inFlight.empty() && !m_bStop) {
    lock.unlock();
    const int got = m_decoder.DecodeFrame(nullptr, 0, nullptr);
    lock.lock();
    if (!got) break;
    KeepPicture(lock);
    m_changed.notify_all();
  }
  EndChainLocked();
  m_changed.notify_all();
}

void DecodeAhead::KeepPicture(std::unique_lock<std::mutex>& lock) {
  const QvFrame* frame = m_decoder.Frame();
  const int64_t number = frame->pts;
  // Access units before it gave no picture.
  while (!m_inFlight.empty() && m_inFlight.front().number < number) m_inFlight.pop_front();
  if (m_inFlight.empty() || m_inFlight.front().number != number) {
    m_bBroken = true;
    return;
  }
  // The access unit stays in flight until its picture is ready, so that a
  // consumer asking meanwhile waits for it.
  const Submitted unit = m_inFlight.front();
  const int32_t width = m_decoder.Width(), height = m_decoder.Height();
  const int32_t chromaStride = frame->linesize[1];
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > H264Decoder::kMaxWidth ||
      height > H264Decoder::kMaxHeight || static_cast<int64_t>(width) * height > H264Decoder::kMaxPixels ||
      frame->linesize[0] < width ||
      chromaStride < width / 2 || frame->linesize[2] != chromaStride) {
    m_inFlight.pop_front();
    return;
  }
  const int32_t slotIndex = FreeSlotLocked();
  if (slotIndex < 0) {
    m_inFlight.pop_front();
    return;
  }
  Slot& slot = m_slots[static_cast<size_t>(slotIndex)];
  slot.used = true;
  lock.unlock();
  // The slot is this thread's until it is published below.
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  const size_t chromaBytes = lumaBytes / 4;
  if (slot.bytes.size() < lumaBytes + 2 * chromaBytes) slot.bytes.resize(lumaBytes + 2 * chromaBytes);
  uint8_t* y = slot.bytes.data();
  uint8_t* u = y + lumaBytes;
  uint8_t* v = u + chromaBytes;
  for (int32_t row = 0; row < height; ++row) {
    std::memcpy(y + static_cast<size_t>(row) * width, frame->data[0] + static_cast<size_t>(row) * frame->linesize[0],
                static_cast<size_t>(width));
  }
  for (int32_t row = 0; row < height / 2; ++row) {
    std::memcpy(u + static_cast<size_t>(row) * (width / 2), frame->data[1] + static_cast<size_t>(row) * chromaStride,
                static_cast<size_t>(width / 2));
    std::memcpy(v + static_cast<size_t>(row) * (width / 2), frame->data[2] + static_cast<size_t>(row) * chromaStride,
                static_cast<size_t>(width / 2));
  }
  slot.picture = Picture{y, u, v, width, width / 2, width, height, unit.previous};
  lock.lock();
  m_inFlight.pop_front();
  m_ready.push_back(Ready{unit.serial, slotIndex});
}

void DecodeAhead::EndChainLocked() {
  // The decoding thread's own call: the decoder is not shared.
  if (m_bChain || !m_inFlight.empty()) m_decoder.Flush();
  m_inFlight.clear();
  m_nNextNumber = 0;
  m_nLastSubmitted = 0;
  m_bChain = false;
}

void DecodeAhead::DropReadyLocked() {
  for (const Ready& ready : m_ready) m_slots[static_cast<size_t>(ready.slot)].used = false;
  m_ready.clear();
}

int32_t DecodeAhead::FreeSlotLocked() {
  for (size_t k = 0; k < m_slots.size(); ++k) {
    if (!m_slots[k].used) return static_cast<int32_t>(k);
  }
  return -1;
}

bool DecodeAhead::InFlightLocked(uint64_t serial) const {
  return std::any_of(m_inFlight.begin(), m_inFlight.end(), [serial](const Submitted& s) { return s.serial == serial; });
}

bool DecodeAhead::Take(uint64_t serial, uint64_t previous, Picture* picture) {
  if (!picture) return false;
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + kTakeWait;
  for (;;) {
    // Pictures of access units the consumer went past are of no more use.
    while (!m_ready.empty() && m_ready.front().serial < serial) {
      m_slots[static_cast<size_t>(m_ready.front().slot)].used = false;
      m_ready.pop_front();
      m_changed.notify_all();
    }
    if (!m_ready.empty() && m_ready.front().serial == serial) {
      const int32_t slot = m_ready.front().slot;
      const uint64_t before = m_slots[static_cast<size_t>(slot)].picture.previous;
      if (before != 0 && before != previous) break;
      m_ready.pop_front();
      if (m_nHeld >= 0) m_slots[static_cast<size_t>(m_nHeld)].used = false;
      m_nHeld = slot;
      *picture = m_slots[static_cast<size_t>(slot)].picture;
      m_nWaitingFor = 0;
      m_changed.notify_all();
      return true;
    }
    if (!m_bEnabled || m_bBroken || m_bStop || !InFlightLocked(serial)) break;
    m_nWaitingFor = serial;
    m_changed.notify_all();
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  m_nWaitingFor = 0;
  return false;
}

void DecodeAhead::ReleaseHeld() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_nHeld < 0) return;
  m_slots[static_cast<size_t>(m_nHeld)].used = false;
  m_nHeld = -1;
  m_changed.notify_all();
}

}  // namespace tolbex::codec
