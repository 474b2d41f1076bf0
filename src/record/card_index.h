// The index of a storage card built from its folders: every recording of
// every date folder under the root, in chronological order, written into the
// root's "index0.conf" (an existing one is replaced).
//
// Date folders are folders named "YYYY-MM-DD" (10 characters, '-' at 4 and 7);
// recordings are files of 17 characters that begin with 'F' and end in
// ".asf". Names that begin with '.', and the folder "argh.", are passed over.
// Both are sorted by their names as unsigned bytes, which is the order of
// their times. A date folder that cannot be listed adds nothing.
//
// The scan never changes the current directory, so other threads of the host
// are not disturbed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolbex::record {

// 1 when the index was written; indexPath (capacity characters) receives its
// path. 0, with nothing written to indexPath, for a null argument, a root that
// is not a folder, a root longer than a local root may be, an index path that
// does not fit in capacity, or a failure to write the index.
int BuildCardIndex(const char* root, char* indexPath, size_t capacity);

// The card's recordings as "YYYY-MM-DD/name" under root, in index order;
// false when root is not a folder that can be listed.
bool ListCardRecordings(const char* root, std::vector<std::string>* recordings);

}  // namespace tolbex::record
