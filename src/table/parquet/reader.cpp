// Reading: the footer, the column selection, one column reader per selected column, and the
// workers that decode the column chunks and then assemble the columns. Every error on the way
// is raised again with the file's name (and the column's where one is at fault) in front of it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/parquet/column_decoder.hpp"
#include "table/parquet/format.hpp"
#include "table/parquet/page_reader.hpp"
#include "table/parquet/parallel.hpp"
#include "table/parquet/schema.hpp"
#include "table/parquet/source.hpp"
#include "table/parquet/time_zones.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

// A Parquet file starts with this magic and ends with a 4-byte footer length followed by the magic
// again, so the smallest possible file is 2 * 4 + 4 = 12 bytes.
constexpr std::size_t kMagicSize = 4;
constexpr char kMagic[] = "PAR1";
// Files whose footer is encrypted end in this magic instead.
constexpr char kEncryptedMagic[] = "PARE";

// The decoded file metadata together with the leaf columns mapped from its schema; `columns` is
// what selection and schema listing search by name.
struct Footer {
  format::FileMetaData meta;
  std::vector<LeafColumn> columns;
};

// Each `source.read` may return a pointer into the shared `scratch`, so every pointer is used up
// (compared or copied) before the next read replaces it.
Footer read_footer(const Source& source) {
  std::vector<std::uint8_t> scratch;
  const std::uint64_t size = source.size();
  if (size < 2 * kMagicSize + 4) {
    throw std::runtime_error("not a Parquet file: " + std::to_string(size) + " bytes");
  }
  // The last 8 bytes hold the footer length followed by the end magic; the encrypted magic is
  // tested first so that an encrypted file is reported as such rather than as not Parquet.
  const std::uint8_t* tail = source.read(size - 8, 8, scratch);
  if (std::memcmp(tail + 4, kEncryptedMagic, kMagicSize) == 0) {
    throw std::runtime_error("the file is encrypted; encrypted Parquet files are not supported");
  }
  if (std::memcmp(tail + 4, kMagic, kMagicSize) != 0) {
    throw std::runtime_error("not a Parquet file: no PAR1 magic at the end");
  }
  std::uint32_t length;
  std::memcpy(&length, tail, 4);
  // The footer must fit between the start magic and the length field: a 100-byte file allows at
  // most 88. `size` is at least 12 here, so the subtraction cannot wrap.
  if (length > size - 2 * kMagicSize - 4) {
    throw std::runtime_error("corrupt footer: length " + std::to_string(length) +
                             " past the start of the file");
  }
  const std::uint8_t* head = source.read(0, kMagicSize, scratch);
  if (std::memcmp(head, kMagic, kMagicSize) != 0) {
    throw std::runtime_error("not a Parquet file: no PAR1 magic at the start");
  }
  Footer f;
  // The footer's bytes end just before the length field, at offset size - 8 - length.
  const std::uint8_t* bytes = source.read(size - 8 - length, length, scratch);
  f.meta = format::read_file_metadata(bytes, length);
  if (f.meta.encrypted) {
    throw std::runtime_error(
        "the file has encrypted columns; encrypted Parquet files are not "
        "supported");
  }
  f.columns = map_schema(f.meta);
  // Time zones stored under the key replace the zone only of date-time columns still marked "UTC";
  // names of columns of other types are ignored, and once a zone other than "UTC" is set, a later
  // entry for the same column leaves it alone.
  for (const format::KeyValue& kv : f.meta.key_value_metadata) {
    if (kv.key != kTimeZonesKey || !kv.value) continue;
    const auto zones = decode_time_zones(*kv.value);
    for (LeafColumn& c : f.columns) {
      const auto it = zones.find(c.name);
      if (it != zones.end() && c.type.id == TypeId::kDateTime && c.type.zone == "UTC") {
        c.type.zone = it->second;
      }
    }
  }
  // Element 0 of the schema is the root, so counting starts at 1; elements with no children are
  // leaves. Checking every row group here lets later code index `g.columns` by a leaf's chunk
  // number without bounds checks.
  std::size_t leaves = 0;
  for (std::size_t i = 1; i < f.meta.schema.size(); ++i) {
    leaves += f.meta.schema[i].num_children <= 0 ? 1 : 0;
  }
  for (const format::RowGroup& g : f.meta.row_groups) {
    if (g.columns.size() != leaves) {
      throw std::runtime_error("corrupt footer: a row group has " +
                               std::to_string(g.columns.size()) + " column chunks for " +
                               std::to_string(leaves) + " leaf columns");
    }
  }
  return f;
}

