/*
 * Turns a Parquet footer's flattened, pre-order schema list into one LeafColumn per top-level
 * field. map_schema walks the root's children, and count_leaves passes over each field's subtree
 * while counting the leaf column chunks it takes up. A nested field therefore still moves the
 * chunk index on correctly, even though it is marked unsupported. Flat fields go to map_leaf,
 * which picks the table type and conversion from the logical type first, then the legacy converted
 * type, then the bare physical type. Columns that cannot be mapped get a reason in unsupported
 * rather than an exception.
 */
#include "table/parquet/schema.hpp"

#include <stdexcept>

namespace vesmer::parquet {
namespace {

using format::ConvertedType;
using format::LogicalType;
using format::SchemaElement;
using format::TimeUnit;
using format::Type;
using Kind = LogicalType::Kind;

// Number of leaves under element `i` (itself when a leaf); advances `i` past its subtree.
std::size_t count_leaves(const std::vector<SchemaElement>& schema, std::size_t& i, int depth) {
  // Children follow their parent directly in the list, so a child count that reaches past the end
  // means the counts and the list disagree.
  if (i >= schema.size()) throw std::runtime_error("corrupt schema: child count past the end");
  // Bounding the depth keeps a long chain of single-child groups from recursing deep enough to
  // exhaust the stack.
  if (depth > 64) throw std::runtime_error("corrupt schema: nesting too deep");
  const SchemaElement& e = schema[i++];
  // Any element without a positive child count is treated as a leaf and holds exactly one column
  // chunk.
  if (e.num_children <= 0) return 1;
  std::size_t leaves = 0;
  // Each call consumes a child's whole subtree, so the next call starts at the next sibling.
  // Example: a group of a and (x, y) gives 1 + 2 = 3 leaves.
  for (std::int32_t c = 0; c < e.num_children; ++c) leaves += count_leaves(schema, i, depth + 1);
  return leaves;
}

void set_decimal(LeafColumn& c, std::int32_t precision, std::int32_t scale, Conversion conv) {
  // Example: DECIMAL(10, 2) passes, while DECIMAL(40, 2) and DECIMAL(5, 6) record a reason and
  // leave type and conversion as they were.
  if (precision < 1 || precision > 38 || scale < 0 || scale > precision) {
    c.unsupported = "DECIMAL(" + std::to_string(precision) + ", " + std::to_string(scale) +
                    ") is outside the decimals a table holds (precision 1..38)";
    return;
  }
  c.type = DataType::decimal(precision, scale);
  c.conversion = conv;
}

void set_timestamp(LeafColumn& c, TimeUnit unit, bool utc) {
  // INT96 values reach a date-time only through map_leaf's physical-type switch, never through
  // here.
  if (c.physical != Type::kInt64) {
    c.unsupported = "TIMESTAMP stored as other than INT64";
    return;
  }
  c.type = DataType::datetime(utc ? "UTC" : "");
  // Micros need no conversion, and any unit other than millis or nanos also falls to kNone.
  c.conversion = unit == TimeUnit::kMillis  ? Conversion::kMillisToMicros
                 : unit == TimeUnit::kNanos ? Conversion::kNanosToMicros
                                            : Conversion::kNone;
}

void set_integer(LeafColumn& c, int bits, bool is_signed) {
  if (c.physical == Type::kInt32) {
    // On INT32: 8 bits, or signed 16 bits, fits int16; unsigned 16 bits or signed wider needs
    // int32; unsigned 32 bits needs int64, since values up to 4294967295 exceed int32.
    if (bits <= 8 || (bits <= 16 && is_signed)) {
      c.type = DataType::int16();
      c.conversion = Conversion::kNarrowInt16;
    } else if (bits <= 16 || is_signed) {
      c.type = DataType::int32();
    } else {
      c.type = DataType::int64();
      c.conversion = Conversion::kUint32ToInt64;
    }
  } else if (c.physical == Type::kInt64) {
    c.type = DataType::int64();
    if (!is_signed) c.conversion = Conversion::kUint64ToInt64;
  } else {
    c.unsupported = "integer annotation on a non-integer physical type";
  }
}

// The table type of a leaf from its physical type and annotations; the logical type wins over
// the legacy converted type.
void map_leaf(const SchemaElement& e, LeafColumn& c) {
  // Dereferenced unchecked: map_schema calls this only when e.type is set.
  c.physical = *e.type;
  c.type_length = e.type_length;
  const LogicalType& lt = e.logical_type;
  const bool is_bytes = c.physical == Type::kByteArray || c.physical == Type::kFixedLenByteArray;
  // The bytes case covers both byte-array types, since the check below has already refused every
  // other non-integer type.
  auto decimal_conversion = [&]() {
    return c.physical == Type::kInt32   ? Conversion::kDecimalFromInt32
           : c.physical == Type::kInt64 ? Conversion::kDecimalFromInt64
                                        : Conversion::kDecimalFromBytes;
  };

  // A converted DECIMAL counts only when no logical type is set, and then precision and scale come
  // from the schema element itself.
  if (lt.kind == Kind::kDecimal ||
      (lt.kind == Kind::kNone && e.converted_type == ConvertedType::kDecimal)) {
    if (c.physical != Type::kInt32 && c.physical != Type::kInt64 && !is_bytes) {
      c.unsupported = "DECIMAL stored as a floating-point or boolean type";
      return;
    }
    if (lt.kind == Kind::kDecimal) {
      set_decimal(c, lt.precision, lt.scale, decimal_conversion());
    } else {
      set_decimal(c, e.precision, e.scale, decimal_conversion());
    }
    return;
  }
  // Each logical kind returns early, so when logical and converted types disagree, only the
  // logical one is used.
  if (lt.kind == Kind::kTimestamp) {
    set_timestamp(c, lt.unit, lt.adjusted_to_utc);
    return;
  }
  if (lt.kind == Kind::kInteger) {
    set_integer(c, lt.bit_width, lt.is_signed);
    return;
  }
  if (lt.kind == Kind::kDate) {
    if (c.physical != Type::kInt32) {
      c.unsupported = "DATE stored as other than INT32";
      return;
    }
    c.type = DataType::date();
    return;
  }
  if (lt.kind == Kind::kNull) {
    c.type = DataType::null();
    return;
  }
  if (lt.kind == Kind::kTime) {
    c.unsupported = "TIME columns are not supported";
    return;
  }
  // Legacy converted types apply only without a logical type. Cases that break fall through to the
  // physical-type mapping.
  if (lt.kind == Kind::kNone && e.converted_type) {
    switch (*e.converted_type) {
      case ConvertedType::kDate:
        // Unlike the logical DATE, a converted DATE on a non-INT32 column is not refused; it reads
        // as its plain physical type.
        if (c.physical != Type::kInt32) break;
        c.type = DataType::date();
        return;
      case ConvertedType::kTimestampMillis:
        // The legacy timestamp annotations pass utc as true, so these columns read with the zone
        // UTC.
        set_timestamp(c, TimeUnit::kMillis, true);
        return;
      case ConvertedType::kTimestampMicros:
        set_timestamp(c, TimeUnit::kMicros, true);
        return;
      case ConvertedType::kTimeMillis:
      case ConvertedType::kTimeMicros:
        c.unsupported = "TIME columns are not supported";
        return;
      case ConvertedType::kInt8:
        set_integer(c, 8, true);
        return;
      case ConvertedType::kInt16:
        set_integer(c, 16, true);
        return;
      case ConvertedType::kInt32:
        set_integer(c, 32, true);
        return;
      case ConvertedType::kInt64:
        set_integer(c, 64, true);
        return;
      case ConvertedType::kUint8:
        set_integer(c, 8, false);
        return;
      case ConvertedType::kUint16:
        set_integer(c, 16, false);
        return;
      case ConvertedType::kUint32:
        set_integer(c, 32, false);
        return;
      case ConvertedType::kUint64:
        set_integer(c, 64, false);
        return;
      case ConvertedType::kInterval:
        c.unsupported = "INTERVAL columns are not supported";
        return;
      default:
        break;
    }
  }
  // Text versus binary matters only for the two byte-array types below.
  const bool texty =
      lt.kind == Kind::kString || lt.kind == Kind::kEnum || lt.kind == Kind::kJson ||
      (lt.kind == Kind::kNone && e.converted_type &&
       (*e.converted_type == ConvertedType::kUtf8 || *e.converted_type == ConvertedType::kEnum ||
        *e.converted_type == ConvertedType::kJson));
  switch (c.physical) {
    case Type::kBoolean:
      c.type = DataType::boolean();
      return;
    case Type::kInt32:
      c.type = DataType::int32();
      return;
    case Type::kInt64:
      c.type = DataType::int64();
      return;
    case Type::kInt96:
      c.type = DataType::datetime();
      c.conversion = Conversion::kInt96ToMicros;
      return;
    case Type::kFloat:
      c.type = DataType::float32();
      return;
    case Type::kDouble:
      c.type = DataType::float64();
      return;
    case Type::kByteArray:
      c.type = texty ? DataType::text() : DataType::binary();
      c.conversion = Conversion::kBytes;
      return;
    case Type::kFixedLenByteArray:
      // A zero or negative width gives no usable value size, so the column is refused.
      if (e.type_length <= 0) {
        c.unsupported = "FIXED_LEN_BYTE_ARRAY without a positive length";
        return;
      }
      c.type = texty ? DataType::text() : DataType::binary();
      c.conversion = Conversion::kBytes;
      return;
  }
  // Reached for a physical type value outside every case above, such as an unknown number read
  // from the footer.
  c.unsupported = "unknown physical type " + std::to_string(static_cast<int>(c.physical));
}

}  // namespace

std::vector<LeafColumn> map_schema(const format::FileMetaData& meta) {
  const auto& schema = meta.schema;
  // A list holding only a root with zero children gives an empty result.
  if (schema.empty()) throw std::runtime_error("corrupt footer: empty schema");
  std::vector<LeafColumn> out;
  // Element 0 is the root; top-level fields start at 1.
  std::size_t i = 1;
  std::size_t chunk = 0;
  // A zero or negative root count runs no iterations; the leftover check below then rejects the
  // unread elements.
  const std::int32_t fields = schema[0].num_children;
  for (std::int32_t f = 0; f < fields; ++f) {
    if (i >= schema.size()) throw std::runtime_error("corrupt schema: child count past the end");
    const SchemaElement& e = schema[i];
    LeafColumn c;
    c.name = e.name;
    // chunk is the number of leaves before this field. Example: fields a (leaf), b (two leaves), c
    // (leaf) get chunks 0, 1, 3.
    c.chunk = chunk;
    // start keeps this field's index because count_leaves moves i past the whole subtree.
    const std::size_t start = i;
    chunk += count_leaves(schema, i, 0);
    const bool repeated = e.repetition == format::Repetition::kRepeated;
    // Groups, repeated leaves and elements without a physical type are still emitted, so field
    // positions and chunk indices stay aligned.
    if (e.num_children > 0 || repeated || !e.type) {
      c.unsupported = "nested columns (lists, maps, structs) are not supported";
    } else {
      c.optional = e.repetition == format::Repetition::kOptional;
      map_leaf(schema[start], c);
    }
    out.push_back(std::move(c));
  }
  // Leftover elements mean the root's child count covers fewer fields than the list holds.
  if (i != schema.size()) throw std::runtime_error("corrupt schema: elements left over");
  return out;
}

}  // namespace vesmer::parquet
