/*
 * Rewrites each named placeholder such as :name into the dialect's own placeholder, numbered in
 * order of appearance, and collects the matching values from params in that same order. Only the
 * ranges that code_spans returns for the dialect are scanned; all other text is copied unchanged.
 * A name used twice adds its value twice, so "a = :x OR b = :x" yields two parameters. A name
 * missing from params throws invalid_argument.
 */
#include "vesmer/sql/statement.hpp"

#include <stdexcept>

#include "sql/internal/sql_lexer.hpp"
#include "vesmer/sql/dialect.hpp"

namespace vesmer::sql {
namespace {

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

Statement bind_named(const Dialect& dialect, std::string_view sql, const Row& params) {
  Statement out;
  out.sql.reserve(sql.size() + 16);
  std::size_t copied = 0;
  // copied marks how far sql has been copied to out.sql; text before each placeholder is flushed
  // lazily.
  for (const internal::Span& span : internal::code_spans(sql, dialect.kind())) {
    for (std::size_t i = span.begin; i < span.end; ++i) {
      if (sql[i] != ':' || i + 1 >= span.end || !name_start(sql[i + 1])) continue;
      if (i > 0 && sql[i - 1] == ':') continue;  // PostgreSQL cast x::type
      std::size_t end = i + 1;
      while (end < span.end && name_char(sql[end])) ++end;
      const std::string_view name = sql.substr(i + 1, end - i - 1);
      const Value* v = params.find(name);
      if (v == nullptr) {
        throw std::invalid_argument("no value for the placeholder :" + std::string(name));
      }
      out.sql.append(sql.substr(copied, i - copied));
      out.params.push_back(*v);
      // The count passed is 1-based: the second placeholder found gets 2.
      dialect.append_placeholder(out.sql, out.params.size());
      copied = end;
      // Setting i to end - 1 makes the loop's ++i resume right after the name.
      i = end - 1;
    }
  }
  // Copies whatever follows the last placeholder, or the whole text when there were none.
  out.sql.append(sql.substr(copied));
  return out;
}

}  // namespace vesmer::sql