// Tasks per worker a read aims for when it splits column chunks into runs of pages: enough
// that workers finishing early find more, few enough that each run is many pages long.
constexpr unsigned kTasksPerWorker = 4;

std::string file_label(std::string_view name) { return "Parquet file '" + std::string(name) + "'"; }

// Runs `body`, prefixing the message of a failure with `context`. Lookup errors and missing
// files keep their kind.
template <class F>
auto with_context(const std::string& context, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const FileNotFoundError&) {
    throw;
  } catch (const std::out_of_range&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(context + ": " + e.what());
  }
}

// A non-empty `unsupported` string is the reason the column cannot be read, and it becomes the
// message.
[[noreturn]] void unsupported(std::string_view name, const LeafColumn& c) {
  throw std::runtime_error(file_label(name) + ", column '" + c.name + "': " + c.unsupported);
}

// With no column list, every leaf is taken in file order. Otherwise leaves follow the list's
// order, and a name given twice yields the same leaf twice. All names are resolved before any is
// checked for support, so a missing name is reported ahead of an unsupported column.
std::vector<const LeafColumn*> select(const Footer& footer, const ReadOptions& options,
                                      std::string_view name) {
  std::vector<const LeafColumn*> out;
  if (!options.columns) {
    for (const LeafColumn& c : footer.columns) out.push_back(&c);
  } else {
    for (const std::string& wanted : *options.columns) {
      const LeafColumn* found = nullptr;
      for (const LeafColumn& c : footer.columns) {
        if (c.name == wanted) {
          found = &c;
          break;
        }
      }
      if (found == nullptr) {
        throw std::out_of_range(file_label(name) + " has no column '" + wanted + "'");
      }
      out.push_back(found);
    }
  }
  for (const LeafColumn* c : out) {
    if (!c->unsupported.empty()) unsupported(name, *c);
  }
  return out;
}

std::string column_label(std::string_view name, const LeafColumn& c) {
  return file_label(name) + ", column '" + c.name + "'";
}

Footer footer_of(const Source& source, std::string_view name) {
  return with_context(file_label(name), [&] { return read_footer(source); });
}

