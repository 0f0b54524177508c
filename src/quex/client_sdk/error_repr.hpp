// The representation of an error as the strategy kit reports it: its kind and its message,
// "std::runtime_error('boom')". Any thread.
#pragma once

#include <exception>
#include <string>

namespace vesmer::quex::client_sdk::internal {

std::string error_repr(const std::exception_ptr& error);

}  // namespace vesmer::quex::client_sdk::internal
