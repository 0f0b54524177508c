#include "vesmer/quex/client_sdk/request_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace vesmer::quex::client_sdk {
namespace {

int make_eventfd() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

RequestQueue::RequestQueue(std::size_t capacity) : capacity_(capacity), wake_fd_(make_eventfd()) {}

RequestQueue::~RequestQueue() { ::close(wake_fd_); }

void RequestQueue::put(ChannelType channel, std::string frame) {
  bool was_empty = false;
  {
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= capacity_) throw QueueFull();
    was_empty = entries_.empty();
    entries_.push_back({channel, std::move(frame)});
  }
  // Only the first entry after a drain raises the signal; the drain takes everything behind it.
  if (was_empty) {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) still reads as raised, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
}

void RequestQueue::drain(std::vector<QueueEntry>& out) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);  // EAGAIN: not raised
  out.clear();
  const std::lock_guard lock(mutex_);
  std::swap(out, entries_);  // the producers get the drained vector's capacity back
}

std::size_t RequestQueue::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vesmer::quex::client_sdk
