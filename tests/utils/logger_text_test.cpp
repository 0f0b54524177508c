/*
 * Checks the logger's text layer on fixed inputs: how messages and arguments become text, how "{}"
 * holes are filled, and how level names map to numbers. Only the static-initialiser check writes
 * through the process-wide logger, and it does so while this file's globals are built, before any
 * test runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "vesmer/sql/value.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::utils::logger {
namespace {

using vesmer::utils::logger::logger;

// Known to the logger only through operator<<, so text_of has to stream it; the "S3" below comes
// from this operator.
struct Streamed {
  int n;
  friend std::ostream& operator<<(std::ostream& os, const Streamed& s) { return os << "S" << s.n; }
};

// The logger may be used before main, from any static initialiser.
const bool kLoggedDuringStaticInit = [] {
  logger.debug("logged while {} objects are built", "static");
  return true;
}();

TEST(LoggerText, UsableFromStaticInitialisers) { EXPECT_TRUE(kLoggedDuringStaticInit); }

TEST(LoggerText, MessagesOfAnyKind) {
  const char* none = nullptr;
  const char literal[] = "lit{}";
  const Message from_literal(literal);
  // A null C string, whether as a message or as an argument, becomes "None".
  const Message from_pointer(none);
  const Message from_number(2.5);
  EXPECT_EQ(from_literal.text(), "lit{}");
  EXPECT_EQ(from_pointer.text(), "None");
  EXPECT_EQ(from_number.text(), "2.5");
}

TEST(LoggerText, TextFormsOfValues) {
  EXPECT_EQ(text_of("abc"), "abc");
  EXPECT_EQ(text_of(std::string("x{}y")), "x{}y");
  EXPECT_EQ(text_of(42), "42");
  EXPECT_EQ(text_of(std::int64_t{-7}), "-7");
  // A whole double keeps one digit after the point, so 1.0 is not shortened to "1".
  EXPECT_EQ(text_of(1.0), "1.0");
  EXPECT_EQ(text_of(0.1), "0.1");
  EXPECT_EQ(text_of(true), "True");
  EXPECT_EQ(text_of(false), "False");
  EXPECT_EQ(text_of(Value(1.5)), to_string(Value(1.5)));
  EXPECT_EQ(text_of(Streamed{3}), "S3");
  EXPECT_EQ(text_of(std::runtime_error("boom")), "boom");
  EXPECT_EQ(text_of(static_cast<const char*>(nullptr)), "None");
}

TEST(LoggerText, SubstitutesPlaceholdersInOrder) {
  struct Case {
    std::string format;
    std::string expected;
  };
  // Every case gets the same two arguments, 1 and "two"; in "{{}}" the doubled braces are no
  // escape, so the inner "{}" takes 1 and the outer braces stay.
  const Case cases[] = {
      {"{} and {}", "1 and two"},
      {"no holes", "no holes"},  // extra arguments are ignored
      {"{} {} {}", "1 two {}"},  // holes beyond the arguments stay
      {"{x} {}", "{x} 1"},       // only "{}" is a hole
      {"{{}}", "{1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(detail::substitute(c.format, 1, "two"), c.expected);
  }
}

TEST(LoggerText, UserTextIsNeverAFormat) {
  // An argument that holds "{}" is not expanded again.
  EXPECT_EQ(detail::substitute("{} {}", "{}", 2), "{} 2");
}

TEST(LoggerText, LevelNamesAndNumbers) {
  // Names are matched exactly and in upper case; "info" and "" throw instead of falling back to a
  // default.
  EXPECT_EQ(level_no("TRACE"), 5);
  EXPECT_EQ(level_no("ERROR"), 40);
  EXPECT_LT(level_no("DEBUG"), level_no("INFO"));
  EXPECT_LT(level_no("INFO"), level_no("WARNING"));
  EXPECT_THROW(level_no("info"), std::invalid_argument);
  EXPECT_THROW(level_no(""), std::invalid_argument);
  EXPECT_EQ(level_name(Level::kWarning), "WARNING");
}

}  // namespace
}  // namespace vesmer::utils::logger
