/*
 * Renders the exception being handled on the calling thread, then each one it wraps, as "type:
 * what" lines joined by "caused by". Each error is rethrown to inspect it, and its cause is taken
 * from std::nested_exception or VesmerError::cause().
 */
#include "utils/logger/error_trace.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "vesmer/errors.hpp"

namespace vesmer::utils::logger::internal {

namespace {

// A status other than 0 means demangling failed, and the mangled name is used instead; the
// returned buffer is released with free.
std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void render(const std::exception_ptr& error, std::string& out, int depth) {
  // The depth limit caps the chain at 17 errors; a null pointer ends it.
  if (!error || depth > 16) return;
  if (!out.empty()) out += "\ncaused by ";
  std::exception_ptr inner;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    out += type_name(typeid(e)) + ": " + e.what();
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
      inner = nested->nested_ptr();
    } else if (const auto* vesmer_error = dynamic_cast<const VesmerError*>(&e)) {
      inner = vesmer_error->cause();
    }
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    out += type != nullptr ? type_name(*type) : std::string("unknown error");
  }
  render(inner, out, depth + 1);
}

}  // namespace

std::string current_error_trace() {
  std::string out;
  render(std::current_exception(), out, 0);
  return out;
}

}  // namespace vesmer::utils::logger::internal
