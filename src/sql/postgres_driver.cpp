// PostgreSQL driver on libpq. Values are sent as text parameters of unknown type (the server
// infers each from its context; bytea goes binary). Result sets of reads come in libpq's binary
// format and are decoded by type OID; other statements, and reads that return a type the binary
// decoder does not know, use the text format. See README.md for the type mapping.
#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "sql/internal/drivers.hpp"
#include "sql/internal/sql_lexer.hpp"
#include "sql/internal/value_text.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::sql::internal {
namespace {

struct ConnCloser {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// Type OIDs of pg_type.
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kXml = 142,
  kFloat4 = 700,
  kFloat8 = 701,
  kUnknown = 705,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kNumeric = 1700,
  kUuid = 2950,
  kJsonb = 3802,
};

// Microseconds and days between 1970-01-01 and PostgreSQL's epoch 2000-01-01.
constexpr std::int64_t kPgEpochDays = 10957;
constexpr std::int64_t kPgEpochMicros = kPgEpochDays * 86'400'000'000;

ColumnKind kind_of(Oid oid) {
  switch (oid) {
    case kBool:
      return ColumnKind::kBool;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return ColumnKind::kInt64;
    case kFloat4:
    case kFloat8:
      return ColumnKind::kFloat64;
    case kNumeric:
      return ColumnKind::kDecimal;
    case kBytea:
      return ColumnKind::kBytes;
    case kDate:
      return ColumnKind::kDate;
    case kTimestamp:
    case kTimestamptz:
      return ColumnKind::kDateTime;
    default:
      return ColumnKind::kText;
  }
}

bool binary_decodable(Oid oid) {
  switch (oid) {
    case kBool:
    case kBytea:
    case kChar:
    case kName:
    case kInt8:
    case kInt2:
    case kInt4:
    case kText:
    case kOid:
    case kJson:
    case kXml:
    case kFloat4:
    case kFloat8:
    case kUnknown:
    case kBpchar:
    case kVarchar:
    case kDate:
    case kTime:
    case kTimestamp:
    case kTimestamptz:
    case kNumeric:
    case kUuid:
    case kJsonb:
      return true;
    default:
      return false;
  }
}

template <class T>
T load_be(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 2)
    return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
  if constexpr (sizeof(T) == 4)
    return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
  if constexpr (sizeof(T) == 8)
    return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
}

