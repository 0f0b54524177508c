// Test helper: the message of the error that a call throws, for tests that compare error texts.
#pragma once

#include <exception>
#include <string>

namespace vesmer::testing {

// The what() of the error of kind E that `f()` throws; an error of another kind passes through.
template <class E = std::exception, class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no error of the expected kind)";
}

}  // namespace vesmer::testing
