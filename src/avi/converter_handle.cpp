/*
 * Runs one conversion job at a time for a handle. Start checks its arguments, picks a converter by
 * the source name, lets it read that name and then hands it the job; Stop and the destructor end
 * the job. The lock stays held while the converter waits for its job thread, so code on that
 * thread must not call into the same handle.
 */
#include "avi/converter_handle.h"

#include <cstring>

#include "avi/source_formats.h"

namespace tolbex::avi {

ConverterHandle::~ConverterHandle() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pConverter) m_pConverter->Stop();
  m_pConverter.reset();
}

int ConverterHandle::Start(const char* sourceName, int32_t* channelCount, const char* destination,
                           platform::WindowHandle window, uint32_t message, int32_t mode) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pConverter && m_pConverter->IsRunning()) return 0;
  // The finished converter goes before the arguments are checked, so a refusal there leaves none.
  if (m_pConverter) m_pConverter->Stop();
  m_pConverter.reset();
  if (!sourceName || std::strlen(sourceName) <= 4) return 0;
  // Outputs need a folder: a missing one would put them at the root.
  if (!destination || !*destination) return 0;
  std::unique_ptr<AviConverter> converter = CreateConverter(sourceName);
  if (!converter) return 0;
  int32_t channels = 0;
  if (!converter->OpenSource(sourceName, &channels)) return 0;
  if (channelCount) *channelCount = channels;
  if (mode == AviConverter::kAvi || mode == AviConverter::kChunkStream) converter->SetOutputMode(mode);
  m_pConverter = std::move(converter);
  return m_pConverter->StartJob(destination, window, message) ? 1 : 0;
}

int ConverterHandle::Stop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_pConverter && m_pConverter->Stop() ? 1 : 0;
}

}  // namespace tolbex::avi
