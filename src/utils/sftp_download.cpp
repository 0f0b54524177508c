#include "utils/sftp_download.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vesmer::utils::sftp::internal {
namespace {

struct ReadRequest {
  std::uint32_t id;
  std::uint64_t offset;
  std::uint32_t length;
};

// Consumes the answers of requests still in flight after a failure, so that libssh does not keep
// them queued for the rest of the session.
void drain(sftp_file file, std::deque<ReadRequest>& pending) noexcept {
  std::vector<char> scratch;
  for (const ReadRequest& r : pending) {
    scratch.resize(r.length);
    sftp_seek64(file, r.offset);  // also clears libssh's end-of-file mark, which skips the read
    if (sftp_async_read(file, scratch.data(), r.length, r.id) == SSH_ERROR) break;
  }
  pending.clear();
}

// Large buffers fill with far fewer page faults in huge pages, where the kernel allows them.
void advise_huge_pages(std::string& buffer) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (buffer.capacity() < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
  }
}

}  // namespace

std::string download(sftp_session sftp, const std::string& path, const DownloadOptions& options) {
  const SftpFile file(sftp_open(sftp, path.c_str(), O_RDONLY, 0));
  if (!file) throw_sftp_error(sftp, path);

  // The size only sizes the buffer and the first requests; the end is where the server says so.
  std::uint64_t expected = 0;
  if (const SftpAttributes attrs(sftp_fstat(file.get()));
      attrs && (attrs->flags & SSH_FILEXFER_ATTR_SIZE) != 0) {
    expected = attrs->size;
  }
  constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
  const std::uint32_t block = std::max<std::uint32_t>(options.block_size, 1);
  // Room for the request that finds the end, so that it does not move the whole buffer.
  std::string out;
  out.reserve(expected + block);
  advise_huge_pages(out);
  out.resize(expected);
  const std::size_t depth = std::max<std::size_t>(options.in_flight, 1);
  std::deque<ReadRequest> pending;
  std::uint64_t next = 0;        // first byte not asked for yet
  std::uint64_t end = kUnknown;  // smallest offset at which the server answered end of file

  const auto ask = [&](std::uint64_t offset, std::uint32_t length) {
    sftp_seek64(file.get(), offset);
    const int id = sftp_async_read_begin(file.get(), length);
    if (id < 0) throw_sftp_error(sftp, path);
    pending.push_back({static_cast<std::uint32_t>(id), offset, length});
  };
  // Keeps the pipeline full up to the expected size; past it, one request at a time finds the
  // end (the file may have grown since the stat).
  const auto fill = [&] {
    while (end == kUnknown && pending.size() < depth && (next < expected || pending.empty())) {
      ask(next, block);
      next += block;
    }
  };

  try {
    fill();
    while (!pending.empty()) {
      const ReadRequest r = pending.front();
      pending.pop_front();
      if (r.offset + r.length > out.size()) out.resize(r.offset + r.length);
      sftp_seek64(file.get(), r.offset);  // clears the end-of-file mark of an earlier answer
      const int n = sftp_async_read(file.get(), out.data() + r.offset, r.length, r.id);
      if (n < 0) throw_sftp_error(sftp, path);
      const auto got = static_cast<std::uint32_t>(n);
      if (got == 0) {
        end = std::min(end, r.offset);
      } else if (got < r.length && r.offset + got < end) {
        ask(r.offset + got, r.length - got);  // a short answer: ask again for the rest
      }
      fill();
    }
  } catch (...) {
    drain(file.get(), pending);
    throw;
  }
  out.resize(end);
  return out;
}

}  // namespace vesmer::utils::sftp::internal
