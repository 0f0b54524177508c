#include "utils/sftp_glob.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace vesmer::utils::sftp::internal {
namespace {

// Stand-ins for bytes outside valid UTF-8: lone surrogates, which no valid text decodes to.
constexpr char32_t kRawByteBase = 0xDC00;

// Only A to Z fold, so any letter outside ASCII must match exactly.
char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

// The characters of `text`, ASCII letters folded to lower case.
std::u32string characters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // len stays 0 for lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF, which marks them invalid below.
    std::size_t len = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      len = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
      // For example, 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      c = lead & 0x07;
    }
    // A sequence cut off by the end of the text is invalid as well.
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8 either.
    valid = valid && !(len == 3 && c < 0x800) && !(len == 4 && (c < 0x10000 || c > 0x10FFFF)) &&
            !(c >= 0xD800 && c <= 0xDFFF);
    // An invalid sequence gives up only its lead byte and decoding restarts at the next byte; a
    // lone 0xFF becomes 0xDCFF, which lies in the surrogate range that valid decoding rejects.
    if (!valid) {
      out.push_back(kRawByteBase + lead);
      ++i;
      continue;
    }
    out.push_back(fold(c));
    i += len;
  }
  return out;
}

struct Range {
  char32_t lo, hi;
};

struct Token {
  enum class Kind { kLiteral, kAnyOne, kAnyRun, kSet } kind = Kind::kLiteral;
  char32_t literal = 0;
  bool negated = false;
  std::vector<Range> set;

  static Token of(Kind kind, char32_t literal = 0) {
    Token t;
    t.kind = kind;
    t.literal = literal;
    return t;
  }

  // kAnyRun answers false because wildcard_match handles "*" itself and never asks this token
  // about a character.
  bool matches(char32_t c) const {
    switch (kind) {
      case Kind::kLiteral:
        return c == literal;
      case Kind::kAnyOne:
        return true;
      case Kind::kSet: {
        bool in = false;
        for (const Range& r : set) in = in || (r.lo <= c && c <= r.hi);
        return in != negated;
      }
      case Kind::kAnyRun:
        break;
    }
    return false;
  }
};

std::vector<Token> compile(const std::u32string& p) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i++];
    if (c == U'*') {
      // A run such as "**" compiles to one kAnyRun token.
      if (tokens.empty() || tokens.back().kind != Token::Kind::kAnyRun) {
        tokens.push_back(Token::of(Token::Kind::kAnyRun));
      }
    } else if (c == U'?') {
      tokens.push_back(Token::of(Token::Kind::kAnyOne));
    } else if (c == U'[') {
      std::size_t j = i;
      if (j < p.size() && p[j] == U'!') ++j;
      if (j < p.size() && p[j] == U']') ++j;  // a member, not the end
      while (j < p.size() && p[j] != U']') ++j;
      // An unclosed "[" becomes a literal and scanning resumes just after it, so "[ab" yields the
      // literals "[", "a" and "b".
      if (j >= p.size()) {
        tokens.push_back(Token::of(Token::Kind::kLiteral, c));
        continue;
      }
      Token set = Token::of(Token::Kind::kSet);
      std::size_t k = i;
      if (p[k] == U'!') {
        set.negated = true;
        ++k;
      }
      while (k < j) {
        // A range needs a character after "-" before the closing "]", so "[a-]" holds "a" and "-".
        if (k + 2 < j && p[k + 1] == U'-') {
          set.set.push_back({p[k], p[k + 2]});  // lo > hi: an empty range
          k += 3;
        } else {
          set.set.push_back({p[k], p[k]});
          ++k;
        }
      }
      tokens.push_back(std::move(set));
      i = j + 1;
    } else {
      tokens.push_back(Token::of(Token::Kind::kLiteral, c));
    }
  }
  return tokens;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  const std::vector<Token> tokens = compile(characters(pattern));
  const std::u32string s = characters(name);
  // Every token but "*" takes one character, so on a mismatch it is enough to let the latest
  // "*" take one character more: linear in the name per "*", no deep backtracking.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // t is the next token, at is the next character, and star and star_at are the latest "*" and the
  // position where its run currently ends.
  std::size_t t = 0, at = 0, star = kNone, star_at = 0;
  while (at < s.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::Kind::kAnyRun) {
      star = t++;
      star_at = at;
    } else if (t < tokens.size() && tokens[t].matches(s[at])) {
      ++t;
      ++at;
    } else if (star != kNone) {
      // For example, "a*c" against "abcbc" first lets the "*" take "b", fails on the second "b",
      // then lets it take "bcb" and matches the final "c".
      t = star + 1;
      at = ++star_at;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::Kind::kAnyRun) ++t;
  // Only trailing stars may be left over, matching nothing, so "abc*" matches "abc".
  return t == tokens.size();
}

}  // namespace vesmer::utils::sftp::internal
