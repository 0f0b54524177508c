// The lookup follows libpq's documented rules (PostgreSQL 15, "The Connection Service File" and
// "Environment Variables"):
// - The per-user file is the one PGSERVICEFILE names, else ~/.pg_service.conf (HOME, else the
//   home directory of the effective user). When it holds the service's section, that section
//   alone counts; otherwise the system-wide file, pg_service.conf in the folder PGSYSCONFDIR
//   names, else in libpq's own (pg_config --sysconfdir, taken when the library is configured).
//   A file that cannot be opened holds no section.
// - Each line is taken without its leading and trailing white space; empty lines and lines
//   starting with '#' are skipped. A line starting with '[' starts a section, the service's when
//   the service name follows the '[' up to a ']'; the service's section ends at the next line
//   starting with '['. In it, a `key=value` line sets the option named by the exact text before
//   its first '='.
#include "sql/internal/pg_service.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace vesmer::sql::internal::pg {
namespace {

// libpq's compiled-in folder of the system-wide file.
constexpr const char* kLibpqSysconfdir = VESMER_PG_SYSCONFDIR;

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

// The file's text, read close-on-exec (a service file may hold passwords, and a program another
// thread starts meanwhile must not inherit it); empty when it cannot be read.
std::string text_of(const std::string& file) {
  std::string text;
  FILE* f = std::fopen(file.c_str(), "re");
  if (f == nullptr) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

Lookup look_up(const std::string& file, const std::string& service, std::string_view key) {
  Lookup found;
  const std::string text = text_of(file);
  bool in_section = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line =
        without_surrounding_space(std::string_view(text).substr(start, end - start));
    start = end + 1;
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
