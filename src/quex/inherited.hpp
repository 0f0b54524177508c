// Where the kits leave what a forked child inherited of its parent's ZeroMQ objects and threads.
//
// A strategy or node destroyed in a process other than the one that made its context must not close
// its sockets or terminate its context: zmq_close and zmq_ctx_term talk to I/O threads the child
// does not have (the context's, and the strategy's own), through mailboxes whose descriptors the
// child shares with the parent. The object hands those parts to `keep_until_exit` instead. They are
// never destroyed, and stay reachable, so a leak check at the child's exit does not report them.
//
// Example (in a destructor):
//   if (::getpid() != owner_pid_) {
//     internal::keep_until_exit(std::make_shared<Parts>(std::move(context), std::move(socket)));
//     return;
//   }
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vesmer::quex::internal {

inline void keep_until_exit(std::shared_ptr<void> parts) {
  // A union, so that exit runs no destructor for what it holds.
  union Kept {
    Kept() : parts() {}
    ~Kept() {}
    std::vector<std::shared_ptr<void>> parts;
  };
  static std::mutex mutex;
  static Kept kept;
  const std::lock_guard lock(mutex);
  kept.parts.push_back(std::move(parts));
}

}  // namespace vesmer::quex::internal
