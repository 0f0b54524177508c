// Immutable byte buffers shared by columns, and the validity bitmaps that mark null rows.
//
// A `Buffer` is a read-only view of memory kept alive by an owner (the std::vector it was moved
// from, or an allocation of its own), so columns built from a caller's vector take it over without
// a copy and slices share it. Buffers never change after construction and may be read from any
// thread. Bitmaps use Arrow's order: bit i of the map is bit (i % 8) of byte i / 8, set = valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vesmer {

// Writable memory a buffer is built in before it is handed to a `Buffer` without a copy
// (`Buffer::adopt`). Blocks of a megabyte and more are mapped on their own, aligned to 2 MiB,
// the whole huge pages within them advised to use huge pages, and unmapped when freed: filling
// one costs a page fault per 2 MiB rather than per 4 KiB, which on virtual machines costs more
// than the filling itself. Smaller blocks come from the heap. The contents start undefined.
class Block {
 public:
  Block() = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit Block(std::size_t bytes);
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;
  ~Block();

  std::uint8_t* data() const noexcept { return data_; }
  template <class T>
  T* as() const noexcept {
    return reinterpret_cast<T*>(data_);
  }
  std::size_t capacity() const noexcept { return capacity_; }
  // Grows the block to at least `bytes`, keeping its first `keep` bytes (mapped blocks move
  // their pages rather than copying them). Throws std::bad_alloc.
  void grow(std::size_t bytes, std::size_t keep);

 private:
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes of the mapping, 0 for heap memory
};

class Buffer {
 public:
  // `data` stays valid for as long as `owner` lives.
  Buffer(const void* data, std::size_t size, std::shared_ptr<const void> owner)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size), owner_(std::move(owner)) {}

  // Takes over a vector without copying its elements.
  template <class T>
  static std::shared_ptr<const Buffer> wrap(std::vector<T>&& values) {
    auto holder = std::make_shared<const std::vector<T>>(std::move(values));
    const void* data = holder->data();
    const std::size_t size = holder->size() * sizeof(T);
    return std::make_shared<const Buffer>(data, size, std::move(holder));
  }
  // Takes over the first `size` bytes of a block without copying them.
  static std::shared_ptr<const Buffer> adopt(Block&& block, std::size_t size);
  static std::shared_ptr<const Buffer> copy_of(const void* data, std::size_t size);
  static std::shared_ptr<const Buffer> zeroed(std::size_t size);

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  template <class T>
  const T* as() const noexcept {
    return reinterpret_cast<const T*>(data_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::shared_ptr<const void> owner_;
};

namespace bits {

inline bool get(const std::uint8_t* map, std::int64_t i) noexcept {
  return (map[i >> 3] >> (i & 7)) & 1;
}
inline void set(std::uint8_t* map, std::int64_t i) noexcept {
  map[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
}
inline void clear(std::uint8_t* map, std::int64_t i) noexcept {
  map[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));
}
inline std::size_t bytes_for(std::int64_t n) noexcept {
  return static_cast<std::size_t>((n + 7) / 8);
}
// Number of set bits among bits [offset, offset + length).
std::int64_t count_set(const std::uint8_t* map, std::int64_t offset, std::int64_t length) noexcept;

}  // namespace bits

// Builds a validity bitmap one row at a time. The map is materialised only at the first null, so
// a column without nulls carries no bitmap at all.
class ValidityBuilder {
 public:
  void reserve(std::int64_t n) { reserve_ = n; }
  void append_valid() {
    if (!bytes_.empty()) push(true);
    ++length_;
  }
  void append_null();
  void append(bool valid) { valid ? append_valid() : append_null(); }
  std::int64_t length() const noexcept { return length_; }
  std::int64_t null_count() const noexcept { return null_count_; }
  // The bitmap, or nullptr when no row is null. Resets the builder.
  std::shared_ptr<const Buffer> finish();

 private:
  void push(bool valid) {
    const auto byte = static_cast<std::size_t>(length_ >> 3);
    if (byte >= bytes_.size()) bytes_.push_back(0);
    if (valid) bits::set(bytes_.data(), length_);
  }

  std::vector<std::uint8_t> bytes_;
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
  std::int64_t reserve_ = 0;
};

}  // namespace vesmer
