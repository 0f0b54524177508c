// Several processes fill one cache folder at once, each through its own cache object, asking for
// overlapping factors and instruments of two bar times. Their files and records land in any
// order, so a reader often finds a record written for another file than the one it reads; still
// every value a read returns must be the source's.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "datacache/scripted_source.hpp"
#include "datacache/temp_dir.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/datacache/data_cache.hpp"

extern char** environ;

namespace vesmer {
namespace {

using Names = std::vector<std::string>;

constexpr int kReaders = 4;
constexpr int kReadsEach = 150;
constexpr const char* kDirVar = "VESMER_TEST_SHARED_CACHE";
constexpr const char* kSeedVar = "VESMER_TEST_READER_SEED";

// A few distinct entries of `pool`, in random order.
Names some_of(const Names& pool, std::size_t most, std::mt19937& rng) {
  Names out = pool;
  std::shuffle(out.begin(), out.end(), rng);
  out.resize(std::uniform_int_distribution<std::size_t>(1, most)(rng));
  return out;
}

// This binary running the reader below with `dir` and `seed`; stdout and stderr are shared.
pid_t start_reader(const std::string& dir, int seed) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  entries.push_back(std::string(kDirVar) + "=" + dir);
  entries.push_back(std::string(kSeedVar) + "=" + std::to_string(seed));
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ConcurrentReads.DISABLED_Reader";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data());
  return rc == 0 ? pid : -1;
}

TEST(ConcurrentReads, EveryValueReadIsTheSources) {
  testing::TempDir tmp;
  std::vector<pid_t> readers;
  for (int seed = 0; seed < kReaders; ++seed) {
    const pid_t pid = start_reader(tmp.str(), seed);
    EXPECT_GT(pid, 0);
    if (pid > 0) readers.push_back(pid);
  }
  for (const pid_t pid : readers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader " << pid << " failed";
  }
}

// One reader process. Even readers bring new instruments for one stored factor, odd ones new
// factors for a few instruments that every reader asks for, so a reader adding a factor often
// finds a file that has just gained instruments under a record that does not list them yet.
// Every answer is checked cell by cell: a read may fetch what another process has already
// stored, but may not return a value the source does not hold.
TEST(ConcurrentReads, DISABLED_Reader) {
  const char* dir = std::getenv(kDirVar);
  const char* seed = std::getenv(kSeedVar);
  if (dir == nullptr || seed == nullptr) GTEST_SKIP() << "run by EveryValueReadIsTheSources";
  const utils::logger::testing::LogCapture quiet;
  const int n = std::atoi(seed);
  std::mt19937 rng(static_cast<unsigned>(n));
  // Enough names that nearly every read finds a gap and writes, so the writes keep racing.
  testing::ScriptedSource source;
  source.factors.clear();
  source.instruments.clear();
  for (int i = 0; i < 40; ++i) source.factors.push_back("f" + std::to_string(i));
  for (int i = 0; i < 150; ++i) source.instruments.push_back("i" + std::to_string(i));
  const Names common(source.instruments.begin(), source.instruments.begin() + 4);
  testing::ScriptedCache cache(source, dir, "p", /*update_cache=*/true);
  const DateTime bars[] = {DateTime(make_local(2025, 2, 27, 15, 0, 0)),
                           DateTime(make_local(2025, 2, 28, 15, 0, 0))};
  for (int read = 0; read < kReadsEach; ++read) {
    const DateTime& bar = bars[std::uniform_int_distribution<int>(0, 1)(rng)];
    const bool adds_factors = n % 2 == 1;
    const Names factors = adds_factors ? some_of(source.factors, 2, rng) : Names{"f0"};
    const Names ids = some_of(adds_factors ? common : source.instruments, 4, rng);
    const Table t = cache.read_from_cache(bar, factors, ids);
    const Column& got_ids = t.column("instrument_id");
    ASSERT_EQ(got_ids.size(), static_cast<std::int64_t>(ids.size()));
    for (std::int64_t row = 0; row < got_ids.size(); ++row) {
      const std::string id(got_ids.view(row));
      for (const std::string& f : factors) {
        const Value v = t.column(f).value(row);
        ASSERT_FALSE(v.is_null()) << "read " << read << ": " << id << " " << f << " is null";
        ASSERT_EQ(v.as<double>(), source.value(id, f)) << "read " << read << ": " << id << " " << f;
      }
    }
  }
}

}  // namespace
}  // namespace vesmer