Table read(const Source& source, const Footer& footer, const ReadOptions& options,
           std::string_view name) {
  const std::vector<const LeafColumn*> selected = select(footer, options, name);
  // An empty selection returns an empty table without building any reader.
  if (selected.empty()) return Table();
  std::vector<std::unique_ptr<ColumnReader>> readers;
  for (const LeafColumn* c : selected) {
    readers.push_back(with_context(column_label(name, *c), [&] {
      return make_column_reader(footer.meta, *c, source.size());
    }));
  }
  // One task per column chunk, column after column, so the first failure met is the one a
  // column-by-column read would meet; a reader that cannot split reads all its groups in one.
  // With fewer chunks than the workers could share, each chunk's page headers are read first
  // and its data pages split into runs, one task each, in page order.
  struct Task {
    std::size_t column;
    std::size_t group;
    bool all_groups;
    const ChunkPlan* plan = nullptr;  // set for a run of pages
    std::size_t run = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  const std::size_t groups = footer.meta.row_groups.size();
  std::uint64_t bytes = 0;  // decoded size the footer states, for the worker count only
  std::size_t chunks = 0;
  // Each chunk's stated size is clamped to [0, 2^40] so that negative or huge values in a corrupt
  // footer cannot wrap the sum. A reader that splits contributes one task per group; any other
  // reader contributes a single task.
  for (std::size_t c = 0; c < readers.size(); ++c) {
    for (const format::RowGroup& g : footer.meta.row_groups) {
      if (const auto& md = g.columns[selected[c]->chunk].meta_data) {
        bytes += static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(md->total_uncompressed_size, 0, std::int64_t{1} << 40));
      }
    }
    chunks += readers[c]->split() ? groups : 1;
  }
  // The task count is left unbounded here, so only the thread option and the data size limit the
  // worker count.
  const unsigned cores =
      worker_count(options.threads, std::numeric_limits<std::size_t>::max(), bytes);
  std::vector<std::vector<std::uint8_t>> scratch(cores);
  std::vector<std::optional<ChunkPlan>> plans(readers.size() * groups);
  const std::size_t wanted = std::size_t{kTasksPerWorker} * cores;
  // Runs are used only when fewer chunks exist than the workers' share of tasks: with 4 cores,
  // `wanted` is 16, so 3 chunks go to runs while 20 do not.
  const bool in_runs = cores > 1 && chunks < wanted;
  if (in_runs) {
    // Page headers of every chunk of a splitting reader are read in parallel first. Plans are
    // indexed c * groups + g, and a chunk `plan_chunk` rejects keeps an empty plan.
    std::vector<std::size_t> planned;
    for (std::size_t c = 0; c < readers.size(); ++c) {
      if (!readers[c]->split()) continue;
      for (std::size_t g = 0; g < groups; ++g) planned.push_back(c * groups + g);
    }
    run_tasks(
        std::min<unsigned>(cores, static_cast<unsigned>(std::max<std::size_t>(planned.size(), 1))),
        planned.size(), [&](std::size_t i, unsigned worker) {
          const std::size_t c = planned[i] / groups;
          const std::size_t g = planned[i] % groups;
          const format::RowGroup& group = footer.meta.row_groups[g];
          plans[planned[i]] = plan_chunk(*selected[c], group.columns[selected[c]->chunk],
                                         group.num_rows, source, scratch[worker]);
        });
  }
  // Rounded-up runs per chunk: 16 wanted over 3 chunks gives 6. Without runs, every plan is empty,
  // so each chunk stays one task.
  const std::size_t runs_per_chunk =
      (wanted + std::max<std::size_t>(chunks, 1) - 1) / std::max<std::size_t>(chunks, 1);
  std::vector<Task> tasks;
  for (std::size_t c = 0; c < readers.size(); ++c) {
    if (!readers[c]->split()) {
      tasks.push_back({c, 0, true});
      continue;
    }
    std::vector<std::vector<std::int64_t>> starts(in_runs ? groups : 0);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::optional<ChunkPlan>& plan = plans[c * groups + g];
      const std::size_t pages = plan ? plan->pages.size() : 0;
      const std::size_t runs = std::min(runs_per_chunk, pages);
      // The plan is dropped because no task will point at it, and the whole chunk is read through
      // `read_group`.
      if (runs < 2) {
        plans[c * groups + g].reset();  // read page by page, as a whole
        tasks.push_back({c, g, false});
        continue;
      }
      // Run r covers pages [r * pages / runs, (r + 1) * pages / runs): 10 pages in 3 runs give
      // [0,3), [3,6) and [6,10). Each run's first row is recorded in `starts`.
      for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t begin = r * pages / runs;
        starts[g].push_back(plan->pages[begin].row);
        tasks.push_back({c, g, false, &*plan, r, begin, (r + 1) * pages / runs});
      }
    }
    // The reader learns each group's run start rows before any task runs; a group read whole has
    // an empty list. `starts` is sized only in this case, since without runs `runs` is always
    // below 2.
    if (in_runs) {
      with_context(column_label(name, *selected[c]), [&] { readers[c]->plan_runs(starts); });
    }
  }
  // The worker count is recomputed, this time bounded by the real number of tasks. `scratch` still
  // has `cores` entries, which is at least this many.
  const unsigned workers = worker_count(options.threads, tasks.size(), bytes);
  run_tasks(workers, tasks.size(), [&](std::size_t i, unsigned worker) {
    const Task& t = tasks[i];
    with_context(column_label(name, *selected[t.column]), [&] {
      ColumnReader& reader = *readers[t.column];
      if (t.plan != nullptr) {
        // `t.plan` points into `plans`, which is not resized after planning, so the pointer stays
        // valid for the whole run.
        reader.read_run(t.group, t.run, *t.plan, t.begin, t.end, source, scratch[worker]);
        return;
      }
      for (std::size_t g = t.group; g < (t.all_groups ? groups : t.group + 1); ++g) {
        reader.read_group(g, source, scratch[worker]);
      }
    });
  });
  // Scratch buffers are freed before assembly, which needs no source reads.
  scratch = {};

  // Text decoded in separate pieces (row groups, runs) is joined by all workers together.
  struct Piece {
    std::size_t column;
    std::size_t piece;
  };
  std::vector<Piece> pieces;
  for (std::size_t c = 0; c < readers.size(); ++c) {
    // `prepare_assembly` gives the count of pieces a column splits its assembly into; pieces of
    // all columns then share the workers.
    const std::size_t n = with_context(column_label(name, *selected[c]),
                                       [&] { return readers[c]->prepare_assembly(); });
    for (std::size_t p = 0; p < n; ++p) pieces.push_back({c, p});
  }
  run_tasks(
      std::min<unsigned>(workers, static_cast<unsigned>(std::max<std::size_t>(pieces.size(), 1))),
      pieces.size(), [&](std::size_t i, unsigned) {
        const Piece& p = pieces[i];
        with_context(column_label(name, *selected[p.column]),
                     [&] { readers[p.column]->assemble(p.piece); });
      });

  std::vector<Column> columns(readers.size());
  // Columns are finished in parallel, and each reader is released as soon as its column is built,
  // to lower peak memory.
  run_tasks(std::min<unsigned>(workers, static_cast<unsigned>(readers.size())), readers.size(),
            [&](std::size_t c, unsigned) {
              columns[c] = with_context(column_label(name, *selected[c]),
                                        [&] { return readers[c]->finish(); });
              readers[c].reset();
            });
  std::vector<std::string> names;
  for (const LeafColumn* c : selected) names.push_back(c->name);
  return with_context(file_label(name),
                      [&] { return Table(std::move(names), std::move(columns)); });
}

