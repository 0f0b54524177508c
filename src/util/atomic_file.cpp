#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vesmer::util {
namespace {

namespace fs = std::filesystem;

// Pieces up to this size are gathered before a write; larger ones go out as they come.
constexpr std::size_t kGather = std::size_t{1} << 18;

// Temporary names tried before a writer gives up.
constexpr int kCreateAttempts = 100;

// A name no other writer of this host is using; an exclusive create still guards against a
// stale file of an earlier process with the same pid.
std::string sibling_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
         ".tmp";
}

void sync_directory_of(const std::string& path) {
  const fs::path dir = fs::path(path).parent_path();
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  // The system would end the name at the NUL: the sibling and the target would be other files.
  if (path_.find('\0') != std::string::npos) {
    throw fs::filesystem_error("a file path must not contain NUL", fs::path(path_),
                               std::make_error_code(std::errc::invalid_argument));
  }
  // Names taken by stale siblings are skipped; past a few, something else keeps them taken.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    tmp_ = sibling_name(path_);
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    if (errno != EEXIST) fail(errno);
  }
  throw fs::filesystem_error("cannot create a temporary file beside it: every name tried exists",
                             fs::path(path_), std::make_error_code(std::errc::file_exists));
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(tmp_.c_str());
}

void AtomicFile::fail(int err) const {
  throw fs::filesystem_error("cannot write file", fs::path(path_),
                             std::error_code(err, std::generic_category()));
}

void AtomicFile::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) fail(EBADF);
  if (pending_.size() + bytes.size() <= kGather) {
    pending_.append(bytes);
    return;
  }
  write_out(pending_);
  pending_.clear();
  if (bytes.size() < kGather) {
    pending_.append(bytes);
  } else {
    write_out(bytes);
  }
}

void AtomicFile::commit() {
  if (fd_ < 0) fail(EBADF);
  write_out(pending_);
  pending_ = {};
  if (::fsync(fd_) != 0) fail(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 && errno != EINTR) fail(errno);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) fail(errno);
  committed_ = true;
  sync_directory_of(path_);
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace vesmer::util
