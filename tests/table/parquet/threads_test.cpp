// Reads and writes on several threads: the same file bytes and the same tables as on one
// thread, and the same error when a file is corrupt in several places. Run under the
// sanitizers, these also catch workers touching each other's rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "table/parquet/footer.hpp"
#include "table/parquet/format.hpp"
#include "table/parquet/sample_table.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

using testing::footer_of;

TEST(ParquetThreads, SameBytesAndTablesWhateverTheThreadCount) {
  // Row groups of a size that is no multiple of 8 start mid-byte in the validity bitmaps; the
  // text and binary columns join several groups' bytes.
  const Table table = testing::make_sample_table(20'000, 3000);
  const WriteOptions shapes[] = {
      {.row_group_size = 1'499, .data_page_size = 4'000},
      {.compression = Compression::kZstd, .row_group_size = 20'000},
      // One group of many pages: its chunks are split into runs of pages across the workers.
      {.compression = Compression::kSnappy, .row_group_size = 20'000, .data_page_size = 3'000},
  };
  for (const WriteOptions& shape : shapes) {
    SCOPED_TRACE(shape.row_group_size);
    WriteOptions one = shape;
    one.threads = 1;
    const std::string file = write_buffer(table, one);
    for (unsigned threads : {2u, 5u, 0u}) {
      WriteOptions many = shape;
      many.threads = threads;
      EXPECT_EQ(write_buffer(table, many), file) << threads << " threads";
    }

    // Per process: several builds of the suite may run on one machine at once.
    const std::string path =
        ::testing::TempDir() + "/threads-" + std::to_string(::getpid()) + ".parquet";
    std::ofstream(path, std::ios::binary) << file;
    for (unsigned threads : {1u, 3u, 8u, 0u}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(read_buffer(file, {.columns = std::nullopt, .threads = threads}).equals(table));
      EXPECT_TRUE(read_file(path, {.columns = std::nullopt, .threads = threads}).equals(table));
      const Table some = read_file(path, {.columns = {{"bin", "id", "name"}}, .threads = threads});
      EXPECT_TRUE(some.equals(table.select({"bin", "id", "name"})));
    }
    std::remove(path.c_str());
  }
}

TEST(ParquetThreads, TheFirstFailureInColumnOrderWinsWhateverTheThreadCount) {
  const Table table = testing::make_sample_table(6'000);
  // Groups of 1,000 rows, and one group of small pages whose sound chunks are read in runs of
  // pages beside the garbled ones.
  const struct {
    WriteOptions shape;
    std::size_t f64_group, i32_group;
  } cases[] = {
      {{.compression = Compression::kNone, .row_group_size = 1'000}, 0, 5},
      {{.compression = Compression::kNone, .row_group_size = 6'000, .data_page_size = 2'000}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape.row_group_size);
    std::string file = write_buffer(table, c.shape);
    const format::FileMetaData meta = footer_of(file);
    // Garble the chunks of "f64" and "i32": reading column by column meets "i32" first.
    const auto garble = [&](std::size_t group, std::size_t column) {
      const format::ColumnMetaData& md = *meta.row_groups[group].columns[column].meta_data;
      const auto at =
          static_cast<std::size_t>(md.dictionary_page_offset.value_or(md.data_page_offset));
      std::memset(file.data() + at, 0xFF, static_cast<std::size_t>(md.total_compressed_size));
    };
    garble(c.f64_group, 6);
    garble(c.i32_group, 4);
    for (unsigned threads : {1u, 4u, 8u, 0u}) {
      SCOPED_TRACE(threads);
      try {
        read_buffer(file, {.columns = std::nullopt, .threads = threads});
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("column 'i32'"), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace vesmer::parquet
