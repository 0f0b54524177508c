// A stand-in for the analytic warehouse in tests: a driver decorator that the warehouse store is
// given as its connection factory. Every statement goes to a real MariaDB server (database
// "research") except what MariaDB cannot run:
//
//   INSERT INTO FILES('path' = 'file://<dir>','format' = 'parquet')<select>
//       runs <select> on MariaDB with the statement's bound values and writes the rows as Parquet
//       with our writer into <dir> (the directory the test sshd serves), in the chosen mode;
//   LOAD LABEL ...                        recorded, answers no result;
//   ... information_schema.loads ...      answered from a script of status rows;
//   SELECT last_query_id() ...            the connection's number as text;
//   SELECT get_query_profile(?) ...       "profile of " + the id.
//
// Every statement text (with the driver's ? placeholders), its bound values and the number of the
// connection that ran it are recorded. The stand-in must outlive the connections it made; any
// thread may read the records.
//
// Example:
//   WarehouseStandIn wh;
//   StarRocks sr(setting, {.connect = wh.connector()});
//   wh.set_export_mode(WarehouseStandIn::ExportMode::kSeveralFiles);
//   Table t = sr.query_large_data("SELECT ...");
//   EXPECT_EQ(wh.statements().back().sql, "INSERT INTO FILES(...)SELECT ...");
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesmer/sql/connection.hpp"
#include "vesmer/sql/value.hpp"

namespace vesmer::testing {

class WarehouseStandIn {
 public:
  enum class ExportMode {
    kOneFile,       // all rows in one file (a file without rows when there are none)
    kSeveralFiles,  // the rows split over `files` files, in order
    kNoFile,        // nothing written
    kStrayFile,     // one file plus a file whose name does not end in ".parquet"
  };

  struct Statement {
    std::string sql;
    std::vector<Value> params;
    int connection = 0;  // 1, 2, ... in the order the connections were opened
  };

  // `database`: where the statements run instead of the URL's database (a test's own, so tests
  // running side by side never share tables); a statement's "research." qualifier is rewritten
  // to it before it runs (the record keeps the text as sent). Empty: the URL's database.
  explicit WarehouseStandIn(std::string database = {}) : database_(std::move(database)) {}
  WarehouseStandIn(const WarehouseStandIn&) = delete;
  WarehouseStandIn& operator=(const WarehouseStandIn&) = delete;

  // The connection factory to hand to the store.
  std::function<std::unique_ptr<sql::Connection>(const sql::Url&)> connector();

  void set_export_mode(ExportMode mode, int files = 3);
  // Answers of the next status reads of information_schema.loads, one per read, in order; once
  // used up, reads answer no rows.
  void script_loads(std::vector<Rows> answers);

  // Whether the profile functions answer a row (true, the default) or no rows.
  void answer_profile(bool with_id, bool with_profile);

  std::vector<Statement> statements() const;
  // The recorded statements whose text starts with `prefix`.
  std::vector<Statement> statements_starting(const std::string& prefix) const;
  void clear();
  // Directories written by exports, in order.
  std::vector<std::string> export_dirs() const;

 private:
  class Conn;
  friend class Conn;

  std::string database_;
  mutable std::mutex mutex_;
  std::vector<Statement> statements_;
  std::vector<std::string> export_dirs_;
  std::deque<Rows> loads_;
  ExportMode mode_ = ExportMode::kOneFile;
  int files_ = 3;
  int connections_ = 0;
  bool profile_id_ = true;
  bool profile_ = true;
};

}  // namespace vesmer::testing
