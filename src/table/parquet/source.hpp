// Where the bytes of a file come from: a buffer in memory (read in place, no copy) or a file on
// disk (read range by range into the caller's buffer, so a read holds the column chunks being
// decoded and never the whole file). A source belongs to one read; the threads of that read may
// call `read` at once, each with its own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesmer::parquet {

class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // True when `read` hands out bytes in place at no cost, so reading more than needed is free.
  virtual bool in_memory() const = 0;
  // Bytes [offset, offset + length): in place, or read into `scratch` and valid until it
  // changes. Throws std::runtime_error for a range past the end of the file.
  virtual const std::uint8_t* read(std::uint64_t offset, std::size_t length,
                                   std::vector<std::uint8_t>& scratch) const = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool in_memory() const override { return true; }
  const std::uint8_t* read(std::uint64_t offset, std::size_t length,
                           std::vector<std::uint8_t>& scratch) const override;

 private:
  std::string_view data_;
};

class FileSource final : public Source {
 public:
  // Throws FileNotFoundError when the file does not exist, std::runtime_error when it cannot be
  // opened.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  bool in_memory() const override { return false; }
  const std::uint8_t* read(std::uint64_t offset, std::size_t length,
                           std::vector<std::uint8_t>& scratch) const override;

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace vesmer::parquet
