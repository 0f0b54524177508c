// The library at work, both sides, in one program:
//
// 1. Trading: a strategy built on BaseStrategy places one order through a stand-in strategy
//    gateway and manager to a trading node whose broker is simulated and whose store is a SQLite
//    file; the order's path is printed with the time of each step (order_path.cpp).
// 2. Data: the facade `Vesmer` on a small sample warehouse (sample_warehouse.sql, seeded into a
//    MariaDB server that stands in for the warehouse's SQL) and a Redis server: backward-adjusted
//    k-lines, a factor matrix, calendar arithmetic, a matrix published and read back over Redis,
//    and a factor cache filling its gaps through the facade (data_side.hpp).
//
// Standard output shows the program's own account of each step. The library's log records (it
// logs to standard error until a program builds a `Logger`) go to a file whose path is printed
// first. Files of the run go to a fresh temporary directory, removed at the end.
//
//   quickstart    the servers of the data side are named by VESMER_MYSQL_HOST/PORT/USER/PASSWORD
//                 and VESMER_REDIS_HOST/PORT/PASSWORD (scripts/build-install.sh starts them)
// Exit status 0 when every step gave the answer the sample data gives.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vesmer.hpp>

#include "data_services.hpp"
#include "data_side.hpp"
#include "order_path.hpp"
#include "step.hpp"

namespace fs = std::filesystem;
using namespace vesmer;

namespace {

// Order ids carry the wall-clock time of the trading system's zone (Asia/Shanghai), while the
// node's trading day, like every local time of the library, is the host's local date; the
// library reads the host's zone (TZ) once, at start-up. On a host in another zone the program
// therefore runs itself again under TZ=Asia/Shanghai, so an order id and its trade date tell the
// same day.
void run_in_order_zone(char** argv) {
  if (local_zone()->name() == quex_node::kOrderZone) return;
  const char* tz = std::getenv("TZ");
  if (tz != nullptr && std::string_view(tz) == quex_node::kOrderZone) return;  // zone unknown here
  ::setenv("TZ", quex_node::kOrderZone, 1);
  ::execv("/proc/self/exe", argv);
  std::perror("quickstart: cannot run again under TZ=Asia/Shanghai");
}

// Points standard error, and with it the library's log records, at a new file; returns its path.
std::string log_to_file() {
  std::string path = (fs::temp_directory_path() / "vesmer-quickstart-XXXXXX.log").string();
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) {
    std::perror("quickstart: cannot create the log file");
    return "standard error";
  }
  std::fflush(stderr);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  return path;
}

bool run_data_side(const fs::path& dir) {
  DataServices services;
  try {
    services = data_services_from_env();
  } catch (const std::exception& e) {
    std::printf("\n== Data side not run: %s\n", e.what());
    return false;
  }
  bool ok = run_step("Seed the sample warehouse", [&] {
    const int statements = seed_sample_warehouse(services, QUICKSTART_SAMPLE_WAREHOUSE);
    std::printf("  %d statements of %s\n  run on database research of MariaDB %s:%d\n", statements,
                QUICKSTART_SAMPLE_WAREHOUSE, services.mysql_host.c_str(), services.mysql_port);
    return statements > 0;
  });
  if (!ok) return false;

  // Building the facade creates its consumer group on the five matrix streams, so Redis must be
  // up; the warehouse connects at the first query.
  std::unique_ptr<Vesmer> facade;
  ok = run_step("Build the facade", [&] {
    facade = std::make_unique<Vesmer>(facade_setting(services));
    std::printf(
        "  Vesmer with a warehouse section (MariaDB %s:%d, database research) and a Redis\n"
        "  section (%s:%d, database %d, consumer group \"%s\")\n",
        services.mysql_host.c_str(), services.mysql_port, services.redis_host.c_str(),
        services.redis_port, kRedisDatabase, kConsumerGroup);
    return true;
  });
  if (!ok) return false;
  Vesmer& vesmer = *facade;
  ok = run_step("K-lines", [&] { return show_klines(vesmer); }) && ok;
  ok = run_step("A factor matrix", [&] { return show_factor_matrix(vesmer); }) && ok;
  ok = run_step("The trading calendar", [&] { return show_calendar(vesmer); }) && ok;
  ok = run_step("The matrix channel over Redis", [&] { return show_matrix_channel(vesmer); }) && ok;
  ok = run_step("A factor cache", [&] { return show_factor_cache(vesmer, dir); }) && ok;
  vesmer.close();
  return ok;
}

}  // namespace

int main(int /*argc*/, char** argv) {
  run_in_order_zone(argv);
  const std::string log = log_to_file();
  std::printf("vesmer quickstart\n");
  std::printf("  time zone %s: order ids and trading days both use it\n",
              std::string(local_zone()->name()).c_str());
  std::printf("  the library's log records go to %s\n", log.c_str());

  std::string pattern = (fs::temp_directory_path() / "vesmer-quickstart-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("quickstart: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  bool ok = run_step("Trading: one order from a strategy to a simulated broker and back",
                     [&] { return run_order_path(dir); });
  ok = run_data_side(dir) && ok;
  fs::remove_all(dir);
  std::printf("\n%s\n", ok ? "quickstart complete: both sides ran" : "quickstart INCOMPLETE");
  return ok ? 0 : 1;
}
