// Text fields of outgoing messages in well-formed UTF-8. A string field of a proto3 message must
// hold UTF-8, or the receiver's parser refuses the whole message; the texts a node sends come
// partly from outside (an adapter's reasons, the broker counter's messages and symbols, stored
// rows) and may be in another encoding. The send helper checks every message once, here, and
// repairs the copy it sends; the store keeps the text as it came.
#pragma once

#include <string>
#include <vector>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace vesmer::quex::node_sdk::internal {

// True when every string field of `message`, nested and repeated ones included, holds well-formed
// UTF-8. The confirmations and events a node sends by the thousand are read through their own
// accessors; every other message through reflection.
bool all_text_utf8(const google::protobuf::Message& message);

// The string fields of `message`, nested and repeated ones included (bytes fields are not text),
// that hold ill-formed UTF-8, as paths such as "order.text"; each path once, in field order.
std::vector<std::string> invalid_utf8_fields(const google::protobuf::Message& message);

// Replaces every ill-formed part of every string field of `message` with U+FFFD.
void repair_utf8_fields(google::protobuf::Message& message);

}  // namespace vesmer::quex::node_sdk::internal
