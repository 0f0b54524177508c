// PostgreSQL driver on libpq. Values are sent as text parameters of unknown type (the server
// infers each from its context; bytea goes binary). Every statement takes text results in one
// round trip, read by each result column's own type; the connection pins the server's output
// settings when it opens, so the text of a type does not depend on the session's defaults. After
// every statement the connection is idle again (see collect()). See README.md for the type
// mapping and why reads take text.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "sql/internal/drivers.hpp"
#include "sql/internal/pg_datetime.hpp"
#include "sql/internal/pg_decode.hpp"
#include "sql/internal/pg_service.hpp"
#include "sql/internal/sql_lexer.hpp"
#include "sql/internal/value_text.hpp"
#include "util/descriptors.hpp"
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

static_assert(sizeof(Oid) == sizeof(pg::TypeOid));

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

ExecStatusType status_of(const ResultHandle& r) {
  return r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
}

// Whether libpq's environment chooses a GSS encryption mode for a connect: PGGSSENCMODE, or the
// section of the service the URL names (`url_service`), else PGSERVICE names, in libpq's service
// files. An empty PGGSSENCMODE chooses nothing.
bool libpq_environment_chooses_gss_mode(const std::string& url_service) {
  if (const char* mode = std::getenv("PGGSSENCMODE"); mode != nullptr && *mode != '\0') {
    return true;
  }
  const char* service = url_service.empty() ? std::getenv("PGSERVICE") : url_service.c_str();
  return service != nullptr && pg::service_sets(service, "gssencmode");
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
    // libpq's own keywords (connect_timeout, sslmode, ...).
    bool gss_chosen = false;
    std::string service;
    for (const auto& [k, v] : url.query) {
      kv.emplace_back(k, v);
      gss_chosen |= k == "gssencmode";
      if (k == "service") service = v;
    }
    // With GSS encryption on, libpq asks the Kerberos libraries for credentials at every connect,
    // under a lock of theirs: a forked child whose parent had a thread inside that call would
    // wait for that lock forever, past any timeout. Off unless the user's libpq configuration
    // chooses a mode, which then stands (a required encryption is never dropped).
    try {
      gss_chosen = gss_chosen || libpq_environment_chooses_gss_mode(service);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("could not connect to " + url.masked() + ": " + e.what());
    }
    if (!gss_chosen) kv.emplace_back("gssencmode", "disable");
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
    // The text reader takes one form per type. A database's or role's defaults, PGDATESTYLE or
    // PGOPTIONS may choose others (DateStyle SQL writes 04/03/2024, bytea_output escape \001,
    // extra_float_digits 0 rounds a float8 to 15 digits), so the forms are set for the session
    // here, and again after a statement that resets them (collect()): a SET rather than startup
    // options, which a pooler in front of the server may refuse. DateStyle keeps the session's
    // day-month order, which governs input only.
    try {
      command(kOutputSettings);
    } catch (const std::exception& e) {
      throw std::runtime_error("could not connect to " + url.masked() +
                               ": setting the output formats failed: " + e.what());
    }
  }

  ~PostgresConnection() override {
    // A forked child's copy must not end the parent's session: PQfinish then says goodbye to
    // /dev/null. Without a descriptor to put there, the handle is leaked instead.
    if (inherited() && !util::mute_inherited_socket(PQsocket(conn_.get()))) (void)conn_.release();
  }

  const Dialect& dialect() const noexcept override { return Dialect::postgresql(); }

  ExecResult execute(const Statement& stmt, ResultSink* sink) override {
    check_usable();
    const bool several =
        stmt.params.empty() && has_several_statements(stmt.sql, DialectKind::kPostgresql);
    if (several) {
      sent(PQsendQuery(conn_.get(), stmt.sql.c_str()));
      return finish(collect(), sink);
    }
    bind(stmt);
    sent(PQsendQueryParams(conn_.get(), stmt.sql.c_str(), static_cast<int>(values_.size()),
                           types_.data(), values_.data(), lengths_.data(), formats_.data(), 0));
    return finish(collect(), sink);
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
    refuse_if_inherited("roll back");
    command("ROLLBACK");
  }

  bool in_transaction() const override {
    const auto s = PQtransactionStatus(conn_.get());
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }

  bool ping() override {
    if (broken() || inherited() || PQsendQuery(conn_.get(), "") != 1) return false;
    return status_of(collect()) == PGRES_EMPTY_QUERY && !broken();
  }

  bool broken() const override { return unusable_ || PQstatus(conn_.get()) != CONNECTION_OK; }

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
  static constexpr const char* kOutputSettings =
      "SET DateStyle = 'ISO'; SET IntervalStyle = 'postgres'; SET bytea_output = 'hex'; "
      "SET extra_float_digits = 3";
  // The same for the open transaction alone: they end with it, committed or not.
  static constexpr const char* kTransactionOutputSettings =
      "SET LOCAL DateStyle = 'ISO'; SET LOCAL IntervalStyle = 'postgres'; "
      "SET LOCAL bytea_output = 'hex'; SET LOCAL extra_float_digits = 3";
  // Right after a RESET in a transaction, in the scope it ran in: the two forms the server does
  // not report set for the session there, so that they share the RESET's fate (committed with it,
  // undone with it by a ROLLBACK, a ROLLBACK TO or a failed subtransaction), and the two it
  // reports for the transaction alone, as after any reported change.
  static constexpr const char* kResetTransactionSettings =
      "SET LOCAL DateStyle = 'ISO'; SET LOCAL IntervalStyle = 'postgres'; "
      "SET bytea_output = 'hex'; SET extra_float_digits = 3";
  static constexpr const char* kReportedTransactionSettings =
      "SET LOCAL DateStyle = 'ISO'; SET LOCAL IntervalStyle = 'postgres'; ";
  // The unreported forms that a RESET left at the defaults, set for the session where they stand
  // now. A RESET gives a setting its default's source (default, configuration file, database,
  // user, client); every SET (the connection's, the program's, a SET LOCAL, set_config) gives it
  // "session". So this sets nothing after a RESET that was undone, nor over a value the program
  // set since.
  static constexpr const char* kSettleResetForms =
      "SELECT pg_catalog.set_config(name, CASE name WHEN 'bytea_output' THEN 'hex' ELSE '3' END, "
      "false) FROM pg_catalog.pg_settings WHERE name IN ('bytea_output', 'extra_float_digits') "
      "AND source <> 'session'";

  // DISCARD ALL and RESET (ALL, or one setting: the tag does not say which) return the output
  // forms to the database's or role's defaults, which a program runs before handing a connection
  // on: the forms are then set again, as after any change the server reports, so only these
  // statements cost another round trip.
  static bool resets_output_forms(const char* tag) {
    return std::strcmp(tag, "DISCARD ALL") == 0 || std::strcmp(tag, "RESET") == 0;
  }

  // Statements that end the scope earlier statements ran in: a ROLLBACK (the tag of ROLLBACK,
  // ROLLBACK TO and ROLLBACK AND CHAIN alike) may undo them, a COMMIT (END, COMMIT AND CHAIN)
  // makes them the session's whatever becomes of what follows.
  static bool ends_scope(const char* tag) {
    return std::strcmp(tag, "ROLLBACK") == 0 || std::strcmp(tag, "COMMIT") == 0;
  }

  // Statements after which the connection's next statement no longer runs in the scope of an
  // earlier one of the same text, so that a SET sent next would not share its fate: those that
  // end it, a SAVEPOINT (a scope within) and PREPARE TRANSACTION. A RELEASE merges a savepoint's
  // scope into the one around it, where the next statement then runs.
  static bool moves_scope(const char* tag) {
    return ends_scope(tag) || std::strcmp(tag, "SAVEPOINT") == 0 ||
           std::strcmp(tag, "PREPARE TRANSACTION") == 0;
  }

  // The server reports DateStyle and IntervalStyle whenever they change, whatever changed them:
  // a RESET inside a function, a procedure or a DO block, a SET ... TO DEFAULT, a ROLLBACK TO a
  // savepoint. (extra_float_digits goes unreported; bytea reads in either output form.)
  bool reported_forms_pinned() const {
    const char* date = PQparameterStatus(conn_.get(), "DateStyle");
    const char* interval = PQparameterStatus(conn_.get(), "IntervalStyle");
    return (date == nullptr || std::strncmp(date, "ISO,", 4) == 0) &&
           (interval == nullptr || std::strcmp(interval, "postgres") == 0);
  }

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

  // A libpq call that sends a statement: on failure its own message (libpq clears the message
  // when a statement starts, so none of an earlier one's text comes along).
  void sent(int ok) const {
    if (ok != 1) fail(nullptr);
  }

  // A connection that could not be brought back to idle (marked by collect() or a pipeline)
  // runs nothing more; broken() reports it so the pool closes it instead of keeping it.
  void mark_unusable(std::string why) {
    if (!unusable_) unusable_reason_ = std::move(why);
    unusable_ = true;
  }

  void check_usable() const {
    if (unusable_) {
      throw std::runtime_error("connection is unusable: " + unusable_reason_);
    }
  }

  ResultHandle command(const char* sql) {
    check_usable();
    sent(PQsendQuery(conn_.get(), sql));
    ResultHandle r = collect();
    // A text of settings may end with a SELECT of set_config().
    if (const ExecStatusType s = status_of(r); s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      fail(r.get());
    }
    return r;
  }

  // Reads every result of what was just sent until the connection is idle again, whatever the
  // statements were, and returns the last result (the first error, if one came). The library has
  // no COPY API: a COPY to the client is read to its end and dropped, one from the client ended
  // with an error, and either is reported as refused once the connection is idle. A connection
  // that cannot be brought back to idle is marked unusable. Nor has it a notification API:
  // notifications a LISTEN on this connection brought in are dropped, so they cannot pile up in
  // libpq's queue over the connection's life. After a DISCARD ALL or RESET, or a change of
  // DateStyle or IntervalStyle the server reports, the output forms are set again before the
  // caller reads the result (keep_output_forms()).
  ResultHandle collect() {
    PGconn* c = conn_.get();
    ResultHandle kept;
    std::string refused;
    OutputFormsEvents events;
    while (ResultHandle r{PQgetResult(c)}) {
      const ExecStatusType status = PQresultStatus(r.get());
      if (status == PGRES_COMMAND_OK) {
        events.saw(PQcmdStatus(r.get()));
      } else if (status == PGRES_FATAL_ERROR) {
        events.left_scope();  // the scope it ran in is aborted
      }
      if (status == PGRES_COPY_OUT) {
        refused =
            "COPY TO STDOUT is not supported: the library has no COPY API (the statement "
            "ran; its output was discarded)";
        if (!drain_copy_out()) break;
        continue;
      }
      if (status == PGRES_COPY_IN) {
        refused =
            "COPY FROM STDIN is not supported: the library has no COPY API (nothing was "
            "copied)";
        if (PQputCopyEnd(c, "the client has no COPY API") != 1) {
          mark_unusable("a COPY FROM STDIN could not be ended: " + trimmed(PQerrorMessage(c)));
          break;
        }
        continue;
      }
      if (status == PGRES_COPY_BOTH) {
        refused = "COPY in both directions (replication) is not supported";
        mark_unusable(refused);
        break;
      }
      if (!kept || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) kept = std::move(r);
      if (PQstatus(c) == CONNECTION_BAD) break;
    }
    while (PGnotify* n = PQnotifies(c)) PQfreemem(n);
    const PGTransactionStatusType transaction = PQtransactionStatus(c);
    if (PQstatus(c) == CONNECTION_OK && transaction == PQTRANS_ACTIVE) {
      mark_unusable("a statement left it busy");
    }
    if (PQstatus(c) == CONNECTION_OK && !unusable_) {
      keep_output_forms(transaction, events);
    }
    if (refused.empty()) return kept;
    // Ending a COPY FROM STDIN with an error fails it, and with it an explicit transaction.
    if (transaction == PQTRANS_INERROR) refused += "; the transaction it ran in is aborted";
    throw std::runtime_error(refused);
  }

  // What one text's statements did to the output forms, as their command tags tell.
  struct OutputFormsEvents {
    bool reset = false;           // a RESET or DISCARD ALL ran
    bool reset_in_place = false;  // one ran, and a SET sent next runs in the scope the last did
    bool reset_left = false;      // a statement that moves the scope, or an error, followed one
    bool scope_ended = false;     // a ROLLBACK (TO, AND CHAIN) or COMMIT (AND CHAIN) ran

    void saw(const char* tag) {
      if (resets_output_forms(tag)) {
        reset = reset_in_place = true;
      } else if (moves_scope(tag)) {
        left_scope();
        scope_ended |= ends_scope(tag);
      }
    }
    void left_scope() {
      reset_left |= reset;
      reset_in_place = false;
    }
  };

  // Sets the output forms again after statements that changed them or may have (a RESET or
  // DISCARD ALL among them), in the scope the change has, so that nothing the library sets
  // outlives the program's own. In an open transaction the reported forms (DateStyle,
  // IntervalStyle) are set for that transaction alone, since a session-level SET there would
  // become the session's at its COMMIT, a transaction-local DateStyle of the program's with it
  // (SET DateStyle = 'ISO' keeps the day-month order in force, the transaction's own there); the
  // server reports the session's when the transaction ends, and they are set for the session
  // once idle if they are not the pinned ones.
  //
  // extra_float_digits and bytea_output go unreported, so a RESET's effect on them is followed
  // through the scopes the server gives it. The tags cannot tell which scope a later statement
  // undoes (they carry no savepoint name, and ROLLBACK TO and ROLLBACK AND CHAIN share the tag
  // ROLLBACK), and tracking savepoints by name would mean parsing each text. Instead a SET sent
  // right after the RESET, in the scope it ran in, shares its fate whatever becomes of that
  // scope: so after a text whose last RESET no statement followed that moves the scope
  // (moves_scope(), or an error), the two are set for the session at once, in the round trip
  // that sets the reported forms. Where one followed a RESET, no SET can share its scope, and the
  // server, which knows, is asked which of the two stand at the defaults and sets those
  // (kSettleResetForms): after that text, after each later text of the transaction that ends a
  // scope (a ROLLBACK TO may bring the RESET's defaults back, a COMMIT AND CHAIN keeps them),
  // and once idle; one round trip each, in such transactions only. Statements that change no
  // form cost nothing more.
  void keep_output_forms(PGTransactionStatusType transaction, const OutputFormsEvents& events) {
    if (transaction == PQTRANS_IDLE) {
      // A RESET or DISCARD ALL that nothing followed in its text's scope held: the forms are
      // the defaults' (DISCARD ALL runs neither in a transaction nor among other statements).
      const bool set = events.reset_in_place || !reported_forms_pinned();
      const bool settle = events.reset || reset_unsettled_;
      reset_unsettled_ = false;
      transaction_forms_lost_ = false;
      if (set) {
        command(kOutputSettings);
      } else if (settle) {
        command(kSettleResetForms);
      }
      return;
    }
    if (transaction != PQTRANS_INTRANS && transaction != PQTRANS_INERROR) return;
    reset_unsettled_ |= events.reset_left;
    transaction_forms_lost_ |= !reported_forms_pinned();
    // An aborted transaction runs no SET: the forms are set again once it has ended, or once a
    // ROLLBACK TO a savepoint has brought it back.
    if (transaction != PQTRANS_INTRANS) return;
    if (events.reset_in_place) {
      transaction_forms_lost_ = false;
      command(kResetTransactionSettings);
    } else if (events.reset_left || (reset_unsettled_ && events.scope_ended)) {
      transaction_forms_lost_ = false;
      command((std::string(kReportedTransactionSettings) + kSettleResetForms).c_str());
    } else if (transaction_forms_lost_) {
      transaction_forms_lost_ = false;
      command(kTransactionOutputSettings);
    }
  }

  // Reads a COPY to the client to its end; false when the connection failed on the way.
  bool drain_copy_out() {
    for (;;) {
      char* row = nullptr;
      const int n = PQgetCopyData(conn_.get(), &row, 0);
      if (row != nullptr) PQfreemem(row);
      if (n == -1) return true;
      if (n == -2) {
        mark_unusable("a COPY TO STDOUT could not be read to its end: " +
                      trimmed(PQerrorMessage(conn_.get())));
        return false;
      }
    }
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
        types_[i] = pg::kBytea;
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
        pg::append_utc_offset(t, (wall - dt->micros) / 1'000'000);
      } else {
        append_value_text(t, v, "true", "false");
      }
      values_[i] = t.c_str();
    }
  }

  ExecResult finish(ResultHandle r, ResultSink* sink) {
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
      cols[i] = {PQfname(r.get(), c), pg::kind_of(types[i])};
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
        pg::decode_text(types[i], {p, static_cast<std::size_t>(len)}, i, *sink);
      }
      sink->end_row();
    }
    return out;
  }

  ConnHandle conn_;
  // The open transaction's output forms are no longer the pinned ones and are to be set again
  // once it can run a SET (keep_output_forms()).
  bool transaction_forms_lost_ = false;
  // A RESET ran in the open transaction (or before a COMMIT AND CHAIN of it) where no SET could
  // share its scope: the server is asked about its defaults until the transaction ends.
  bool reset_unsettled_ = false;
  bool unusable_ = false;
  std::string unusable_reason_;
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