double load_double(const char* p) {
  const auto bits = load_be<std::uint64_t>(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

float load_float(const char* p) {
  const auto bits = load_be<std::uint32_t>(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A float4 widened through its shortest text, so 1.1 reads as 1.1 as in text results.
double widen(float f) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// Binary numeric: ndigits, weight, sign, dscale (int16 each), then base-10000 digits, the first
// worth 10000^weight. Read as a Decimal at scale dscale, each digit's units are worth
// 10^(4 * (weight - i) + dscale); the decimal places of a digit below dscale are zeros (the server
// rounds to dscale), so they are dropped before the 38-digit bound is checked.
void decode_numeric(const char* p, int len, std::size_t col, ResultSink& sink) {
  if (len < 8) throw std::runtime_error("malformed numeric value from the server");
  const int ndigits = load_be<std::int16_t>(p);
  const int weight = load_be<std::int16_t>(p + 2);
  const auto sign = load_be<std::uint16_t>(p + 4);
  const int dscale = load_be<std::int16_t>(p + 6);
  if (sign == 0xC000) return sink.add_double(col, std::nan(""));
  if (sign == 0xD000) return sink.add_double(col, HUGE_VAL);
  if (sign == 0xF000) return sink.add_double(col, -HUGE_VAL);
  if (ndigits < 0 || dscale < 0 || len < 8 + 2 * ndigits) {
    throw std::runtime_error("malformed numeric value from the server");
  }
  constexpr int kMaxDigits = 38;
  constexpr int128_t kMax = [] {
    int128_t v = 1;
    for (int i = 0; i < kMaxDigits; ++i) v *= 10;
    return v - 1;
  }();
  auto overflow = [] {
    throw std::overflow_error("numeric value from the server exceeds 38 digits");
  };
  if (dscale > kMaxDigits) overflow();
  int128_t n = 0;
  auto times_ten = [&](int k) {
    for (; k > 0 && n != 0; --k) {
      if (n > kMax / 10) overflow();
      n *= 10;
    }
  };
  int exponent = 4 * weight + dscale;
  for (int i = 0; i < ndigits && exponent > -4; ++i, exponent -= 4) {
    int digit = load_be<std::int16_t>(p + 8 + 2 * i);
    const int dropped = exponent < 0 ? -exponent : 0;
    for (int k = 0; k < dropped; ++k) digit /= 10;
    times_ten(4 - dropped);
    if (n > kMax - digit) overflow();
    n += digit;
  }
  times_ten(exponent + 4);  // the last digit's own power of ten, when positive
  sink.add_decimal(col, Decimal{sign == 0x4000 ? -n : n, dscale});
}

// A UTC offset as the server reads it after a time: +08, -05:30, +08:05:43.
void append_utc_offset(std::string& out, std::int64_t seconds) {
  out += seconds < 0 ? '-' : '+';
  const std::int64_t s = seconds < 0 ? -seconds : seconds;
  auto two = [&out](std::int64_t v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  };
  two(s / 3600);
  if (s % 3600 != 0) {
    out += ':';
    two(s / 60 % 60);
  }
  if (s % 60 != 0) {
    out += ':';
    two(s % 60);
  }
}

void append_time_text(std::string& out, std::int64_t us) {
  std::string full;
  append_datetime(full, us);  // 1970-01-01 HH:MM:SS.ffffff
  out = full.substr(11);
}

void decode_binary(Oid oid, const char* p, int len, std::size_t col, ResultSink& sink) {
  switch (oid) {
    case kBool:
      return sink.add_bool(col, p[0] != 0);
    case kInt2:
      return sink.add_int(col, load_be<std::int16_t>(p));
    case kInt4:
      return sink.add_int(col, load_be<std::int32_t>(p));
    case kInt8:
      return sink.add_int(col, load_be<std::int64_t>(p));
    case kOid:
      return sink.add_int(col, load_be<std::uint32_t>(p));
    case kFloat4:
      return sink.add_double(col, widen(load_float(p)));
    case kFloat8:
      return sink.add_double(col, load_double(p));
    case kNumeric:
      return decode_numeric(p, len, col, sink);
    case kBytea:
      return sink.add_bytes(col, {p, static_cast<std::size_t>(len)});
    case kDate: {
      const auto days = load_be<std::int32_t>(p);
      if (days == INT32_MAX) return sink.add_text(col, "infinity");
      if (days == INT32_MIN) return sink.add_text(col, "-infinity");
      return sink.add_date(col, Date(date::days(days + kPgEpochDays)));
    }
    case kTimestamp:
    case kTimestamptz: {
      const auto us = load_be<std::int64_t>(p);
      if (us == INT64_MAX) return sink.add_text(col, "infinity");
      if (us == INT64_MIN) return sink.add_text(col, "-infinity");
      return sink.add_datetime(col, us + kPgEpochMicros, oid == kTimestamptz ? "UTC" : "");
    }
    case kTime: {
      std::string t;
      append_time_text(t, load_be<std::int64_t>(p));
      return sink.add_text(col, t);
    }
    case kUuid: {
      static constexpr char kHex[] = "0123456789abcdef";
      char out[36];
      int o = 0;
      for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        const auto b = static_cast<unsigned char>(p[i]);
        out[o++] = kHex[b >> 4];
        out[o++] = kHex[b & 15];
      }
      return sink.add_text(col, {out, 36});
    }
    case kJsonb:  // a version byte, then the JSON text
      return sink.add_text(col, len > 0 ? std::string_view(p + 1, len - 1) : std::string_view());
    default:
      return sink.add_text(col, {p, static_cast<std::size_t>(len)});
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// timestamptz text: local part then an offset such as +08, -05:30 or +05:45:12.
std::optional<std::int64_t> parse_timestamptz_text(std::string_view s) {
  const auto sign_pos = s.find_last_of("+-");
  if (sign_pos == std::string_view::npos || sign_pos < 19) return std::nullopt;
  const auto local = parse_datetime_text(s.substr(0, sign_pos));
  if (!local) return std::nullopt;
  std::string_view off = s.substr(sign_pos + 1);
  std::int64_t secs = 0;
  int part = 0;
  while (!off.empty()) {
    const auto colon = off.find(':');
    const auto v = parse_int(off.substr(0, colon));
    if (!v || part > 2) return std::nullopt;
    secs += *v * (part == 0 ? 3600 : part == 1 ? 60 : 1);
    ++part;
    off = colon == std::string_view::npos ? std::string_view() : off.substr(colon + 1);
  }
  const std::int64_t offset = (s[sign_pos] == '-' ? -secs : secs) * 1'000'000;
  return *local - offset;
}

void decode_text(Oid oid, std::string_view s, std::size_t col, ResultSink& sink) {
  switch (oid) {
    case kBool:
      return sink.add_bool(col, s == "t");
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      if (auto v = parse_int(s)) return sink.add_int(col, *v);
      break;
    case kFloat4:
    case kFloat8:
      if (auto v = parse_double(s)) return sink.add_double(col, *v);
      break;
    case kNumeric:
      if (s == "NaN" || s == "Infinity" || s == "-Infinity") {
        return sink.add_double(col, *parse_double(s));
      }
      return sink.add_decimal(col, Decimal::parse(s));
    case kBytea: {
      if (s.size() < 2 || s[0] != '\\' || s[1] != 'x') break;
      std::string out;
      out.reserve((s.size() - 2) / 2);
      for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
        out += static_cast<char>(hex_value(s[i]) * 16 + hex_value(s[i + 1]));
      }
      return sink.add_bytes(col, out);
    }
    case kDate:
      if (auto d = parse_date_text(s)) return sink.add_date(col, *d);
      break;
    case kTimestamp:
      if (auto t = parse_datetime_text(s)) return sink.add_datetime(col, *t, "");
      break;
    case kTimestamptz:
      if (auto t = parse_timestamptz_text(s)) return sink.add_datetime(col, *t, "UTC");
      break;
    default:
      break;
  }
  sink.add_text(col, s);
}

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// True for a statement that only reads: it starts with SELECT, VALUES, TABLE or SHOW, or with WITH
// and holds no INSERT, UPDATE, DELETE or MERGE. Only such a statement earns the extra round trip
// that binary results take; the rows a write returns are few.
bool is_plain_read(std::string_view sql) {
  std::vector<std::string> words;
  for (const Span& span : code_spans(sql, DialectKind::kPostgresql)) {
    for (std::size_t i = span.begin; i < span.end;) {
      if (!std::isalpha(static_cast<unsigned char>(sql[i]))) {
        ++i;
        continue;
      }
      std::string word;
      while (i < span.end && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
      }
      if (words.empty() && word != "WITH") {
        return word == "SELECT" || word == "VALUES" || word == "TABLE" || word == "SHOW";
      }
      if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE") return false;
      words.push_back(std::move(word));
    }
  }
  return !words.empty();
}

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(const Url& url) {
    std::vector<std::pair<std::string, std::string>> kv = {{"host", url.host},
                                                           {"user", url.user},
                                                           {"password", url.password},
                                                           {"dbname", url.database},
                                                           {"client_encoding", "UTF8"}};
    if (url.port != 0) kv.emplace_back("port", std::to_string(url.port));
    for (const auto& [k, v] : url.query) {
      if (k == "result_format") {
        if (v != "text" && v != "binary") throw std::invalid_argument("bad result_format: " + v);
        binary_results_ = v == "binary";
      } else {
        kv.emplace_back(k, v);  // libpq's own keywords (connect_timeout, sslmode, ...)
      }
    }
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : kv) {
      if (v.empty()) continue;
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_.reset(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!conn_)
      throw std::runtime_error("could not connect to " + url.masked() + ": out of memory");
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      throw std::runtime_error("could not connect to " + url.masked() + ": " +
                               trimmed(PQerrorMessage(conn_.get())));
    }
    // Server notices (NOTICE, WARNING) would go to stderr by default; a library keeps quiet.
    PQsetNoticeProcessor(
        conn_.get(), [](void*, const char*) {}, nullptr);
  }

  const Dialect& dialect() const noexcept override { return Dialect::postgresql(); }

  ExecResult execute(const Statement& stmt, ResultSink* sink) override {
    const bool several =
        stmt.params.empty() && has_several_statements(stmt.sql, DialectKind::kPostgresql);
    if (several) return finish(ResultHandle(PQexec(conn_.get(), stmt.sql.c_str())), false, sink);
    bind(stmt);
    if (binary_results_ && is_plain_read(stmt.sql)) {
      // The result format is settled before the statement runs, never by running it again: a
      // read may call volatile functions (nextval) or see rows that change in between.
      const bool binary = prepare_and_describe(stmt.sql);
      ResultHandle r(PQexecPrepared(conn_.get(), "", static_cast<int>(values_.size()),
                                    values_.data(), lengths_.data(), formats_.data(),
                                    binary ? 1 : 0));
      return finish(std::move(r), binary, sink);
    }
    ResultHandle r(PQexecParams(conn_.get(), stmt.sql.c_str(), static_cast<int>(values_.size()),
                                types_.data(), values_.data(), lengths_.data(), formats_.data(),
                                0));
    return finish(std::move(r), false, sink);
  }

  void begin() override {
    if (in_transaction()) throw std::logic_error("a transaction is already open");
    command("BEGIN ISOLATION LEVEL READ COMMITTED");
  }

  void commit() override {
    if (!in_transaction()) throw std::logic_error("no transaction is open");
    // COMMIT of a transaction that an error aborted answers ROLLBACK without an error: report
    // it, since nothing was committed.
    ResultHandle r = command("COMMIT");
    if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) {
      throw std::runtime_error(
          "transaction was aborted by an earlier error and has been rolled back, not committed");
    }
  }

  void rollback() override {
    if (!in_transaction()) throw std::logic_error("no transaction is open");
    command("ROLLBACK");
  }

  bool in_transaction() const override {
    const auto s = PQtransactionStatus(conn_.get());
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }

  bool ping() override {
    ResultHandle r(PQexec(conn_.get(), ""));
    return r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY && !broken();
  }

  bool broken() const override { return PQstatus(conn_.get()) != CONNECTION_OK; }

  TableInfo reflect(std::string_view table, std::string_view schema) override {
    QueryResult cols = query(
        {"SELECT c.oid::int8 AS rel, n.nspname, a.attname, format_type(a.atttypid, a.atttypmod) "
         "AS type, NOT a.attnotnull AS nullable, pg_get_expr(d.adbin, d.adrelid) AS dflt "
         "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
         "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
         "LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum "
         "WHERE c.relname = $1 AND n.nspname = COALESCE(NULLIF($2, ''), current_schema()) "
         "AND c.relkind IN ('r', 'p', 'v', 'm', 'f') ORDER BY a.attnum",
         {std::string(table), std::string(schema)}});
    if (cols.rows.empty()) {
      throw NoSuchTableError(schema.empty() ? std::string(table)
                                            : std::string(schema) + "." + std::string(table));
    }
    TableInfo info;
    info.name = std::string(table);
    info.schema = cols.rows.front().at("nspname").as<std::string>();
    const std::int64_t rel = cols.rows.front().at("rel").as<std::int64_t>();
    QueryResult pk =
        query({"SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
               "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = $1 AND i.indisprimary "
               "ORDER BY array_position(i.indkey::int2[], a.attnum)",
               {rel}});
    for (const Row& row : pk.rows) info.primary_key.push_back(row.at("attname").as<std::string>());
    for (const Row& row : cols.rows) {
      ColumnInfo c;
      c.name = row.at("attname").as<std::string>();
      c.type = row.at("type").as<std::string>();
      c.nullable = row.at("nullable").as<bool>();
      if (const auto* d = row.at("dflt").get_if<std::string>()) c.default_value = *d;
      for (const auto& k : info.primary_key) c.primary_key |= k == c.name;
      info.columns.push_back(std::move(c));
    }
    return info;
  }

 private:
  [[noreturn]] void fail(const PGresult* r) const {
    const char* m = r ? PQresultErrorMessage(r) : nullptr;
    std::string message = trimmed(m && *m ? m : PQerrorMessage(conn_.get()));
    // SQLSTATE class 23: integrity constraint violation (not null, foreign key, unique, check,
    // exclusion).
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr && std::strncmp(state, "23", 2) == 0) {
      throw ConstraintError(std::move(message));
    }
    throw std::runtime_error(std::move(message));
  }

  ResultHandle command(const char* sql) {
    ResultHandle r(PQexec(conn_.get(), sql));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get());
    return r;
  }

  // Fills the parameter buffers for `stmt`.
  void bind(const Statement& stmt) {
    const std::size_t n = stmt.params.size();
    if (n > 65535) throw std::invalid_argument("more than 65535 bound parameters");
    texts_.resize(n);
    values_.assign(n, nullptr);
    lengths_.assign(n, 0);
    formats_.assign(n, 0);
    types_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const Value& v = stmt.params[i];
      if (v.is_null()) continue;
      if (auto b = v.get_if<Bytes>()) {
        values_[i] = b->data.data();
        lengths_[i] = static_cast<int>(b->data.size());
        formats_[i] = 1;
        types_[i] = kBytea;
        continue;
      }
      if (auto s = v.get_if<std::string>()) {
        if (s->find('\0') != std::string::npos) {
          throw std::invalid_argument("parameter " + std::to_string(i + 1) +
                                      ": PostgreSQL text cannot hold a NUL byte; bind Bytes");
        }
        values_[i] = s->c_str();
        continue;
      }
      std::string& t = texts_[i];
      t.clear();
      if (auto dt = v.get_if<DateTime>(); dt != nullptr && dt->has_zone()) {
        // Its wall clock in its zone with that zone's offset: a timestamp column ignores the
        // offset and keeps the wall clock, as the other servers store it; timestamptz, and a
        // comparison with one, takes the instant.
        const std::int64_t wall = dt->local().time_since_epoch().count();
        append_datetime(t, wall);
        append_utc_offset(t, (wall - dt->micros) / 1'000'000);
      } else {
        append_value_text(t, v, "true", "false");
      }
      values_[i] = t.c_str();
    }
  }

  // Parses `sql` as the unnamed prepared statement with the bound parameters' types and
  // describes its result, in one round trip (a pipeline of Parse, Describe and Sync). True when
  // the binary decoder reads every result column.
  bool prepare_and_describe(const std::string& sql) {
    PGconn* c = conn_.get();
    if (PQenterPipelineMode(c) == 0) fail(nullptr);
    const bool sent =
        PQsendPrepare(c, "", sql.c_str(), static_cast<int>(types_.size()), types_.data()) == 1 &&
        PQsendDescribePrepared(c, "") == 1;
    ResultHandle error, described;
    if (PQpipelineSync(c) == 1) {
      // Each request's results end with a null; the sync point ends the pipeline. Two nulls in
      // a row mean nothing more will come (a lost connection).
      for (int nulls = 0; nulls < 2;) {
        ResultHandle r(PQgetResult(c));
        if (!r) {
          ++nulls;
          continue;
        }
        nulls = 0;
        const auto status = PQresultStatus(r.get());
        if (status == PGRES_PIPELINE_SYNC) break;
        if (status == PGRES_COMMAND_OK) {
          described = std::move(r);  // the describe's answer follows the prepare's
        } else if (status != PGRES_PIPELINE_ABORTED && !error) {
          error = std::move(r);
        }
      }
    }
    PQexitPipelineMode(c);
    if (!sent || error || !described) fail(error.get());
    for (int i = 0; i < PQnfields(described.get()); ++i) {
      if (!binary_decodable(PQftype(described.get(), i))) return false;
    }
    return true;
  }

  ExecResult finish(ResultHandle r, bool binary, ResultSink* sink) {
    if (!r) fail(nullptr);
    ExecResult out;
    switch (PQresultStatus(r.get())) {
      case PGRES_TUPLES_OK:
        out.returns_rows = true;
        break;
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      default:
        fail(r.get());
    }
    const char* affected = PQcmdTuples(r.get());
    if (affected != nullptr && *affected != '\0') out.affected_rows = std::atoll(affected);
    if (!out.returns_rows || sink == nullptr) return out;

    const int ncol = PQnfields(r.get());
    const int nrow = PQntuples(r.get());
    std::vector<ResultColumn> cols(static_cast<std::size_t>(ncol));
    std::vector<Oid> types(static_cast<std::size_t>(ncol));
    for (int c = 0; c < ncol; ++c) {
      const auto i = static_cast<std::size_t>(c);
      types[i] = PQftype(r.get(), c);
      cols[i] = {PQfname(r.get(), c), kind_of(types[i])};
    }
    sink->start(cols);
    sink->reserve(nrow);
    for (int row = 0; row < nrow; ++row) {
      for (int c = 0; c < ncol; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (PQgetisnull(r.get(), row, c)) {
          sink->add_null(i);
          continue;
        }
        const char* p = PQgetvalue(r.get(), row, c);
        const int len = PQgetlength(r.get(), row, c);
        if (binary) {
          decode_binary(types[i], p, len, i, *sink);
        } else {
          decode_text(types[i], {p, static_cast<std::size_t>(len)}, i, *sink);
        }
      }
      sink->end_row();
    }
    return out;
  }

  ConnHandle conn_;
  bool binary_results_ = true;
  // Parameter buffers, reused across statements.
  std::vector<std::string> texts_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  std::vector<Oid> types_;
};

}  // namespace

std::unique_ptr<Connection> open_postgres(const Url& url) {
  return std::make_unique<PostgresConnection>(url);
}

}  // namespace vesmer::sql::internal
