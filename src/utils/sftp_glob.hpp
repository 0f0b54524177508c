// The wildcard rule by which `SFTPClient::read_df` picks file names.
//
// "*" matches any run of characters (also none), "?" exactly one character, "[set]" one
// character of the set and "[!set]" one outside it; every other character matches itself. A set
// holds single characters and ranges "a-z"; "]" right after "[" or "[!" is a member, and a "-"
// first or last is itself. "^" negates nothing ("[^a]" is the set of "^" and "a"), "\" escapes
// nothing, and a "[" that no "]" closes is an ordinary character. Letters compare without regard
// to ASCII case. Characters are those of UTF-8; a byte that is not part of valid UTF-8 counts as
// one character of its own.
#pragma once

#include <string_view>

namespace vesmer::utils::sftp::internal {

// True when `name` as a whole matches `pattern`.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace vesmer::utils::sftp::internal
