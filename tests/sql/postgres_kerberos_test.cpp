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
#include <string>
#include <thread>

#include "sql/backends.hpp"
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

// A GSS encryption mode that the user's libpq configuration chooses stands: PGGSSENCMODE, or the
// section of the service the URL or else PGSERVICE names, in the user's service file or, where
// that has no such section, the system-wide one. A required encryption asks Kerberos, finds no
// credentials and refuses to connect, as libpq does, instead of connecting unencrypted. A
// service that chooses no mode leaves the library's own choice, off.
TEST(PostgresKerberosTest, AModeChosenByTheUsersLibpqConfigurationStands) {
  VESMER_REQUIRE_BACKEND("postgresql");
  namespace fs = std::filesystem;
  struct Folder {
    fs::path path = fs::temp_directory_path() / unique_name("pg_service");
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
  } folder;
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
    std::string error;
    try {
      connect(parse_url(backend_url("postgresql") + c.query))->query({"SELECT 1", {}});
    } catch (const std::exception& e) {
      error = e.what();
    }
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

}  // namespace
}  // namespace vesmer::sql
