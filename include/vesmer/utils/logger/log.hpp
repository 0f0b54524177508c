// The process-wide logging object `logger` and the text forms of the values it logs.
//
// `logger` is an empty constant: every call reaches one process-wide state that is created on
// first use, so it may be called from any thread and from any static initialiser or destructor.
// Records below the process's minimum level (VESMER_LOG_LEVEL, read once) are dropped before any
// text is formed. The message text is never used as a format string: with further arguments each
// "{}" is replaced, in order, by the next argument's text form; without, the text is kept as is.
//
// Example:
//   using vesmer::utils::logger::logger;
//   logger.info("loaded {} rows from {}", rows.size(), table);
//   try { ... } catch (const std::exception&) { logger.exception("sync failed"); }
#pragma once

#include <charconv>
#include <concepts>
#include <exception>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "vesmer/util/text.hpp"

namespace vesmer::utils::logger {

// The levels in rising severity; the numbers are the severity numbers `level_no` reports.
enum class Level : int { kTrace = 5, kDebug = 10, kInfo = 20, kWarning = 30, kError = 40 };

// "TRACE", "DEBUG", "INFO", "WARNING", "ERROR".
std::string_view level_name(Level level) noexcept;
// The level of an upper-case name, compared exactly; nullopt when it names none.
std::optional<Level> parse_level(std::string_view name) noexcept;
// The severity number of a level name; throws std::invalid_argument
// "Level '<name>' does not exist" when the name is not one of the five.
int level_no(std::string_view name);
// The minimum level name resolved when the component loaded (the variable's text, kept as is).
const std::string& min_level();

// Appends the text form of `value` to `out`: texts as is, integers in decimal, floating-point
// numbers as Python prints them, bools as True/False, then anything with a `to_string` (found by
// argument-dependent lookup, or a member), an exception's what(), or an `operator<<`.
template <class T>
void append_text(std::string& out, const T& value);

namespace detail {

template <class T>
concept AdlToString = requires(const T& v) {
  { to_string(v) } -> std::convertible_to<std::string>;
};
template <class T>
concept MemberToString = requires(const T& v) {
  { v.to_string() } -> std::convertible_to<std::string>;
};
template <class T>
concept Streamable = requires(std::ostream& os, const T& v) {
  os << v;
};

template <class>
inline constexpr bool kNoTextForm = false;

}  // namespace detail

template <class T>
void append_text(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "True" : "False";
  } else if constexpr (std::is_same_v<T, char>) {
    out += value;
  } else if constexpr (std::is_pointer_v<T> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
    out += value == nullptr ? std::string_view("None") : std::string_view(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
  } else if constexpr (std::is_floating_point_v<T>) {
    out += util::py_float(static_cast<double>(value));
  } else if constexpr (detail::AdlToString<T>) {
    out += to_string(value);
  } else if constexpr (detail::MemberToString<T>) {
    out += value.to_string();
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    out += value.what();
  } else if constexpr (detail::Streamable<T>) {
    std::ostringstream os;
    os << value;
    out += os.str();
  } else if constexpr (std::is_enum_v<T>) {
    append_text(out, static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(detail::kNoTextForm<T>, "give the type a to_string or an operator<<");
  }
}

template <class T>
std::string text_of(const T& value) {
  std::string out;
  append_text(out, value);
  return out;
}

// The message of one logging call and where it was made. Built implicitly from any value at the
// call site, so the source location is the caller's. Neither copyable nor movable: it may view
// its own storage.
class Message {
 public:
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Message>)
      Message(const T& value, std::source_location where = std::source_location::current())
      : where_(where) {
    if constexpr (std::is_pointer_v<T> &&
                  std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
      text_ = value == nullptr ? std::string_view("None") : std::string_view(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      text_ = std::string_view(value);  // texts, literals included, are viewed, not copied
    } else {
      append_text(owned_, value);
      text_ = owned_;
    }
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  std::string_view text() const noexcept { return text_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string owned_;
  std::string_view text_;
  std::source_location where_;
};

namespace detail {

// True when a record at `level` reaches any output (at or above the process's minimum level).
bool enabled(Level level) noexcept;
// Hands one formed record to the current outputs. With `with_trace`, the error being handled
// (std::current_exception) is rendered after the message.
void write(Level level, std::string_view text, const std::source_location& where, bool with_trace);

// Replaces each "{}" of `format`, in order, by the text form of the next argument; arguments
// beyond the last "{}" are ignored, "{}" beyond the last argument stay.
template <class... Args>
std::string substitute(std::string_view format, const Args&... args) {
  std::string out;
  out.reserve(format.size() + 16 * sizeof...(Args));
  std::size_t pos = 0;
  const auto one = [&](const auto& arg) {
    const std::size_t hole = format.find("{}", pos);
    if (hole == std::string_view::npos) return;
    out.append(format, pos, hole - pos);
    append_text(out, arg);
    pos = hole + 2;
  };
  (one(args), ...);
  out.append(format, pos);
  return out;
}

template <class... Args>
void log(Level level, bool with_trace, const Message& message, const Args&... args) {
  if (!enabled(level)) return;
  if constexpr (sizeof...(Args) == 0) {
    write(level, message.text(), message.where(), with_trace);
  } else {
    write(level, substitute(message.text(), args...), message.where(), with_trace);
  }
}

}  // namespace detail

// The six logging operations. Stateless: every call reaches the process-wide outputs.
class ProcessLogger {
 public:
  template <class... Args>
  void trace(Message message, const Args&... args) const {
    detail::log(Level::kTrace, false, message, args...);
  }
  template <class... Args>
  void debug(Message message, const Args&... args) const {
    detail::log(Level::kDebug, false, message, args...);
  }
  template <class... Args>
  void info(Message message, const Args&... args) const {
    detail::log(Level::kInfo, false, message, args...);
  }
  template <class... Args>
  void warning(Message message, const Args&... args) const {
    detail::log(Level::kWarning, false, message, args...);
  }
  template <class... Args>
  void error(Message message, const Args&... args) const {
    detail::log(Level::kError, false, message, args...);
  }
  // As `error`, followed by the type and text of the error being handled (and of the errors
  // nested in it), when called while one is.
  template <class... Args>
  void exception(Message message, const Args&... args) const {
    detail::log(Level::kError, true, message, args...);
  }
};

// The process-wide logging object.
inline constexpr ProcessLogger logger{};

}  // namespace vesmer::utils::logger
