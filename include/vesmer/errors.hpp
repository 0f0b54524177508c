// The error kinds of the library. The public API reports failures as exceptions that carry the
// system's own message texts; there are no error codes.
//
//   invalid argument  -> std::invalid_argument
//   runtime failure   -> std::runtime_error
//   lookup failure    -> std::out_of_range
//   overflow          -> std::overflow_error
//   missing file      -> FileNotFoundError
//   assertion failure -> AssertionError
//   not implemented   -> NotImplementedError (an operation a derived class must supply)
//   configuration     -> VesmerError (the facade's error; may carry a connector error as cause)
//   strategy kit      -> StrategyError
//   constraint broken -> ConstraintError (a std::runtime_error)
//
// Errors of peers (databases, Redis, HTTP, SFTP) reach the caller with the peer's message, as
// std::runtime_error unless a component documents a more specific kind.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace vesmer {

class AssertionError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
  NotImplementedError() : std::logic_error("") {}
};

class FileNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by the data access facade. When it wraps a connector error, `cause()` holds that error
// and what() is the connector's message; rethrow_cause() raises it again.
class VesmerError : public std::runtime_error {
 public:
  explicit VesmerError(const std::string& message) : std::runtime_error(message) {}
  VesmerError(const std::string& message, std::exception_ptr cause)
      : std::runtime_error(message), cause_(std::move(cause)) {}

  const std::exception_ptr& cause() const noexcept { return cause_; }
  [[noreturn]] void rethrow_cause() const {
    if (cause_) std::rethrow_exception(cause_);
    throw std::runtime_error("VesmerError has no cause");
  }

 private:
  std::exception_ptr cause_;
};

class StrategyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A statement the database refused because it would break one of its constraints: a primary or
// unique key, NOT NULL, a foreign key or a CHECK. The SQL drivers raise it from the database's
// own error code (SQLite's extended result code, PostgreSQL's SQLSTATE class 23, the MySQL
// protocol's error number); what() is the database's message. It is a std::runtime_error, so
// code that catches database errors as such catches it too.
class ConstraintError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vesmer
