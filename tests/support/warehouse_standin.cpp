/*
 * Wraps each connection that connector() opens. Every statement is recorded under the owner's
 * mutex, then its "research." qualifier is rewritten when a database is set, and it is either
 * answered here or passed to the inner connection. An export runs its select on the inner
 * connection, collects the rows into a Table and writes them as Parquet files in the export mode
 * read at that moment. Status reads pop scripted answers, and profile queries answer from two
 * flags. The setters, the readers and clear take the same mutex as the connections do.
 */
#include "support/warehouse_standin.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "vesmer/sql/table_sink.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::testing {

namespace {

// An export is recognised by this exact prefix. The directory runs from its end up to the next
// quote, that quote must begin kExportFormat, and everything after kExportFormat is the select.
constexpr std::string_view kExportHead = "INSERT INTO FILES('path' = 'file://";
constexpr std::string_view kExportFormat = "','format' = 'parquet')";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Gives the header kind for a scripted first-row value; a value of any kind not listed here gives
// kAny.
sql::ColumnKind kind_of(const Value& v) {
  if (v.is<std::int64_t>()) return sql::ColumnKind::kInt64;
  if (v.is<double>()) return sql::ColumnKind::kFloat64;
  if (v.is<std::string>()) return sql::ColumnKind::kText;
  if (v.is<Date>()) return sql::ColumnKind::kDate;
  if (v.is<DateTime>()) return sql::ColumnKind::kDateTime;
  return sql::ColumnKind::kAny;
}

// Pushes scripted rows into a sink as a driver would; every row has the first row's columns.
void push_rows(sql::ResultSink& sink, const Rows& rows) {
  // Names and kinds come from the first row only, and names that appear only in later rows are
  // never read. An empty script still calls start, with no columns and no rows, which is how an
  // answer of no rows is sent.
  std::vector<sql::ResultColumn> cols;
  if (!rows.empty()) {
    for (const auto& [name, value] : rows.front()) cols.push_back({name, kind_of(value)});
  }
  sink.start(cols);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < cols.size(); ++i) {
      // The lookup is by name, so later rows may list their columns in any order.
      const Value& v = row.at(cols[i].name);
      if (v.is_null()) {
        sink.add_null(i);
      } else if (const auto* n = v.get_if<std::int64_t>()) {
        sink.add_int(i, *n);
      } else if (const auto* d = v.get_if<double>()) {
        sink.add_double(i, *d);
      } else if (const auto* s = v.get_if<std::string>()) {
        sink.add_text(i, *s);
      } else if (const auto* day = v.get_if<Date>()) {
        sink.add_date(i, *day);
      } else if (const auto* t = v.get_if<DateTime>()) {
        sink.add_datetime(i, t->micros, t->zone);
      } else {
        throw std::invalid_argument("stand-in cannot answer a value of kind " +
                                    std::string(v.kind_name()));
      }
    }
    sink.end_row();
  }
}

}  // namespace

// Decorates one inner connection. number_ is the 1-based order in which the connector opened it;
// it is recorded with each statement and is what last_query_id answers. owner_ is a reference, so
// the WarehouseStandIn must outlive every Conn.
class WarehouseStandIn::Conn final : public sql::Connection {
 public:
  Conn(WarehouseStandIn& owner, std::unique_ptr<sql::Connection> inner, int number)
      : owner_(owner), inner_(std::move(inner)), number_(number) {}

  const sql::Dialect& dialect() const noexcept override { return inner_->dialect(); }

  sql::ExecResult execute(const sql::Statement& stmt, sql::ResultSink* sink) override {
    {
      std::lock_guard lock(owner_.mutex_);
      // The record is taken before the rewrite, so tests see the text exactly as sent, and it is
      // kept even if running the statement later throws.
      owner_.statements_.push_back({stmt.sql, stmt.params, number_});
    }
    if (!owner_.database_.empty()) {
      std::string sql = stmt.sql;
      // Only the first 8 characters ("research") are replaced, so the dot stays, and the next
      // search starts just past the inserted name. With database "t1", "SELECT * FROM research.a"
      // becomes "SELECT * FROM t1.a".
      for (std::size_t at = sql.find("research."); at != std::string::npos;
           at = sql.find("research.", at + owner_.database_.size())) {
        sql.replace(at, 8, owner_.database_);
      }
      return run(sql::Statement{std::move(sql), stmt.params}, sink);
    }
    return run(stmt, sink);
  }

  sql::ExecResult run(const sql::Statement& stmt, sql::ResultSink* sink) {
    const std::string_view text = stmt.sql;
    // The export check comes first. Anything this method does not recognise falls through to the
    // inner connection.
    if (starts_with(text, kExportHead)) return run_export(stmt);
    // The statement is acknowledged without reaching the inner connection.
    if (starts_with(text, "LOAD LABEL")) return {};
    // Matched anywhere in the text, not only at the start. Each read consumes one scripted answer
    // even when no sink is given, and once the script is used up the answer has no rows.
    if (text.find("information_schema.loads") != std::string_view::npos) {
      Rows answer;
      {
        std::lock_guard lock(owner_.mutex_);
        if (!owner_.loads_.empty()) {
          answer = std::move(owner_.loads_.front());
          owner_.loads_.pop_front();
        }
      }
      if (sink != nullptr) push_rows(*sink, answer);
      return {true, 0};
    }
    if (starts_with(text, "SELECT last_query_id()")) {
      Rows answer;
      // Answering with the connection number lets a test tell which connection the profile was
      // requested for.
      if (owner_.profile_id_) answer.push_back(Row{{"last_query_id", std::to_string(number_)}});
      if (sink != nullptr) push_rows(*sink, answer);
      return {true, 0};
    }
    if (starts_with(text, "SELECT get_query_profile(")) {
      // The id is the first bound value as text, or empty when nothing is bound.
      const std::string id = stmt.params.empty() ? "" : to_string(stmt.params.front());
      Rows answer;
      if (owner_.profile_) answer.push_back(Row{{"profile", "profile of " + id}});
      if (sink != nullptr) push_rows(*sink, answer);
      return {true, 0};
    }
    return inner_->execute(stmt, sink);
  }

