// The check every request makes before it is queued: the gateway refuses to parse a message whose
// text fields are not UTF-8, so such a request must never leave the caller's thread.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string_view>

namespace vesmer::quex::client_sdk::internal {

// Throws std::invalid_argument "<field> is not valid UTF-8 text" for the first text field
// (`string` in the schema; `bytes` fields may hold anything) of `payload`, the wire form of a
// `type` message, or of a message nested in it, whose value is not well-formed UTF-8. The field
// is named by its path, e.g. "instrument_id", "market_list[1]" or "orders[0].comments". Walks the
// bytes about to be sent, so it costs a pass over the fields that are set, not over the schema.
void check_text_fields(const google::protobuf::Descriptor& type, std::string_view payload);

}  // namespace vesmer::quex::client_sdk::internal
