#include "vesmer/table/buffer.hpp"

#include <algorithm>
#include <bit>

namespace vesmer {

std::shared_ptr<const Buffer> Buffer::copy_of(const void* data, std::size_t size) {
  // uint64_t storage keeps every physical type (int128 included, via operator new's 16-byte
  // alignment) aligned.
  std::vector<std::uint64_t> storage((size + 7) / 8);
  if (size) std::memcpy(storage.data(), data, size);
  auto holder = std::make_shared<const std::vector<std::uint64_t>>(std::move(storage));
  const void* p = holder->data();
  return std::make_shared<const Buffer>(p, size, std::move(holder));
}

std::shared_ptr<const Buffer> Buffer::zeroed(std::size_t size) {
  std::vector<std::uint64_t> storage((size + 7) / 8, 0);
  auto holder = std::make_shared<const std::vector<std::uint64_t>>(std::move(storage));
  const void* p = holder->data();
  return std::make_shared<const Buffer>(p, size, std::move(holder));
}

namespace bits {

std::int64_t count_set(const std::uint8_t* map, std::int64_t offset, std::int64_t length) noexcept {
  std::int64_t count = 0;
  std::int64_t i = offset;
  const std::int64_t end = offset + length;
  while (i < end && (i & 7) != 0) count += get(map, i++);
  while (i + 64 <= end) {
    std::uint64_t word;
    std::memcpy(&word, map + (i >> 3), 8);
    count += std::popcount(word);
    i += 64;
  }
  while (i + 8 <= end) {
    count += std::popcount(static_cast<unsigned>(map[i >> 3]));
    i += 8;
  }
  while (i < end) count += get(map, i++);
  return count;
}

}  // namespace bits

void ValidityBuilder::append_null() {
  if (bytes_.empty()) {
    // First null: every earlier row was valid.
    bytes_.reserve(bits::bytes_for(std::max(reserve_, length_ + 1)));
    bytes_.assign(bits::bytes_for(length_), 0);
    for (std::int64_t i = 0; i < length_; ++i) bits::set(bytes_.data(), i);
    if (bytes_.empty() || (length_ & 7) == 0) bytes_.push_back(0);
  } else {
    const auto byte = static_cast<std::size_t>(length_ >> 3);
    if (byte >= bytes_.size()) bytes_.push_back(0);
  }
  ++length_;
  ++null_count_;
}

std::shared_ptr<const Buffer> ValidityBuilder::finish() {
  std::shared_ptr<const Buffer> out;
  if (null_count_ > 0) {
    bytes_.resize(bits::bytes_for(length_));
    out = Buffer::wrap(std::move(bytes_));
  }
  bytes_.clear();
  length_ = 0;
  null_count_ = 0;
  return out;
}

}  // namespace vesmer
