// Time-based (version 1) UUIDs in their 36-character text form, as the strategy kit puts them in
// request ids, client order ids and its socket identity. Any thread.
#pragma once

#include <string>

namespace vesmer::quex::client_sdk::internal {

// A fresh version-1 UUID ("xxxxxxxx-xxxx-1xxx-yxxx-xxxxxxxxxxxx", lower-case hex). Its node is
// random with the multicast bit set (no hardware address is read) and its timestamp strictly
// increases within the process, so two calls never return the same text.
std::string uuid1();

}  // namespace vesmer::quex::client_sdk::internal
