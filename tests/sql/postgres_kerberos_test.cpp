// A forked child's first PostgreSQL connection while a thread of the parent's is inside the
// Kerberos libraries' credential lookup, which libpq makes at every connect with GSS encryption
// on. The lookup is stood in for here, in the test program, which the dynamic linker binds
// libpq's calls to: it takes a lock of its own as the real one does, so a child that makes the
// call waits for a lock its parent's thread held at the fork.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "sql/backends.hpp"
#include "support/files.hpp"
#include "support/in_forked_child.hpp"

namespace {

std::mutex kerberos_lock;
std::atomic<int> credential_lookups{0};
std::atomic<bool> hold_inside{false};  // the next caller stays inside, holding the lock
std::atomic<bool> inside{false};

}  // namespace

// gss_acquire_cred of the GSS-API (OM_uint32 is 32 bits on every platform it runs on). It finds
// no credentials, as on a host without Kerberos, which libpq takes as "no GSS encryption".
extern "C" std::uint32_t gss_acquire_cred(std::uint32_t* minor, void* /*name*/,
                                          std::uint32_t /*time*/, void* /*mechs*/, int /*usage*/,
                                          void** cred, void** actual_mechs,
                                          std::uint32_t* time_rec) {
  const std::lock_guard lock(kerberos_lock);
  ++credential_lookups;
  while (hold_inside) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (minor != nullptr) *minor = 0;
  if (cred != nullptr) *cred = nullptr;
  if (actual_mechs != nullptr) *actual_mechs = nullptr;
  if (time_rec != nullptr) *time_rec = 0;
  constexpr std::uint32_t kFailure = 13u << 16;  // GSS_S_FAILURE
  return kFailure;
}

