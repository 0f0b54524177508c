/*
 * Keeps JSON values one file per key in a folder, the file named after the key's last
 * '/'-separated part with ".json" added. Writes go through the atomic file writer; reads take the
 * whole file and give the caller's default for a missing, BOM-prefixed or unparsable file, but
 * throw on invalid UTF-8. all_keys lists the folder's ".json" files, and all and clear are built
 * from it together with get and remove.
 */
#include "vesmer/datacache/kv_json_db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "util/atomic_file.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(err, std::generic_category()));
}

// The whole file; false when it does not exist.
bool read_whole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    fail("cannot read", path, errno);
  }
  // Reads fixed chunks until read returns 0, repeating interrupted reads and closing the
  // descriptor before a read error throws.
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail("cannot read", path, err);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

KVJsonDB::KVJsonDB(std::string db_path) : db_path_(std::move(db_path)) {
  fs::create_directories(db_path_);
}

std::string KVJsonDB::_get_file_path(std::string_view key) const {
  // The file system would end the name at the NUL and reach another key's entry.
  if (key.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("a KVJsonDB key must not contain NUL");
  }
  const std::size_t slash = key.rfind('/');
  // Only the text after the last '/' names the file, so "a/b" and "c/b" share one entry and no key
  // reaches outside the folder.
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::string path = db_path_;
  // Adds a separator only when the folder path does not already end in one.
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  path += ".json";
  return path;
}

void KVJsonDB::set(std::string_view key, const Json& value) const {
  // Rendered before any file is touched, so a value without JSON form changes nothing.
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::strict);
  util::write_file_atomically(_get_file_path(key), text);
}

KVJsonDB::Json KVJsonDB::get(std::string_view key, const Json& default_value) const {
  const std::string path = _get_file_path(key);
  std::string content;
  if (!read_whole(path, content)) return default_value;
  // Checked before parsing so that bad bytes throw with their position instead of falling back to
  // the default like other bad content.
  if (const std::size_t at = util::invalid_utf8_at(content); at != std::string_view::npos) {
    throw std::invalid_argument("'utf-8' codec can't decode byte at position " +
                                std::to_string(at) + " of " + path);
  }
  // A byte-order mark is not JSON text, though the parser would skip it.
  if (content.starts_with("\xEF\xBB\xBF")) return default_value;
  Json value = Json::parse(content, nullptr, /*allow_exceptions=*/false);
  // A parse failure yields the default, not an error.
  if (value.is_discarded()) return default_value;
  return value;
}

bool KVJsonDB::remove(std::string_view key) const {
  const std::string path = _get_file_path(key);
  // Tells whether an entry existed; any unlink failure other than a missing file throws.
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  fail("cannot remove", path, errno);
}

KVJsonDB::Json KVJsonDB::all() const {
  Json out = Json::object();
  for (const std::string& key : all_keys()) {
    Json value = get(key);
    // Keys whose value get returns as null are left out of the result.
    if (!value.is_null()) out[key] = std::move(value);
  }
  return out;
}

std::vector<std::string> KVJsonDB::all_keys() const {
  std::error_code ec;
  fs::directory_iterator it(db_path_, ec);
  // A missing folder becomes FileNotFoundError; any other listing error throws a filesystem_error.
  if (ec == std::errc::no_such_file_or_directory) {
    throw FileNotFoundError("No such file or directory: '" + db_path_ + "'");
  }
  if (ec) throw fs::filesystem_error("cannot list", fs::path(db_path_), ec);
  std::vector<std::string> keys;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    // A file named just ".json" gives the empty key.
    if (name.size() >= 5 && name.ends_with(".json")) {
      name.resize(name.size() - 5);
      keys.push_back(std::move(name));
    }
  }
  return keys;
}

void KVJsonDB::clear() const {
  // Removes each listed key in turn; a file that vanished meanwhile only makes remove return
  // false.
  for (const std::string& key : all_keys()) remove(key);
}

}  // namespace vesmer
