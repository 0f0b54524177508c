/*
 * Tests the columnar storage layer: Block memory that grows and is adopted by a Buffer, Columns
 * built from vectors, builders and raw decoder buffers, and the reads, slices, takes and
 * membership tests on top of them. A column keeps a values buffer, an optional validity bitmap
 * and, for text, offsets into a byte buffer. The tests pin down when buffers are shared or taken
 * over rather than copied, how a null differs from NaN, and which inputs are refused with which
 * exception.
 */
#include "vesmer/table/column.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>

#include "vesmer/table/builder.hpp"

namespace vesmer {
namespace {

TEST(ColumnTest, VectorIsTakenOverWithoutCopy) {
  std::vector<std::int64_t> v{1, 2, 3};
  const auto* data = v.data();
  Column c = make_column(std::move(v));
  EXPECT_EQ(c.type(), DataType::int64());
  // The same data pointer shows the vector's storage was moved in. A column with no nulls has no
  // validity buffer at all.
  EXPECT_EQ(c.values<std::int64_t>().data(), data);
  EXPECT_EQ(c.null_count(), 0);
  EXPECT_EQ(c.validity_buffer(), nullptr);
}

// Growing a block keeps what it holds whether it moves from the heap to a mapping or between
// mappings (pages moved, not copied), and a buffer adopts it without a copy.
TEST(ColumnTest, BlocksKeepTheirBytesWhenGrownAndAreAdoptedInPlace) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    std::size_t from, to, keep;
  } cases[] = {
      {1000, 2000, 1000},                   // heap to heap
      {1000, 9 * kMiB, 999},                // heap to a mapping
      {5 * kMiB, 17 * kMiB, 5 * kMiB - 3},  // mapping to mapping, keeping a partial huge page
      {6 * kMiB, 13 * kMiB, 0},             // nothing kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    Block block(c.from);
    ASSERT_GE(block.capacity(), c.from);
    // i*7 cut to a byte repeats only every 256 bytes, so a misplaced or lost page shows up as a
    // wrong byte.
    for (std::size_t i = 0; i < c.keep; ++i) block.data()[i] = static_cast<std::uint8_t>(i * 7);
    block.grow(c.to, c.keep);
    ASSERT_GE(block.capacity(), c.to);
    for (std::size_t i = 0; i < c.keep; ++i) {
      ASSERT_EQ(block.data()[i], static_cast<std::uint8_t>(i * 7)) << i;
    }
    // Writing the last byte checks that the capacity really covers the new size.
    block.data()[c.to - 1] = 1;  // the whole new size is writable
    const std::uint8_t* data = block.data();
    // Adoption must keep the same data pointer, which shows the bytes were not copied.
    const auto buffer = Buffer::adopt(std::move(block), c.to);
    EXPECT_EQ(buffer->data(), data);
    EXPECT_EQ(buffer->size(), c.to);
  }
}

// Sizes no memory can hold are refused before they are rounded up to whole huge pages, where
// those near SIZE_MAX would wrap to a tiny mapping; a refused grow leaves the block as it was.
TEST(ColumnTest, BlocksRefuseSizesBeyondAnyMemory) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // All three sizes lie within 2 MiB of SIZE_MAX, so rounding any of them up to a page boundary
  // could wrap past zero. Each must be refused with bad_alloc instead.
  for (const std::size_t bytes : {kMax, kMax - kMiB, kMax - 2 * kMiB + 2}) {
    SCOPED_TRACE(bytes);
    EXPECT_THROW(Block{bytes}, std::bad_alloc);
    // Refusal is checked from both a small block and a 3 MiB one; afterwards capacity and contents
    // must be unchanged.
    for (const std::size_t from : {std::size_t{100}, 3 * kMiB}) {
      Block block(from);
      block.data()[0] = 42;
      EXPECT_THROW(block.grow(bytes, 1), std::bad_alloc);
      EXPECT_GE(block.capacity(), from);
      EXPECT_EQ(block.data()[0], 42);
    }
  }
}

TEST(ColumnTest, NullAndNanAreDifferent) {
  // The validity {1,1,0} makes only row 2 null. The NaN in row 1 is a valid value and does not
  // count toward null_count.
  Column c = make_column(std::vector<double>{1.5, NAN, 0.0}, {1, 1, 0});
  EXPECT_EQ(c.null_count(), 1);
  EXPECT_TRUE(c.is_valid(1));
  EXPECT_TRUE(std::isnan(c.value(1).as<double>()));
  EXPECT_TRUE(c.is_null(2));
  EXPECT_TRUE(c.value(2).is_null());
}

