// SQLite in a host that uses the same process-wide machinery as the library: its own fork handlers
// and locks, its own connections and VFSes; and what a forked child may join or close of what it
// inherited: an in-memory database, a copy whose process was busy at an earlier fork.
//
// CTest runs each case in a process of its own, so a case that needs the library to have made no
// SQLite call yet (a host registering its handlers at start-up) finds it so.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "sql/backends.hpp"
#include "sql/sqlite_test_support.hpp"
#include "support/in_forked_child.hpp"
#include "vesmer/sql/connection.hpp"
#include "vesmer/sql/engine.hpp"

namespace vesmer::sql {
namespace {

using namespace std::chrono_literals;
using testing::HeldSink;
using testing::remove_sqlite_file;
using ::vesmer::testing::run_in_forked_child;

std::string new_file() { return parse_url(testing::backend_url("sqlite")).database; }

// The rows of `table` in `file`, read through a connection of the library's, as "1,2,3".
std::string rows_of(const std::string& file, const std::string& table = "t") {
  const Rows rows = connect(parse_url("sqlite:///" + file))
                        ->query({"SELECT group_concat(n) AS ns FROM " + table, {}})
                        .rows;
  const Value& ns = rows.at(0).at("ns");
  return ns.is_null() ? "" : ns.as<std::string>();
}

// Runs `sql` on a host's own connection; throws with SQLite's message on an error.
void host_exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string what = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(std::string(sql) + ": " + what);
  }
}

// A host that keeps its own state whole across fork() takes its own lock in a fork handler it
// registered in main, before the library's first SQLite call, and uses a connection under that
// lock while another thread forks. Neither thread may stop: the library's handler runs after the
// host's, and a thread that waits for a fork to be made holds nothing of the host's.
TEST(SqliteHostTest, AHostsForkHandlerAndItsLockNeverStopTheLibrary) {
  const std::string file = new_file();
  const std::string child = run_in_forked_child(
      [&] {
        static std::mutex host;
        ::pthread_atfork([] { host.lock(); }, [] { host.unlock(); }, [] { host.unlock(); });
        testing::write_beside_forks(*connect(parse_url("sqlite:///" + file)), host);
      },
      60s);
  EXPECT_EQ(child, "");
  remove_sqlite_file(file);
}

// A connection of the host's own, opened through the VFS named (the default: none), the file
// made if need be.
using HostDb = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
HostDb host_open(const std::string& file, const char* vfs = nullptr) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  HostDb host(db, sqlite3_close_v2);
  if (rc != SQLITE_OK)
    throw std::runtime_error("the host's open failed: " + std::string(sqlite3_errmsg(db)));
  return host;
}

