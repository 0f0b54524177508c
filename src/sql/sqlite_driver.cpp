// SQLite driver on the sqlite3 C API. Dates and date-times are stored as ISO text, decimals as
// text (NUMERIC affinity may turn them into numbers), booleans as 0/1; columns are decoded by
// their declared type. See README.md for the full mapping.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sql/internal/drivers.hpp"
#include "sql/internal/sql_lexer.hpp"
#include "sql/internal/sqlite_forks.hpp"
#include "sql/internal/sqlite_vfs.hpp"
#include "sql/internal/value_text.hpp"
#include "util/keep_until_exit.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::sql::internal {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// The shortest decimal that reads back as `d`, written out without an exponent for
// Decimal::parse: -7e+23 -> -700000000000000000000000 (not the double's exact value,
// -700000000000000041943040), 1e-06 -> 0.000001. Infinities come as "inf" and "-inf".
std::string plain_text(double d) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);
  std::string_view mantissa = sci.substr(0, e);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  std::string_view exponent = sci.substr(e + 1);
  if (exponent.front() == '+') exponent.remove_prefix(1);
  int exp = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp);
  // The digits are d.ddd x 10^exp: exp + 1 of them before the point.
  const long whole = static_cast<long>(exp) + 1;
  const auto count = static_cast<long>(digits.size());
  if (whole <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-whole), '0').append(digits);
  } else if (whole >= count) {
    out.append(digits).append(static_cast<std::size_t>(whole - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(whole))
        .append(".")
        .append(digits, static_cast<std::size_t>(whole));
  }
  return out;
}

