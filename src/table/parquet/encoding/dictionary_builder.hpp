// Builds a dictionary while writing: maps each value to its index in first-seen order, with an
// open-addressing hash table over the indices. Floats are keyed by their bits, so -0.0 and NaN
// payloads survive the round trip. One builder per column chunk, on the writer's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vesmer::parquet::encoding {

// T is a fixed-width value (integers, floats, int128) or std::string_view.
template <class T>
class DictionaryBuilder {
 public:
  DictionaryBuilder() : slots_(1024, 0), mask_(1023) {}

  // The index of `v`, added when new.
  std::uint32_t index_of(const T& v) {
    std::size_t slot = hash(v) & mask_;
    while (true) {
      const std::uint32_t s = slots_[slot];
      if (s == 0) break;
      if (equal(values_[s - 1], v)) return s - 1;
      slot = (slot + 1) & mask_;
    }
    values_.push_back(v);
    if constexpr (std::is_same_v<T, std::string_view>) {
      bytes_ += v.size() + 4;
    } else {
      bytes_ += sizeof(T);
    }
    const auto index = static_cast<std::uint32_t>(values_.size());
    slots_[slot] = index;
    if (values_.size() * 2 > slots_.size()) grow();
    return index - 1;
  }

  const std::vector<T>& values() const { return values_; }
  // The dictionary's size as a PLAIN page, before compression.
  std::size_t plain_bytes() const { return bytes_; }

 private:
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

  static std::uint64_t hash(const T& v) {
    if constexpr (std::is_same_v<T, std::string_view>) {
      return std::hash<std::string_view>{}(v);
    } else if constexpr (sizeof(T) <= 8) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof(T));
      return mix(bits);
    } else {
      std::uint64_t parts[2];
      std::memcpy(parts, &v, 16);
      return mix(parts[0] ^ mix(parts[1]));
    }
  }

  static bool equal(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, std::string_view>) {
      return a == b;
    } else {
      return std::memcmp(&a, &b, sizeof(T)) == 0;
    }
  }

  void grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      std::size_t slot = hash(values_[i]) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
    slots_ = std::move(slots);
    mask_ = mask;
  }

  std::vector<std::uint32_t> slots_;  // index + 1, 0 = empty
  std::size_t mask_;
  std::vector<T> values_;
  std::size_t bytes_ = 0;
};

}  // namespace vesmer::parquet::encoding
