/*
 * Reads a file's identity and times with stat, packs name lists into one text with end offsets and
 * a sorted index, reduces a JSON record to two such lists, and keeps parsed records in a map keyed
 * by cache path. MetaRecords::stored takes the record file's version first. It answers from the
 * map only when that version and the data version both match the entry, and otherwise reads and
 * parses the record again. keep stores what a caller has checked, with the data version it was
 * checked against. One mutex guards the map and its use counter, and KVJsonDB reads run outside
 * it.
 */
#include "datacache/meta_records.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace vesmer::datacache_internal {

namespace {

std::int64_t nanoseconds(const struct ::timespec& t) {
  // Whole seconds are scaled to nanoseconds and the nanosecond part is added: tv_sec 2 and tv_nsec
  // 500 give 2'000'000'500.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileVersion file_version(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file, or a missing directory on the path, counts as an absent version with
    // every field zero; permission and other errors throw with errno kept in the error code.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw std::filesystem::filesystem_error("cannot look up the file", path,
                                            std::error_code(errno, std::generic_category()));
  }
  return {.exists = true,
          .device = st.st_dev,
          .inode = st.st_ino,
          .size = st.st_size,
          .mtime_ns = nanoseconds(st.st_mtim),
          .ctime_ns = nanoseconds(st.st_ctim)};
}

void NameList::push_back(std::string_view name) {
  // Positions in sorted_ are uint32_t, so the count is capped at that type's maximum before
  // anything is appended.
  if (ends_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a meta record list holds too many names");
  }
  text_.append(name);
  // ends_[i] is the text's size after name i, so name i spans ends_[i-1] to ends_[i]: pushing "ab"
  // then "c" gives text "abc" and ends 2, 3.
  ends_.push_back(text_.size());
}

// A name pushed after seal is missing from sorted_, so contains and same_set do not see it until
// seal runs again.
void NameList::seal() {
  text_.shrink_to_fit();
  ends_.shrink_to_fit();
  sorted_.resize(ends_.size());
  for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = static_cast<std::uint32_t>(i);
  // std::sort is not stable, so repeated names land in any order among themselves; contains and
  // same_set only compare texts, so that order does not matter.
  std::sort(sorted_.begin(), sorted_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return (*this)[a] < (*this)[b]; });
}

bool NameList::contains(std::string_view name) const {
  const auto it =
      std::lower_bound(sorted_.begin(), sorted_.end(), name,
                       [&](std::uint32_t i, std::string_view n) { return (*this)[i] < n; });
  // lower_bound gives the first position whose text is not less than name, and it is a match only
  // if that text equals name; an empty list gives end and false.
  return it != sorted_.end() && (*this)[*it] == name;
}

std::vector<std::string> NameList::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

bool NameList::same_set(const NameList& other) const {
  // Both indexes are sorted: walk them side by side, skipping repeats.
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    // When either index runs out, the sets match only if both did: {a,a,b} against {a,b} skips
    // every a, then every b, and both end together, giving true; {a,b} against {a} ends j first,
    // giving false.
    if (i == sorted_.size() || j == other.sorted_.size()) {
      return i == sorted_.size() && j == other.sorted_.size();
    }
    const std::string_view a = (*this)[sorted_[i]];
    const std::string_view b = other[other.sorted_[j]];
    if (a != b) return false;
    while (i < sorted_.size() && (*this)[sorted_[i]] == a) ++i;
    while (j < other.sorted_.size() && other[other.sorted_[j]] == b) ++j;
  }
}

// A missing or non-array list leaves its NameList empty and the record not well formed; a non-text
// factor also clears well_formed_, while a non-text instrument is only skipped.
MetaRecord::MetaRecord(const KVJsonDB::Json& record) {
  const auto list = [&](const char* key) -> const KVJsonDB::Json* {
    const auto it = record.find(key);
    return it != record.end() && it->is_array() ? &*it : nullptr;
  };
  const KVJsonDB::Json* factors = list("factor_list");
  const KVJsonDB::Json* instruments = list("instrument_list");
  well_formed_ = factors != nullptr && instruments != nullptr;
  if (factors != nullptr) {
    for (const auto& v : *factors) {
      if (v.is_string()) {
        factors_.push_back(v.get_ref<const std::string&>());
      } else {
        well_formed_ = false;
      }
    }
  }
  if (instruments != nullptr) {
    for (const auto& v : *instruments) {
      if (v.is_string()) instruments_.push_back(v.get_ref<const std::string&>());
    }
  }
  // Both lists are sealed even when empty, so lookups work on every record.
  factors_.seal();
  instruments_.seal();
}

MetaRecords::Found MetaRecords::stored(const std::string& filepath,
                                       const std::optional<FileVersion>& data) {
  const std::string record_file = meta_db_._get_file_path(filepath);
  // Looked up before the record is read: a write after this lookup shows as a new version next
  // time, never as this content under a later version.
  const FileVersion meta = file_version(record_file);
  // A removed record is no record, whatever was kept: the read then rebuilds or fails.
  if (!meta.exists) return {meta, nullptr};
  if (data) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(filepath);
    // Reuse needs the record version just taken and the data version to equal those stored with
    // the entry; a hit bumps last_use, so the entry becomes the last to be evicted.
    if (it != entries_.end() && it->second.meta == meta && it->second.data == *data) {
      it->second.last_use = ++uses_;
      return {meta, it->second.record, true};
    }
  }
  const KVJsonDB::Json json = meta_db_.get(filepath);
  // A stored value that is not a JSON object counts as no record; any record parsed here comes
  // back with describes_file false.
  if (!json.is_object()) return {meta, nullptr};
  return {meta, std::make_shared<const MetaRecord>(json)};
}

void MetaRecords::keep(const std::string& filepath, const FileVersion& meta,
                       const std::optional<FileVersion>& data,
                       std::shared_ptr<const MetaRecord> record) {
  if (!data) return;
  const std::lock_guard lock(mutex_);
  // Eviction happens only when a new path is added to a full map: a linear scan removes the entry
  // with the smallest last_use. Replacing an existing path never evicts.
  if (!entries_.contains(filepath) && entries_.size() >= kCapacity) {
    entries_.erase(std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; }));
  }
  entries_.insert_or_assign(filepath, Entry{meta, *data, std::move(record), ++uses_});
}

}  // namespace vesmer::datacache_internal
