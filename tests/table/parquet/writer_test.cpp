// The writer: tables come back from our reader exactly as written, under every option, and the
// footer says what readers rely on (dictionary or PLAIN, statistics, row groups).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "table/parquet/footer.hpp"
#include "table/parquet/format.hpp"
#include "table/parquet/sample_table.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

using testing::footer_of;

struct Case {
  const char* name;
  WriteOptions options;
};

// Each case writes the same 5,000-row sample table to a memory buffer and reads it back. The
// schema gets its own expectation beside `equals`, so a type that changes in the round trip is
// reported as such. A 64-byte dictionary limit is small enough that dictionaries are given up
// partway through a column.
TEST(ParquetWriter, RoundTripsEveryTypeUnderEveryOption) {
  const Table table = testing::make_sample_table(5000);
  const Case cases[] = {
      {"default", {}},
      {"uncompressed", {.compression = Compression::kNone}},
      {"zstd", {.compression = Compression::kZstd}},
      {"plain only", {.dictionary = false}},
      // Many small pages and row groups, the last of each partly filled.
      {"small pages and groups", {.row_group_size = 777, .data_page_size = 300}},
      {"dictionary overflow", {.dictionary_size_limit = 64}},
      {"no statistics", {.statistics = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Table back = read_buffer(write_buffer(table, c.options));
    EXPECT_EQ(back.schema(), table.schema());
    EXPECT_TRUE(back.equals(table));
  }
}

TEST(ParquetWriter, WritesSlicesFromTheirOffset) {
  // Slices start mid-byte in the validity bitmaps and mid-buffer in the values.
  const Table table = testing::make_sample_table(300);
  // Offsets 3 and 13 are not multiples of 8, so the slices' validity bits start inside a byte. 13
  // + 287 reaches row 300, the table's end, and {299, 1} is the last row alone.
  for (const auto& [offset, length] : {std::pair{3, 100}, std::pair{13, 287}, std::pair{299, 1}}) {
    SCOPED_TRACE(offset);
    const Table part = table.slice(offset, length);
    EXPECT_TRUE(read_buffer(write_buffer(part)).equals(part));
  }
}

TEST(ParquetWriter, EdgeShapesRoundTrip) {
  // Zero rows still carry the full sample schema, so the writer must produce a file whose footer
  // alone restores every column's type.
  const Table empty = testing::make_sample_table(0);
  const Table back = read_buffer(write_buffer(empty));
  EXPECT_EQ(back.num_rows(), 0);
  EXPECT_EQ(back.schema(), empty.schema());

  // Four rows of nothing but nulls in three types, including the null type itself, so the writer
  // has no value at all to encode in any column.
  const Table nulls({{"n", Column::nulls(DataType::null(), 4)},
                     {"t", Column::nulls(DataType::text(), 4)},
                     {"d", Column::nulls(DataType::float64(), 4)}});
  EXPECT_TRUE(read_buffer(write_buffer(nulls)).equals(nulls));
}

TEST(ParquetWriter, HighlyCompressedColumnsReadBackWhole) {
  // Millions of rows in a few kilobytes: more rows than the reader allocates before the first
  // page, so its buffers grow while decoding.
  constexpr std::size_t kRows = 1'000'000;
  // One null at the very end keeps the validity bits in play up to the last of the million rows,
  // so the columns cannot be written as all-valid.
  std::vector<std::uint8_t> valid(kRows, 1);
  valid[kRows - 1] = 0;
  const Table table(
      {{"k", make_column(std::vector<std::int64_t>(kRows, 42), valid)},
       {"s", make_column(DataType::text(), std::vector<std::string>(kRows, "x"), valid)}});
  const std::string file = write_buffer(table, {.compression = Compression::kZstd});
  // The file must be smaller than one byte per 64 rows: under 15,625 bytes for 1,000,000 rows.
  // This proves the data really compressed, so the reader meets far more rows than bytes and must
  // grow its buffers.
  ASSERT_LT(file.size() * 64, kRows);
  EXPECT_TRUE(read_buffer(file).equals(table));
}

TEST(ParquetWriter, UsesADictionaryOnlyWhereItFitsAndPays) {
  // "id" has 2,000 distinct values, "many" has 300 (i % 300) and "few" has 5 (i % 5), so each
  // column lands in a different dictionary outcome.
  std::vector<std::int64_t> ids(2000), many(2000), few(2000);
  for (std::int64_t i = 0; i < 2000; ++i) {
    ids[i] = i;
    many[i] = i % 300;
    few[i] = i % 5;
  }
  const Table table({{"id", make_column(std::move(ids))},
                     {"many", make_column(std::move(many))},
                     {"few", make_column(std::move(few))}});
  // Only row group 0 is checked; the file counts as dictionary-encoded for a column when that
  // chunk lists RLE_DICTIONARY among its encodings.
  auto has_dictionary = [](const format::FileMetaData& meta, std::size_t column) {
    const auto& enc = meta.row_groups[0].columns[column].meta_data->encodings;
    return std::find(enc.begin(), enc.end(), format::Encoding::kRleDictionary) != enc.end();
  };
  const format::FileMetaData large = footer_of(write_buffer(table));
  EXPECT_FALSE(has_dictionary(large, 0));  // all distinct: a dictionary saves nothing
  EXPECT_TRUE(has_dictionary(large, 1));
  EXPECT_TRUE(has_dictionary(large, 2));
  // 300 values * 8 bytes outgrow a 200-byte limit; 5 values fit.
  const std::string file = write_buffer(table, {.dictionary_size_limit = 200});
  const format::FileMetaData small = footer_of(file);
  EXPECT_FALSE(has_dictionary(small, 1));
  EXPECT_TRUE(has_dictionary(small, 2));
  // Columns that fell back to PLAIN under the small limit must still read back unchanged.
  EXPECT_TRUE(read_buffer(file).equals(table));
}

TEST(ParquetWriter, StatisticsHoldMinMaxAndNullCount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Table table({
      {"i", make_column(std::vector<std::int64_t>{5, -3, 9, 0}, {1, 1, 1, 0})},
      {"f", make_column(std::vector<double>{nan, 2.5, -1.0, 7.0}, {1, 1, 1, 1})},
      {"s",
       make_column(DataType::text(), std::vector<std::string>{"b", "ä", "a", ""}, {1, 1, 1, 0})},
  });
  // A row group size of 10 exceeds the 4 rows, so row group 0 holds every row and its statistics
  // cover the whole column.
  const format::FileMetaData meta = footer_of(write_buffer(table, {.row_group_size = 10}));
  auto stats = [&](std::size_t c) { return *meta.row_groups[0].columns[c].meta_data->statistics; };
  // Min and max are stored as raw bytes; `memcpy` reads the first 8 of them as an integer or
  // double without casting the string's storage.
  auto as_i64 = [](const std::string& s) {
    std::int64_t v;
    std::memcpy(&v, s.data(), 8);
    return v;
  };
  auto as_f64 = [](const std::string& s) {
    double v;
    std::memcpy(&v, s.data(), 8);
    return v;
  };
  // The 0 in row 3 is marked null, so it takes no part: min -3, max 9, one null.
  EXPECT_EQ(as_i64(*stats(0).min_value), -3);
  EXPECT_EQ(as_i64(*stats(0).max_value), 9);
  EXPECT_EQ(*stats(0).null_count, 1);
  EXPECT_EQ(as_f64(*stats(1).min_value), -1.0);  // NaN takes no part
  EXPECT_EQ(as_f64(*stats(1).max_value), 7.0);
  // Row 3's empty string is null, so "" cannot become the minimum; "a" is.
  EXPECT_EQ(*stats(2).min_value, "a");
  EXPECT_EQ(*stats(2).max_value, "ä");  // bytes compare unsigned: 0xC3 > 'b'
}

// A second write to the same path replaces the first: 20 rows come back, not 10, and the schema
// read from the path matches. A path in a directory that does not exist fails with
// `runtime_error`.
TEST(ParquetWriter, FileWritesReplaceAndFailCleanly) {
  const std::string path = ::testing::TempDir() + "/writer_test.parquet";
  write_file(testing::make_sample_table(10), path);
  const Table second = testing::make_sample_table(20);
  write_file(second, path);
  EXPECT_TRUE(read_file(path).equals(second));
  EXPECT_EQ(read_schema(path), second.schema());
  std::remove(path.c_str());

  EXPECT_THROW(write_file(second, "/nonexistent-dir/x.parquet"), std::runtime_error);
}

// A fresh directory of its own, removed at the end of scope; `entries` lists what is left in it.
class ScratchDir {
 public:
  // The process id keeps concurrent runs of the suite apart. `remove_all` first clears anything an
  // earlier run left under the same name, so every test starts from an empty directory.
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::path(::testing::TempDir()) /
              (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // The `error_code` overload keeps the destructor from throwing if removal fails.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      out.push_back(e.path().filename().string());
    }
    // Sorted so comparisons against expected lists do not depend on the order `directory_iterator`
    // yields.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

// For eight rounds, two threads write different tables to one path at the same moment. Afterwards
// the file must read without error and equal exactly one of the two tables, never a mix.
TEST(ParquetWriter, ConcurrentWritersOfOnePathLeaveOneWholeFile) {
  const ScratchDir dir("writer_concurrent");
  const std::string path = dir / "shared.parquet";
  const Table a = testing::make_sample_table(10000);
  const Table b = testing::make_sample_table(8000, 7);
  for (int round = 0; round < 8; ++round) {
    // A spin barrier: each thread announces itself and then busy-waits until both have, so the two
    // writes start as close together as possible.
    std::atomic<int> ready{0};
    const auto writer = [&](const Table& t) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      EXPECT_NO_THROW(write_file(t, path, {.threads = 1}));
    };
    std::thread first(writer, std::cref(a));
    std::thread second(writer, std::cref(b));
    first.join();
    second.join();
    Table back;
    ASSERT_NO_THROW(back = read_file(path)) << "round " << round;
    EXPECT_TRUE(back.equals(a) || back.equals(b)) << "round " << round;
    // No temporary or partial file from either writer remains beside the result.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"shared.parquet"});
  }
}

// A symlink planted at `path` + ".tmp" points at "victim". The write must neither follow it nor
// turn `path` into a link, and "victim" must still hold "keep" afterwards.
TEST(ParquetWriter, NothingInTheWayOfTheFileIsWrittenThroughOrLeftBehind) {
  const ScratchDir dir("writer_in_the_way");
  const std::string path = dir / "t.parquet";
  // A link where a fixed temporary name would be must not lead the bytes elsewhere.
  { std::ofstream(dir / "victim") << "keep"; }
  std::filesystem::create_symlink(dir / "victim", path + ".tmp");
  const Table t = testing::make_sample_table(10);
  write_file(t, path);
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(read_file(path).equals(t));
  std::ifstream victim(dir / "victim");
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(victim), {}) == "keep");

  // A directory where the file goes: the write fails and leaves no temporary file.
  std::filesystem::create_directory(dir / "d.parquet");
  EXPECT_THROW(write_file(t, dir / "d.parquet"), std::runtime_error);
  // "t.parquet.tmp" is the symlink planted above, still in place. The failed write into a
  // directory named "d.parquet" adds no new entry.
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"d.parquet", "t.parquet", "t.parquet.tmp", "victim"}));
}

