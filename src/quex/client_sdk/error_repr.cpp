/*
 * Turns a stored exception into text: the demangled dynamic type plus what() for a std::exception,
 * "None" for a null pointer, "unknown error" for anything else.
 */
#include "quex/client_sdk/error_repr.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vesmer::quex::client_sdk::internal {
namespace {

// Falls back to the raw name when demangling fails; the unique_ptr frees the buffer that
// __cxa_demangle allocates.
std::string demangle(const char* name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::string error_repr(const std::exception_ptr& error) {
  if (!error) return "None";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangle(typeid(e).name()) + "('" + e.what() + "')";
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace vesmer::quex::client_sdk::internal
