// RedisStream writing and reading 10,000 frames of 1 KiB against the same commands sent raw on
// the connection under it (a hiredis context that writes each command from the caller's
// buffers), so the ratio is the stream layer's own cost. The read reference acknowledges each
// entry as it takes it, as the stream does when the next one is pulled. One iteration per
// repetition, real time. Needs the test services (env.sh).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>

#include "dbo/redis_stream_client.hpp"
#include "support/comparison.hpp"
#include "support/env.hpp"
#include "vesmer/dbo/redis_stream.hpp"

namespace {

using vesmer::bench::need_env;

using vesmer::RedisReadOptions;
using vesmer::RedisStream;
using vesmer::redis_internal::RedisConnection;

constexpr int kFrames = 10'000;
constexpr const char* kIdent = "bench";

const std::string& url() {
  static const std::string u = need_env("VESMER_REDIS_URL");
  return u;
}

// A 1 KiB frame with NUL bytes in it, like a small matrix.
const std::string& frame() {
  static const std::string f = [] {
    std::string s(1024, '\0');
    std::mt19937 rng(3);
    for (std::size_t i = 8; i < s.size(); i += 3) s[i] = static_cast<char>(rng());
    return s;
  }();
  return f;
}

std::string stream_name(const char* what) {
  return "vesmer-bench:" + std::to_string(::getpid()) + ":" + what;
}

RedisConnection& raw() {
  static RedisConnection c(vesmer::redis_internal::parse_redis_url(url()));
  return c;
}

void command(std::initializer_list<std::string_view> argv) {
  raw().command(std::span<const std::string_view>(argv.begin(), argv.size()));
}

// A stream holding kFrames entries and a group at "0" that has delivered none of them.
void prepare_stream(const std::string& stream) {
  command({"DEL", stream});
  command({"XGROUP", "CREATE", stream, kIdent, "0", "MKSTREAM"});
  for (int i = 0; i < kFrames; ++i) command({"XADD", stream, "*", "data", frame()});
}

std::string identity(std::string_view data) { return std::string(data); }

void BM_RedisStreamWrite(benchmark::State& state) {
  RedisStream rs(vesmer::RedisSetting(url(), kIdent));
  const std::string stream = stream_name("write");
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) rs.write(stream, frame(), identity);
    state.PauseTiming();
    command({"DEL", stream});
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_RawXadd(benchmark::State& state) {
  const std::string stream = stream_name("raw-write");
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) command({"XADD", stream, "*", "data", frame()});
    state.PauseTiming();
    command({"DEL", stream});
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// One read command and one acknowledgement per entry, as the default count of 1 does.
void BM_RedisStreamRead(benchmark::State& state) {
  RedisStream rs(vesmer::RedisSetting(url(), kIdent));
  const std::string stream = stream_name("read");
  for (auto _ : state) {
    state.PauseTiming();
    prepare_stream(stream);
    state.ResumeTiming();
    auto read = rs.read({stream}, RedisReadOptions{.count = state.range(0), .block = 1}, identity);
    std::size_t n = 0;
    for (const std::string& data : read) n += data.size();
    if (n != static_cast<std::size_t>(kFrames) * frame().size()) state.SkipWithError("short read");
  }
  command({"DEL", stream});
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_RawXreadgroupXack(benchmark::State& state) {
  const std::string stream = stream_name("raw-read");
  const std::string count = std::to_string(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    prepare_stream(stream);
    state.ResumeTiming();
    std::size_t n = 0;
    while (true) {
      const std::array<std::string_view, 11> argv{"XREADGROUP", "GROUP", kIdent,  kIdent,
                                                  "COUNT",      count,   "BLOCK", "1",
                                                  "STREAMS",    stream,  ">"};
      const auto reply = raw().command(argv);
      if (reply->type == REDIS_REPLY_NIL) break;
      const redisReply* entries = reply->element[0]->element[1];
      for (std::size_t e = 0; e < entries->elements; ++e) {
        const redisReply* entry = entries->element[e];
        const std::string data(entry->element[1]->element[1]->str,
                               entry->element[1]->element[1]->len);
        n += data.size();
        command({"XACK", stream, kIdent,
                 std::string_view(entry->element[0]->str, entry->element[0]->len)});
      }
    }
    if (n != static_cast<std::size_t>(kFrames) * frame().size()) state.SkipWithError("short read");
  }
  command({"DEL", stream});
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// A connection made and its first command answered: the library resolves the name, opens the
// socket itself and hands it to hiredis, then logs in; the reference is hiredis connecting on
// its own and sending the same commands.
void BM_RedisConnect(benchmark::State& state) {
  const auto address = vesmer::redis_internal::parse_redis_url(url());
  const std::array<std::string_view, 1> ping{"PING"};
  for (auto _ : state) {
    RedisConnection connection(address);
    connection.command(ping);
  }
}

void BM_HiredisConnect(benchmark::State& state) {
  const auto address = vesmer::redis_internal::parse_redis_url(url());
  for (auto _ : state) {
    redisContext* c = redisConnect(address.host.c_str(), address.port);
    if (c == nullptr || c->err != 0) {
      state.SkipWithError("connect");
      if (c != nullptr) redisFree(c);
      break;
    }
    if (!address.password.empty()) {
      auto* auth = static_cast<redisReply*>(
          address.user.empty()
              ? redisCommand(c, "AUTH %b", address.password.data(), address.password.size())
              : redisCommand(c, "AUTH %b %b", address.user.data(), address.user.size(),
                             address.password.data(), address.password.size()));
      if (auth != nullptr) freeReplyObject(auth);
    }
    if (address.db != 0) {
      auto* select = static_cast<redisReply*>(redisCommand(c, "SELECT %d", address.db));
      if (select != nullptr) freeReplyObject(select);
    }
    auto* pong = static_cast<redisReply*>(redisCommand(c, "PING"));
    if (pong == nullptr) state.SkipWithError("ping");
    if (pong != nullptr) freeReplyObject(pong);
    redisFree(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::real);
  const auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  bench.group("write", once)
      .side("redis_stream", BM_RedisStreamWrite)
      .side("raw", BM_RawXadd)
      .compare("redis_stream", "raw");
  bench
      .group("read",
             [&](benchmark::internal::Benchmark* b) {
               once(b);
               b->ArgName("count")->Arg(1)->Arg(100);
             })
      .side("redis_stream", BM_RedisStreamRead)
      .side("raw", BM_RawXreadgroupXack)
      .compare("redis_stream", "raw");
  bench
      .group("connect",
             [](benchmark::internal::Benchmark* b) {
               b->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();
             })
      .side("redis_connection", BM_RedisConnect)
      .side("hiredis", BM_HiredisConnect)
      .compare("redis_connection", "hiredis");
  return bench.run();
}