TEST(ColumnTest, BuilderMaterialisesValidityOnlyAfterFirstNull) {
  FixedBuilder<std::int32_t> b(DataType::int32());
  for (int i = 0; i < 20; ++i) b.append(i);
  // The first null comes after 20 appends, so the bitmap created at that point must mark all the
  // earlier rows valid.
  b.append_null();
  b.append(7);
  Column c = b.finish();
  ASSERT_NE(c.validity_buffer(), nullptr);
  EXPECT_EQ(c.null_count(), 1);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(c.is_valid(i)) << i;
  EXPECT_TRUE(c.is_null(20));
  EXPECT_EQ(c.value(21), Value(7));
  EXPECT_EQ(b.size(), 0);  // finish leaves the builder empty
}

TEST(ColumnTest, GenericBuilderConvertsValuesOrRefuses) {
  ColumnBuilder f(DataType::float64());
  f.append(Value{std::int64_t{2}});
  f.append(Value{2.5});
  f.append(Value{});
  EXPECT_EQ(f.finish().to_values(), (std::vector<Value>{2.0, 2.5, Value{}}));

  ColumnBuilder i16(DataType::int16());
  // Out-of-range integers raise overflow_error, while a fraction or text for an integer type
  // raises invalid_argument.
  EXPECT_THROW(i16.append(Value{std::int64_t{40000}}), std::overflow_error);
  EXPECT_THROW(i16.append(Value{1.5}), std::invalid_argument);
  EXPECT_THROW(i16.append(Value{"x"}), std::invalid_argument);

  ColumnBuilder dec(DataType::decimal(10, 2));
  // The value is rescaled to the column's scale, so 1.5 is stored as 1.50.
  dec.append(Value{Decimal::parse("1.5")});
  EXPECT_EQ(dec.finish().value(0), Value{Decimal::parse("1.50")});

  ColumnBuilder zoned(DataType::datetime("Asia/Shanghai"));
  // A zoned column refuses a DateTime without a zone. An instant given in UTC is kept as the same
  // 5 µs and read back in the column's zone.
  EXPECT_THROW(zoned.append(Value{DateTime{0}}), std::invalid_argument);
  zoned.append(Value{DateTime{5, "UTC"}});
  EXPECT_EQ(zoned.finish().value(0), Value(DateTime{5, "Asia/Shanghai"}));
}

TEST(ColumnTest, TextColumnsHoldOffsetsAndBytes) {
  Column c = make_column(std::vector<std::string>{"ab", "", "日本"}, {1, 0, 1});
  EXPECT_EQ(c.type(), DataType::text());
  EXPECT_FALSE(c.large_offsets());
  EXPECT_EQ(c.view(0), "ab");
  EXPECT_TRUE(c.value(1).is_null());
  EXPECT_EQ(c.value(2), Value("日本"));
  const auto* offsets = c.offsets_buffer()->as<std::int32_t>();
  // "日本" is 6 UTF-8 bytes. With "ab" and an empty null row, the last offset is 2 + 0 + 6 = 8.
  EXPECT_EQ(offsets[3], 8);
}

TEST(ColumnTest, DecodersHandOverBuffersWithLargeOffsetsAndARowOffset) {
  // Three rows "a", null, "xyz" preceded by one row the column skips.
  auto bytes = Buffer::wrap(std::vector<char>{'s', 'a', 'x', 'y', 'z'});
  auto offsets = Buffer::wrap(std::vector<std::int64_t>{0, 1, 2, 2, 5});
  auto validity = Buffer::wrap(std::vector<std::uint8_t>{0b1011});
  // With large offsets and a row offset of 1, rows 0 to 2 use offsets[1..4] = 1,2,2,5, which give
  // "a", an empty null, and "xyz". Validity bit 0 belongs to the skipped row, and bit 2 (0) makes
  // row 1 null. take's indices count from the column's first row.
  const Column c = Column::make(DataType::text(), 3, bytes, validity, offsets, true, 1);
  EXPECT_EQ(c.to_values(), (std::vector<Value>{"a", Value{}, "xyz"}));
  EXPECT_EQ(c.null_count(), 1);
  EXPECT_EQ(c.take(std::vector<std::int64_t>{2, 0}).to_values(), (std::vector<Value>{"xyz", "a"}));
}

