/*
 * Implements the two byte sources. MemorySource returns pointers straight into its view.
 * FileSource opens the file once, records its size, and serves each range with pread into the
 * caller's scratch buffer. pread takes an explicit offset and leaves the descriptor's position
 * alone, so concurrent reads with separate scratch buffers do not disturb each other.
 */
#include "table/parquet/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "vesmer/errors.hpp"

namespace vesmer::parquet {
namespace {

void check_range(std::uint64_t offset, std::size_t length, std::uint64_t size) {
  // Tested as length > size - offset after offset <= size, so offset + length is never formed and
  // cannot wrap. Example: size 100, offset 90, length 20 fails since 20 > 10.
  if (offset > size || length > size - offset) {
    throw std::runtime_error("byte range " + std::to_string(offset) + "+" + std::to_string(length) +
                             " past the end of the file (" + std::to_string(size) + " bytes)");
  }
}

}  // namespace

const std::uint8_t* MemorySource::read(std::uint64_t offset, std::size_t length,
                                       std::vector<std::uint8_t>&) const {
  check_range(offset, length, data_.size());
  // scratch goes unused; the pointer lives as long as the viewed data.
  return reinterpret_cast<const std::uint8_t*>(data_.data()) + offset;
}

FileSource::FileSource(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    // errno is saved first, because building the message can overwrite it.
    const int err = errno;
    if (err == ENOENT) throw FileNotFoundError("No such file: '" + path + "'");
    throw std::runtime_error("cannot open '" + path + "': " + std::strerror(err));
  }
  struct stat st {};
  // A throwing constructor never runs the destructor, so the descriptor is closed here before the
  // throw.
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    throw std::runtime_error("cannot stat '" + path + "': " + std::strerror(err));
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

const std::uint8_t* FileSource::read(std::uint64_t offset, std::size_t length,
                                     std::vector<std::uint8_t>& scratch) const {
  check_range(offset, length, size_);
  // Resizing may reallocate, which invalidates pointers from an earlier read into the same
  // scratch.
  scratch.resize(length);
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so reading resumes at done. EINTR is retried; zero
  // bytes means the file ended inside a range that passed the size check.
  while (done < length) {
    const ssize_t n =
        ::pread(fd_, scratch.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw std::runtime_error("cannot read '" + path_ +
                               "': " + (n < 0 ? std::strerror(errno) : "unexpected end of file"));
    }
    done += static_cast<std::size_t>(n);
  }
  return scratch.data();
}

}  // namespace vesmer::parquet
