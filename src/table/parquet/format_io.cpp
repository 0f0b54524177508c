// Thrift compact encoding of the structures in format.hpp. Readers skip every field they do not
// know, so files from newer writers still read.
#include <stdexcept>

#include "table/parquet/format.hpp"
#include "table/parquet/thrift_compact.hpp"

namespace vesmer::parquet::format {
namespace {

using thrift::CompactReader;
using thrift::CompactWriter;
using thrift::FieldHeader;

// Calls `on_field(header)` for every field of a struct; `on_field` returns false for fields it
// does not consume, which are then skipped.
template <class F>
void read_struct(CompactReader& r, F&& on_field) {
  // Opens the struct so field ids read below are taken relative to this struct's own previous
  // field, as the compact protocol encodes them as deltas.
  r.begin_struct();
  // Reads field headers until the stop marker that ends the struct; a struct with no fields ends
  // at the first header read.
  for (FieldHeader h = r.read_field(); h.type != thrift::Type::kStop; h = r.read_field()) {
    // The callback must either read a field's whole value and return true, or read nothing and
    // return false; anything in between would leave the skip reading from the middle of a value.
    if (!on_field(h)) r.skip(h.type);
  }
  r.end_struct();
}

// Reads a list whose elements are of wire type `element`, calling `on_element` per element.
template <class F>
void read_list(CompactReader& r, thrift::Type element, F&& on_element) {
  // Only the list header is read here; each call to `on_element` must read exactly one element, so
  // the loop leaves the reader after the list.
  const thrift::ListHeader h = r.read_list();
  // An empty list is accepted whatever element type it declares, because no element of it is ever
  // read.
  if (h.size > 0 && h.element != element) {
    throw std::runtime_error("corrupt Thrift data: list of unexpected element type");
  }
  for (std::uint32_t i = 0; i < h.size; ++i) on_element();
}

// Wire-type checks guard each field: a field with a known id but an unexpected type is skipped and
// its member keeps its default.
bool is(const FieldHeader& h, thrift::Type t) { return h.type == t; }
// Compact Thrift stores a bool field's value in its type nibble, so both bool types count as a
// bool field and `read_bool` takes the header.
bool is_bool(const FieldHeader& h) {
  return h.type == thrift::Type::kBoolTrue || h.type == thrift::Type::kBoolFalse;
}

// Decodes the TimeUnit union, whose members 1, 2 and 3 are empty structs; the member's id alone
// gives the unit. When no member is present the result stays kMicros, and when several are present
// the last one wins.
TimeUnit read_time_unit(CompactReader& r) {
  TimeUnit unit = TimeUnit::kMicros;
  read_struct(r, [&](const FieldHeader& h) {
    if (!is(h, thrift::Type::kStruct)) return false;
    if (h.id == 1) unit = TimeUnit::kMillis;
    if (h.id == 2) unit = TimeUnit::kMicros;
    if (h.id == 3) unit = TimeUnit::kNanos;
    return false;  // the member itself is an empty struct: skip it
  });
  return unit;
}

// Members that are empty structs only set `kind` and return false so `read_struct` skips their
// empty body. Members 5, 7, 8 and 10 carry values, so they are read here and return true. Any id
// not listed, including 9, becomes kOther.
LogicalType read_logical_type(CompactReader& r) {
  using Kind = LogicalType::Kind;
  LogicalType t;
  read_struct(r, [&](const FieldHeader& h) {
    if (!is(h, thrift::Type::kStruct)) return false;
    switch (h.id) {
      case 1:
        t.kind = Kind::kString;
        return false;
      case 2:
        t.kind = Kind::kMap;
        return false;
      case 3:
        t.kind = Kind::kList;
        return false;
      case 4:
        t.kind = Kind::kEnum;
        return false;
      case 5:
        t.kind = Kind::kDecimal;
        read_struct(r, [&](const FieldHeader& f) {
          // The comma expression assigns first and then yields true, so the field counts as
          // consumed; the same pattern is used throughout this file.
          if (f.id == 1 && is(f, thrift::Type::kI32)) return t.scale = r.read_i32(), true;
          if (f.id == 2 && is(f, thrift::Type::kI32)) return t.precision = r.read_i32(), true;
          return false;
        });
        return true;
      case 6:
        t.kind = Kind::kDate;
        return false;
      case 7:
      case 8:
        // Time (7) and Timestamp (8) have the same layout, an isAdjustedToUTC bool at 1 and a
        // TimeUnit struct at 2, so they share one parser.
        t.kind = h.id == 7 ? Kind::kTime : Kind::kTimestamp;
        read_struct(r, [&](const FieldHeader& f) {
          if (f.id == 1 && is_bool(f)) return t.adjusted_to_utc = r.read_bool(f), true;
          if (f.id == 2 && is(f, thrift::Type::kStruct)) return t.unit = read_time_unit(r), true;
          return false;
        });
        return true;
      case 10:
        t.kind = Kind::kInteger;
        read_struct(r, [&](const FieldHeader& f) {
          // The bit width travels as a single byte, for example 32 for a 32-bit integer, and
          // widens into the int32 member.
          if (f.id == 1 && is(f, thrift::Type::kByte)) return t.bit_width = r.read_byte(), true;
          if (f.id == 2 && is_bool(f)) return t.is_signed = r.read_bool(f), true;
          return false;
        });
        return true;
      case 11:
        t.kind = Kind::kNull;
        return false;
      case 12:
        t.kind = Kind::kJson;
        return false;
      case 13:
        t.kind = Kind::kBson;
        return false;
      case 14:
        t.kind = Kind::kUuid;
        return false;
      case 15:
        t.kind = Kind::kFloat16;
        return false;
      default:
        t.kind = Kind::kOther;
        return false;
    }
  });
  return t;
}

// Every field is checked against its expected wire type before it is read. Enum fields are cast as
// they come, so a number outside the enum keeps its numeric value.
SchemaElement read_schema_element(CompactReader& r) {
  SchemaElement e;
  read_struct(r, [&](const FieldHeader& h) {
    switch (h.id) {
      case 1:
        if (!is(h, thrift::Type::kI32)) return false;
        e.type = static_cast<Type>(r.read_i32());
        return true;
      case 2:
        if (!is(h, thrift::Type::kI32)) return false;
        e.type_length = r.read_i32();
        return true;
      case 3:
        if (!is(h, thrift::Type::kI32)) return false;
        e.repetition = static_cast<Repetition>(r.read_i32());
        return true;
      case 4:
        if (!is(h, thrift::Type::kBinary)) return false;
        e.name = r.read_string();
        return true;
      case 5:
        if (!is(h, thrift::Type::kI32)) return false;
        e.num_children = r.read_i32();
        return true;
      case 6:
        if (!is(h, thrift::Type::kI32)) return false;
        e.converted_type = static_cast<ConvertedType>(r.read_i32());
        return true;
      case 7:
        if (!is(h, thrift::Type::kI32)) return false;
        e.scale = r.read_i32();
        return true;
      case 8:
        if (!is(h, thrift::Type::kI32)) return false;
        e.precision = r.read_i32();
        return true;
      // Field 10 holds the LogicalType union; it is parsed into the flattened struct, and its kind
      // stays kNone when the field is absent.
      case 10:
        if (!is(h, thrift::Type::kStruct)) return false;
        e.logical_type = read_logical_type(r);
        return true;
      default:
        return false;
    }
  });
  return e;
}

Statistics read_statistics(CompactReader& r) {
  Statistics s;
  std::optional<std::string> legacy_min, legacy_max;
  read_struct(r, [&](const FieldHeader& h) {
    // Ids 1 and 2 are the legacy max and min, in that order; ids 5 and 6 are their replacements.
    if (h.id == 1 && is(h, thrift::Type::kBinary)) return legacy_max = r.read_string(), true;
    if (h.id == 2 && is(h, thrift::Type::kBinary)) return legacy_min = r.read_string(), true;
    if (h.id == 3 && is(h, thrift::Type::kI64)) return s.null_count = r.read_i64(), true;
    if (h.id == 5 && is(h, thrift::Type::kBinary)) return s.max_value = r.read_string(), true;
    if (h.id == 6 && is(h, thrift::Type::kBinary)) return s.min_value = r.read_string(), true;
    return false;
  });
  // The legacy fields carry signed-byte orderings for text; only the new ones are kept.
  return s;
}

// When `detail` is kForReading, fields 2, 3 and 12 return false and are skipped unparsed.
// `encodings` and `path_in_schema` then stay empty and `statistics` stays nullopt.
ColumnMetaData read_column_metadata(CompactReader& r, Detail detail) {
  ColumnMetaData m;
  read_struct(r, [&](const FieldHeader& h) {
    switch (h.id) {
      case 1:
        if (!is(h, thrift::Type::kI32)) return false;
        m.type = static_cast<Type>(r.read_i32());
        return true;
      case 2:
        if (!is(h, thrift::Type::kList) || detail != Detail::kEverything) return false;
        read_list(r, thrift::Type::kI32,
                  [&] { m.encodings.push_back(static_cast<Encoding>(r.read_i32())); });
        return true;
      case 3:
        if (!is(h, thrift::Type::kList) || detail != Detail::kEverything) return false;
        read_list(r, thrift::Type::kBinary, [&] { m.path_in_schema.push_back(r.read_string()); });
        return true;
      case 4:
        if (!is(h, thrift::Type::kI32)) return false;
        m.codec = static_cast<Codec>(r.read_i32());
        return true;
      case 5:
        if (!is(h, thrift::Type::kI64)) return false;
        m.num_values = r.read_i64();
        return true;
      case 6:
        if (!is(h, thrift::Type::kI64)) return false;
        m.total_uncompressed_size = r.read_i64();
        return true;
      case 7:
        if (!is(h, thrift::Type::kI64)) return false;
        m.total_compressed_size = r.read_i64();
        return true;
      case 9:
        if (!is(h, thrift::Type::kI64)) return false;
        m.data_page_offset = r.read_i64();
        return true;
      case 11:
        if (!is(h, thrift::Type::kI64)) return false;
        m.dictionary_page_offset = r.read_i64();
        return true;
      case 12:
        if (!is(h, thrift::Type::kStruct) || detail != Detail::kEverything) return false;
        m.statistics = read_statistics(r);
        return true;
      default:
        return false;
    }
  });
  return m;
}

// `file_path` stays empty unless field 1 is present, which callers use to tell a chunk in this
// file from one elsewhere.
ColumnChunk read_column_chunk(CompactReader& r, Detail detail) {
  ColumnChunk c;
  read_struct(r, [&](const FieldHeader& h) {
    if (h.id == 1 && is(h, thrift::Type::kBinary)) return c.file_path = r.read_string(), true;
    if (h.id == 2 && is(h, thrift::Type::kI64)) return c.file_offset = r.read_i64(), true;
    if (h.id == 3 && is(h, thrift::Type::kStruct))
      return c.meta_data = read_column_metadata(r, detail), true;
    // Fields 8 and 9 are not parsed; their presence alone marks the chunk as encrypted, and their
    // bytes are then skipped.
    if (h.id == 8 || h.id == 9) c.encrypted = true;
    return false;
  });
  return c;
}

// `detail` is passed down so each column chunk's metadata is parsed to the same depth as the
// footer.
RowGroup read_row_group(CompactReader& r, Detail detail) {
  RowGroup g;
  read_struct(r, [&](const FieldHeader& h) {
    if (h.id == 1 && is(h, thrift::Type::kList)) {
      read_list(r, thrift::Type::kStruct,
                [&] { g.columns.push_back(read_column_chunk(r, detail)); });
      return true;
    }
    if (h.id == 2 && is(h, thrift::Type::kI64)) return g.total_byte_size = r.read_i64(), true;
    if (h.id == 3 && is(h, thrift::Type::kI64)) return g.num_rows = r.read_i64(), true;
    return false;
  });
  return g;
}

KeyValue read_key_value(CompactReader& r) {
  KeyValue kv;
  read_struct(r, [&](const FieldHeader& h) {
    if (h.id == 1 && is(h, thrift::Type::kBinary)) return kv.key = r.read_string(), true;
    if (h.id == 2 && is(h, thrift::Type::kBinary)) return kv.value = r.read_string(), true;
    return false;
  });
  return kv;
}

}  // namespace

// The `detail` choice flows through row groups and chunks into `read_column_metadata`. Field 7
// (column orders) is not handled, so `type_defined_column_order` is always false on a footer that
// was read.
FileMetaData read_file_metadata(const std::uint8_t* data, std::size_t size, Detail detail) {
  CompactReader r(data, size);
  FileMetaData m;
  read_struct(r, [&](const FieldHeader& h) {
    switch (h.id) {
      case 1:
        if (!is(h, thrift::Type::kI32)) return false;
        m.version = r.read_i32();
        return true;
      case 2:
        if (!is(h, thrift::Type::kList)) return false;
        read_list(r, thrift::Type::kStruct, [&] { m.schema.push_back(read_schema_element(r)); });
        return true;
      case 3:
        if (!is(h, thrift::Type::kI64)) return false;
        m.num_rows = r.read_i64();
        return true;
      case 4:
        if (!is(h, thrift::Type::kList)) return false;
        read_list(r, thrift::Type::kStruct,
                  [&] { m.row_groups.push_back(read_row_group(r, detail)); });
        return true;
      case 5:
        if (!is(h, thrift::Type::kList)) return false;
        read_list(r, thrift::Type::kStruct,
                  [&] { m.key_value_metadata.push_back(read_key_value(r)); });
        return true;
      case 6:
        if (!is(h, thrift::Type::kBinary)) return false;
        m.created_by = r.read_string();
        return true;
      // Only the presence of field 8 is recorded; returning false skips its contents.
      case 8:
        m.encrypted = true;
        return false;
      default:
        return false;
    }
  });
  return m;
}

// Fields 1 to 3 give the page type and sizes, and 5, 7 and 8 give the sub-header that matches the
// type; any other field is skipped. On a throw, `header_size` is left unchanged.
PageHeader read_page_header(const std::uint8_t* data, std::size_t size, std::size_t& header_size) {
  CompactReader r(data, size);
  PageHeader p;
  read_struct(r, [&](const FieldHeader& h) {
    switch (h.id) {
      case 1:
        if (!is(h, thrift::Type::kI32)) return false;
        p.type = static_cast<PageType>(r.read_i32());
        return true;
      case 2:
        if (!is(h, thrift::Type::kI32)) return false;
        p.uncompressed_page_size = r.read_i32();
        return true;
      case 3:
        if (!is(h, thrift::Type::kI32)) return false;
        p.compressed_page_size = r.read_i32();
        return true;
      case 5: {
        if (!is(h, thrift::Type::kStruct)) return false;
        DataPageHeader d;
        read_struct(r, [&](const FieldHeader& f) {
          // Every DataPageHeader field this codec keeps is an i32, so any other wire type, such as
          // a statistics struct, is skipped at once.
          if (!is(f, thrift::Type::kI32)) return false;
          if (f.id == 1) return d.num_values = r.read_i32(), true;
          if (f.id == 2) return d.encoding = static_cast<Encoding>(r.read_i32()), true;
          if (f.id == 3) {
            return d.definition_level_encoding = static_cast<Encoding>(r.read_i32()), true;
          }
          if (f.id == 4) {
            return d.repetition_level_encoding = static_cast<Encoding>(r.read_i32()), true;
          }
          return false;
        });
        p.data_page = d;
        return true;
      }
      case 7: {
        if (!is(h, thrift::Type::kStruct)) return false;
        DictionaryPageHeader d;
        read_struct(r, [&](const FieldHeader& f) {
          if (f.id == 1 && is(f, thrift::Type::kI32)) return d.num_values = r.read_i32(), true;
          if (f.id == 2 && is(f, thrift::Type::kI32)) {
            return d.encoding = static_cast<Encoding>(r.read_i32()), true;
          }
          return false;
        });
        p.dictionary_page = d;
        return true;
      }
      case 8: {
        if (!is(h, thrift::Type::kStruct)) return false;
        DataPageHeaderV2 d;
        read_struct(r, [&](const FieldHeader& f) {
          // The bool is tested before the i32 filter below, which would otherwise reject field 7.
          // When field 7 is absent, `is_compressed` keeps its default of true.
          if (f.id == 7 && is_bool(f)) return d.is_compressed = r.read_bool(f), true;
          if (!is(f, thrift::Type::kI32)) return false;
          switch (f.id) {
            case 1:
              return d.num_values = r.read_i32(), true;
            case 2:
              return d.num_nulls = r.read_i32(), true;
            case 3:
              return d.num_rows = r.read_i32(), true;
            case 4:
              return d.encoding = static_cast<Encoding>(r.read_i32()), true;
            case 5:
              return d.definition_levels_byte_length = r.read_i32(), true;
            case 6:
              return d.repetition_levels_byte_length = r.read_i32(), true;
            default:
              return false;
          }
        });
        p.data_page_v2 = d;
        return true;
      }
      default:
        return false;
    }
  });
  // `consumed` measures the bytes read from `data`, so the page body starts at `data +
  // header_size`.
  header_size = r.consumed(data);
  return p;
}

namespace {

// Only String, Date, Decimal, Timestamp, Integer and Null can be written; any other kind throws.
// The caller has already opened field 10 and closes it after this returns.
void write_logical_type(CompactWriter& w, const LogicalType& t) {
  using Kind = LogicalType::Kind;
  // An empty union member is a struct field header followed at once by the stop byte.
  auto empty_member = [&](std::int16_t id) {
    w.field_struct(id);
    w.end_struct();
  };
  switch (t.kind) {
    case Kind::kString:
      empty_member(1);
      break;
    case Kind::kDate:
      empty_member(6);
      break;
    case Kind::kDecimal:
      w.field_struct(5);
      w.field_i32(1, t.scale);
      w.field_i32(2, t.precision);
      w.end_struct();
      break;
    case Kind::kTimestamp:
      // Timestamp nests three levels deep: the TimestampType struct, then its TimeUnit union at
      // field 2, then the empty unit member. The two `end_struct` calls below close the union and
      // then the TimestampType.
      w.field_struct(8);
      w.field_bool(1, t.adjusted_to_utc);
      w.field_struct(2);
      // Uses the same unit ids that `read_time_unit` decodes: 1 for millis, 2 for micros, 3 for
      // nanos.
      empty_member(t.unit == TimeUnit::kMillis ? 1 : t.unit == TimeUnit::kMicros ? 2 : 3);
      w.end_struct();
      w.end_struct();
      break;
    case Kind::kInteger:
      w.field_struct(10);
      // Only a bit width that fits in a signed byte survives the cast; the usual widths 8, 16, 32
      // and 64 all do.
      w.field_byte(1, static_cast<std::int8_t>(t.bit_width));
      w.field_bool(2, t.is_signed);
      w.end_struct();
      break;
    case Kind::kNull:
      empty_member(11);
      break;
    default:
      throw std::logic_error("writing this logical type is not supported");
  }
}

// Writes only the fields the element's shape calls for, so a round trip through
// `read_schema_element` gives back the same values.
void write_schema_element(CompactWriter& w, const SchemaElement& e) {
  w.begin_struct();
  if (e.type) w.field_i32(1, static_cast<std::int32_t>(*e.type));
  // `type_length` is written only for FIXED_LEN_BYTE_ARRAY; for any other type it is left out.
  if (e.type && *e.type == Type::kFixedLenByteArray) w.field_i32(2, e.type_length);
  if (e.repetition) w.field_i32(3, static_cast<std::int32_t>(*e.repetition));
  w.field_binary(4, e.name);
  // `num_children` is written only for group nodes, which are the elements without a physical
  // type.
  if (!e.type) w.field_i32(5, e.num_children);
  if (e.converted_type) {
    w.field_i32(6, static_cast<std::int32_t>(*e.converted_type));
    // `scale` and `precision` are written only with the DECIMAL converted type; otherwise they are
    // left out even when nonzero.
    if (*e.converted_type == ConvertedType::kDecimal) {
      w.field_i32(7, e.scale);
      w.field_i32(8, e.precision);
    }
  }
  if (e.logical_type.kind != LogicalType::Kind::kNone) {
    w.field_struct(10);
    write_logical_type(w, e.logical_type);
    w.end_struct();
  }
  w.end_struct();
}

// Writes the fields into a struct the caller has already opened with `field_struct(3)`, so there
// is no begin or end call here. The encodings and path lists are written even when empty.
void write_column_metadata(CompactWriter& w, const ColumnMetaData& m) {
  w.field_i32(1, static_cast<std::int32_t>(m.type));
  w.field_list(2, thrift::Type::kI32, static_cast<std::uint32_t>(m.encodings.size()));
  for (Encoding e : m.encodings) w.element_i32(static_cast<std::int32_t>(e));
  w.field_list(3, thrift::Type::kBinary, static_cast<std::uint32_t>(m.path_in_schema.size()));
  for (const std::string& p : m.path_in_schema) w.element_binary(p);
  w.field_i32(4, static_cast<std::int32_t>(m.codec));
  w.field_i64(5, m.num_values);
  w.field_i64(6, m.total_uncompressed_size);
  w.field_i64(7, m.total_compressed_size);
  w.field_i64(9, m.data_page_offset);
  if (m.dictionary_page_offset) w.field_i64(11, *m.dictionary_page_offset);
  if (m.statistics) {
    const Statistics& s = *m.statistics;
    w.field_struct(12);
    // Only `null_count` and the newer max and min (fields 5 and 6) are written, the same ones
    // `read_statistics` keeps.
    if (s.null_count) w.field_i64(3, *s.null_count);
    if (s.max_value) w.field_binary(5, *s.max_value);
    if (s.min_value) w.field_binary(6, *s.min_value);
    w.end_struct();
  }
}

}  // namespace

// Row groups and chunks are written inline. Each chunk must have `meta_data` set, because it is
// dereferenced here. `file_path` and the encryption fields are never written.
void write_file_metadata(const FileMetaData& meta, std::string& out) {
  CompactWriter w(out);
  w.begin_struct();
  w.field_i32(1, meta.version);
  w.field_list(2, thrift::Type::kStruct, static_cast<std::uint32_t>(meta.schema.size()));
  for (const SchemaElement& e : meta.schema) write_schema_element(w, e);
  w.field_i64(3, meta.num_rows);
  w.field_list(4, thrift::Type::kStruct, static_cast<std::uint32_t>(meta.row_groups.size()));
  for (const RowGroup& g : meta.row_groups) {
    w.begin_struct();
    w.field_list(1, thrift::Type::kStruct, static_cast<std::uint32_t>(g.columns.size()));
    for (const ColumnChunk& c : g.columns) {
      w.begin_struct();
      w.field_i64(2, c.file_offset);
      w.field_struct(3);
      // `field_struct(3)` opens the ColumnMetaData; the first `end_struct` below closes it and the
      // second closes the ColumnChunk.
      write_column_metadata(w, *c.meta_data);
      w.end_struct();
      w.end_struct();
    }
    w.field_i64(2, g.total_byte_size);
    w.field_i64(3, g.num_rows);
    w.end_struct();
  }
  // An empty key-value list is left out rather than written with zero elements; `created_by` is
  // likewise omitted when empty.
  if (!meta.key_value_metadata.empty()) {
    w.field_list(5, thrift::Type::kStruct,
                 static_cast<std::uint32_t>(meta.key_value_metadata.size()));
    for (const KeyValue& kv : meta.key_value_metadata) {
      w.begin_struct();
      w.field_binary(1, kv.key);
      if (kv.value) w.field_binary(2, *kv.value);
      w.end_struct();
    }
  }
  if (!meta.created_by.empty()) w.field_binary(6, meta.created_by);
  if (meta.type_defined_column_order) {
    // One ColumnOrder per leaf, each the TYPE_ORDER member (an empty struct).
    const auto leaves = static_cast<std::uint32_t>(meta.schema.size() - 1);
    w.field_list(7, thrift::Type::kStruct, leaves);
    for (std::uint32_t i = 0; i < leaves; ++i) {
      w.begin_struct();
      // Opens member 1 (TYPE_ORDER). The two `end_struct` calls close that empty member and then
      // the ColumnOrder union.
      w.field_struct(1);
      w.end_struct();
      w.end_struct();
    }
  }
  w.end_struct();
}

// Each sub-header that is present is written, whatever `type` says; the caller sets only the one
// matching the page type.
void write_page_header(const PageHeader& header, std::string& out) {
  CompactWriter w(out);
  w.begin_struct();
  w.field_i32(1, static_cast<std::int32_t>(header.type));
  w.field_i32(2, header.uncompressed_page_size);
  w.field_i32(3, header.compressed_page_size);
  if (header.data_page) {
    const DataPageHeader& d = *header.data_page;
    w.field_struct(5);
    w.field_i32(1, d.num_values);
    w.field_i32(2, static_cast<std::int32_t>(d.encoding));
    w.field_i32(3, static_cast<std::int32_t>(d.definition_level_encoding));
    w.field_i32(4, static_cast<std::int32_t>(d.repetition_level_encoding));
    w.end_struct();
  }
  if (header.dictionary_page) {
    w.field_struct(7);
    w.field_i32(1, header.dictionary_page->num_values);
    w.field_i32(2, static_cast<std::int32_t>(header.dictionary_page->encoding));
    w.end_struct();
  }
  if (header.data_page_v2) {
    const DataPageHeaderV2& d = *header.data_page_v2;
    w.field_struct(8);
    w.field_i32(1, d.num_values);
    w.field_i32(2, d.num_nulls);
    w.field_i32(3, d.num_rows);
    w.field_i32(4, static_cast<std::int32_t>(d.encoding));
    w.field_i32(5, d.definition_levels_byte_length);
    w.field_i32(6, d.repetition_levels_byte_length);
    // The flag is always written, including when it is true, which a reader would assume anyway if
    // it were absent.
    w.field_bool(7, d.is_compressed);
    w.end_struct();
  }
  w.end_struct();
}

}  // namespace vesmer::parquet::format