TEST(ColumnTest, SliceSharesBuffersAndRecountsNulls) {
  std::vector<std::uint8_t> valid(100, 1);
  valid[3] = valid[70] = 0;
  std::vector<std::int64_t> v(100);
  for (int i = 0; i < 100; ++i) v[i] = i;
  Column c = make_column(std::move(v), valid);
  // Validity is cleared at rows 3 and 70, and only row 70 falls in rows 60 to 79, as slice row 10.
  // slice(95, 50) is clipped to the 5 rows that exist.
  Column s = c.slice(60, 20);
  EXPECT_EQ(s.values_buffer(), c.values_buffer());
  EXPECT_EQ(s.size(), 20);
  EXPECT_EQ(s.null_count(), 1);
  EXPECT_TRUE(s.is_null(10));
  EXPECT_EQ(s.value(0), Value(60));
  EXPECT_EQ(c.slice(95, 50).size(), 5);
}

TEST(ColumnTest, TakeWithMissingRowsGivesNulls) {
  Column c = make_column(std::vector<std::string>{"a", "b", "c"});
  // An index of -1 gives a null. Index 3, equal to the size, is refused with out_of_range.
  const std::vector<std::int64_t> idx{2, -1, 0, 2};
  Column t = c.take(idx);
  EXPECT_EQ(t.to_values(), (std::vector<Value>{"c", Value{}, "a", "c"}));
  const std::vector<std::int64_t> bad{3};
  EXPECT_THROW(c.take(bad), std::out_of_range);
}

TEST(ColumnTest, MakeChecksBufferSizes) {
  auto values = Buffer::wrap(std::vector<std::int32_t>{1, 2});
  // Two int32 values are 8 bytes, while 3 int32 rows need 12 and 2 int64 rows need 16. The text
  // offsets end at 9, past the 3 bytes.
  EXPECT_THROW(Column::make(DataType::int32(), 3, values), std::invalid_argument);
  EXPECT_THROW(Column::make(DataType::int64(), 2, values), std::invalid_argument);
  auto offsets = Buffer::wrap(std::vector<std::int32_t>{0, 2, 9});
  auto bytes = Buffer::wrap(std::vector<char>{'a', 'b', 'c'});
  EXPECT_THROW(Column::make(DataType::text(), 2, bytes, nullptr, offsets), std::invalid_argument);
  auto c = Column::make(DataType::int32(), 2, values);
  // values<T> must name the column's own type: float has int32's width but is still refused.
  EXPECT_THROW(c.values<std::int64_t>(), std::invalid_argument);
  EXPECT_THROW(c.values<float>(), std::invalid_argument);
}

TEST(ColumnTest, IsInMatchesTypedValuesNeverNulls) {
  Column c = make_column(std::vector<double>{1.0, NAN, 3.0, 4.0}, {1, 1, 1, 0});
  // 3.0 matches the integer 3, and NaN matches NaN. Row 3 is null and gives false, not null. The
  // null and "x" in the set match nothing.
  Column m = c.is_in({Value{std::int64_t{3}}, Value{NAN}, Value{}, Value{"x"}});
  EXPECT_EQ(m.to_values(), (std::vector<Value>{false, true, true, false}));
}

TEST(ColumnTest, ValuesCarryTheirKinds) {
  EXPECT_EQ(make_column(std::vector<std::int16_t>{7}).value(0), Value(7));
  EXPECT_EQ(make_column(std::vector<float>{0.5f}).value(0), Value(0.5));
  EXPECT_EQ(make_column(std::vector<bool>{true}).value(0), Value(true));
  EXPECT_EQ(make_column(std::vector<Date>{make_date(2024, 1, 31)}).value(0),
            Value(make_date(2024, 1, 31)));
  EXPECT_EQ(make_column(DataType::binary(), std::vector<std::string>{"\x01"}).value(0),
            Value(Bytes{"\x01"}));
  EXPECT_EQ(Column::nulls(DataType::text(), 2).null_count(), 2);
  // Narrow types come back as Value's int or double kinds. Reading past the last row throws
  // out_of_range.
  EXPECT_THROW(make_column(std::vector<std::int64_t>{1}).value(1), std::out_of_range);
}

}  // namespace
}  // namespace vesmer
