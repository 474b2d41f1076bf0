/*
 * Walks recorded files backwards in blocks on a worker thread, turns their key headers into
 * fixed-size entries held in memory, and writes them out in reverse when told to quit. Start
 * checks the sources, claims the one job slot, fills the fields and launches Run, which looks for
 * a quit message between calls of StepWalk. StepWalk reads a block, BuildEntries extracts its
 * entries and NoteProgress turns their times into progress messages. A finished walk does not end
 * the worker: it then waits for the quit message that Stop sends, and only after that is the
 * output written, so the caller must call Stop to get the file.
 */
#include "record/file_index_job.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "base/little_endian.h"
#include "platform/diagnostics.h"
#include "platform/file_position.h"
#include "platform/sync.h"
#include "record/record_file_reader.h"

namespace tolbex::record {

namespace {

constexpr uint16_t kEntryMarker = 0xEEEE;
constexpr uint32_t kBlockPauseMs = 1;

// One job at a time: the ready event's name is shared by every job.
std::atomic<bool> g_bJobRunning{false};

// Writes 32 bytes: six 32-bit fields and then subSecond as two 32-bit halves, low half first.
// EntryTime reads the six fields back at the same offsets and leaves subSecond at its default.
void StoreTime(uint8_t* p, const base::TimeRecord& t) {
  base::StoreLe32(p, static_cast<uint32_t>(t.year));
  base::StoreLe32(p + 4, static_cast<uint32_t>(t.month));
  base::StoreLe32(p + 8, static_cast<uint32_t>(t.day));
  base::StoreLe32(p + 12, static_cast<uint32_t>(t.hour));
  base::StoreLe32(p + 16, static_cast<uint32_t>(t.minute));
  base::StoreLe32(p + 20, static_cast<uint32_t>(t.second));
  base::StoreLe32(p + 24, static_cast<uint32_t>(static_cast<uint64_t>(t.subSecond)));
  base::StoreLe32(p + 28, static_cast<uint32_t>(static_cast<uint64_t>(t.subSecond) >> 32));
}

int32_t LoadSigned(const uint8_t* p) { return static_cast<int32_t>(base::LoadLe32(p)); }

// Any channel character followed by "0dc".
bool IsKeyTag(const uint8_t* p) { return p[1] == '0' && p[2] == 'd' && p[3] == 'c'; }

// Seconds of a recorder time with its two-digit year.
int64_t RecorderSeconds(const base::TimeRecord& t) {
  base::TimeRecord full = t;
  // The entries keep the two-digit year, so 24 becomes 2024 only in this copy.
  full.year += 2000;
  return base::ToTimeT(full);
}

}  // namespace

void FileIndexJob::FileCloser::operator()(std::FILE* file) const {
  if (file) std::fclose(file);
}

FileIndexJob::FileIndexJob() = default;

// The worker uses this object through its captured pointer, so it must be joined before the
// members are destroyed.
FileIndexJob::~FileIndexJob() { Stop(); }

// Copies the header's fields to their entry offsets; byte 57 has no source and stays 0. The top
// bit of the month byte and of the kind byte h[38] is masked off before use. The range test comes
// before the first write, so a refused header leaves *entry as it was.
bool FileIndexJob::MakeEntry(const uint8_t* h, Entry* entry) {
  base::TimeRecord t;
  t.year = base::BcdToInt(h[9]);
  t.month = base::BcdToInt(static_cast<uint8_t>(h[8] & 0x7F));
  t.day = base::BcdToInt(h[13]);
  t.hour = base::BcdToInt(h[12]);
  t.minute = base::BcdToInt(h[11]);
  t.second = base::BcdToInt(h[10]);
  if (t.month > 12 || t.day > 31 || t.hour > 23) return false;
  Entry& e = *entry;
  e.fill(0);
  e[0] = static_cast<uint8_t>(kEntryMarker);
  e[1] = static_cast<uint8_t>(kEntryMarker >> 8);
  e[6] = static_cast<uint8_t>(h[0] & 0x0F);
  StoreTime(&e[7], t);
  e[39] = (h[38] & 0x7F) == 'A' ? 1 : 0;
  std::memcpy(&e[40], &h[14], 16);
  e[56] = h[30];
  e[58] = h[31];
  e[59] = h[32];
  std::memcpy(&e[60], &h[33], 4);
  e[64] = h[37];
  e[65] = h[39];
  return true;
}

base::TimeRecord FileIndexJob::EntryTime(const Entry& e) {
  base::TimeRecord t;
  t.year = LoadSigned(&e[7]);
  t.month = LoadSigned(&e[11]);
  t.day = LoadSigned(&e[15]);
  t.hour = LoadSigned(&e[19]);
  t.minute = LoadSigned(&e[23]);
  t.second = LoadSigned(&e[27]);
  return t;
}

// Follows the chain of key frames from the block's end: each header holds the distance back to the
// one before, so the bytes between are not searched unless a jump misses a tag. With a tag at 5000
// and a distance of 3000 the next is looked for at 2000; a distance of 3000 there exceeds 2000 and
// ends the block.
void FileIndexJob::BuildEntries(const uint8_t* block, int32_t size, int32_t* channel, std::vector<Entry>* entries) {
  if (!block || size < kKeyHeaderSize + 1) return;
  int64_t tag = size - 4;
  while (tag >= 0) {
    if (!IsKeyTag(block + tag)) {
      // Back byte by byte to the nearest key tag below.
      do {
        --tag;
      } while (tag >= 0 && !IsKeyTag(block + tag));
      if (tag < 0) return;
    }
    // The tag is too near the end for its 48-byte header to be read, so the search resumes further
    // down.
    if (size - tag < kKeyHeaderSize) {
      tag -= 10;
      continue;
    }
    const uint8_t* h = block + tag;
    // The first complete key header fixes the channel, even if its date is then refused. The value
    // lives in the job, so it also filters all later blocks and sources; headers of other channels
    // add no entry but still lead on to the previous key frame.
    if (*channel < 0) *channel = h[0] & 0x0F;
    Entry entry;
    if ((h[0] & 0x0F) == *channel && MakeEntry(h, &entry)) entries->push_back(entry);
    // The distance back to the previous key frame; 0, or one that leaves the
    // block, ends the block.
    const uint32_t distance = base::LoadLe32(h + 40);
    if (distance == 0 || distance > static_cast<uint64_t>(tag)) return;
    tag -= distance;
  }
}

bool FileIndexJob::Start(const char* paths, int32_t count, const char* outputPath, platform::WindowHandle window,
                         uint32_t message) {
  // A nonzero thread id means an earlier worker has not been joined yet, even if its Run has
  // returned.
  if (m_thread.Id() != 0 || count < 0 || count > kMaxSources || (count > 0 && !paths) || !outputPath) return false;
  std::vector<Source> sources;
  for (int32_t i = 0; i < count; ++i) {
    const char* field = paths + static_cast<size_t>(i) * kPathSize;
    const size_t length = strnlen(field, kPathSize);
    if (length == kPathSize) return false;
    Source s;
    s.path.assign(field, length);
    RecordFileReader reader;
    int32_t channels = 1;
    if (!reader.OpenWithDuration(s.path.c_str(), &channels, nullptr)) return false;
    reader.GetTimeRange(&s.start, &s.end, &s.nFps);
    s.start.subSecond = 0;
    s.nStartSeconds = base::ToTimeT(s.start);
    s.nEndSeconds = base::ToTimeT(s.end);
    sources.push_back(std::move(s));
  }
  int32_t earliest = -1, latest = -1;
  for (int32_t i = 0; i < count; ++i) {
    const Source& s = sources[i];
    if (earliest < 0 || s.nStartSeconds < sources[earliest].nStartSeconds ||
        (s.nStartSeconds == sources[earliest].nStartSeconds && s.nEndSeconds < sources[earliest].nEndSeconds)) {
      earliest = i;
    }
    if (latest < 0 || s.nEndSeconds > sources[latest].nEndSeconds) latest = i;
  }
  // With no sources both times are 0; the job still runs and writes an output without entries.
  const int64_t earliestSeconds = earliest < 0 ? 0 : sources[earliest].nStartSeconds;
  const int64_t latestSeconds = latest < 0 ? 0 : sources[latest].nEndSeconds;
  if (latestSeconds < earliestSeconds) return false;

  bool expected = false;
  // Claimed after the checks above, so that their failures have nothing to release. From here on
  // every failing path must clear the flag, or no later job could start.
  if (!g_bJobRunning.compare_exchange_strong(expected, true)) return false;
  m_pOutput.reset(std::fopen(outputPath, "wb"));
  if (!m_pOutput) {
    g_bJobRunning = false;
    return false;
  }
  m_sources = std::move(sources);
  m_nEarliest = earliest;
  m_nLatest = latest;
  m_nEarliestSeconds = earliestSeconds;
  m_nLatestSeconds = latestSeconds;
  m_nReachedSeconds = latestSeconds;
  m_hWindow = window;
  m_nMessage = message;
  m_entries.clear();
  m_nChannel = -1;
  m_nSource = 0;
  m_nBlockEnd = -1;
  m_nSourceLastKey = -1;
  m_block.resize(kBlockSize);

  std::shared_ptr<platform::Event> ready = platform::Event::CreateNamed(kReadyEventName, false, false);
  if (!m_thread.Start([this, ready] {
        platform::EnsureMessageQueue();
        ready->Set();
        Run();
      })) {
    m_pOutput.reset();
    g_bJobRunning = false;
    return false;
  }
  // Stop posts its quit message to the worker's queue, so Start may not return before that queue
  // exists. The fields are all set before the thread starts, because the worker owns them from
  // then on.
  ready->Wait(platform::kInfinite);
  return true;
}

int FileIndexJob::Stop() {
  // A worker that has ended still holds its place until it is joined here.
  if (m_thread.Id() == 0) return 0;
  platform::PostThreadMessage(m_thread.Id(), platform::kQuitMessage, 0, 0);
  m_thread.Join(platform::kInfinite);
  return 1;
}

void FileIndexJob::Run() {
  bool walking = true;
  platform::ThreadMessage message;
  for (;;) {
    if (walking) {
      if (platform::PeekThreadMessage(&message, true) && message.message == platform::kQuitMessage) break;
      walking = StepWalk();
      if (walking) {
        // The pause after each block keeps the walk from occupying the disk and processor without
        // a break.
        platform::Sleep(kBlockPauseMs);
      } else if (m_nReachedSeconds != m_nEarliestSeconds) {
        m_nReachedSeconds = m_nEarliestSeconds;
        PostProgress();
      }
    } else if (platform::GetThreadMessage(&message, platform::kInfinite) &&
               message.message == platform::kQuitMessage) {
      break;
    }
  }
  m_pSourceFile.reset();
  if (!WriteOutput()) platform::Trace("index job: the output could not be written\n");
  m_pOutput.reset();
  m_entries.clear();
  m_entries.shrink_to_fit();
  // Cleared last, when the output is closed, so a following job cannot open the same path while
  // this one still writes it.
  g_bJobRunning = false;
}

bool FileIndexJob::StepWalk() {
  while (m_nSource < m_sources.size()) {
    if (!m_pSourceFile) {
      m_pSourceFile.reset(std::fopen(m_sources[m_nSource].path.c_str(), "rb"));
      m_nSourceLastKey = -1;
      m_nBlockEnd = -1;
      if (m_pSourceFile && platform::SeekFile(m_pSourceFile.get(), 0, SEEK_END)) {
        m_nBlockEnd = platform::TellFile(m_pSourceFile.get());
      }
    }
    // Reached when the source could not be opened or is empty, and after its first block has been
    // read.
    if (m_nBlockEnd <= 0) {
      m_pSourceFile.reset();
      ++m_nSource;
      continue;
    }
    const int64_t blockStart = std::max<int64_t>(0, m_nBlockEnd - kBlockSize);
    const size_t size = static_cast<size_t>(m_nBlockEnd - blockStart);
    size_t got = 0;
    if (platform::SeekFile(m_pSourceFile.get(), blockStart, SEEK_SET)) {
      got = std::fread(m_block.data(), 1, size, m_pSourceFile.get());
    }
    // Blocks are cut from the end: a file of 5 MiB is read from 3 MiB, from 1 MiB and then from 0,
    // the last block being 1 MiB long. A short read sets the end to 0, which gives up the rest of
    // this source but still indexes the bytes that arrived.
    m_nBlockEnd = got == size ? blockStart : 0;
    const size_t before = m_entries.size();
    BuildEntries(m_block.data(), static_cast<int32_t>(got), &m_nChannel, &m_entries);
    for (size_t i = before; i < m_entries.size(); ++i) NoteProgress(m_entries[i]);
    return true;
  }
  return false;
}

void FileIndexJob::NoteProgress(const Entry& entry) {
  const Source& source = m_sources[m_nSource];
  const int64_t key = RecorderSeconds(EntryTime(entry));
  if (m_nSourceLastKey < 0) m_nSourceLastKey = key;
  // The first key seen in a source is its last in time and stands for the source's end. For a
  // source spanning 1000 to 1600 whose last key reads 5000, a key at 4900 gives 1600 - 100 = 1500.
  // The clamp holds a jumping recorder clock inside the span.
  const int64_t reached =
      std::clamp(source.nEndSeconds - (m_nSourceLastKey - key), source.nStartSeconds, source.nEndSeconds);
  if (reached >= m_nReachedSeconds) return;
  m_nReachedSeconds = reached;
  PostProgress();
}

void FileIndexJob::PostProgress() {
  if (!m_hWindow || !m_nMessage) return;
  const int64_t total = m_nLatestSeconds - m_nEarliestSeconds;
  const int64_t done = m_nLatestSeconds - m_nReachedSeconds;
  platform::Windows().PostMessage(m_hWindow, m_nMessage, static_cast<uintptr_t>(total), static_cast<intptr_t>(done));
}

bool FileIndexJob::WriteOutput() {
  if (!m_pOutput) return false;
  uint8_t header[64] = {};
  // The entry added last comes from the end of the walk, so its time goes first; without entries
  // both times stay zero.
  if (!m_entries.empty()) {
    StoreTime(header, EntryTime(m_entries.back()));
    StoreTime(header + 32, EntryTime(m_entries.front()));
  }
  bool ok = std::fwrite(header, 1, sizeof header, m_pOutput.get()) == sizeof header;
  for (auto it = m_entries.rbegin(); ok && it != m_entries.rend(); ++it) {
    ok = std::fwrite(it->data(), 1, it->size(), m_pOutput.get()) == it->size();
  }
  uint8_t terminator[4];
  base::StoreLe32(terminator, kTerminator);
  ok = ok && std::fwrite(terminator, 1, sizeof terminator, m_pOutput.get()) == sizeof terminator;
  // The pointer is released so that the result of fclose, which flushes the remaining data, can be
  // checked without a second close. It stands before ok so that the file is closed after a failed
  // write too.
  return (std::fclose(m_pOutput.release()) == 0) && ok;
}

}  // namespace tolbex::record
