/*
 * Walks the text once, skipping string literals, quoted identifiers, comments and dollar quotes as
 * each dialect writes them, and records the stretches between them as code spans.
 * has_several_statements scans only those spans, so a ';' inside a literal or comment never
 * counts.
 */
#include "sql/internal/sql_lexer.hpp"

#include <cctype>

namespace vesmer::sql::internal {
namespace {

// Bytes from 0x80 up count as identifier characters, so a name in UTF-8 is not split.
bool ident_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Index one past the literal that opens at `i` with `quote`; `backslash`: \ escapes a character.
std::size_t skip_quoted(std::string_view s, std::size_t i, char quote, bool backslash) {
  for (++i; i < s.size(); ++i) {
    // The byte after a backslash is skipped, so with `backslash` set 'it\'s' ends after the s'.
    if (backslash && s[i] == '\\') {
      ++i;
    } else if (s[i] == quote) {
      // A doubled quote stays inside: 'a''b' opened at 0 returns 6.
      if (i + 1 < s.size() && s[i + 1] == quote) {
        ++i;  // doubled quote
      } else {
        return i + 1;
      }
    }
  }
  // An unterminated literal runs to the end of the text.
  return s.size();
}

// PostgreSQL $tag$...$tag$: the length of the opening tag at `i`, or 0 when `i` opens none.
std::size_t dollar_tag(std::string_view s, std::size_t i) {
  if (i > 0 && ident_char(s[i - 1])) return 0;  // part of an identifier such as a$b
  std::size_t j = i + 1;
  // A digit after '$' is a placeholder such as $1, not a tag.
  if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) return 0;  // $1
  while (j < s.size() && ident_char(s[j])) ++j;
  // The length includes both dollar signs: "$ab$" gives 4 and "$$" gives 2.
  return j < s.size() && s[j] == '$' ? j - i + 1 : 0;
}

}  // namespace

std::vector<Span> code_spans(std::string_view s, DialectKind dialect) {
  const bool mysql = dialect == DialectKind::kMysql || dialect == DialectKind::kStarrocks;
  const bool pg = dialect == DialectKind::kPostgresql;
  std::vector<Span> spans;
  std::size_t start = 0;
  std::size_t i = 0;
  auto close_span = [&](std::size_t end) {
    if (end > start) spans.push_back({start, end});
  };
  while (i < s.size()) {
    const char c = s[i];
    std::size_t next = 0;
    if (c == '\'') {
      // In PostgreSQL only E'...' takes backslash escapes, and only when the E is not the end of a
      // longer identifier.
      const bool escape_string =
          pg && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !ident_char(s[i - 2]));
      next = skip_quoted(s, i, '\'', mysql || escape_string);
    } else if (c == '"') {
      next = skip_quoted(s, i, '"', mysql);
    } else if (c == '`' && !pg) {
      next = skip_quoted(s, i, '`', false);
    } else if (c == '[' && dialect == DialectKind::kSqlite) {
      // A bracketed SQLite identifier has no escapes and ends at the first ']'.
      const auto close = s.find(']', i + 1);
      next = close == std::string_view::npos ? s.size() : close + 1;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      const auto eol = s.find('\n', i);
      next = eol == std::string_view::npos ? s.size() : eol + 1;
    } else if (c == '#' && mysql) {
      const auto eol = s.find('\n', i);
      next = eol == std::string_view::npos ? s.size() : eol + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto end = s.find("*/", i + 2);
      next = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '$' && pg) {
      if (const std::size_t tag = dollar_tag(s, i); tag > 0) {
        // The closing tag is searched only after the opening one, so "$$" is not found to close
        // itself.
        const auto end = s.find(s.substr(i, tag), i + tag);
        next = end == std::string_view::npos ? s.size() : end + tag;
      }
    }
    // Nothing skipped starts here, including a '$' that opens no tag.
    if (next == 0) {
      ++i;
      continue;
    }
    // The code before the skipped part becomes a span, and the next span starts after it.
    close_span(i);
    i = next;
    start = next;
  }
  close_span(s.size());
  return spans;
}

bool has_several_statements(std::string_view s, DialectKind dialect) {
  bool seen_semicolon = false;
  for (const Span& span : code_spans(s, dialect)) {
    for (std::size_t i = span.begin; i < span.end; ++i) {
      // "SELECT 1; -- x" is one statement, since the comment is no span and only spaces follow the
      // ';'.
      if (s[i] == ';') {
        seen_semicolon = true;
      } else if (seen_semicolon && !std::isspace(static_cast<unsigned char>(s[i]))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vesmer::sql::internal
