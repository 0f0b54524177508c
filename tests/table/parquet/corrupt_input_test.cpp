// Corrupt input: hand-built bad files and encodings, each failing with a clear error instead of
// a crash or wrong data, and the inputs the fuzzer once broke the reader with (fuzz/corpus/parquet/).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.hpp"
#include "table/parquet/encoding/byte_stream_split.hpp"
#include "table/parquet/encoding/delta.hpp"
#include "table/parquet/encoding/plain.hpp"
#include "table/parquet/encoding/rle.hpp"
#include "table/parquet/sample_table.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

// Expects `body` to throw std::runtime_error whose message contains `needle`.
template <class F>
void expect_error(F&& body, const std::string& needle) {
  try {
    body();
    ADD_FAILURE() << "no error, expected one mentioning: " << needle;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
  }
}

std::string valid_file() {
  return write_buffer(testing::make_sample_table(100), {.compression = Compression::kNone});
}

std::uint32_t footer_length(const std::string& f) {
  std::uint32_t n;
  std::memcpy(&n, f.data() + f.size() - 8, 4);
  return n;
}

struct FileCase {
  const char* what;
  std::string (*mutate)(std::string);
  const char* error;
};

TEST(ParquetCorruptFile, FailsWithAClearErrorNamingTheFile) {
  const FileCase cases[] = {
      {"empty", [](std::string) { return std::string(); }, "not a Parquet file"},
      {"last byte cut off",
       [](std::string f) {
         f.pop_back();
         return f;
       },
       "no PAR1 magic"},
      {"first magic wrong",
       [](std::string f) {
         f[0] = 'X';
         return f;
       },
       "no PAR1 magic at the start"},
      {"encrypted footer magic",
       [](std::string f) {
         f[f.size() - 1] = 'E';
         return f;
       },
       "encrypted"},
      {"footer length past the start",
       [](std::string f) {
         const std::uint32_t n = static_cast<std::uint32_t>(f.size());
         std::memcpy(f.data() + f.size() - 8, &n, 4);
         return f;
       },
       "corrupt footer"},
      {"footer bytes garbled",
       [](std::string f) {
         const std::size_t n = footer_length(f);
         for (std::size_t i = f.size() - 8 - n; i < f.size() - 8; ++i) f[i] = '\xff';
         return f;
       },
       "corrupt"},
      {"footer cut short (length says fewer bytes)",
       [](std::string f) {
         const std::uint32_t n = footer_length(f) / 2;
         std::string g = f.substr(0, 4) + f.substr(f.size() - 8 - n, n);
         g.append(f.data() + f.size() - 8, 8);
         std::memcpy(g.data() + g.size() - 8, &n, 4);
         return g;
       },
       "Parquet file"},
      {"column chunks point past the data (data region dropped)",
       [](std::string f) {
         const std::size_t n = footer_length(f);
         return f.substr(0, 4) + f.substr(f.size() - 8 - n);
       },
       "column '"},
      {"page bytes zeroed: page headers unreadable",
       [](std::string f) {
         const std::size_t n = footer_length(f);
         for (std::size_t i = 4; i < f.size() - 8 - n; ++i) f[i] = 0;
         return f;
       },
       "column 'id'"},
  };
  const std::string good = valid_file();
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = c.mutate(good);
    expect_error([&] { read_buffer(bad, {}, "bad.parquet"); }, c.error);
    expect_error([&] { read_buffer(bad, {}, "bad.parquet"); }, "'bad.parquet'");
  }
}

TEST(ParquetCorruptEncoding, RleAndDictionaryIndices) {
  std::uint32_t out[64];
  // Literal run of 2 groups (16 values at width 8) but only 3 bytes follow: the values whose
  // bits are there decode, asking for more fails.
  const std::uint8_t short_literal[] = {0x05, 1, 2, 3};
  encoding::RleDecoder a(short_literal, sizeof short_literal, 8);
  expect_error([&] { a.get_exact(out, 16); }, "too few values");
  // Width above 32.
  expect_error([&] { encoding::RleDecoder(short_literal, 1, 33); }, "bit width");
  // RLE run whose value byte is missing.
  const std::uint8_t no_value[] = {0x08};
  encoding::RleDecoder b(no_value, sizeof no_value, 8);
  expect_error([&] { b.get_exact(out, 4); }, "truncated run value");
  // Dictionary index 5 in a dictionary of 3.
  const std::uint8_t run_of_5[] = {0x08, 5};
  const std::int64_t dict[3] = {10, 20, 30};
  std::int64_t gathered[4];
  encoding::RleDecoder c(run_of_5, sizeof run_of_5, 8);
  expect_error([&] { c.gather(dict, 3, gathered, 4); }, "dictionary");
}

