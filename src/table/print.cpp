// The text grid of a table, laid out the way data-frame libraries print one:
//
//   shape: (3, 2)
//   ┌─────┬───────┐
//   │ a   ┆ b     │
//   │ --- ┆ ---   │
//   │ i64 ┆ str   │
//   ╞═════╪═══════╡
//   │ 1   ┆ "x"   │
//   │ …   ┆ …     │
//   │ 3   ┆ null  │
//   └─────┴───────┘
#include <charconv>
#include <cmath>
#include <optional>

#include "vesmer/table/table.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer {
namespace {

// The cap counts the trailing "…", so a clipped cell is never wider than 32 terminal columns.
constexpr std::size_t kMaxCellWidth = 32;

// Terminal columns a UTF-8 text takes: East Asian wide characters take two.
std::size_t display_width(std::string_view s) {
  // Each step decodes one UTF-8 sequence from its lead byte. For example, E6 97 A5 decodes to
  // 0x65E5, which lies in 0x2E80..0xA4CF and so counts as 2.
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    // A lead byte with too few bytes left after it falls through to the one-byte case, so a
    // cut-off sequence is counted one byte at a time instead of reading past the end.
    if (c >= 0xF0 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3Fu);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      len = 2;
    }
    // Code points in these ranges take two columns; all others, including "…" (0x2026), take one.
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
    i += len;
  }
  return width;
}

// Cuts a text to at most kMaxCellWidth columns, ending it with "…" when cut.
std::string clip(std::string s) {
  // Text that already fits is returned unchanged, so only longer text pays for the character walk
  // below.
  if (display_width(s) <= kMaxCellWidth) return s;
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    const std::size_t w = display_width(std::string_view(s).substr(i, len));
    // One column is held back for "…": characters are kept while the total stays at or below 31,
    // and a wide character that would reach 32 is dropped whole.
    if (width + w > kMaxCellWidth - 1) break;
    width += w;
    i += len;
  }
  // i always stops on a character boundary, so the cut never splits a UTF-8 sequence.
  return s.substr(0, i) + "…";
}

