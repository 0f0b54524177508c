// The lookup follows libpq's documented rules (PostgreSQL 15, "The Connection Service File" and
// "Environment Variables"), and its reading of the files:
// - The per-user file is the one PGSERVICEFILE names, else ~/.pg_service.conf (HOME, else the
//   home directory of the effective user). When it holds the service's section, that section
//   alone counts; otherwise the system-wide file, pg_service.conf in the folder PGSYSCONFDIR
//   names, else in libpq's own (see kLibpqSysconfdir). A file that cannot be opened holds no
//   section; a read that fails ends the file, as it does for libpq.
// - A file is read a line at a time, and only up to the end of the service's section: libpq reads
//   no further, so a large file costs a connect no more than its lines up to there.
// - A line longer than libpq takes (see kLibpqLineBuffer) fails the lookup with libpq's message
//   naming the file and the line, as it would fail libpq's own reading.
// - Each line is taken without its leading and trailing white space; empty lines and lines
//   starting with '#' are skipped. A line starting with '[' starts a section, the service's when
//   the service name follows the '[' up to a ']'; the service's section ends at the next line
//   starting with '['. In it, a `key=value` line sets the option named by the exact text before
//   its first '='.
#include "sql/internal/pg_service.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vesmer::sql::internal::pg {
namespace {

// libpq's compiled-in folder of the system-wide file. libpq tells no program that folder (no call
// returns it, and it does not follow the library's own location), so it is the one pg_config
// gives when the library is configured, taken beside the libpq the library links where there is
// one: a libpq loaded at run time from another install may have another (see README.md).
constexpr const char* kLibpqSysconfdir = VESMER_PG_SYSCONFDIR;

// libpq reads each line of a service file with fgets into a buffer of this size and refuses one
// that fills all but one byte of it: more than 1021 bytes before its newline, more than 1022 at
// the end of the file. A NUL byte counts here, though libpq's line ends at it: a file of NULs
// (PGSERVICEFILE=/dev/zero) has no line end ever, and is refused at once rather than read
// forever.
constexpr std::size_t kLibpqLineBuffer = 1024;

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Lookup {
  bool section_found = false;
  bool sets_key = false;
};

std::string_view without_surrounding_space(std::string_view s) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  return s;
}

// The next line of `f` (its newline included) into `buffer`, at most kLibpqLineBuffer - 1 bytes of
// it: that many mean the line is too long. 0 at the end of the file.
std::size_t next_line(std::FILE* f, char (&buffer)[kLibpqLineBuffer]) {
  std::size_t n = 0;
  // The stream is this thread's alone: no lock per byte.
  for (int c; n < kLibpqLineBuffer - 1 && (c = getc_unlocked(f)) != EOF;) {
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return n;
}

Lookup look_up(const std::string& file, const std::string& service, std::string_view key) {
  Lookup found;
  // Close-on-exec: a service file may hold passwords, and a program another thread starts
  // meanwhile must not inherit it.
  const File f(std::fopen(file.c_str(), "re"));
  if (!f) return found;
  bool in_section = false;
  char buffer[kLibpqLineBuffer];
  for (int number = 1;; ++number) {
    const std::size_t n = next_line(f.get(), buffer);
    if (n == 0) break;
    if (n == kLibpqLineBuffer - 1) {
      throw std::runtime_error("line " + std::to_string(number) + " too long in service file \"" +
                               file + "\"");
    }
    std::string_view line(buffer, n);
    line = without_surrounding_space(line.substr(0, line.find('\0')));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (in_section) break;
      in_section = line.size() > service.size() + 1 && line.substr(1, service.size()) == service &&
                   line[service.size() + 1] == ']';
      found.section_found |= in_section;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (in_section && eq != std::string_view::npos && line.substr(0, eq) == key) {
      found.sets_key = true;
    }
  }
  return found;
}

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr) {
    return std::nullopt;
  }
  return std::string(result->pw_dir);
}

std::optional<std::string> user_file() {
  if (const char* file = std::getenv("PGSERVICEFILE")) return file;
  if (auto home = home_directory()) return *home + "/.pg_service.conf";
  return std::nullopt;
}

}  // namespace

bool service_sets(const std::string& service, std::string_view key) {
  if (const auto file = user_file()) {
    const Lookup user = look_up(*file, service, key);
    if (user.section_found) return user.sets_key;
  }
  const char* dir = std::getenv("PGSYSCONFDIR");
  return look_up(std::string(dir != nullptr ? dir : kLibpqSysconfdir) + "/pg_service.conf", service,
                 key)
      .sets_key;
}

}  // namespace vesmer::sql::internal::pg