// Each connect opens through the process's default VFS of that moment, so the host's and the
// library's connections lock a file the same way, and the library's VFS never becomes the
// default: a host may make another VFS the default, or remove one it made, whenever the library
// has no connection open through it. Each case runs in a child, as it changes the process's list
// of VFSes.
TEST(SqliteHostTest, ConnectsFollowTheDefaultVfsOfTheMoment) {
  const std::string file = new_file();
  // The host makes dot-file locking the default (as on a network file system) after the
  // library's first connect; the host's exclusive transaction then keeps a new library
  // connection out, and nothing is lost.
  EXPECT_EQ(run_in_forked_child([&] {
              connect(parse_url("sqlite:///" + file))->execute({"CREATE TABLE t (n integer)", {}});
              sqlite3_vfs_register(sqlite3_vfs_find("unix-dotfile"), 1);
              const HostDb host = host_open(file);
              host_exec(host.get(), "BEGIN EXCLUSIVE");
              host_exec(host.get(), "INSERT INTO t (n) VALUES (1)");
              const std::unique_ptr<Connection> lib =
                  connect(parse_url("sqlite:///" + file + "?timeout=0"));
              try {
                lib->execute({"INSERT INTO t (n) VALUES (2)", {}});
                throw std::runtime_error("the library wrote under the host's exclusive lock");
              } catch (const std::runtime_error& e) {
                if (std::string(e.what()) != "database is locked") throw;
              }
              host_exec(host.get(), "COMMIT");
              lib->execute({"INSERT INTO t (n) VALUES (3)", {}});
              if (rows_of(file) != "1,3") throw std::runtime_error("rows: " + rows_of(file));
            }),
            "");
  remove_sqlite_file(file);

  // The host makes a VFS of its own the default before the library's first connect, and removes
  // and frees it once the library's connection through it is closed: the default is the one
  // before it again, for the library's next connect and the host's alike.
  EXPECT_EQ(
      run_in_forked_child([&] {
        sqlite3_initialize();
        auto mine = std::make_unique<sqlite3_vfs>(*sqlite3_vfs_find("unix"));
        mine->zName = "host";
        sqlite3_vfs_register(mine.get(), 1);
        {
          const std::unique_ptr<Connection> lib = connect(parse_url("sqlite:///" + file));
          lib->execute({"CREATE TABLE t (n integer)", {}});
          lib->execute({"INSERT INTO t (n) VALUES (1)", {}});
          if (sqlite3_vfs_find(nullptr) != mine.get()) {
            throw std::runtime_error("the default changed under an open connection");
          }
        }
        sqlite3_vfs_unregister(mine.get());
        *mine = sqlite3_vfs{};  // as freed memory may read
        mine.reset();
        if (std::string(sqlite3_vfs_find(nullptr)->zName) != "unix") {
          throw std::runtime_error(std::string("the default is ") +
                                   sqlite3_vfs_find(nullptr)->zName);
        }
        connect(parse_url("sqlite:///" + file))->execute({"INSERT INTO t (n) VALUES (2)", {}});
        const HostDb host = host_open(file);
        host_exec(host.get(), "INSERT INTO t (n) VALUES (3)");
        if (rows_of(file) != "1,2,3") throw std::runtime_error("rows: " + rows_of(file));
      }),
      "");
  remove_sqlite_file(file);

  // SQLite shares an in-memory database only between connections of one VFS: an engine's
  // connections to its in-memory database all open through the VFS of its first, whatever the
  // host made the default since.
  EXPECT_EQ(run_in_forked_child([&] {
              Engine engine("sqlite://");
              engine.acquire()->execute({"CREATE TABLE t (n integer)", {}});
              auto mine = std::make_unique<sqlite3_vfs>(*sqlite3_vfs_find("unix"));
              mine->zName = "host";
              sqlite3_vfs_register(mine.get(), 1);
              auto first = engine.acquire();
              auto second = engine.acquire();  // a connection opened now
              second->execute({"INSERT INTO t (n) VALUES (1)", {}});
              const Rows rows = first->query({"SELECT count(*) AS n FROM t", {}}).rows;
              if (rows.at(0).at("n").as<std::int64_t>() != 1)
                throw std::runtime_error("not shared");
            }),
            "");
}

// The library's VFS in SQLite's list now, found by the name it is registered under.
sqlite3_vfs* librarys_vfs() {
  for (sqlite3_vfs* v = sqlite3_vfs_find(nullptr); v != nullptr; v = v->pNext) {
    if (std::string_view(v->zName).starts_with("vesmer-")) return v;
  }
  throw std::runtime_error("the library has no VFS in SQLite's list");
}

// A VFS of the host's: "unix" under another name, counting the files it opens.
struct HostVfs {
  static inline std::atomic<int> opens{0};
  sqlite3_vfs vfs;
  explicit HostVfs(const char* name) : vfs(*sqlite3_vfs_find("unix")) {
    vfs.zName = name;
    vfs.xOpen = [](sqlite3_vfs*, const char* file, sqlite3_file* f, int flags, int* out) {
      ++opens;
      sqlite3_vfs* const unix = sqlite3_vfs_find("unix");
      return unix->xOpen(unix, file, f, flags, out);
    };
  }
};

