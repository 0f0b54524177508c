// MySQL-protocol driver on MariaDB Connector/C, for MariaDB/MySQL ("mysql") and the warehouse
// ("starrocks"). Statements go through the binary prepared-statement protocol where the server
// accepts them; the warehouse dialect, and any statement a server refuses to prepare, take the
// text protocol with each value escaped on the live connection (mysql_real_escape_string).
// See README.md for the type mapping.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "sql/internal/drivers.hpp"
#include "sql/internal/sql_lexer.hpp"
#include "sql/internal/value_text.hpp"
#include "util/descriptors.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::sql::internal {
namespace {

struct MysqlCloser {
  void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};
struct StmtCloser {
  void operator()(MYSQL_STMT* s) const noexcept { mysql_stmt_close(s); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* r) const noexcept { mysql_free_result(r); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;
using StmtHandle = std::unique_ptr<MYSQL_STMT, StmtCloser>;
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

constexpr unsigned kBinaryCharset = 63;
constexpr std::size_t kStatementCacheSize = 16;

bool is_binary(const MYSQL_FIELD& f) { return f.charsetnr == kBinaryCharset; }

// Error numbers of statements refused for breaking a constraint. Most are shared by MariaDB and
// MySQL servers; 1557 and 3819 are MySQL's (unused by MariaDB, which sends 1761/1762 and 4025).
constexpr unsigned kConstraintErrors[] = {
    1022,  // ER_DUP_KEY: duplicate key
    1048,  // ER_BAD_NULL_ERROR: NULL into a NOT NULL column
    1062,  // ER_DUP_ENTRY: duplicate entry for a key
    1169,  // ER_DUP_UNIQUE: unique constraint
    1216,  // ER_NO_REFERENCED_ROW: foreign key, no parent row
    1217,  // ER_ROW_IS_REFERENCED: foreign key, parent row still referenced
    1364,  // ER_NO_DEFAULT_FOR_FIELD: a NOT NULL column without default left out (strict mode)
    1451,  // ER_ROW_IS_REFERENCED_2
    1452,  // ER_NO_REFERENCED_ROW_2
    1557,  // ER_FOREIGN_DUPLICATE_KEY (MySQL)
    1586,  // ER_DUP_ENTRY_WITH_KEY_NAME
    1761,  // ER_FOREIGN_DUPLICATE_KEY_WITH_CHILD_INFO
    1762,  // ER_FOREIGN_DUPLICATE_KEY_WITHOUT_CHILD_INFO
    3819,  // ER_CHECK_CONSTRAINT_VIOLATED (MySQL)
    4025,  // ER_CONSTRAINT_FAILED: CHECK constraint (MariaDB)
};

bool is_constraint_violation(unsigned code) {
  return std::find(std::begin(kConstraintErrors), std::end(kConstraintErrors), code) !=
         std::end(kConstraintErrors);
}

ColumnKind kind_of(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_BIT:
      return ColumnKind::kInt64;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ColumnKind::kFloat64;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return ColumnKind::kDecimal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return ColumnKind::kDate;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return ColumnKind::kDateTime;
    case MYSQL_TYPE_NULL:
      return ColumnKind::kAny;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_GEOMETRY:
      return is_binary(f) ? ColumnKind::kBytes : ColumnKind::kText;
    default:
      return ColumnKind::kText;
  }
}

std::int64_t micros_of(const MYSQL_TIME& t) {
  const std::int64_t days = days_from_civil(t.year, t.month, t.day);
  return ((days * 24 + t.hour) * 60 + t.minute) * 60'000'000LL + t.second * 1'000'000LL +
         static_cast<std::int64_t>(t.second_part);
}

void fill_time(MYSQL_TIME& out, std::int64_t micros, bool with_time) {
  std::memset(&out, 0, sizeof out);
  std::int64_t days = micros / 86'400'000'000LL;
  std::int64_t rest = micros % 86'400'000'000LL;
  if (rest < 0) {
    rest += 86'400'000'000LL;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  out.year = static_cast<unsigned>(y);
  out.month = m;
  out.day = d;
  out.time_type = with_time ? MYSQL_TIMESTAMP_DATETIME : MYSQL_TIMESTAMP_DATE;
  if (with_time) {
    out.hour = static_cast<unsigned>(rest / 3'600'000'000LL);
    out.minute = static_cast<unsigned>(rest / 60'000'000 % 60);
    out.second = static_cast<unsigned>(rest / 1'000'000 % 60);
    out.second_part = static_cast<unsigned long>(rest % 1'000'000);
  }
}

// ".fff" with the column's fraction digits, as the text protocol shows a time's fraction.
void append_fraction(std::string& out, unsigned long micros, unsigned decimals) {
  if (decimals == 0 || decimals > 6) return;
  char frac[8];
  std::snprintf(frac, sizeof frac, "%06lu", micros);
  out += '.';
  out.append(frac, decimals);
}

// TIME as the text protocol shows it, with the column's fraction digits.
std::string time_text(const MYSQL_TIME& t, unsigned decimals) {
  char buf[48];
  const unsigned hours = t.day * 24 + t.hour;
  const int n = std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", t.neg ? "-" : "", hours,
                              t.minute, t.second);
  std::string out(buf, static_cast<std::size_t>(n));
  append_fraction(out, t.second_part, decimals);
  return out;
}

// A DATE or DATETIME that no calendar day holds (a zero day or month, or a day past the month's
// end under ALLOW_INVALID_DATES) as the text protocol shows it: moving it to a real day would
// hand out a day the row does not hold.
std::string invalid_date_text(const MYSQL_TIME& t, bool with_time, unsigned decimals) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.year, t.month, t.day);
  if (with_time) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %02u:%02u:%02u",
                       t.hour, t.minute, t.second);
  }
  std::string out(buf, static_cast<std::size_t>(n));
  if (with_time) append_fraction(out, t.second_part, decimals);
  return out;
}