TEST(ParquetCorruptEncoding, DeltaPlainAndByteStreamSplit) {
  // DELTA_BINARY_PACKED header with a block size not a multiple of 128.
  const std::uint8_t bad_block[] = {100, 4, 1, 0};
  expect_error([&] { encoding::DeltaBinaryPackedDecoder(bad_block, sizeof bad_block); },
               "block size");
  // Valid header (128 per block, 4 miniblocks, 3 values) and block header (minimum delta 0,
  // widths of 8 bits) but the packed deltas are missing.
  const std::uint8_t no_deltas[] = {0x80, 0x01, 4, 3, 0, 0, 8, 8, 8, 8};
  encoding::DeltaBinaryPackedDecoder d(no_deltas, sizeof no_deltas);
  std::int64_t values[3];
  expect_error([&] { d.decode(values, 3); }, "truncated");
  // The same header without room for even one block header.
  expect_error([&] { encoding::DeltaBinaryPackedDecoder(no_deltas, 6); }, "bad value count");
  // PLAIN byte array whose length runs past the page.
  const std::uint8_t long_string[] = {10, 0, 0, 0, 'a', 'b'};
  encoding::ByteView views[1];
  expect_error(
      [&] { encoding::decode_plain_byte_array(long_string, sizeof long_string, 1, views); },
      "PLAIN");
  // BYTE_STREAM_SPLIT of 7 bytes cannot hold whole 4-byte values.
  std::uint8_t split_out[8];
  expect_error([&] { encoding::decode_byte_stream_split(long_string, 7 - 1, 4, 2, split_out); },
               "BYTE_STREAM_SPLIT");
}

TEST(ParquetEncoding, RleRoundTripsRunsAndLiterals) {
  struct Pattern {
    const char* name;
    int bit_width;
    std::vector<std::uint32_t> values;
  };
  std::vector<std::uint32_t> mixed;
  for (std::uint32_t i = 0; i < 1000; ++i)
    mixed.push_back(i % 97 < 40 ? 7 : (i * 2654435761u) & 0xFFF);
  const Pattern patterns[] = {
      {"single value", 1, {1}},
      {"long run", 3, std::vector<std::uint32_t>(100000, 5)},
      {"literals not a multiple of eight", 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"runs and literals mixed", 12, mixed},
      {"width 32", 32, {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x80000000u, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    const std::string bytes = encoding::rle_encode(p.values.data(), p.values.size(), p.bit_width);
    encoding::RleDecoder dec(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                             p.bit_width);
    std::vector<std::uint32_t> back(p.values.size());
    // Odd batch sizes resume mid-run and mid-group.
    std::size_t done = 0;
    while (done < back.size()) {
      const std::size_t n = std::min<std::size_t>(13, back.size() - done);
      ASSERT_EQ(dec.get_batch(back.data() + done, n), n);
      done += n;
    }
    EXPECT_EQ(back, p.values);
  }
}

// Inputs that once crashed the reader (found by the parquet fuzz target; the corpus under fuzz/ also seeds it). Each must now end cleanly:
// a std::runtime_error, or a table whose every cell can be read (some inputs only carried a
// wild size hint in otherwise readable data).
TEST(ParquetFuzzCorpus, EveryInputEndsCleanly) {
  const std::filesystem::path dir =
      std::filesystem::path(VESMER_SOURCE_DIR) / "fuzz/corpus/parquet";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    try {
      const Table t = read_buffer(testing::read_whole_file(entry.path()));
      for (const Column& c : t.columns()) {
        for (std::int64_t i = 0; i < c.size(); ++i) (void)c.value(i);
      }
    } catch (const std::runtime_error&) {
    }
    ++count;
  }
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace vesmer::parquet
