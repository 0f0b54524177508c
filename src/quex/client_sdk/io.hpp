// The I/O state of one strategy: its ZeroMQ context, its three sockets and their poll set. Made
// by `run` (the context) and `_connect` (the rest); used by the I/O thread alone until it has
// been joined. The sockets linger 0, so closing them never waits for unsent frames.
#pragma once

#include <optional>
#include <vector>
#include <zmq.hpp>

#include "vesmer/quex/client_sdk/base_strategy.hpp"

namespace vesmer::quex::client_sdk {

struct BaseStrategy::Io {
  // Poll set positions: the sockets in the order their messages are handled, then the wake
  // signal of the request queue.
  static constexpr std::size_t kQuote = 0;
  static constexpr std::size_t kEvent = 1;
  static constexpr std::size_t kClient = 2;
  static constexpr std::size_t kWake = 3;

  zmq::context_t context;
  // Declared after the context, so they close before it terminates.
  std::optional<zmq::socket_t> quote;
  std::optional<zmq::socket_t> event;
  std::optional<zmq::socket_t> client;
  std::vector<zmq::pollitem_t> poll_items;
  std::vector<QueueEntry> batch;  // reused by every drain
};

}  // namespace vesmer::quex::client_sdk
