/*
 * Builds a card's index in two passes: the names of all recordings are first gathered into one
 * sorted list, which is then written through an IndexFile as a header and one record each.
 * ListSorted reads both levels of the tree, the folders of the root and the files inside each, and
 * leaves it to its caller whether a failed listing ends the scan or costs one folder. The old
 * index is removed only after the listing succeeded, so a card that cannot be read keeps it.
 */
#include "record/card_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/time_record.h"
#include "platform/diagnostics.h"
#include "record/index_file.h"

namespace tolbex::record {

namespace fs = std::filesystem;

namespace {

bool IsPassedOver(const std::string& name) { return name.empty() || name[0] == '.' || name == "argh."; }

bool IsDateFolderName(const std::string& name) { return name.size() == 10 && name[4] == '-' && name[7] == '-'; }

bool IsRecordingName(const std::string& name) {
  return name.size() == 17 && name[0] == 'F' && name.compare(13, 4, ".asf") == 0;
}

// The names in folder that pass the test and are (or are not) folders,
// sorted as unsigned bytes; false when the folder cannot be listed.
template <class Accept>
bool ListSorted(const fs::path& folder, bool folders, Accept accept, std::vector<std::string>* names) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsPassedOver(name) || !accept(name)) continue;
    std::error_code kindError;
    // An entry whose kind cannot be read counts as not a folder, because is_directory then returns
    // false.
    if (it->is_directory(kindError) != folders) continue;
    names->push_back(name);
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops; this test
  // is what tells a partial list from a complete one.
  if (error) return false;
  // std::string compares its characters as unsigned bytes.
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace

bool ListCardRecordings(const char* root, std::vector<std::string>* recordings) {
  std::error_code error;
  if (!root || !recordings || !fs::is_directory(fs::path(root), error)) return false;
  std::vector<std::string> folders;
  if (!ListSorted(fs::path(root), true, IsDateFolderName, &folders)) return false;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    if (!ListSorted(fs::path(root) / folder, false, IsRecordingName, &names)) {
      platform::Trace("index: cannot list %s/%s\n", root, folder.c_str());
      continue;
    }
    for (const std::string& name : names) recordings->push_back(folder + "/" + name);
  }
  return true;
}

int BuildCardIndex(const char* root, char* indexPath, size_t capacity) {
  if (!root || !indexPath || capacity == 0) return 0;
  char slashed[IndexFile::kRootSize];
  const size_t length = strnlen(root, sizeof slashed);
  // Two places must stay free, for the slash and the terminator, so the longest root accepted has
  // kRootSize - 2 characters.
  if (length == 0 || length + 1 >= sizeof slashed) return 0;
  std::memcpy(slashed, root, length + 1);
  base::AppendSlash(slashed);
  const std::string target = std::string(slashed) + IndexFile::kFileName;
  if (target.size() >= capacity || target.size() >= static_cast<size_t>(IndexFile::kIndexPathSize)) return 0;
  std::vector<std::string> recordings;
  if (!ListCardRecordings(slashed, &recordings)) return 0;
  std::error_code error;
  fs::remove(fs::path(target), error);
  IndexFile index;
  if (!index.Create(target.c_str()) || !index.WriteHeader()) return 0;
  bool ok = true;
  for (const std::string& recording : recordings) ok = ok && index.WriteRecord(recording);
  // Commit stands first so that it runs even after a failed record: the file has to be closed
  // before it is removed below.
  ok = index.Commit() && ok;
  if (!ok) {
    fs::remove(fs::path(target), error);
    return 0;
  }
  std::memcpy(indexPath, target.c_str(), target.size() + 1);
  return 1;
}

}  // namespace tolbex::record
