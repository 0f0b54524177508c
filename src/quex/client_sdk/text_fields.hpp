// The check every request makes before it is queued: the gateway refuses to parse a message whose
// text fields are not UTF-8, so such a request must never leave the caller's thread.
#pragma once

#include <google/protobuf/message.h>

namespace vesmer::quex::client_sdk::internal {

// Throws std::invalid_argument "<field> is not valid UTF-8 text" for the first set text field
// (`string` in the schema; `bytes` fields may hold anything) of `msg` or of a message nested in
// it whose value is not well-formed UTF-8. The field is named by its path from `msg`, e.g.
// "instrument_id", "market_list[1]" or "orders[0].instrument_id".
void check_text_fields(const google::protobuf::Message& msg);

}  // namespace vesmer::quex::client_sdk::internal