// A connection the host opened through the library's VFS, while SQLite took it for the default or
// by its name, keeps working once the library's last connection through it is closed: the
// library frees none of its VFSes. And a VFS the host registers under the library's VFS's name
// takes neither the library's connects nor its ATTACHes. Each case runs in a child, as it changes
// the process's list of VFSes.
TEST(SqliteHostTest, TheLibrarysVfsIsNeverFreedUnderAConnectionNorTakenByItsName) {
  const std::string file = new_file();
  const std::string hosts = new_file();
  const auto host_writes = [&](sqlite3* db) {
    host_exec(db, "CREATE TABLE IF NOT EXISTS h (n integer)");
    host_exec(db, "INSERT INTO h (n) VALUES (1)");
  };
  // The host removes its default VFS under a connection of the library's, so SQLite takes the
  // library's for the default; the host's next connection opens through it; then the host makes
  // another VFS the default, and the library's connection is closed.
  EXPECT_EQ(run_in_forked_child([&] {
              sqlite3_initialize();
              HostVfs first("first");
              HostVfs second("second");
              sqlite3_vfs_register(&first.vfs, 1);
              auto lib = connect(parse_url("sqlite:///" + file));
              sqlite3_vfs_unregister(&first.vfs);
              if (sqlite3_vfs_find(nullptr) != librarys_vfs()) {
                throw std::runtime_error("the library's VFS did not become the default");
              }
              const HostDb host = host_open(hosts);
              sqlite3_vfs_register(&second.vfs, 1);
              lib.reset();
              host_writes(host.get());
            }),
            "");
  remove_sqlite_file(hosts);
  // The host opens a connection through the library's VFS by its name.
  EXPECT_EQ(run_in_forked_child([&] {
              auto lib = connect(parse_url("sqlite:///" + file));
              const HostDb host = host_open(hosts, librarys_vfs()->zName);
              lib.reset();
              host_writes(host.get());
            }),
            "");
  remove_sqlite_file(hosts);
  // The host registers a VFS of its own under the library's VFS's name, as the default or not:
  // the library's open connection attaches through its own VFS; its next connect opens through
  // the default of the moment, which is the host's where the host made it so.
  for (const int as_default : {0, 1}) {
    SCOPED_TRACE(as_default);
    EXPECT_EQ(run_in_forked_child([&] {
                auto lib = connect(parse_url("sqlite:///" + file));
                const std::string taken = librarys_vfs()->zName;
                HostVfs same(taken.c_str());
                sqlite3_vfs_register(&same.vfs, as_default);
                HostVfs::opens = 0;
                lib->execute({"ATTACH ?1 AS h", {hosts}});
                lib->execute({"CREATE TABLE h.t (n integer)", {}});
                if (as_default == 0) {
                  connect(parse_url("sqlite:///" + file))->execute({"SELECT 1", {}});
                }
                if (HostVfs::opens != 0) {
                  throw std::runtime_error("the host's VFS opened " +
                                           std::to_string(HostVfs::opens) +
                                           " files for the library");
                }
              }),
              "");
    remove_sqlite_file(hosts);
  }
  // Once out of SQLite's list, the library's VFS is named after the VFS beneath it when it enters
  // the list again: the first free name, after the one the host took is gone, and the name of a
  // VFS the host made at the address of one it removed.
  EXPECT_EQ(run_in_forked_child([&] {
              HostVfs host("first");
              sqlite3_vfs_register(&host.vfs, 1);
              auto lib = connect(parse_url("sqlite:///" + file));
              HostVfs same(librarys_vfs()->zName);
              sqlite3_vfs_register(&same.vfs, 0);
              lib->execute({"ATTACH ?1 AS h", {hosts}});
              lib.reset();
              sqlite3_vfs_unregister(&same.vfs);
              if (const auto again = connect(parse_url("sqlite:///" + file));
                  std::string(librarys_vfs()->zName) != "vesmer-first") {
                throw std::runtime_error(std::string("named ") + librarys_vfs()->zName);
              }
              sqlite3_vfs_unregister(&host.vfs);
              host.vfs.zName = "then";
              sqlite3_vfs_register(&host.vfs, 1);
              lib = connect(parse_url("sqlite:///" + file));
              if (std::string(librarys_vfs()->zName) != "vesmer-then") {
                throw std::runtime_error(std::string("named ") + librarys_vfs()->zName);
              }
            }),
            "");
  remove_sqlite_file(hosts);
  remove_sqlite_file(file);
}