// NaN is handled first for both widths. Single-precision values are printed through float, so a
// stored 0.1f shows as "0.1" and not as its widened double digits. ".0" is appended when neither a
// point nor an exponent appears, so 3 shows as "3.0".
std::string float_text(double v, bool single) {
  if (std::isnan(v)) return "NaN";
  if (!single) return util::py_float(v);
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quoted(const std::string& text) {
  std::string s;
  s.reserve(text.size() + 2);
  s.push_back('"');
  s.append(text);
  s.push_back('"');
  return s;
}

std::string cell(const Column& c, std::int64_t i) {
  if (c.is_null(i)) return "null";
  const Value v = c.value(i);
  switch (c.type_id()) {
    case TypeId::kBool:
      return v.as<bool>() ? "true" : "false";
    case TypeId::kFloat32:
      return float_text(v.as<double>(), true);
    case TypeId::kFloat64:
      return float_text(v.as<double>(), false);
    case TypeId::kText:
      // Quoting happens before clipping, so a long text loses its closing quote and ends in "…".
      return clip(quoted(v.as<std::string>()));
    case TypeId::kBinary:
      return clip(std::string(1, 'b').append(util::py_quote(v.as<Bytes>().data)));
    case TypeId::kDateTime: {
      const auto& t = v.as<DateTime>();
      try {
        // t.micros counts microseconds since the epoch. A zone that find_zone or the conversion
        // rejects throws, and that case is handled by the catch below.
        const SysTime instant{Micros{t.micros}};
        const date::time_zone* zone = t.has_zone() ? find_zone(t.zone) : nullptr;
        const LocalTime local =
            zone != nullptr ? to_local(zone, instant) : LocalTime{Micros{t.micros}};
        // Fractional seconds are printed only when present: 1'500'000 micros is not whole, so the
        // ".5" part is shown.
        const bool whole = local.time_since_epoch().count() % 1'000'000 == 0;
        std::string s = format_local(local, !whole);
        if (zone != nullptr) s += date::format(" %Z", date::zoned_time<Micros>{zone, instant});
        return s;
      } catch (const std::exception&) {
        // A zone the time-zone database does not know: show the instant in UTC and the name.
        return format_local(LocalTime{Micros{t.micros}}) + " UTC (" + t.zone + ")";
      }
    }
    default:
      return to_string(v);
  }
}

std::string pad(const std::string& s, std::size_t width) {
  // The min keeps the subtraction from wrapping when the text is already wider than the column.
  return s + std::string(width - std::min(width, display_width(s)), ' ');
}

std::string repeat_text(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

}  // namespace

// Every column's width is the widest of its name, its type name, 3 (the room "---" needs) and each
// shown cell. Each ruled and text line adds one space on either side of every column.
std::string Table::to_string(std::int64_t max_rows, std::size_t max_columns) const {
  std::string out =
      "shape: (" + std::to_string(num_rows_) + ", " + std::to_string(columns_.size()) + ")\n";
  // A table with no columns prints an empty frame under its shape line.
  if (columns_.empty()) return out + "┌┐\n╞╡\n└┘";

  // Rows shown: all, or the first and last halves of max_rows around an ellipsis line.
  std::vector<std::int64_t> shown;
  bool cut = false;
  if (num_rows_ <= max_rows) {
    for (std::int64_t i = 0; i < num_rows_; ++i) shown.push_back(i);
  } else {
    cut = true;
    // With max_rows = 5 and 10 rows, tail_rows is 2 and head_rows is 3, so rows 0, 1, 2, 8 and 9
    // are shown.
    const std::int64_t tail_rows = max_rows / 2;
    const std::int64_t head_rows = max_rows - tail_rows;
    for (std::int64_t i = 0; i < head_rows; ++i) shown.push_back(i);
    for (std::int64_t i = num_rows_ - tail_rows; i < num_rows_; ++i) shown.push_back(i);
  }
  // head_count is where the "…" row goes: before the first tail row, or after the last shown row
  // when there is no tail.
  const std::size_t head_count =
      cut ? static_cast<std::size_t>(max_rows - max_rows / 2) : shown.size();

  // Columns shown: all, or the first and last halves of max_columns around a "…" column.
  std::vector<std::optional<std::size_t>> shown_columns;
  if (columns_.size() <= max_columns) {
    for (std::size_t c = 0; c < columns_.size(); ++c) shown_columns.emplace_back(c);
  } else {
    // With max_columns = 4 and 10 columns, columns 0 and 1, a "…" column, and then columns 8 and 9
    // are shown.
    const std::size_t right = max_columns / 2;
    const std::size_t left = max_columns - right;
    for (std::size_t c = 0; c < left; ++c) shown_columns.emplace_back(c);
    shown_columns.emplace_back(std::nullopt);
    for (std::size_t c = columns_.size() - right; c < columns_.size(); ++c) {
      shown_columns.emplace_back(c);
    }
  }
  const std::size_t n = shown_columns.size();
  // The "…" column keeps these placeholders and a width of 1, since the loop below skips it.
  std::vector<std::string> heads(n, "…");
  std::vector<std::vector<std::string>> cells(n, std::vector<std::string>(shown.size(), "…"));
  std::vector<std::string> types(n, "…");
  std::vector<std::size_t> widths(n, 1);
  for (std::size_t d = 0; d < n; ++d) {
    if (!shown_columns[d]) continue;
    const std::size_t c = *shown_columns[d];
    heads[d] = names_[c];
    types[d] = vesmer::to_string(columns_[c].type());
    widths[d] = std::max({display_width(heads[d]), display_width(types[d]), std::size_t{3}});
    for (std::size_t r = 0; r < shown.size(); ++r) {
      cells[d][r] = cell(columns_[c], shown[r]);
      widths[d] = std::max(widths[d], display_width(cells[d][r]));
    }
  }
  auto rule = [&](std::string_view left, std::string_view fill, std::string_view mid,
                  std::string_view right) {
    std::string line(left);
    for (std::size_t c = 0; c < n; ++c) {
      if (c) line += mid;
      line += repeat_text(fill, widths[c] + 2);
    }
    line.append(right);
    line.push_back('\n');
    return line;
  };
  auto line = [&](auto text_of) {
    std::string l = "│";
    for (std::size_t c = 0; c < n; ++c) {
      if (c) l.append("┆");
      l.push_back(' ');
      l.append(pad(text_of(c), widths[c]));
      l.push_back(' ');
    }
    l.append("│\n");
    return l;
  };
  out += rule("┌", "─", "┬", "┐");
  out += line([&](std::size_t c) { return heads[c]; });
  out += line([&](std::size_t c) { return std::string(shown_columns[c] ? "---" : "…"); });
  out += line([&](std::size_t c) { return types[c]; });
  out += rule("╞", "═", "╪", "╡");
  for (std::size_t r = 0; r < shown.size(); ++r) {
    // The ellipsis row is emitted just before the first tail row, between the head and the tail.
    if (cut && r == head_count) out += line([](std::size_t) { return std::string("…"); });
    out += line([&](std::size_t c) { return cells[c][r]; });
  }
  // When no tail rows are shown, for example with max_rows = 1 (tail 0, head 1) or 0, the ellipsis
  // row goes last.
  if (cut && shown.size() == head_count) out += line([](std::size_t) { return std::string("…"); });
  out += rule("└", "─", "┴", "┘");
  // The last rule's newline is removed so the output does not end in a line break.
  out.pop_back();
  return out;
}

}  // namespace vesmer