// The reader opens the file before the path is overwritten with a 20-row, two-column table. Its
// schema, full reads and column selections (reordered to "name", "id") must still come from the
// first file. Meanwhile a fresh `read_file` sees the new 20 rows. Unknown columns throw
// `out_of_range`, and a missing path throws `FileNotFoundError` at construction.
TEST(ParquetFileReader, ReadsTheFileItOpenedWhateverReplacesThePathLater) {
  const ScratchDir dir("file_reader");
  const std::string path = dir / "t.parquet";
  const Table first = testing::make_sample_table(300);
  write_file(first, path);
  const FileReader reader(path);
  write_file(testing::make_sample_table(20, 3).select({"id", "name"}), path);

  EXPECT_EQ(reader.schema(), first.schema());
  EXPECT_TRUE(reader.read().equals(first));
  EXPECT_TRUE(reader.read({.columns = std::vector<std::string>{"name", "id"}})
                  .equals(first.select({"name", "id"})));
  EXPECT_THROW(reader.read({.columns = std::vector<std::string>{"nope"}}), std::out_of_range);
  EXPECT_EQ(read_file(path).num_rows(), 20);
  EXPECT_THROW(FileReader(dir / "absent.parquet"), FileNotFoundError);
}

}  // namespace
}  // namespace vesmer::parquet
