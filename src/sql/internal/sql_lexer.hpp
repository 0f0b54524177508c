// Finds the parts of a SQL text that are code: outside string literals, quoted identifiers,
// comments and PostgreSQL dollar quotes. Placeholder handling (named parameters, the MySQL text
// protocol's inlined values) and the multi-statement check look only at those parts.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "vesmer/sql/dialect.hpp"

namespace vesmer::sql::internal {

struct Span {
  std::size_t begin;
  std::size_t end;
};

// The code spans of `sql`, in order. An unterminated literal or comment runs to the end.
std::vector<Span> code_spans(std::string_view sql, DialectKind dialect);

// True when `sql` holds more than one statement (a ';' in code followed by more code).
bool has_several_statements(std::string_view sql, DialectKind dialect);

}  // namespace vesmer::sql::internal