namespace vesmer::sql {
namespace {

using testing::backend_url;
using testing::unique_name;

TEST(PostgresKerberosTest, AChildConnectsWhileAParentThreadIsInsideTheCredentialLookup) {
  VESMER_REQUIRE_BACKEND("postgresql");
  const std::string url = backend_url("postgresql");
  const std::string gss_url = url + "?gssencmode=prefer";

  // A URL may turn GSS encryption on; the library's own choice is off.
  credential_lookups = 0;
  connect(parse_url(gss_url));
  ASSERT_GT(credential_lookups, 0) << "libpq did not call the test's stand-in lookup";
  credential_lookups = 0;
  connect(parse_url(url));
  EXPECT_EQ(credential_lookups, 0) << "a connect asked Kerberos for credentials";

  // Another part of the host connects with GSS encryption on, and is inside the lookup at the
  // fork.
  hold_inside = true;
  inside = false;
  std::thread host([&] {
    try {
      connect(parse_url(gss_url));
    } catch (const std::exception&) {
    }
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string child = vesmer::testing::run_in_forked_child(
      [&] {
        connect(parse_url(url))->query({"SELECT 1", {}});
      },
      std::chrono::seconds(20));
  hold_inside = false;
  host.join();
  EXPECT_EQ(child, "") << "the child's connect waited on the lock the parent's thread held";
}

// An environment variable set (or, with nullptr, unset) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) const {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// A temporary folder for service files, removed with its files.
struct ServiceFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / unique_name("pg_service");
  ServiceFolder() { std::filesystem::create_directories(path); }
  ~ServiceFolder() { std::filesystem::remove_all(path); }
  ServiceFolder(const ServiceFolder&) = delete;
  ServiceFolder& operator=(const ServiceFolder&) = delete;
};

// The bytes this process has read so far, from files, pipes and sockets alike.
long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string field;
  long long value = -1;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return -1;
}

// The message of the error a connect to `url` throws; "" when it connects and runs a query.
std::string connect_error(const std::string& url) {
  try {
    connect(parse_url(url))->query({"SELECT 1", {}});
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A GSS encryption mode that the user's libpq configuration chooses stands: PGGSSENCMODE, or the
// section of the service the URL or else PGSERVICE names, in the user's service file or, where
// that has no such section, the system-wide one. A required encryption asks Kerberos, finds no
// credentials and refuses to connect, as libpq does, instead of connecting unencrypted. A
// service that chooses no mode leaves the library's own choice, off.
TEST(PostgresKerberosTest, AModeChosenByTheUsersLibpqConfigurationStands) {
  VESMER_REQUIRE_BACKEND("postgresql");
  const ServiceFolder folder;
  const std::string user_file = (folder.path / "user.conf").string();
  std::ofstream(user_file) << "# the user's services\n"
                              "[gss]\n"
                              "  gssencmode=require  \n"
                              "\n"
                              "[plain]\n"
                              "application_name=vesmer_plain\n"
                              "[plain]\n"  // libpq reads the first section of a name only
                              "gssencmode=require\n";
  std::ofstream(folder.path / "pg_service.conf") << "[system_gss]\n"
                                                    "gssencmode=require\n"
                                                    "[plain]\n"
                                                    "gssencmode=require\n";
  struct Case {
    const char* query;
    const char* pggssencmode;
    const char* pgservice;
    bool required;
  };
  const Case cases[] = {
      {"", "require", nullptr, true},
      {"", "", nullptr, false},
      {"?service=gss", nullptr, nullptr, true},
      {"", nullptr, "gss", true},
      {"?service=system_gss", nullptr, nullptr, true},
      {"?service=plain", nullptr, nullptr, false},
      {"", nullptr, "plain", false},
      {"?service=plain", nullptr, "gss", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " PGGSSENCMODE=" + (c.pggssencmode ? c.pggssencmode : "-") +
                 " PGSERVICE=" + (c.pgservice ? c.pgservice : "-"));
    const ScopedEnv mode("PGGSSENCMODE", c.pggssencmode);
    const ScopedEnv service("PGSERVICE", c.pgservice);
    const ScopedEnv service_file("PGSERVICEFILE", user_file.c_str());
    const ScopedEnv sysconfdir("PGSYSCONFDIR", folder.path.c_str());
    credential_lookups = 0;
    const std::string error = connect_error(backend_url("postgresql") + c.query);
    if (c.required) {
      EXPECT_NE(error.find("GSSAPI encryption required"), std::string::npos)
          << "connected without GSS encryption: " << error;
      EXPECT_GT(credential_lookups, 0);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(credential_lookups, 0) << "a connect asked Kerberos for credentials";
    }
  }
}

// A file that is no service file libpq would take fails the connect with libpq's own message,
// naming the file and the line, and is closed: a file that never ends (all NUL bytes, no newline)
// as soon as a line's worth of it is read, a line longer than libpq's buffer takes (more than
// 1021 bytes before a newline, 1022 at the end of the file) at that line. A line at the limit is
// taken.
TEST(PostgresServiceFileTest, AFileLibpqWouldRefuseFailsTheConnectAndIsClosed) {
  VESMER_REQUIRE_BACKEND("postgresql");
  const ServiceFolder folder;
  const std::string comment = "#" + std::string(1020, 'c');  // 1021 bytes
  struct Case {
    const char* name;
    std::string text;          // of the file in the folder; none for /dev/zero
    const char* refused_line;  // nullptr when the file is taken
  };
  const Case cases[] = {
      {"never ends", "", "1"},
      {"over, newline", "# services\n[s]\n" + comment + "c\n", "3"},
      {"at the limit, newline", "[s]\n" + comment + "\n", nullptr},
      {"over, end of file", "[s]\n" + comment + "cc", "2"},
      {"at the limit, end of file", "[s]\n" + comment + "c", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = "/dev/zero";
    if (!c.text.empty()) {
      file = folder.path / "user.conf";
      std::ofstream(file, std::ios::trunc) << c.text;
    }
    const ScopedEnv service_file("PGSERVICEFILE", file.c_str());
    const ScopedEnv sysconfdir("PGSYSCONFDIR", folder.path.c_str());
    const std::string url = backend_url("postgresql") + "?service=s";
    const std::set<int> open_before = ::vesmer::testing::descriptors_on(file);
    const std::string error = connect_error(url);
    if (c.refused_line != nullptr) {
      EXPECT_EQ(error, "could not connect to " + parse_url(url).masked() + ": line " +
                           c.refused_line + " too long in service file \"" + file.string() + "\"");
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(::vesmer::testing::descriptors_on(file), open_before)
        << "the service file was left open";
  }
}

// A large service file is read only up to the end of the service's section, as libpq reads it:
// what follows (here tens of MB, and a line libpq would refuse) costs the connect nothing.
TEST(PostgresServiceFileTest, AServiceFileIsReadOnlyUpToTheEndOfTheSection) {
  VESMER_REQUIRE_BACKEND("postgresql");
  const ServiceFolder folder;
  const std::filesystem::path file = folder.path / "large.conf";
  constexpr long long kRest = 32LL << 20;
  {
    std::ofstream out(file);
    out << "[gss]\ngssencmode=require\n[other]\n";
    const std::string line = "# " + std::string(97, 'x') + "\n";
    for (long long n = 0; n < kRest; n += static_cast<long long>(line.size())) out << line;
    out << std::string(2000, 'y') << "\n";
  }
  const ScopedEnv service_file("PGSERVICEFILE", file.c_str());
  const ScopedEnv sysconfdir("PGSYSCONFDIR", folder.path.c_str());
  const ScopedEnv mode("PGGSSENCMODE", nullptr);
  credential_lookups = 0;
  const long long before = bytes_read();
  ASSERT_GE(before, 0) << "no /proc/self/io";
  const std::string error = connect_error(backend_url("postgresql") + "?service=gss");
  const long long read = bytes_read() - before;
  // The section's gssencmode=require stood: the section was found.
  EXPECT_NE(error.find("GSSAPI encryption required"), std::string::npos) << error;
  EXPECT_GT(credential_lookups, 0);
  EXPECT_LT(read, 1 << 20) << "the connect read " << read << " bytes of a file whose section ends "
                           << "in its first 40";
}

}  // namespace
}  // namespace vesmer::sql
