/*
 * Writes a file under a temporary sibling, flushes it, renames it over the target, then flushes
 * the target's directory so the rename itself lasts. The sibling's name joins the process id with
 * a process-wide counter, and it is created with O_EXCL, retrying on a name already taken, so two
 * writers never share a sibling. Both entry points remove the sibling and rethrow when a step up
 * to the rename fails; only the final directory sync reports nothing.
 */
#include "datacache/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vesmer::datacache_internal {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw fs::filesystem_error("cannot write " + what, fs::path(path),
                             std::error_code(err, std::generic_category()));
}

// Owns one descriptor; the destructor closes it unless release_close or reset already did, so an
// exception between open and close does not leave it open.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // Closes once and returns close's own result, since a failed close can mean data not written;
  // the descriptor is marked gone even then, so the destructor does not close it a second time.
  int release_close() noexcept {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A fresh sibling of `path`, created exclusively.
std::string create_sibling(const std::string& path, int* fd) {
  // Loops only on EEXIST: a name left by another writer or an earlier run is skipped for the next
  // counter value, and any other error throws.
  for (;;) {
    std::string tmp = temporary_sibling(path);
    *fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (*fd >= 0) return tmp;
    if (errno != EEXIST) fail("file", path, errno);
  }
}

void sync_directory_of(const std::string& path) {
  const fs::path dir = fs::path(path).parent_path();
  // An empty parent, as for a bare file name, means the working directory; failing to open or sync
  // the directory is ignored.
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

std::string temporary_sibling(const std::string& path) {
  // Atomic, so threads of one process draw distinct values, while the pid keeps processes apart,
  // e.g. "a.parquet.4312-7.tmp".
  static std::atomic<unsigned> counter{0};
  return path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
         ".tmp";
}

void commit_file(const std::string& tmp, const std::string& path) {
  try {
    Fd fd(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
    // The caller wrote and closed the file, so it is reopened read-only just to fsync its data
    // before the rename.
    if (fd.get() < 0) fail("file", path, errno);
    if (::fsync(fd.get()) != 0) fail("file", path, errno);
    if (fd.release_close() != 0) fail("file", path, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail("file", path, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // Outside the try: once the rename succeeded the sibling name no longer exists and must not be
  // unlinked.
  sync_directory_of(path);
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
  int raw = -1;
  const std::string tmp = create_sibling(path, &raw);
  Fd fd(raw);
  try {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // write may take fewer bytes than asked; the loop moves on by what it took and repeats a call
    // interrupted by a signal.
    while (left > 0) {
      const ssize_t n = ::write(fd.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("file", path, errno);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) fail("file", path, errno);
    if (fd.release_close() != 0) fail("file", path, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail("file", path, errno);
  } catch (...) {
    // Closed before the unlink; after a successful release_close this does nothing.
    fd.reset();
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here leaves the new content in place.
  sync_directory_of(path);
}

}  // namespace vesmer::datacache_internal
