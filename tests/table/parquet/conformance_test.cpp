// Every reference file written by other Parquet implementations reads to what DuckDB reads from
// it (the .expect.json beside each file), and the files we must refuse fail with a clear error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/services.hpp"
#include "table/parquet/duckdb_support.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

using nlohmann::json;
using testing::expect_matches;

json load_expectation(const std::string& file) {
  std::ifstream in(testing::testdata("parquet/" + file + ".expect.json"));
  EXPECT_TRUE(in) << file;
  return json::parse(in);
}

// The reference files are not in the repository (support/testdata.hpp says where they are found).
class ReferenceFile : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { VESMER_REQUIRE_TESTDATA(); }
};

TEST_P(ReferenceFile, ReadsWhatDuckDbReads) {
  const std::string file = GetParam();
  const json expected = load_expectation(file);
  const Table table = read_file(testing::testdata("parquet/" + file));
  ASSERT_EQ(table.num_columns(), expected["columns"].size());
  expect_matches(table, expected);

  // The same bytes from memory, and the footer alone, agree with the file read.
  const std::string bytes = testing::read_whole_file(testing::testdata("parquet/" + file));
  EXPECT_TRUE(read_buffer(bytes).equals(table));
  EXPECT_EQ(read_schema(testing::testdata("parquet/" + file)), table.schema());
}

INSTANTIATE_TEST_SUITE_P(
    Conformance, ReferenceFile,
    ::testing::Values("alltypes_dictionary.parquet", "alltypes_plain.parquet",
                      "alltypes_plain.snappy.parquet", "binary.parquet",
                      "byte_array_decimal.parquet", "byte_stream_split.zstd.parquet",
                      "concatenated_gzip_members.parquet",
                      "data_index_bloom_encoding_stats.parquet", "delta_binary_packed.parquet",
                      "delta_byte_array.parquet", "delta_length_byte_array.parquet",
                      "dict-page-offset-zero.parquet", "fixed_length_decimal.parquet",
                      "fixed_length_decimal_legacy.parquet", "int32_decimal.parquet",
                      "int32_with_null_pages.parquet", "int64_decimal.parquet",
                      "lz4_raw_compressed.parquet", "plain-dict-uncompressed-checksum.parquet",
                      "rle-dict-snappy-checksum.parquet", "rle_boolean_encoding.parquet",
                      "single_nan.parquet", "sort_columns.parquet"),
    [](const auto& info) {
      std::string name = info.param;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ReferenceFileSubset, FlatColumnsBesideANestedOneReadAlone) {
  VESMER_REQUIRE_TESTDATA();
  const std::string path = testing::testdata("parquet/datapage_v2.snappy.parquet");
  const Table table = read_file(path, {.columns = std::vector<std::string>{"a", "b", "c", "d"}});
  EXPECT_EQ(table.column_names(), (std::vector<std::string>{"a", "b", "c", "d"}));
  expect_matches(table, load_expectation("datapage_v2.snappy.parquet"));

  // A subset in another order comes out in that order.
  const Table reordered = read_file(path, {.columns = std::vector<std::string>{"d", "a"}});
  EXPECT_EQ(reordered.column_names(), (std::vector<std::string>{"d", "a"}));
  EXPECT_TRUE(reordered.column(0).equals(table.column("d")));
}

// Files we refuse, and what the error must name.
struct Refusal {
  const char* file;
  std::optional<std::vector<std::string>> columns;
  const char* must_mention;
};

TEST(ReferenceFileRefusals, FailWithAClearError) {
  VESMER_REQUIRE_TESTDATA();
  const Refusal cases[] = {
      {"nested_lists.snappy.parquet", std::nullopt, "nested"},
      {"datapage_v2.snappy.parquet", std::nullopt, "column 'e'"},
      {"datapage_v2.snappy.parquet", std::vector<std::string>{"a", "e"}, "column 'e'"},
      {"uniform_encryption.parquet.encrypted", std::nullopt, "encrypted"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = testing::testdata(std::string("parquet/") + c.file);
    try {
      read_file(path, {.columns = c.columns});
      ADD_FAILURE() << "read succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.must_mention), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
  }
}

TEST(ReferenceFileErrors, UnknownColumnAndMissingFile) {
  VESMER_REQUIRE_TESTDATA();
  const std::string path = testing::testdata("parquet/alltypes_plain.parquet");
  EXPECT_THROW(read_file(path, {.columns = std::vector<std::string>{"nope"}}), std::out_of_range);
  EXPECT_THROW(read_file(path + ".missing"), FileNotFoundError);
}

// The tests that read the reference files apply the rule of support/testdata.hpp: a folder that
// VESMER_TESTDATA_DIR names but is not there fails them, with the message that says where the
// files are looked for (where nothing names it, outside CI, the same message skips them).
TEST(ReferenceFileFolder, ANamedFolderThatIsMissingFailsTheReadersWithWhereToFindIt) {
  const std::string missing = "/nonexistent/vesmer-testdata";
  const auto child =
      testing::run_child_test("ReferenceFileErrors.UnknownColumnAndMissingFile",
                              {{"VESMER_TESTDATA_DIR", missing}, {"CI", std::nullopt}});
  EXPECT_FALSE(child.ok()) << child.out;
  EXPECT_THAT(child.out,
              ::testing::HasSubstr("reference files not found: no folder " + missing +
                                   " (shared/testdata beside the checkout, or the folder the "
                                   "environment variable VESMER_TESTDATA_DIR names); required "
                                   "because VESMER_TESTDATA_DIR names it"));
}

}  // namespace
}  // namespace vesmer::parquet