// A REAL in a DECIMAL column as a Decimal: its shortest decimal, else its exact value, the first
// that fits in 38 digits; nullopt when neither does. The exact value has at least the places of
// the shortest form and, unless that form rounded up to a power of ten, as many digits before the
// point; so only the double nearest 1e38, ±99999999999999997748809823456034029568, fits exactly
// but not in shortest form: a whole number, and whole numbers below 2^127 convert exactly.
std::optional<Decimal> decimal_of(double d) {
  try {
    return Decimal::parse(plain_text(d));
  } catch (const std::exception&) {
  }
  if (std::trunc(d) == d && std::fabs(d) < 0x1p127) {
    try {
      return Decimal::parse(Decimal{static_cast<int128_t>(d), 0}.to_string());
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Whether the statement `sql` may attach a database file: an ATTACH, or a VACUUM, which attaches
// the file it writes. Looked at once, when the statement is prepared, in its code only (not in its
// literals, quoted names or comments); a name that merely holds either word costs that statement
// one look-up of the VFS.
bool may_attach(std::string_view sql) {
  const auto word_at = [sql](std::size_t i, std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
    }
    return true;
  };
  for (const Span& code : code_spans(sql, DialectKind::kSqlite)) {
    for (std::size_t i = code.begin; i + 6 <= code.end; ++i) {
      if (word_at(i, "attach") || word_at(i, "vacuum")) return true;
    }
  }
  return false;
}

ColumnKind kind_of_decltype(const char* decl) {
  if (decl == nullptr) return ColumnKind::kAny;
  std::string t(decl);
  for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  if (has("BOOL")) return ColumnKind::kBool;
  if (has("DATETIME") || has("TIMESTAMP")) return ColumnKind::kDateTime;
  if (has("DATE")) return ColumnKind::kDate;
  // SQLite's own affinity rules, in their order.
  if (has("INT")) return ColumnKind::kInt64;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return ColumnKind::kText;
  if (has("BLOB")) return ColumnKind::kBytes;
  if (has("REAL") || has("FLOA") || has("DOUB")) return ColumnKind::kFloat64;
  if (has("DEC") || has("NUMERIC")) return ColumnKind::kDecimal;
  return ColumnKind::kAny;
}

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(const Url& url) {
    std::string path = url.in_memory() ? ":memory:" : url.database;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int busy_ms = 5000;
    std::string memory_name;  // of a shared in-memory database
    for (const auto& [key, value] : url.query) {
      if (key == "shared_memory") {
        memory_name = value;
        path = "file:" + value + "?mode=memory&cache=shared";
        flags |= SQLITE_OPEN_URI;
      } else if (key == "timeout") {
        const auto secs = parse_double(value);
        if (!secs || *secs < 0) throw std::invalid_argument("bad SQLite timeout: " + value);
        busy_ms = static_cast<int>(*secs * 1000);
      } else {
        throw std::invalid_argument("unknown SQLite URL parameter: " + key);
      }
    }
    // A forked child's connect first takes the file over from the connections it inherited
    // (sqlite_forks.hpp), in the library's VFS, which refuses it when it may not, and lists the
    // file before SQLite opens it; a connection to a shared in-memory database is listed before
    // it opens, and a child joins one only when no connection of the parent's was using it at
    // the fork.
    file_ = memory_name.empty() ? sqlite::OpenFile::claim()
                                : sqlite::OpenFile::enter_memory(memory_name);
    const sqlite::CallUnderWay call(&file_);
    if (!memory_name.empty()) {
      if (auto why = sqlite::share_memory(memory_name)) {
        throw std::runtime_error("could not open " + url.masked() + ": " + *why);
      }
    }
    vfs_ = sqlite::Vfs::over_default(memory_name);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, vfs_.name());
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      std::string why = call.refused()   ? call.refusal()
                        : raw != nullptr ? sqlite3_errmsg(raw)
                                         : sqlite3_errstr(rc);
      close();
      throw std::runtime_error("could not open " + url.masked() + ": " + why);
    }
    file_.opened(db_.get());
    try {
      check(sqlite3_busy_timeout(db_.get(), busy_ms));
      check(sqlite3_extended_result_codes(db_.get(), 1));
    } catch (...) {
      close();  // while the call is counted, as every SQLite call of the library is
      throw;
    }
  }

  ~SqliteConnection() override {
    // Counted until the files are off the list: a child forked meanwhile then knows that a call
    // was under way, and leaves the handle alone.
    const sqlite::CallUnderWay call;
    if (!inherited()) {
      close();
      return;
    }
    if (file_.end_inherited(db_.get()) == sqlite::OpenFile::Ending::kKept) {
      keep_inherited();
    } else {
      forget_handles();
    }
  }

  const Dialect& dialect() const noexcept override { return Dialect::sqlite(); }

  ExecResult execute(const Statement& stmt, ResultSink* sink) override {
    check_float_params(stmt, "SQLite", /*infinity_ok=*/true);
    refuse_if_closed();
    const sqlite::CallUnderWay call(&file_);
    const Relist relist{*this};
    // Statements stay prepared for reuse, the most recent kStatementCacheSize of them: a batch's
    // inserts and updates, and reads that repeat their text. A cached statement that is still
    // stepping (a sink running the same text again) is not disturbed: a fresh one serves.
    StmtHandle owned;
    sqlite3_stmt* raw = nullptr;
    bool cacheable = true;
    bool attaches = false;
    if (auto it = cache_.find(stmt.sql); it != cache_.end()) {
      if (sqlite3_stmt_busy(it->second.stmt.get()) == 0) {
        lru_.splice(lru_.begin(), lru_, it->second.at);
        raw = it->second.stmt.get();
        attaches = it->second.attaches;
      } else {
        cacheable = false;
      }
    }
    if (raw == nullptr) {
      owned = prepare(stmt.sql);
      raw = owned.get();
      attaches = may_attach(stmt.sql);
    }
    // SQLite opens the file an ATTACH names through the VFS it finds under the connection's VFS
    // name, which a VFS of the host's may have taken since.
    if (attaches) vfs_.make_found();
    struct Reset {  // leaves the statement ready for its next use, holding no caller's memory
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{raw};
    bind_all(raw, stmt);
    const sqlite3_int64 changes_before = sqlite3_total_changes64(db_.get());
    // The columns are read after the first step: a kept statement whose tables changed since it
    // was prepared is prepared anew there, with the columns the tables have now.
    int rc = sqlite3_step(raw);
    const int ncol = sqlite3_column_count(raw);
    ExecResult result;
    result.returns_rows = ncol > 0;
    std::vector<ColumnKind> kinds;
    if (ncol > 0 && sink != nullptr && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
      std::vector<ResultColumn> cols;
      for (int i = 0; i < ncol; ++i) {
        cols.push_back(
            {sqlite3_column_name(raw, i), kind_of_decltype(sqlite3_column_decltype(raw, i))});
        kinds.push_back(cols.back().kind);
      }
      sink->start(cols);
    }
    for (;; rc = sqlite3_step(raw)) {
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail();
      if (sink == nullptr) continue;
      for (int i = 0; i < ncol; ++i) decode(raw, i, kinds[i], *sink);
      sink->end_row();
    }
    result.affected_rows = sqlite3_total_changes64(db_.get()) - changes_before;
    if (owned && cacheable) {
      if (cache_.size() >= kStatementCacheSize) {
        cache_.erase(lru_.back());
        lru_.pop_back();
      }
      lru_.push_front(stmt.sql);
      cache_.emplace(stmt.sql, Kept{std::move(owned), lru_.begin(), attaches});
    }
    return result;
  }

  void begin() override {
    if (in_transaction()) throw std::logic_error("a transaction is already open");
    run("BEGIN");
  }
  void commit() override {
    refuse_if_closed();
    if (!in_transaction()) throw std::logic_error("no transaction is open");
    run("COMMIT");
  }
  void rollback() override {
    refuse_if_inherited("roll back");
    if (!in_transaction()) throw std::logic_error("no transaction is open");
    run("ROLLBACK");
  }
  bool in_transaction() const override {
    return !file_.closed_in_child() && sqlite3_get_autocommit(db_.get()) == 0;
  }
  bool ping() override { return !inherited(); }
  bool broken() const override { return false; }

  TableInfo reflect(std::string_view table, std::string_view schema) override {
    TableInfo info;
    info.schema = schema.empty() ? "main" : std::string(schema);
    info.name = std::string(table);
    // The table-valued form of PRAGMA table_info takes the names as bound values.
    QueryResult r =
        query({"SELECT name, type, \"notnull\", dflt_value, pk "
               "FROM pragma_table_info(?1, ?2) ORDER BY cid",
               {std::string(table), info.schema}});
    if (r.rows.empty()) {
      throw NoSuchTableError(schema.empty() ? std::string(table)
                                            : info.schema + "." + std::string(table));
    }
    std::vector<std::pair<std::int64_t, std::string>> pk;
    for (const Row& row : r.rows) {
      ColumnInfo c;
      c.name = row.at("name").as<std::string>();
      c.type = row.at("type").is_null() ? "" : row.at("type").as<std::string>();
      for (auto& ch : c.type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const std::int64_t key_pos = row.at("pk").as<std::int64_t>();
      c.primary_key = key_pos > 0;
      // SQLite lets a non-integer primary key hold NULL unless declared NOT NULL.
      c.nullable = row.at("notnull").as<std::int64_t>() == 0;
      if (const auto* d = row.at("dflt_value").get_if<std::string>()) c.default_value = *d;
      if (key_pos > 0) pk.emplace_back(key_pos, c.name);
      info.columns.push_back(std::move(c));
    }
    std::sort(pk.begin(), pk.end());
    for (auto& [pos, name] : pk) info.primary_key.push_back(name);
    return info;
  }

 private:
  // The handle leaves the connection's entry before it is closed, under the connection's mark, so
  // that a child forked at any step reads no closed handle; the VFS is let go of once the handle
  // is closed, and the entry last.
  void close() noexcept {
    {
      const sqlite::CallUnderWay call(&file_);
      cache_.clear();
      lru_.clear();
      file_.closing();
      db_.reset();
    }
    vfs_ = sqlite::Vfs();
    file_ = sqlite::OpenFile();
  }

  void forget_handles() noexcept {
    for (auto& entry : cache_) (void)entry.second.stmt.release();
    (void)db_.release();
  }

  // After a statement that may have changed the files the connection has open (it attached or
  // detached one, or a file was opened for it): the list drops those no longer open. Out of
  // memory, it keeps them listed, which only makes a forked child's open of such a file close an
  // idle copy it need not have closed.
  struct Relist {
    SqliteConnection& c;
    ~Relist() {
      if (!c.file_.relist_due(c.db_.get()) || c.inherited()) return;
      try {
        c.file_.relist(c.db_.get());
      } catch (const std::bad_alloc&) {
      }
    }
  };

  // A copy closed in the child is not used there: its handle is gone.
  void refuse_if_closed() const {
    if (file_.closed_in_child()) refuse_if_inherited("use a connection");
  }

  // Otherwise the child calls no SQLite function on its copy: the handle and every prepared
  // statement are kept, untouched, until the child exits, and its files stay listed, so that the
  // child opens none of them itself.
  void keep_inherited() noexcept {
    struct Parts {
      sqlite::Vfs vfs;  // destroyed after the handle, were it ever destroyed
      DbHandle db;
      Lru lru;
      Cache cache;
    };
    auto parts = std::make_shared<Parts>();
    parts->vfs = std::move(vfs_);
    parts->db.swap(db_);
    parts->lru.swap(lru_);
    parts->cache.swap(cache_);
    util::keep_until_exit(std::move(parts));
  }

  [[noreturn]] void fail() const {
    const sqlite::CallUnderWay* call = sqlite::CallUnderWay::current();
    if (call != nullptr && call->refused()) {
      throw std::runtime_error("could not open " + call->refused_file() + ": " + call->refusal());
    }
    switch (sqlite3_extended_errcode(db_.get())) {
      case SQLITE_CONSTRAINT_PRIMARYKEY:
      case SQLITE_CONSTRAINT_UNIQUE:
      case SQLITE_CONSTRAINT_ROWID:
      case SQLITE_CONSTRAINT_NOTNULL:
      case SQLITE_CONSTRAINT_FOREIGNKEY:
      case SQLITE_CONSTRAINT_CHECK:
        throw ConstraintError(sqlite3_errmsg(db_.get()));
      default:
        throw std::runtime_error(sqlite3_errmsg(db_.get()));
    }
  }
  void check(int rc) const {
    if (rc != SQLITE_OK) fail();
  }

  StmtHandle prepare(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size() + 1), &raw, &tail);
    StmtHandle s(raw);
    if (rc != SQLITE_OK) fail();
    if (s == nullptr) throw std::invalid_argument("empty SQL statement");
    while (tail != nullptr && *tail != '\0' && std::isspace(static_cast<unsigned char>(*tail))) {
      ++tail;
    }
    if (tail != nullptr && *tail != '\0' && *tail != ';') {
      throw std::invalid_argument("one statement at a time: SQL text left after the first");
    }
    return s;
  }

  void run(const char* sql) {
    refuse_if_closed();
    const sqlite::CallUnderWay call(&file_);
    StmtHandle s = prepare(sql);
    if (sqlite3_step(s.get()) != SQLITE_DONE) fail();
  }

  void bind_all(sqlite3_stmt* s, const Statement& stmt) {
    const int expected = sqlite3_bind_parameter_count(s);
    if (expected != static_cast<int>(stmt.params.size())) {
      throw std::invalid_argument("statement has " + std::to_string(expected) +
                                  " placeholders but " + std::to_string(stmt.params.size()) +
                                  " values were given");
    }
    std::string text;
    for (int i = 0; i < expected; ++i) {
      const Value& v = stmt.params[static_cast<std::size_t>(i)];
      const int n = i + 1;
      int rc = SQLITE_OK;
      if (v.is_null()) {
        rc = sqlite3_bind_null(s, n);
      } else if (auto b = v.get_if<bool>()) {
        rc = sqlite3_bind_int64(s, n, *b ? 1 : 0);
      } else if (auto x = v.get_if<std::int64_t>()) {
        rc = sqlite3_bind_int64(s, n, *x);
      } else if (auto d = v.get_if<double>()) {
        rc = sqlite3_bind_double(s, n, *d);
      } else if (auto str = v.get_if<std::string>()) {
        rc = sqlite3_bind_text64(s, n, str->data(), str->size(), SQLITE_STATIC, SQLITE_UTF8);
      } else if (auto by = v.get_if<Bytes>()) {
        rc = sqlite3_bind_blob64(s, n, by->data.data(), by->data.size(), SQLITE_STATIC);
      } else {
        text.clear();
        append_value_text(text, v);
        rc = sqlite3_bind_text64(s, n, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      check(rc);
    }
  }

  static std::string_view text_of(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))};
  }

  static void decode_plain(sqlite3_stmt* s, int i, int type, std::size_t col, ResultSink& sink) {
    switch (type) {
      case SQLITE_INTEGER:
        sink.add_int(col, sqlite3_column_int64(s, i));
        return;
      case SQLITE_FLOAT:
        sink.add_double(col, sqlite3_column_double(s, i));
        return;
      case SQLITE_TEXT:
        sink.add_text(col, text_of(s, i));
        return;
      case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
        sink.add_bytes(col, {p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))});
        return;
      }
      default:
        sink.add_null(col);
    }
  }

  static void decode(sqlite3_stmt* s, int i, ColumnKind kind, ResultSink& sink) {
    const auto col = static_cast<std::size_t>(i);
    const int type = sqlite3_column_type(s, i);
    if (type == SQLITE_NULL) return sink.add_null(col);
    switch (kind) {
      case ColumnKind::kBool:
        if (type == SQLITE_INTEGER) return sink.add_bool(col, sqlite3_column_int64(s, i) != 0);
        break;
      case ColumnKind::kFloat64:
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
          return sink.add_double(col, sqlite3_column_double(s, i));
        }
        break;
      case ColumnKind::kDecimal:
        if (type == SQLITE_INTEGER) {
          return sink.add_decimal(col, Decimal{sqlite3_column_int64(s, i), 0});
        }
        if (type == SQLITE_FLOAT) {
          if (const auto d = decimal_of(sqlite3_column_double(s, i))) {
            return sink.add_decimal(col, *d);
          }
        }
        if (type == SQLITE_TEXT) {
          try {
            return sink.add_decimal(col, Decimal::parse(text_of(s, i)));
          } catch (const std::exception&) {
          }
        }
        break;
      case ColumnKind::kDate:
        if (type == SQLITE_TEXT) {
          if (auto d = parse_date_text(text_of(s, i))) return sink.add_date(col, *d);
        }
        break;
      case ColumnKind::kDateTime:
        if (type == SQLITE_TEXT) {
          if (auto t = parse_datetime_text(text_of(s, i))) return sink.add_datetime(col, *t, {});
        }
        break;
      default:
        break;
    }
    decode_plain(s, i, type, col, sink);
  }

  static constexpr std::size_t kStatementCacheSize = 16;

  using Lru = std::list<std::string>;  // most recently used first
  struct Kept {
    StmtHandle stmt;
    Lru::iterator at;
    bool attaches;  // may_attach() of its text
  };
  using Cache = std::unordered_map<std::string, Kept>;

  sqlite::OpenFile file_;  // listed until the connection is closed
  // Declared before the handle and the statements, so destroyed after them.
  sqlite::Vfs vfs_;
  DbHandle db_;
  Lru lru_;
  Cache cache_;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const Url& url) {
  return std::make_unique<SqliteConnection>(url);
}

}  // namespace vesmer::sql::internal
