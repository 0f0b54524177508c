// `timer_decorator`: wraps a callable so that each call logs, at INFO, its arguments and how many
// whole seconds it took:
//   调用函数 f | 参数: args=(1, 'a'), kwargs={  },f,开始时间:1714959000,结束时间1714959001,
//   操作耗时 1.000 秒
// Start and end are whole epoch seconds from the clock; a call that throws logs nothing. C++ has
// no named arguments, so every argument is positional and kwargs stays empty. Texts are quoted
// as Python does, numbers and bools written as Python does, other values by their text form.
// The wrapper is as thread-safe as the callable it wraps.
//
// Example:
//   auto timed_load = timer_decorator(load_day, "load_day");
//   auto rows = timed_load(date, "SH");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vesmer/util/text.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::utils::logger {

namespace detail {

// An argument as Python's repr shows it: texts in quotes, everything else by its text form.
template <class T>
void append_repr(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, char>) {
    out += util::py_quote(std::string_view(&value, 1));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += util::py_quote(std::string_view(value));
  } else {
    append_text(out, value);
  }
}

// Writes the timer line at INFO.
void log_timed_call(std::string_view name, std::string_view args, std::string_view kwargs,
                    std::int64_t start, std::int64_t end);

inline std::int64_t epoch_seconds(const Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

}  // namespace detail

template <class F>
class Timed {
 public:
  Timed(F func, std::string name, const Clock& clock)
      : func_(std::move(func)), name_(std::move(name)), clock_(&clock) {}

  const std::string& name() const noexcept { return name_; }

  template <class... Args>
  std::invoke_result_t<F&, Args...> operator()(Args&&... args) {
    using Result = std::invoke_result_t<F&, Args...>;
    std::string rendered;
    bool first = true;
    [[maybe_unused]] const auto one = [&](const auto& arg) {
      if (!first) rendered += ", ";
      first = false;
      detail::append_repr(rendered, arg);
    };
    (one(args), ...);
    const std::int64_t start = detail::epoch_seconds(*clock_);
    if constexpr (std::is_void_v<Result>) {
      std::invoke(func_, std::forward<Args>(args)...);
      detail::log_timed_call(name_, rendered, "", start, detail::epoch_seconds(*clock_));
    } else {
      Result result = std::invoke(func_, std::forward<Args>(args)...);
      detail::log_timed_call(name_, rendered, "", start, detail::epoch_seconds(*clock_));
      if constexpr (std::is_reference_v<Result>) {
        return static_cast<Result>(result);
      } else {
        return result;
      }
    }
  }

 private:
  F func_;
  std::string name_;
  const Clock* clock_;
};

// Wraps `func` under `name` (the name the line shows). `clock` must outlive the wrapper.
template <class F>
Timed<std::decay_t<F>> timer_decorator(F&& func, std::string name,
                                       const Clock& clock = system_clock()) {
  return Timed<std::decay_t<F>>(std::forward<F>(func), std::move(name), clock);
}

}  // namespace vesmer::utils::logger
