// The exports of storage-card index files and of the index job. Jobs are bare
// handles checked against the table of live jobs.
#include <cstring>
#include <memory>

#include "api/handle_table.h"
#include "api/public_time.h"
#include "base/time_record.h"
#include "record/card_index.h"
#include "record/file_index_job.h"
#include "record/index_file.h"
#include "tolbex.h"

namespace {

using tolbex::record::FileIndexJob;
using tolbex::record::IndexFile;
using Jobs = tolbex::api::HandleTable<FileIndexJob>;

// Largest source count the index job export accepts: 10 passes, 11 is refused before a job is
// made.
constexpr int32_t kMaxExportSources = 10;

}  // namespace

extern "C" {

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CreateIndexFileBySort(const char* root, char* indexPath) {
  try {
    return tolbex::record::BuildCardIndex(root, indexPath, TOLBEX_INDEX_PATH_SIZE);
  } catch (...) {
    return 0;
  }
}

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_StartCreateFileIndex(const char* paths, int32_t count,
                                                               const char* outputPath, TOLBEX_HWND window,
                                                               uint32_t message) {
  if (count < 0 || count > kMaxExportSources) return nullptr;
  try {
    auto job = std::make_unique<FileIndexJob>();
    // The job is started while this call still owns it alone and enters the table only afterwards,
    // so a refused start destroys it here and the host never gets a handle to it.
    if (!job->Start(paths, count, outputPath, window, message)) return nullptr;
    return Jobs::Instance().Add(std::move(job));
  } catch (...) {
    return nullptr;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_StopCreateFileIndex(TOLBEX_HANDLE job) {
  try {
    // Taking the job out of the table first means that of two stops on one handle only one gets
    // the job and the other returns 0. Stop then runs outside the table's lock, so other jobs can
    // be looked up meanwhile.
    std::shared_ptr<FileIndexJob> stopped = Jobs::Instance().Remove(job);
    if (!stopped) return 0;
    stopped->Stop();
    return 1;
  } catch (...) {
    return 0;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_FindIndexRecording(const char* indexPath, const char* root,
                                                        const TOLBEX_TIME* time, int32_t channel, int32_t kind,
                                                        int32_t backward, char* path, TOLBEX_TIME* start,
                                                        TOLBEX_TIME* end) {
  if (!indexPath || !root || !path) return 0;
  try {
    char slashed[IndexFile::kRootSize];
    const size_t length = strnlen(root, sizeof slashed);
    // The longest root let through has kRootSize - 2 characters, which leaves room for one added
    // slash and the terminator.
    if (length + 1 >= sizeof slashed) return 0;
    std::memcpy(slashed, root, length + 1);
    tolbex::base::AppendSlash(slashed);
    IndexFile index;
    if (!index.Open(indexPath) || !index.SetRoot(slashed)) return 0;
    tolbex::base::TimeRecord asked, s, e;
    if (time) asked = tolbex::api::ToRecord(*time);
    // The host's flag is inverted here: backward 0 passes true, any other value passes false. A
    // null time is passed on as null.
    if (!index.FindRecording(path, TOLBEX_RECORDING_PATH_SIZE, time ? &asked : nullptr, channel, kind, !backward,
                             &s, &e)) {
      return 0;
    }
    // Both outputs are optional and are written only after a recording was found.
    if (start) *start = tolbex::api::ToPublic(s);
    if (end) *end = tolbex::api::ToPublic(e);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
