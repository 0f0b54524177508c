// `KVJsonDB`: a persistent map from text keys to JSON values, one file per key in one directory.
//
// The object holds nothing but its directory path: every call goes straight to the file system,
// so any number of objects (and processes) may share one directory and see each other's entries.
// No lock is taken; callers that share a directory across threads coordinate themselves. An
// entry is the file `<last path component of key>.json` directly inside `db_path`, holding the
// value as UTF-8 JSON with a two-blank indent, non-ASCII characters kept as themselves, object
// members in insertion order and no line end after the last character. Entries are replaced
// whole through a temporary sibling renamed over them, so a failed `set` keeps the previous
// value.
//
// Example:
//   KVJsonDB db("meta_info.db");
//   db.set("a", KVJsonDB::Json{{"factors", 2}});
//   KVJsonDB::Json v = db.get("a");          // {"factors": 2}
//   db.get("missing", 0);                    // 0, the default
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vesmer {

class KVJsonDB {
 public:
  using Json = nlohmann::ordered_json;

  // Stores `db_path` as given (a relative path is resolved at each use) and creates the directory
  // with its missing parents. Throws std::filesystem::filesystem_error when it cannot be created
  // (a file in the way, no permission).
  explicit KVJsonDB(std::string db_path);

  const std::string& db_path() const noexcept { return db_path_; }

  // The entry file of `key`: `db_path` / (text after the key's last '/') + ".json". A key ending
  // in '/' maps to ".json". A key holding a NUL throws std::invalid_argument, here and in every
  // operation that takes a key.
  std::string _get_file_path(std::string_view key) const;

  // Replaces the entry's content with `value`. A text that is not valid UTF-8 is a
  // nlohmann::json::type_error; failures to write (no permission, a directory of that name, a
  // full disk) throw std::filesystem::filesystem_error and leave the old entry as it was.
  void set(std::string_view key, const Json& value) const;
  // The stored value; `default_value` when the file does not exist or its content is not one
  // valid JSON value (empty, a byte-order mark, anything unparsable). Throws
  // std::filesystem::filesystem_error for other read failures (no permission, a directory) and
  // std::invalid_argument for bytes that are not valid UTF-8.
  Json get(std::string_view key, const Json& default_value = nullptr) const;
  // Removes the entry file: true if it was removed, false if there was none. Other failures throw
  // std::filesystem::filesystem_error.
  bool remove(std::string_view key) const;
  // Every entry whose value is not null, in listing order.
  Json all() const;
  // The names in `db_path` ending exactly in ".json", without it, in the directory's listing
  // order. A missing directory throws std::filesystem::filesystem_error.
  std::vector<std::string> all_keys() const;
  // Removes every listed entry; stops at the first failure. Other names stay.
  void clear() const;
  // Nothing to release: the object keeps working afterwards.
  void close() const noexcept {}

 private:
  std::string db_path_;
};

}  // namespace vesmer
