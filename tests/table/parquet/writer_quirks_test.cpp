// Files other writers make that are valid but unusual: delta blocks of zero-width miniblocks,
// data pages v2 with an empty value section under a codec, and column chunks whose pages run
// past the size the footer states for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/files.hpp"
#include "table/parquet/encoding/delta.hpp"
#include "table/parquet/format.hpp"
#include "table/parquet/sample_table.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

std::string fixture(const std::string& name) {
  return testing::read_whole_file(std::filesystem::path(VESMER_SOURCE_DIR) /
                                  "tests/table/parquet/files" / name);
}

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// DELTA_BINARY_PACKED of 0, 1, 2, ...: blocks of 128 values in 4 miniblocks, every delta the
// block's minimum (1), so each block is 5 bytes whatever its values.
std::string constant_step(std::uint64_t count, std::uint64_t blocks) {
  std::string out;
  put_varint(out, 128);
  put_varint(out, 4);
  put_varint(out, count);
  put_varint(out, 0);  // first value, zigzag
  for (std::uint64_t b = 0; b < blocks; ++b) out += std::string("\x02\0\0\0\0", 5);
  return out;
}

TEST(ParquetWriterQuirks, DeltaBlocksOfZeroWidthMiniblocks) {
  // DuckDB's V2 files store a counter and a one-second series like this. Made by DuckDB with
  //   COPY (SELECT i::BIGINT AS id, TIMESTAMP '2024-01-02 09:30:00' + to_seconds(i) AS ts
  //         FROM range(3000) r(i)) TO 'delta_regular_steps.parquet'
  //   (FORMAT parquet, PARQUET_VERSION V2, COMPRESSION uncompressed)
  const Table t = read_buffer(fixture("delta_regular_steps.parquet"));
  ASSERT_EQ(t.num_rows(), 3000);
  const auto ids = t.column("id").values<std::int64_t>();
  const auto ts = t.column("ts").values<std::int64_t>();
  const std::int64_t start = 1'704'187'800'000'000;  // 2024-01-02 09:30:00
  for (std::int64_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(ids[i], i);
    ASSERT_EQ(ts[i], start + i * 1'000'000);
  }

  // 10,000 values in 79 blocks of 5 bytes: decoded in both widths, and asking for fewer values
  // than stored still finds the end of the encoding.
  const std::string bytes = constant_step(10'000, 79);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::vector<std::int64_t> v64(10'000);
  encoding::DeltaBinaryPackedDecoder d64(data, bytes.size());
  d64.decode(v64.data(), v64.size());
  std::vector<std::int32_t> v32(10);
  encoding::DeltaBinaryPackedDecoder d32(data, bytes.size());
  d32.decode(v32.data(), v32.size());
  EXPECT_EQ(d32.end(), data + bytes.size());
  for (std::int64_t i = 0; i < 10'000; ++i) ASSERT_EQ(v64[i], i);
  for (std::int32_t i = 0; i < 10; ++i) ASSERT_EQ(v32[i], i);

  // A count past what the blocks present could hold is refused before anything is decoded.
  const std::string lying = constant_step(1'000'000'000, 79);
  try {
    encoding::DeltaBinaryPackedDecoder(reinterpret_cast<const std::uint8_t*>(lying.data()),
                                       lying.size());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad value count"), std::string::npos) << e.what();
  }
}

// One OPTIONAL INT64 column "x" of `rows` nulls in one SNAPPY row group whose only page is a
// data page v2 of levels and an empty value section.
std::string all_null_v2_file(std::int32_t rows) {
  std::string levels;  // one RLE run of `rows` zeros at width 1
  put_varint(levels, static_cast<std::uint64_t>(rows) << 1);
  levels.push_back(0);

  format::PageHeader h;
  h.type = format::PageType::kDataPageV2;
  h.uncompressed_page_size = static_cast<std::int32_t>(levels.size());
  h.compressed_page_size = h.uncompressed_page_size;
  format::DataPageHeaderV2 v2;
  v2.num_values = rows;
  v2.num_nulls = rows;
  v2.num_rows = rows;
  v2.definition_levels_byte_length = static_cast<std::int32_t>(levels.size());
  v2.is_compressed = true;
  h.data_page_v2 = v2;
  std::string chunk;
  format::write_page_header(h, chunk);
  chunk += levels;

  format::FileMetaData meta;
  meta.num_rows = rows;
  format::SchemaElement root;
  root.name = "schema";
  root.num_children = 1;
  format::SchemaElement leaf;
  leaf.name = "x";
  leaf.type = format::Type::kInt64;
  leaf.repetition = format::Repetition::kOptional;
  meta.schema = {root, leaf};
  format::ColumnMetaData md;
  md.type = format::Type::kInt64;
  md.encodings = {format::Encoding::kPlain, format::Encoding::kRle};
  md.path_in_schema = {"x"};
  md.codec = format::Codec::kSnappy;
  md.num_values = rows;
  md.total_compressed_size = static_cast<std::int64_t>(chunk.size());
  md.total_uncompressed_size = md.total_compressed_size;
  md.data_page_offset = 4;
  format::ColumnChunk c;
  c.file_offset = 4;
  c.meta_data = md;
  meta.row_groups.push_back({{c}, md.total_uncompressed_size, rows});

  std::string footer;
  format::write_file_metadata(meta, footer);
  const auto length = static_cast<std::uint32_t>(footer.size());
  std::string file = "PAR1" + chunk + footer;
  file.append(reinterpret_cast<const char*>(&length), 4);
  return file + "PAR1";
}

TEST(ParquetWriterQuirks, EmptyValueSectionOfACompressedPageV2) {
  const Table t = read_buffer(all_null_v2_file(5));
  ASSERT_EQ(t.num_rows(), 5);
  EXPECT_EQ(t.column("x").type(), DataType::int64());
  EXPECT_EQ(t.column("x").null_count(), 5);
}

// `file` with its footer rewritten by `change`.
template <class F>
std::string with_footer(const std::string& file, F&& change) {
  std::uint32_t length;
  std::memcpy(&length, file.data() + file.size() - 8, 4);
  const std::size_t footer_at = file.size() - 8 - length;
  format::FileMetaData meta =
      format::read_file_metadata(reinterpret_cast<const std::uint8_t*>(file.data()) + footer_at,
                                 length, format::Detail::kEverything);
  change(meta);
  std::string footer;
  format::write_file_metadata(meta, footer);
  const auto new_length = static_cast<std::uint32_t>(footer.size());
  std::string out = file.substr(0, footer_at) + footer;
  out.append(reinterpret_cast<const char*>(&new_length), 4);
  return out + "PAR1";
}

TEST(ParquetWriterQuirks, PagesRunningPastTheChunkSizeTheFooterStates) {
  // Old writers left the dictionary page's header out of total_compressed_size: every chunk's
  // pages then end a few bytes past its stated size (the last one's inside the footer's bytes).
  const Table table = testing::make_sample_table(3000);
  const std::string good = write_buffer(table, {.row_group_size = 1000});
  const std::string file = with_footer(good, [&](format::FileMetaData& meta) {
    int shortened = 0;
    for (format::RowGroup& g : meta.row_groups) {
      for (format::ColumnChunk& c : g.columns) {
        format::ColumnMetaData& md = *c.meta_data;
        if (!md.dictionary_page_offset) continue;
        std::size_t header_size = 0;
        format::read_page_header(
            reinterpret_cast<const std::uint8_t*>(good.data()) + *md.dictionary_page_offset,
            good.size() - static_cast<std::size_t>(*md.dictionary_page_offset), header_size);
        md.total_compressed_size -= static_cast<std::int64_t>(header_size);
        ++shortened;
      }
    }
    ASSERT_EQ(shortened, 3);  // "name" in each row group
  });
  EXPECT_TRUE(read_buffer(file).equals(table));

  const std::string path = ::testing::TempDir() + "/pages_past_chunk_size.parquet";
  std::ofstream(path, std::ios::binary) << file;
  EXPECT_TRUE(read_file(path).equals(table));
  std::remove(path.c_str());

  // Still bounded by the file: a chunk claiming rows its pages do not hold fails, naming it.
  const std::string short_rows =
      with_footer(good, [](format::FileMetaData& meta) { meta.row_groups.back().num_rows += 5; });
  try {
    read_buffer(short_rows);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("column '"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vesmer::parquet