// Listing the schema fails on the first unsupported column in file order, just as reading it
// would.
Schema schema_of(const Footer& footer, std::string_view name) {
  std::vector<Field> fields;
  for (const LeafColumn& c : footer.columns) {
    if (!c.unsupported.empty()) unsupported(name, c);
    fields.push_back({c.name, c.type});
  }
  return Schema(std::move(fields));
}

}  // namespace

// Members initialise in declaration order, so `source` is open before `footer` is read from it,
// and a bad file fails when the reader is constructed.
struct FileReader::State {
  std::string path;
  FileSource source;
  Footer footer;

  explicit State(const std::string& p) : path(p), source(p), footer(footer_of(source, p)) {}
};

FileReader::FileReader(const std::string& path) : state_(std::make_unique<State>(path)) {}
FileReader::~FileReader() = default;
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;

Schema FileReader::schema() const { return schema_of(state_->footer, state_->path); }

Table FileReader::read(const ReadOptions& options) const {
  return parquet::read(state_->source, state_->footer, options, state_->path);
}

// Opens the file, reads it and closes it in one call, so the footer is parsed anew on each call.
Table read_file(const std::string& path, const ReadOptions& options) {
  return FileReader(path).read(options);
}

// The source reads straight from `data`, which must stay alive for the whole call.
Table read_buffer(std::string_view data, const ReadOptions& options, std::string_view name) {
  MemorySource source(data);
  return read(source, footer_of(source, name), options, name);
}

Schema read_schema(const std::string& path) { return FileReader(path).schema(); }

Schema read_schema_buffer(std::string_view data, std::string_view name) {
  MemorySource source(data);
  return schema_of(footer_of(source, name), name);
}

}  // namespace vesmer::parquet
