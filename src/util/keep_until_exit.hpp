// Where an object destroyed in a forked child leaves what it inherited of its parent's and may
// not close there: a strategy's or node's ZeroMQ context, sockets and thread (zmq_close and
// zmq_ctx_term talk to I/O threads the child does not have, through mailboxes whose descriptors
// the child shares with the parent), a SQLite connection in the parent's write transaction
// (closing it rolls the parent's transaction back in the database file). What is kept is never
// destroyed, and stays reachable, so a leak check at the child's exit does not report it.
//
// Example (in a destructor):
//   if (::getpid() != owner_pid_) {
//     util::keep_until_exit(std::make_shared<Parts>(std::move(context), std::move(socket)));
//     return;
//   }
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vesmer::util {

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

}  // namespace vesmer::util