  void begin() override { inner_->begin(); }
  void commit() override { inner_->commit(); }
  void rollback() override { inner_->rollback(); }
  bool in_transaction() const override { return inner_->in_transaction(); }
  bool ping() override { return inner_->ping(); }
  bool broken() const override { return inner_->broken(); }
  sql::TableInfo reflect(std::string_view table, std::string_view schema) override {
    return inner_->reflect(table, schema);
  }

 private:
  sql::ExecResult run_export(const sql::Statement& stmt) {
    const std::string_view text = stmt.sql;
    const std::size_t dir_end = text.find('\'', kExportHead.size());
    if (dir_end == std::string_view::npos ||
        text.substr(dir_end, kExportFormat.size()) != kExportFormat) {
      throw std::runtime_error("stand-in: malformed export statement");
    }
    const std::string dir(text.substr(kExportHead.size(), dir_end - kExportHead.size()));
    const std::string inner(text.substr(dir_end + kExportFormat.size()));
    sql::TableCollector collector;
    inner_->execute({inner, stmt.params}, &collector);
    const Table table = collector.finish();
    // The mode and count are copied under the lock, so the files are written outside it. The
    // directory is recorded in every mode, kNoFile included.
    ExportMode mode;
    int files;
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.export_dirs_.push_back(dir);
      mode = owner_.mode_;
      files = owner_.files_;
    }
    const auto write = [&](const Table& part, int i) {
      parquet::write_file(part, dir + "/data_" + std::to_string(i) + ".parquet");
    };
    switch (mode) {
      case ExportMode::kNoFile:
        break;
      case ExportMode::kOneFile:
        write(table, 0);
        break;
      case ExportMode::kStrayFile: {
        write(table, 0);
        std::ofstream(dir + "/data_0.parquet.crc") << "not parquet";
        std::ofstream(dir + "/_SUCCESS") << "";
        break;
      }
      case ExportMode::kSeveralFiles: {
        const std::int64_t n = table.num_rows();
        // per is n/files rounded up, and at least 1. For n=10 and files=3, per=4, which gives
        // data_0..data_2 holding 4, 4 and 2 rows. For n=2, per=1, so only two files are written.
        // For n=0, the i == 0 test still writes one empty data_0.
        const std::int64_t per = std::max<std::int64_t>(1, (n + files - 1) / files);
        int i = 0;
        for (std::int64_t off = 0; off < n || i == 0; off += per) write(table.slice(off, per), i++);
        break;
      }
    }
    return {};
  }

  WarehouseStandIn& owner_;
  std::unique_ptr<sql::Connection> inner_;
  int number_;
};

std::function<std::unique_ptr<sql::Connection>(const sql::Url&)> WarehouseStandIn::connector() {
  // Each call numbers its connection under the lock but opens the real connection outside it. When
  // database_ is set, the URL's database is replaced by it.
  return [this](const sql::Url& url) -> std::unique_ptr<sql::Connection> {
    int number;
    {
      std::lock_guard lock(mutex_);
      number = ++connections_;
    }
    sql::Url target = url;
    if (!database_.empty()) target.database = database_;
    return std::make_unique<Conn>(*this, sql::connect(target), number);
  };
}

void WarehouseStandIn::set_export_mode(ExportMode mode, int files) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  files_ = files;
}

void WarehouseStandIn::script_loads(std::vector<Rows> answers) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier script rather than appending to it.
  loads_.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

void WarehouseStandIn::answer_profile(bool with_id, bool with_profile) {
  std::lock_guard lock(mutex_);
  profile_id_ = with_id;
  profile_ = with_profile;
}

std::vector<WarehouseStandIn::Statement> WarehouseStandIn::statements() const {
  std::lock_guard lock(mutex_);
  return statements_;
}

std::vector<WarehouseStandIn::Statement> WarehouseStandIn::statements_starting(
    const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<Statement> out;
  for (const auto& s : statements_) {
    if (starts_with(s.sql, prefix)) out.push_back(s);
  }
  return out;
}

// Only the records are cleared. The scripted loads, the export mode, the profile flags and the
// connection counter are kept, so connection numbers keep rising.
void WarehouseStandIn::clear() {
  std::lock_guard lock(mutex_);
  statements_.clear();
  export_dirs_.clear();
}

std::vector<std::string> WarehouseStandIn::export_dirs() const {
  std::lock_guard lock(mutex_);
  return export_dirs_;
}

}  // namespace vesmer::testing
