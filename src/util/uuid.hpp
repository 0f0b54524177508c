// Time-based (version 1) UUIDs in their 36-character text form, lower-case hex:
// "xxxxxxxx-xxxx-1xxx-yxxx-xxxxxxxxxxxx" (y is 8, 9, a or b). The library's request ids, client
// order ids, the strategy's socket identity and the warehouse export directories are all made here.
//
// The timestamp counts 100 ns ticks since 1582-10-15. The node id is random with the multicast bit
// set, so no hardware address is read or revealed (RFC 4122, 4.5); it and the clock sequence are
// drawn once per generator. Within one generator the timestamps strictly increase: an id asked for
// in the same tick as (or earlier than) the previous one gets the previous tick plus one, so two
// ids never repeat however fast they are made or however the given clock moves.
//
// Internal to the library. Any thread may call.
//
// Example:
//   const std::string id = util::uuid1();              // stamped with the system clock
//   const std::string id2 = util::uuid1(clock.now());  // stamped with an injected clock
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace vesmer::util {

class Uuid1Generator {
 public:
  // Draws the node id and the clock sequence from the system's random source.
  Uuid1Generator();

  // A fresh id stamped with `now` (or with the last stamp plus one tick, see above).
  std::string next(std::chrono::system_clock::time_point now);

 private:
  std::mutex mutex_;  // guards last_
  std::uint64_t last_ = 0;
  std::uint16_t clock_seq_ = 0;  // 14 bits
  std::uint64_t node_ = 0;       // 48 bits
};

// A fresh id from the one process-wide generator, stamped with `now`.
std::string uuid1(std::chrono::system_clock::time_point now);
// The same, stamped with the system clock.
inline std::string uuid1() { return uuid1(std::chrono::system_clock::now()); }

}  // namespace vesmer::util
