// Whole-file replacement that never leaves a half-written file under the target's name: the bytes
// go to a temporary sibling (named after the target, ending in ".tmp"), are flushed to the disk,
// and the sibling is renamed over the target. Any thread; concurrent writers of one target each
// use their own sibling, and the last rename wins.
#pragma once

#include <string>
#include <string_view>

namespace vesmer::datacache_internal {

// Throws std::filesystem::filesystem_error naming `path` when any step fails; the temporary file
// is removed then and the target is left as it was.
void write_file_atomically(const std::string& path, std::string_view bytes);

// A name for a temporary sibling of `path` that no other writer of this host uses.
std::string temporary_sibling(const std::string& path);
// Flushes the complete file `tmp` (written by the caller) to the disk and renames it over `path`.
// On failure `tmp` is removed and std::filesystem::filesystem_error names `path`.
void commit_file(const std::string& tmp, const std::string& path);

}  // namespace vesmer::datacache_internal
