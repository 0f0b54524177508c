// The wildcard rule by which read_df picks file names.
#include "utils/sftp_glob.hpp"

#include <gtest/gtest.h>

namespace vesmer::utils::sftp::internal {
namespace {

TEST(SftpWildcard, MatchesByTheShellRule) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      // "*" and "?"
      {"*", "a.parquet", true},
      {"*", "", true},
      {"*.parquet", ".parquet", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**a", "a", true},
      {"p?.parquet", "p1.parquet", true},
      {"p?.parquet", "p.parquet", false},
      {"p?.parquet", "p12.parquet", false},
      // Whole-name matches only.
      {"a", "ab", false},
      {"b", "ab", false},
      // Sets and ranges; "!" negates, "^" is an ordinary member.
      {"[ab]*", "b.parquet", true},
      {"[ab]*", "c.parquet", false},
      {"[!a]*", "a.parquet", false},
      {"[!a]*", "b.parquet", true},
      {"[^a]*", "a.parquet", true},
      {"[^a]*", "^x", true},
      {"[^a]*", "b.parquet", false},
      {"[0-9][0-9]*", "42.parquet", true},
      {"[0-9][0-9]*", "4x.parquet", false},
      {"[!0-9]*", "4x", false},
      {"[z-a]", "m", false},  // a backwards range holds nothing
      // "]" first in a set is a member; "-" first or last is itself.
      {"[]a]", "]", true},
      {"[!]a]", "]", false},
      {"[!]a]", "b", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      // A "[" that nothing closes, "\" and other specials of other dialects are plain characters.
      {"[a", "[a", true},
      {"[", "[", true},
      {"[!]", "[!]", true},
      {"\\*", "\\x", true},
      {"\\*", "*", false},
      {"{a,b}", "a", false},
      {"a+b", "a+b", true},
      // ASCII letters in any case, also inside sets and ranges.
      {"A*", "a.parquet", true},
      {"*.PARQUET", "x.parquet", true},
      {"[A-C]x", "bX", true},
      {"[!A]*", "a", false},
      // One character of UTF-8 for "?"; other letters keep their case.
      {"?.parquet", "数.parquet", true},
      {"??.parquet", "数.parquet", false},
      {"[数据]*", "据.parquet", true},
      {"É", "é", false},
      // A byte outside valid UTF-8 is one character.
      {"?", "\xff", true},
      {"[\xfe]", "\xfe", true},
      {"??", "\xe6\x95", true},  // a cut-off sequence: two bytes, two characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match);
  }
}

}  // namespace
}  // namespace vesmer::utils::sftp::internal
