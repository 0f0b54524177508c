// The request queue of a strategy: the one hand-over of frames from the threads that call the
// request builders to the strategy's I/O thread. Bounded and first in, first out; a put never
// waits. Any number of threads may put; one thread (the I/O thread) drains. The queue also owns
// a wake signal, a file descriptor that is readable while entries wait, which the I/O thread
// polls beside its sockets so that a frame leaves within one pass rather than at the next poll
// time-out.
//
// Example:
//   queue.put(ChannelType::Query, client_msg::serialize(req));   // any thread
//   queue.drain(batch);                                          // the I/O thread
#pragma once

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesmer/quex/client_sdk/types.hpp"

namespace vesmer::quex::client_sdk {

// A put on a queue that already holds its capacity of entries. Nothing was queued.
class QueueFull : public std::runtime_error {
 public:
  QueueFull() : std::runtime_error("request queue is full") {}
};

struct QueueEntry {
  ChannelType channel;
  std::string frame;  // one whole message frame, sent as one ZeroMQ message
};

class RequestQueue {
 public:
  static constexpr std::size_t kCapacity = 10000;

  // Creates the wake signal (an eventfd); throws std::system_error when the system refuses one.
  explicit RequestQueue(std::size_t capacity = kCapacity);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Appends one entry without waiting; throws QueueFull when `capacity` entries already wait.
  void put(ChannelType channel, std::string frame);
  // Clears the wake signal, then moves every waiting entry into `out` (cleared first), oldest
  // first. Entries put meanwhile either come along or raise the wake signal again.
  void drain(std::vector<QueueEntry>& out);
  std::size_t size() const;
  std::size_t capacity() const noexcept { return capacity_; }
  // Readable (POLLIN) while the signal is raised: raised by a put onto an empty queue.
  int wake_fd() const noexcept { return wake_fd_; }

 private:
  const std::size_t capacity_;
  const int wake_fd_;

  mutable std::mutex mutex_;  // guards entries_
  std::vector<QueueEntry> entries_;
};

}  // namespace vesmer::quex::client_sdk