// A float column read as float: widen it through its shortest text so 1.1f reads as 1.1.
double widen(float f) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// An unsigned integer past int64 (BIGINT UNSIGNED, BIT(64)) reads as a Decimal.
void add_unsigned(ResultSink& sink, std::size_t col, std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return sink.add_decimal(col, Decimal{static_cast<int128_t>(v), 0});
  }
  sink.add_int(col, static_cast<std::int64_t>(v));
}

// The number a BIT(bits) value sent as decimal text names, when `s` is such text: digits
// without a leading zero, below 2^bits.
std::optional<std::uint64_t> bit_number_text(std::string_view s, unsigned long bits) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  if (bits < 64 && v >> bits != 0) return std::nullopt;
  return v;
}

// A BIT cell. A stored column sends its bits, big-endian. The server also labels the result
// of an expression over one (MAX, MIN, COALESCE, a scalar subquery) BIT but sends the number's
// decimal text; such a result carries the binary flag, which a stored column's lacks. Unions
// and window functions carry the flag with the bits themselves, so under the flag the text is
// taken as a number only when it is one that the column's width can hold.
void add_bit(const MYSQL_FIELD& f, std::string_view bytes, std::size_t col, ResultSink& sink) {
  if ((f.flags & BINARY_FLAG) != 0) {
    if (auto v = bit_number_text(bytes, f.length)) return add_unsigned(sink, col, *v);
  }
  std::uint64_t v = 0;
  for (const char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  add_unsigned(sink, col, v);
}

// Decodes one cell of the text protocol.
void decode_text(const MYSQL_FIELD& f, std::string_view s, std::size_t col, ResultSink& sink) {
  switch (kind_of(f)) {
    case ColumnKind::kInt64:
      if (f.type == MYSQL_TYPE_BIT) return add_bit(f, s, col, sink);
      if (auto v = parse_int(s)) return sink.add_int(col, *v);
      return sink.add_decimal(col, Decimal::parse(s));  // BIGINT UNSIGNED past int64
    case ColumnKind::kFloat64:
      if (auto v = parse_double(s)) return sink.add_double(col, *v);
      break;
    case ColumnKind::kDecimal:
      return sink.add_decimal_text(col, s);
    case ColumnKind::kDate:
      if (auto d = parse_date_text(s)) return sink.add_date(col, *d);
      break;
    case ColumnKind::kDateTime:
      if (auto t = parse_datetime_text(s)) return sink.add_datetime(col, *t, "");
      break;
    case ColumnKind::kBytes:
      return sink.add_bytes(col, s);
    default:
      break;
  }
  sink.add_text(col, s);
}

// A prepared statement with its parameter and result buffers, kept for reuse.
struct Prepared {
  StmtHandle stmt;
  unsigned param_count = 0;
  ResultHandle meta;  // null: no result set
  std::vector<MYSQL_BIND> result_binds;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> errors;
  std::vector<std::string> buffers;  // one per column, sized for the column
};

class MysqlConnection final : public Connection {
 public:
  MysqlConnection(const Url& url, const Dialect& dialect) : dialect_(&dialect) {
    conn_.reset(mysql_init(nullptr));
    if (!conn_)
      throw std::runtime_error("could not connect to " + url.masked() + ": out of memory");
    std::string socket;
    mysql_optionsv(conn_.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    my_bool no = 0;
    mysql_optionsv(conn_.get(), MYSQL_OPT_RECONNECT, &no);
    for (const auto& [key, value] : url.query) {
      if (key == "connect_timeout" || key == "read_timeout" || key == "write_timeout") {
        const auto secs = parse_int(value);
        if (!secs || *secs < 0) throw std::invalid_argument("bad " + key + ": " + value);
        unsigned int t = static_cast<unsigned int>(*secs);
        mysql_optionsv(conn_.get(),
                       key == "connect_timeout" ? MYSQL_OPT_CONNECT_TIMEOUT
                       : key == "read_timeout"  ? MYSQL_OPT_READ_TIMEOUT
                                                : MYSQL_OPT_WRITE_TIMEOUT,
                       &t);
      } else if (key == "charset") {
        mysql_optionsv(conn_.get(), MYSQL_SET_CHARSET_NAME, value.c_str());
      } else if (key == "unix_socket") {
        socket = value;
      } else if (key == "protocol") {
        if (value != "text" && value != "binary")
          throw std::invalid_argument("bad protocol: " + value);
        text_only_ = value == "text";
      } else {
        throw std::invalid_argument("unknown MySQL URL parameter: " + key);
      }
    }
    if (dialect.kind() == DialectKind::kStarrocks) text_only_ = true;
    // CLIENT_FOUND_ROWS: an UPDATE reports the rows it matched, not only those it changed.
    if (!mysql_real_connect(
            conn_.get(), url.host.c_str(), url.user.c_str(), url.password.c_str(),
            url.database.empty() ? nullptr : url.database.c_str(),
            static_cast<unsigned>(url.port == 0
                                      ? (dialect.kind() == DialectKind::kStarrocks ? 9030 : 3306)
                                      : url.port),
            socket.empty() ? nullptr : socket.c_str(), CLIENT_FOUND_ROWS)) {
      throw std::runtime_error("could not connect to " + url.masked() + ": " +
                               mysql_error(conn_.get()));
    }
    // The client opens its socket inheritable: a program the host runs would keep the session
    // open. The connection never reconnects (MYSQL_OPT_RECONNECT off), so this socket is its only
    // one.
    const int fd = mysql_get_socket(conn_.get());
    if (fd >= 0 && !util::set_close_on_exec(fd)) {
      throw std::runtime_error("could not connect to " + url.masked() +
                               ": cannot make the socket close-on-exec");
    }
  }

  ~MysqlConnection() override {
    // A forked child's copy must not end the parent's session: COM_STMT_CLOSE and COM_QUIT then
    // go to /dev/null. Without a descriptor to put there, the handles are leaked instead.
    if (inherited() && !util::mute_inherited_socket(mysql_get_socket(conn_.get()))) {
      for (auto& entry : cache_) (void)entry.second.first.stmt.release();
      (void)conn_.release();
    }
    cache_.clear();  // statements close before their connection
    lru_.clear();
  }

  const Dialect& dialect() const noexcept override { return *dialect_; }

  ExecResult execute(const Statement& stmt, ResultSink* sink) override {
    check_float_params(stmt, "a MySQL-protocol server", /*infinity_ok=*/false);
    ExecResult out;
    if (!text_only_ && try_prepared(stmt, sink, out)) return out;
    return run_text(stmt, sink);
  }

  void begin() override {
    if (in_transaction()) throw std::logic_error("a transaction is already open");
    simple("SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
    simple("START TRANSACTION");
    in_tx_ = true;
  }
  void commit() override {
    if (!in_transaction()) throw std::logic_error("no transaction is open");
    in_tx_ = false;
    simple("COMMIT");
  }
  void rollback() override {
    if (!in_transaction()) throw std::logic_error("no transaction is open");
    refuse_if_inherited("roll back");
    in_tx_ = false;
    simple("ROLLBACK");
  }
  bool in_transaction() const override {
    unsigned int status = 0;
    if (dialect_->kind() == DialectKind::kMysql &&
        mariadb_get_infov(conn_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) == 0) {
      return (status & SERVER_STATUS_IN_TRANS) != 0;
    }
    return in_tx_;
  }

  bool ping() override {
    if (broken_ || inherited()) return false;
    if (mysql_ping(conn_.get()) != 0) {
      broken_ = true;
      return false;
    }
    return true;
  }
  bool broken() const override { return broken_; }

  TableInfo reflect(std::string_view table, std::string_view schema) override {
    QueryResult cols = query(
        {"SELECT COLUMN_NAME AS name, COLUMN_TYPE AS type, IS_NULLABLE AS nullable, "
         "COLUMN_DEFAULT AS dflt, COLUMN_KEY AS ckey, TABLE_SCHEMA AS sch "
         "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) "
         "AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
         {std::string(schema), std::string(table)}});
    if (cols.rows.empty()) {
      throw NoSuchTableError(schema.empty() ? std::string(table)
                                            : std::string(schema) + "." + std::string(table));
    }
    TableInfo info;
    info.name = std::string(table);
    info.schema = text_of(cols.rows.front().at("sch"));
    if (dialect_->kind() == DialectKind::kMysql) {
      QueryResult pk =
          query({"SELECT COLUMN_NAME AS name FROM information_schema.KEY_COLUMN_USAGE "
                 "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? AND CONSTRAINT_NAME = 'PRIMARY' "
                 "ORDER BY ORDINAL_POSITION",
                 {info.schema, std::string(table)}});
      for (const Row& r : pk.rows) info.primary_key.push_back(text_of(r.at("name")));
    } else {
      for (const Row& r : cols.rows) {
        if (text_of(r.at("ckey")) == "PRI") info.primary_key.push_back(text_of(r.at("name")));
      }
    }
    for (const Row& r : cols.rows) {
      ColumnInfo c;
      c.name = text_of(r.at("name"));
      c.type = text_of(r.at("type"));
      c.nullable = text_of(r.at("nullable")) == "YES";
      // MariaDB reports "NULL" for a column whose default is null: no default.
      if (!r.at("dflt").is_null() && text_of(r.at("dflt")) != "NULL") {
        c.default_value = text_of(r.at("dflt"));
      }
      for (const auto& k : info.primary_key) c.primary_key |= k == c.name;
      info.columns.push_back(std::move(c));
    }
    return info;
  }

 private:
  static std::string text_of(const Value& v) {
    if (auto s = v.get_if<std::string>()) return *s;
    if (auto b = v.get_if<Bytes>()) return b->data;
    return v.is_null() ? std::string() : to_string(v);
  }

  void note_error(unsigned code) {
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == ER_CONNECTION_KILLED ||
        code == CR_CONNECTION_ERROR) {
      broken_ = true;
    }
  }
  [[noreturn]] void fail() { fail_with(mysql_errno(conn_.get()), mysql_error(conn_.get())); }
  [[noreturn]] void fail(MYSQL_STMT* s) { fail_with(mysql_stmt_errno(s), mysql_stmt_error(s)); }
  [[noreturn]] void fail_with(unsigned code, const char* message) {
    note_error(code);
    if (is_constraint_violation(code)) throw ConstraintError(message);
    throw std::runtime_error(message);
  }

  void simple(const char* sql) {
    if (mysql_real_query(conn_.get(), sql, std::strlen(sql)) != 0) fail();
  }

  // Runs `stmt` as a prepared statement; false when the server will not prepare it. Statements
  // without a result set (the repeated inserts and updates of a batch) stay prepared for reuse;
  // a statement with one is prepared afresh each time, since the shape of its result may change
  // with the tables under it.
  bool try_prepared(const Statement& stmt, ResultSink* sink, ExecResult& out) {
    if (auto it = cache_.find(stmt.sql); it != cache_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second.second);
      out = run_prepared(it->second.first, stmt, sink);
      return true;
    }
    StmtHandle s(mysql_stmt_init(conn_.get()));
    if (!s) fail();
    if (mysql_stmt_prepare(s.get(), stmt.sql.data(), stmt.sql.size()) != 0) {
      if (mysql_stmt_errno(s.get()) == ER_UNSUPPORTED_PS) return false;
      fail(s.get());
    }
    Prepared p;
    p.param_count = mysql_stmt_param_count(s.get());
    const bool has_result = mysql_stmt_field_count(s.get()) > 0;
    p.stmt = std::move(s);
    if (has_result) {
      out = run_prepared(p, stmt, sink);
      return true;
    }
    if (cache_.size() >= kStatementCacheSize) {
      cache_.erase(lru_.back());
      lru_.pop_back();
    }
    lru_.push_front(stmt.sql);
    auto [it, _] = cache_.emplace(stmt.sql, std::make_pair(std::move(p), lru_.begin()));
    out = run_prepared(it->second.first, stmt, sink);
    return true;
  }

  static void setup_result_binds(Prepared& p) {
    const unsigned n = mysql_num_fields(p.meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(p.meta.get());
    p.result_binds.assign(n, MYSQL_BIND{});
    p.lengths.assign(n, 0);
    p.nulls.assign(n, 0);
    p.errors.assign(n, 0);
    p.buffers.assign(n, std::string());
    for (unsigned i = 0; i < n; ++i) {
      const MYSQL_FIELD& f = fields[i];
      MYSQL_BIND& b = p.result_binds[i];
      std::string& buf = p.buffers[i];
      switch (f.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
          buf.resize(8);
          break;
        case MYSQL_TYPE_FLOAT:
          b.buffer_type = MYSQL_TYPE_FLOAT;
          buf.resize(4);
          break;
        case MYSQL_TYPE_DOUBLE:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          buf.resize(8);
          break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIME:
          b.buffer_type = f.type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : f.type;
          buf.resize(sizeof(MYSQL_TIME));
          break;
        default:
          // Text, blobs, decimals, bits: bytes, fetched again in full when longer than this.
          b.buffer_type = MYSQL_TYPE_STRING;
          buf.resize(std::min<unsigned long>(std::max<unsigned long>(f.length, 1) + 1, 256));
          break;
      }
      b.buffer = buf.data();
      b.buffer_length = buf.size();
      b.length = &p.lengths[i];
      b.is_null = &p.nulls[i];
      b.error = &p.errors[i];
    }
  }

  ExecResult run_prepared(Prepared& p, const Statement& stmt, ResultSink* sink) {
    MYSQL_STMT* s = p.stmt.get();
    if (p.param_count != stmt.params.size()) {
      throw std::invalid_argument("statement has " + std::to_string(p.param_count) +
                                  " placeholders but " + std::to_string(stmt.params.size()) +
                                  " values were given");
    }
    bind_params(s, stmt);
    if (mysql_stmt_execute(s) != 0) fail(s);
    p.meta.reset(mysql_stmt_result_metadata(s));
    ExecResult out;
    if (!p.meta) {
      out.affected_rows = static_cast<std::int64_t>(mysql_stmt_affected_rows(s));
      return out;
    }
    out.returns_rows = true;
    setup_result_binds(p);
    struct FreeResult {
      MYSQL_STMT* s;
      ~FreeResult() { mysql_stmt_free_result(s); }
    } free_result{s};
    if (mysql_stmt_bind_result(s, p.result_binds.data()) != 0) fail(s);
    const unsigned n = static_cast<unsigned>(p.result_binds.size());
    const MYSQL_FIELD* fields = mysql_fetch_fields(p.meta.get());
    std::vector<ColumnKind> kinds(n);
    if (sink != nullptr) {
      std::vector<ResultColumn> cols(n);
      for (unsigned i = 0; i < n; ++i) {
        kinds[i] = kind_of(fields[i]);
        cols[i] = {fields[i].name, kinds[i]};
      }
      sink->start(cols);
    }
    std::string big;
    for (;;) {
      const int rc = mysql_stmt_fetch(s);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) fail(s);
      if (sink == nullptr) continue;
      for (unsigned i = 0; i < n; ++i) {
        if (p.nulls[i]) {
          sink->add_null(i);
          continue;
        }
        const MYSQL_BIND& b = p.result_binds[i];
        const char* data = p.buffers[i].data();
        std::string_view bytes;
        if (b.buffer_type == MYSQL_TYPE_STRING) {
          if (p.lengths[i] > b.buffer_length) {  // truncated: fetch the whole value
            big.resize(p.lengths[i]);
            MYSQL_BIND whole{};
            whole.buffer_type = MYSQL_TYPE_STRING;
            whole.buffer = big.data();
            whole.buffer_length = big.size();
            unsigned long len = 0;
            whole.length = &len;
            if (mysql_stmt_fetch_column(s, &whole, i, 0) != 0) fail(s);
            bytes = std::string_view(big.data(), len);
          } else {
            bytes = std::string_view(data, p.lengths[i]);
          }
        }
        decode_binary(fields[i], b, data, bytes, i, *sink);
      }
      sink->end_row();
    }
    return out;
  }

  static void decode_binary(const MYSQL_FIELD& f, const MYSQL_BIND& b, const char* data,
                            std::string_view bytes, std::size_t col, ResultSink& sink) {
    switch (b.buffer_type) {
      case MYSQL_TYPE_LONGLONG: {
        std::int64_t v;
        std::memcpy(&v, data, 8);
        if (b.is_unsigned) return add_unsigned(sink, col, static_cast<std::uint64_t>(v));
        return sink.add_int(col, v);
      }
      case MYSQL_TYPE_FLOAT: {
        float v;
        std::memcpy(&v, data, 4);
        return sink.add_double(col, widen(v));
      }
      case MYSQL_TYPE_DOUBLE: {
        double v;
        std::memcpy(&v, data, 8);
        return sink.add_double(col, v);
      }
      case MYSQL_TYPE_DATE: {
        MYSQL_TIME t;
        std::memcpy(&t, data, sizeof t);
        if (!is_civil_date(t.year, t.month, t.day)) {
          return sink.add_text(col, invalid_date_text(t, false, 0));
        }
        return sink.add_date(col, Date(date::days(days_from_civil(t.year, t.month, t.day))));
      }
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP: {
        MYSQL_TIME t;
        std::memcpy(&t, data, sizeof t);
        if (!is_civil_date(t.year, t.month, t.day)) {
          return sink.add_text(col, invalid_date_text(t, true, f.decimals));
        }
        return sink.add_datetime(col, micros_of(t), "");
      }
      case MYSQL_TYPE_TIME: {
        MYSQL_TIME t;
        std::memcpy(&t, data, sizeof t);
        return sink.add_text(col, time_text(t, f.decimals));
      }
      default:
        if (f.type == MYSQL_TYPE_BIT) return add_bit(f, bytes, col, sink);
        return decode_text(f, bytes, col, sink);
    }
  }

  void bind_params(MYSQL_STMT* s, const Statement& stmt) {
    const std::size_t n = stmt.params.size();
    param_binds_.assign(n, MYSQL_BIND{});
    param_times_.resize(n);
    param_texts_.resize(n);
    param_ints_.resize(n);
    param_doubles_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Value& v = stmt.params[i];
      MYSQL_BIND& b = param_binds_[i];
      if (v.is_null()) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (auto x = v.get_if<std::int64_t>()) {
        param_ints_[i] = *x;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &param_ints_[i];
      } else if (auto bo = v.get_if<bool>()) {
        param_ints_[i] = *bo ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &param_ints_[i];
      } else if (auto d = v.get_if<double>()) {
        param_doubles_[i] = *d;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &param_doubles_[i];
      } else if (auto str = v.get_if<std::string>()) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(str->data());
        b.buffer_length = str->size();
      } else if (auto by = v.get_if<Bytes>()) {
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = const_cast<char*>(by->data.data());
        b.buffer_length = by->data.size();
      } else if (auto day = v.get_if<Date>()) {
        fill_time(param_times_[i], day->time_since_epoch().count() * 86'400'000'000LL, false);
        b.buffer_type = MYSQL_TYPE_DATE;
        b.buffer = &param_times_[i];
      } else if (auto t = v.get_if<DateTime>()) {
        fill_time(param_times_[i],
                  t->has_zone() ? t->local().time_since_epoch().count() : t->micros, true);
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &param_times_[i];
      } else {  // Decimal
        param_texts_[i] = v.as<Decimal>().to_string();
        b.buffer_type = MYSQL_TYPE_NEWDECIMAL;
        b.buffer = param_texts_[i].data();
        b.buffer_length = param_texts_[i].size();
      }
    }
    if (n > 0 && mysql_stmt_bind_param(s, param_binds_.data()) != 0) fail(s);
  }

  // The text protocol: each ? in code becomes the value's literal, escaped on this connection.
  std::string inline_params(const Statement& stmt) {
    std::string out;
    out.reserve(stmt.sql.size() + stmt.params.size() * 8);
    std::size_t copied = 0;
    std::size_t next = 0;
    for (const Span& span : code_spans(stmt.sql, dialect_->kind())) {
      for (std::size_t i = span.begin; i < span.end; ++i) {
        if (stmt.sql[i] != '?') continue;
        if (next >= stmt.params.size()) {
          throw std::invalid_argument("statement has more placeholders than the " +
                                      std::to_string(stmt.params.size()) + " values given");
        }
        out.append(stmt.sql, copied, i - copied);
        append_literal(out, stmt.params[next++]);
        copied = i + 1;
      }
    }
    if (next != stmt.params.size()) {
      throw std::invalid_argument("statement has " + std::to_string(next) + " placeholders but " +
                                  std::to_string(stmt.params.size()) + " values were given");
    }
    out.append(stmt.sql, copied);
    return out;
  }

  void append_literal(std::string& out, const Value& v) {
    if (v.is_null()) {
      out += "NULL";
    } else if (auto s = v.get_if<std::string>()) {
      append_escaped(out, *s);
    } else if (auto b = v.get_if<Bytes>()) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "X'";
      for (const char c : b->data) {
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
      }
      out += '\'';
    } else if (v.is<Date>() || v.is<DateTime>()) {
      out += '\'';
      append_value_text(out, v);
      out += '\'';
    } else {
      append_value_text(out, v);  // numbers and bools: digits only
    }
  }

  void append_escaped(std::string& out, const std::string& s) {
    const std::size_t at = out.size();
    out.resize(at + 2 * s.size() + 3);
    out[at] = '\'';
    const unsigned long n =
        mysql_real_escape_string(conn_.get(), out.data() + at + 1, s.data(), s.size());
    if (n == static_cast<unsigned long>(-1)) fail();
    out.resize(at + 1 + n);
    out += '\'';
  }

  ExecResult run_text(const Statement& stmt, ResultSink* sink) {
    const std::string sql = stmt.params.empty() ? stmt.sql : inline_params(stmt);
    if (mysql_real_query(conn_.get(), sql.data(), sql.size()) != 0) fail();
    ExecResult out;
    if (mysql_field_count(conn_.get()) == 0) {
      out.affected_rows = static_cast<std::int64_t>(mysql_affected_rows(conn_.get()));
      return out;
    }
    out.returns_rows = true;
    ResultHandle res(mysql_use_result(conn_.get()));
    if (!res) fail();
    const unsigned n = mysql_num_fields(res.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
    if (sink != nullptr) {
      std::vector<ResultColumn> cols(n);
      for (unsigned i = 0; i < n; ++i) cols[i] = {fields[i].name, kind_of(fields[i])};
      sink->start(cols);
    }
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      if (sink == nullptr) continue;
      const unsigned long* lengths = mysql_fetch_lengths(res.get());
      for (unsigned i = 0; i < n; ++i) {
        if (row[i] == nullptr) {
          sink->add_null(i);
        } else {
          decode_text(fields[i], {row[i], lengths[i]}, i, *sink);
        }
      }
      sink->end_row();
    }
    if (mysql_errno(conn_.get()) != 0) fail();
    return out;
  }

  MysqlHandle conn_;
  const Dialect* dialect_;
  bool text_only_ = false;
  bool broken_ = false;
  bool in_tx_ = false;  // the warehouse reports no transaction state
  // Prepared statements by SQL text, most recently used first in `lru_`.
  std::list<std::string> lru_;
  std::unordered_map<std::string, std::pair<Prepared, std::list<std::string>::iterator>> cache_;
  // Parameter buffers of the statement being run.
  std::vector<MYSQL_BIND> param_binds_;
  std::vector<MYSQL_TIME> param_times_;
  std::vector<std::string> param_texts_;
  std::vector<std::int64_t> param_ints_;
  std::vector<double> param_doubles_;
};

}  // namespace

std::unique_ptr<Connection> open_mysql(const Url& url, const Dialect& dialect) {
  return std::make_unique<MysqlConnection>(url, dialect);
}

}  // namespace vesmer::sql::internal
