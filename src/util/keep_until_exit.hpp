// Where an object destroyed in a forked child leaves what it inherited of its parent's and may
// not close there: a strategy's or node's ZeroMQ context, sockets and thread (zmq_close and
// zmq_ctx_term talk to I/O threads the child does not have, through mailboxes whose descriptors
// the child shares with the parent), a SQLite connection and its prepared statements (finalizing
// or closing them would finish a statement or transaction of the parent's threads in the
// database file), the logger's writer.
// What is kept is never destroyed, and stays reachable, so a leak check at the child's exit does
// not report it. It takes no lock: a forked child may keep things whatever the parent's threads
// were doing at the fork, even from a fork handler.
//
// Example (in a destructor):
//   if (::getpid() != owner_pid_) {
//     util::keep_until_exit(std::make_shared<Parts>(std::move(context), std::move(socket)));
//     return;
//   }
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace vesmer::util {

inline void keep_until_exit(std::shared_ptr<void> parts) {
  struct Kept {
    std::shared_ptr<void> parts;
    Kept* next;
  };
  // A list reachable from this static, whose nodes are never freed, so that exit runs no
  // destructor for what it holds.
  static constinit std::atomic<Kept*> kept{nullptr};
  auto* node = new Kept{std::move(parts), kept.load()};
  while (!kept.compare_exchange_weak(node->next, node)) {
  }
}

}  // namespace vesmer::util