// A forked child that uses an Engine on an in-memory database joins the copy of the database it
// inherited, tables and rows as the parent had them at the fork. A connection of the parent's to
// it that was in a call, a transaction or a statement at the fork left it midway, with its lock
// taken for good: the child's connect then fails at once, saying why, instead of waiting for
// ever. A thread of the parent's busy with another database does not matter.
TEST(SqliteForkTest, AChildJoinsAnInheritedInMemoryDatabaseOnlyWhenItWasLeftWhole) {
  enum class Parent { kIdle, kCallOnIt, kCallOnAnother, kTransactionOnIt };
  struct Case {
    const char* what;
    Parent parent;
    const char* refusal;  // what the child's acquire fails with; none: it works
  };
  const Case cases[] = {
      {"the parent idle", Parent::kIdle, nullptr},
      {"a thread of the parent's in a call on it", Parent::kCallOnIt,
       "(a thread of that process was inside SQLite)"},
      {"a thread of the parent's in a call on another database", Parent::kCallOnAnother, nullptr},
      {"a transaction of the parent's open on it", Parent::kTransactionOnIt,
       "(a transaction was open on it)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string other = new_file();
    Engine engine("sqlite://");
    engine.acquire()->execute({"CREATE TABLE t (n integer)", {}});
    engine.acquire()->execute({"INSERT INTO t (n) VALUES (0)", {}});
    HeldSink held;
    std::future<void> busy;
    if (k.parent == Parent::kCallOnIt || k.parent == Parent::kCallOnAnother) {
      busy = std::async(std::launch::async, [&] {
        if (k.parent == Parent::kCallOnIt) {
          engine.acquire()->execute({"SELECT n FROM t", {}}, &held);
        } else {
          connect(parse_url("sqlite:///" + other))->execute({"SELECT 1", {}}, &held);
        }
      });
      held.wait_inside();
    }
    auto lease = engine.acquire();
    if (k.parent == Parent::kTransactionOnIt) {
      lease->begin();
      lease->execute({"INSERT INTO t (n) VALUES (9)", {}});
    }
    const std::string child = run_in_forked_child(
        [&] {
          try {
            auto own = engine.acquire();
            own->execute({"INSERT INTO t (n) VALUES (1)", {}});
            const Rows rows = own->query({"SELECT group_concat(n) AS ns FROM t", {}}).rows;
            if (rows.at(0).at("ns").as<std::string>() != "0,1") {
              throw std::runtime_error("rows: " + rows.at(0).at("ns").as<std::string>());
            }
            if (k.refusal != nullptr) throw std::runtime_error("the acquire was not refused");
          } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            if (k.refusal == nullptr || what.find(k.refusal) == std::string::npos ||
                what.find("has the in-memory database open and was in use at the fork") ==
                    std::string::npos) {
              throw;
            }
          }
        },
        30s);
    EXPECT_EQ(child, "");
    if (busy.valid()) {
      held.let_go();
      busy.get();
    }
    if (k.parent == Parent::kTransactionOnIt) lease->rollback();
    remove_sqlite_file(other);
  }
}

// Whether a child may close a copy it inherited depends on what the copy's own process was doing
// at the fork that made it: a grandchild closes the idle connection of a child that was idle at
// its fork, even though a thread of the grandparent's was inside SQLite at the child's fork, while
// the grandparent's connection stays refused.
TEST(SqliteForkTest, AGrandchildClosesWhatItsParentLeftIdle) {
  const std::string a = new_file();
  const std::string z = new_file();
  const std::unique_ptr<Connection> parents = connect(parse_url("sqlite:///" + a));
  parents->execute({"CREATE TABLE t (n integer)", {}});
  HeldSink held;
  auto busy = std::async(std::launch::async, [&] {
    connect(parse_url("sqlite:///" + new_file()))->execute({"SELECT 1", {}}, &held);
  });
  held.wait_inside();
  const std::string child = run_in_forked_child([&] {
    const std::unique_ptr<Connection> own = connect(parse_url("sqlite:///" + z));
    own->execute({"CREATE TABLE t (n integer)", {}});
    own->execute({"INSERT INTO t (n) VALUES (1)", {}});
    const std::string grandchild = run_in_forked_child([&] {
      connect(parse_url("sqlite:///" + z))->execute({"INSERT INTO t (n) VALUES (2)", {}});
      try {
        connect(parse_url("sqlite:///" + a));
        throw std::runtime_error("the grandparent's file was opened");
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()).find("(a thread of that process was inside SQLite)") ==
            std::string::npos) {
          throw;
        }
      }
    });
    if (!grandchild.empty()) throw std::runtime_error("grandchild: " + grandchild);
    own->execute({"INSERT INTO t (n) VALUES (3)", {}});
  });
  EXPECT_EQ(child, "");
  held.let_go();
  busy.get();
  EXPECT_EQ(rows_of(z), "1,2,3");
  remove_sqlite_file(a);
  remove_sqlite_file(z);
}

}  // namespace
}  // namespace vesmer::sql
