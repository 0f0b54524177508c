// The strategy kit's small types: its settings record, the tags of its request queue, its error
// kind and the client.proto enumerations that strategies pass to the request builders. Plain
// values: any thread may build, copy and read them.
//
// Example:
//   client_sdk::Setting setting("trader", "secret", 7, 1000, "tcp://gw:5001", "tcp://gw:5002",
//                               "tcp://gw:5003");
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "vesmer/errors.hpp"
#include "vesmer/protos/client_msg_types.hpp"

namespace vesmer::quex::client_sdk {

// What a strategy needs to reach the strategy gateway. Every field is required; nothing is
// checked when the record is built. The record has no text form, so the password cannot end up in
// a log line through it.
struct Setting {
  Setting(std::string user_id, std::string password, std::int32_t strategy_id,
          std::int64_t interval, std::string quote_sub_url, std::string event_sub_url,
          std::string client_dealer_url)
      : user_id(std::move(user_id)),
        password(std::move(password)),
        strategy_id(strategy_id),
        interval(interval),
        quote_sub_url(std::move(quote_sub_url)),
        event_sub_url(std::move(event_sub_url)),
        client_dealer_url(std::move(client_dealer_url)) {}

  std::string user_id;            // sent in the login request and written in its log line
  std::string password;           // sent in the login request; never logged
  std::int32_t strategy_id;       // filled into the requests that carry a strategy id
  std::int64_t interval;          // least time, in milliseconds, from one calc start to the next
  std::string quote_sub_url;      // ZeroMQ endpoint of the quote connection
  std::string event_sub_url;      // ZeroMQ endpoint of the event connection
  std::string client_dealer_url;  // ZeroMQ endpoint of the client connection

  friend bool operator==(const Setting&, const Setting&) = default;
};

// The connection a queued frame is meant for. A tag of the request queue only, never on the wire:
// Subscribe frames go out on the quote socket, Query frames on the client socket, and entries with
// any other tag are taken from the queue and dropped unsent. There is no member with the value 2.
enum class ChannelType : int { Subscribe = 1, Quote = 3, Query = 4, Reply = 5, Event = 6 };

// The kit's error: a start-up that does not finish in time, a login the gateway refuses.
using vesmer::StrategyError;

// client.proto's enumerations, under the names strategies use with the builders.
using QuoteType = pb_client::QuoteType;                       // MD_SNAPSHOT 0 .. PREDICTOR_MATRIX 5
using SubscribeType = pb_client::SubscribeReq_SubscribeType;  // SUBSCRIBE 0, UNSUBSCRIBE 1
using ControlType = pb_client::StrategyControlReq_ControlType;  // kInit 0 .. kUnloadAccnt 92

// One quote subscription as the kit records it: (quote type number, instrument id as given).
using Topic = std::pair<std::int32_t, std::string>;

// Type number of the signal k-line query. The client registry holds none for it or for its
// answer; this one must match the strategy gateway's.
inline constexpr std::int32_t kQrySignalKlineReqType = 7007;

}  // namespace vesmer::quex::client_sdk
