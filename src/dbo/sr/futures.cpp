// StarRocks: the futures main-contract chain and the two walks that stitch per-contract bars or
// snapshots along it into one labelled series per product and rank.
#include <cstdio>
#include <numeric>

#include "dbo/sr/internal.hpp"

namespace vesmer {

using sr_internal::Select;

namespace {

std::string ext_id(const std::string& product, std::int64_t rank_id, const std::string& market) {
  char rank[32];
  std::snprintf(rank, sizeof rank, "%04lld", static_cast<long long>(rank_id));
  return product + rank + "." + market;
}

struct Span {
  std::string instrument_id;
  Date start;
  Date end;  // the contract's last day in the chain plus one
};

// The chain with `trade_date` as a date column and one row per product and day: the row written
// last (the greatest update_time, null counting as oldest; of rows written at the same time, the
// one listed last). The warehouse keeps a day's earlier rows when it writes the day again, and
// joining them all would repeat every bar or snapshot of that day once per row.
Table last_per_day(const Table& chain) {
  std::vector<std::int64_t> reversed(static_cast<std::size_t>(chain.num_rows()));
  std::iota(reversed.rbegin(), reversed.rend(), std::int64_t{0});
  return chain.with_column("trade_date", chain.column("trade_date").cast(DataType::date()))
      .take(reversed)
      .sort({{"trade_date"}, {"update_time", SortOrder::kDescending, NullOrder::kLast}})
      .unique({"instrument_sub_type", "trade_date"});
}

// One span per contract of the chain: first day to the day after its last, by instrument_id.
std::vector<Span> spans_of(const Table& chain) {
  const Table g = chain.select({"instrument_id", "trade_date"})
                      .group_by({"instrument_id"}, {agg::min("trade_date").as("start_date"),
                                                    agg::max("trade_date").as("end_date")})
                      .sort("instrument_id");
  std::vector<Span> spans;
  for (std::int64_t i = 0; i < g.num_rows(); ++i) {
    spans.push_back({to_string(g.column("instrument_id").value(i)),
                     g.column("start_date").value(i).as<Date>(),
                     g.column("end_date").value(i).as<Date>() + date::days(1)});
  }
  return spans;
}

// `instrument_id_ext` first, every other column in its order.
Table ext_first(const Table& t) {
  std::vector<std::string> names{"instrument_id_ext"};
  for (const auto& n : t.column_names()) {
    if (n != "instrument_id_ext") names.push_back(n);
  }
  return t.select(names);
}

// The walk shared by get_fut_kline and get_future_snapshot; `read` gives the rows of one span.
template <class Read>
Table walk(StarRocks& sr, const ProductList& products, const TimeArg& start_date,
           const TimeArg& end_date, const std::string& market, std::int64_t rank_id,
           const std::string& domain_factor, Read read) {
  std::vector<Table> results;
  for (const std::string& product : products.items) {
    const Table read_chain =
        sr.get_future_domain_info({product, start_date, end_date, market, rank_id, domain_factor});
    if (read_chain.num_rows() == 0) continue;
    const Table chain = last_per_day(read_chain);
    std::vector<Table> kept;
    for (const Span& span : spans_of(chain)) {
      Table rows = read(span);
      if (rows.num_rows() > 0) kept.push_back(std::move(rows));
    }
    if (kept.empty()) continue;
    Table stacked = concat(kept);
    stacked =
        stacked.with_column("trade_date", sr_internal::dates_of(stacked.column("trade_time")));
    Table joined = stacked.join(chain, {"trade_date", "instrument_id"});
    joined = joined.with_column("instrument_id_ext",
                                repeat(Value(ext_id(product, rank_id, market)), joined.num_rows()));
    results.push_back(ext_first(joined));
  }
  if (results.empty()) return Table();
  return concat(results).sort({{"instrument_id_ext"}, {"instrument_id"}, {"trade_time"}});
}

}  // namespace

Table StarRocks::get_future_domain_info(const FutureDomainInfoOptions& o) {
  const TimeArg start = o.start_date.value_or(TimeArg(make_date(2000, 1, 1)));
  const TimeArg end = o.end_date.value_or(TimeArg(TimeArg(clock().local_now()).day()));
  Select s(
      "SELECT CONCAT(instrument_sub_type, LPAD(rank_id, 4, '0'), '.', market) AS "
      "instrument_id_ext, t.* FROM future_domain_info t");
  if (o.instrument_sub_type && !o.instrument_sub_type->empty()) {
    s.eq("instrument_sub_type", *o.instrument_sub_type);
  }
  s.eq("market", o.market).eq("rank_id", o.rank_id).eq("domain_factor", o.domain_factor);
  s.window("trade_date", sr_internal::ymd_compact(start), sr_internal::ymd_compact(end));
  s.tail(" ORDER BY trade_date, instrument_id, update_time");
  return sr_internal::run_guarded(*this, s);
}

Table StarRocks::get_fut_kline(const std::string& freq, const ProductList& instrument_sub_type,
                               TimeArg start_date, TimeArg end_date, const std::string& market,
                               std::int64_t rank_id, const std::string& domain_factor) {
  // Checked up front: a bad frequency is an error also when no product has chain rows.
  sr_internal::check_freq(freq);
  return walk(*this, instrument_sub_type, start_date, end_date, market, rank_id, domain_factor,
              [&](const Span& span) {
                return _get_fut_kline(freq, {span.instrument_id}, TimeArg(span.start),
                                      TimeArg(span.end));
              });
}

Table StarRocks::get_future_snapshot(const ProductList& instrument_sub_type, TimeArg start_date,
                                     TimeArg end_date, const std::string& market,
                                     std::int64_t rank_id, const std::string& domain_factor) {
  return walk(*this, instrument_sub_type, start_date, end_date, market, rank_id, domain_factor,
              [&](const Span& span) {
                return get_future_md_snapshot(TimeArg(span.start), TimeArg(span.end),
                                              {span.instrument_id}, {"CCFX"});
              });
}

}  // namespace vesmer
