// Whole-file replacement that never leaves a half-written file under the target's name; the
// Parquet writer and the data cache's record store write through it. The bytes go to a fresh
// temporary sibling "<target>.<pid>-<n>.tmp", created exclusively (a file or a link already at
// that name is never opened, let alone written through), are flushed to the disk, and the
// sibling is renamed over the target; the directory is flushed after that, so a completed write
// survives a crash. A failure at any step, or an `AtomicFile` dropped before `commit`, removes
// the sibling and leaves the target as it was.
//
// An `AtomicFile` is used by one thread at a time. Any number of them may write one target at
// once, each through its own sibling: every reader sees one writer's complete file, and the last
// rename wins.
//
// Example:
//   util::AtomicFile file(path);
//   file.write(header);
//   file.write(body);
//   file.commit();
#pragma once

#include <string>
#include <string_view>

namespace vesmer::util {

class AtomicFile {
 public:
  // Creates the sibling of `path`. Throws std::filesystem::filesystem_error naming `path` when
  // it cannot (no such directory, no permission, every name tried already taken, a NUL in
  // `path`).
  explicit AtomicFile(std::string path);
  // Removes the sibling unless `commit` succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& path() const noexcept { return path_; }

  // Appends `bytes`; small pieces are gathered and written together.
  void write(std::string_view bytes);
  // Writes what is gathered, flushes the sibling to the disk and renames it over the target,
  // then flushes the directory (a failure of that last flush is not reported: the new content
  // is in place by then). Call it once; writing after it is an error.
  void commit();

 private:
  void write_out(std::string_view bytes);
  [[noreturn]] void fail(int err) const;

  std::string path_;
  std::string tmp_;
  std::string pending_;
  int fd_ = -1;
  bool committed_ = false;
};

// `bytes` as the whole content of `path`, through an `AtomicFile`.
void write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace vesmer::util
