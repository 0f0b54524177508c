// Publishing and reading back 100 matrices through the facade's Redis channel, against raw
// hiredis XADD and XREADGROUP + XACK of the same frames in the same run. The matrix is 500 x 500
// by default (2 MB a frame; VESMER_BENCH_MATRIX_ROWS changes the rows, 5000 gives the 20 MB
// frames of the full-size case). Needs the test services (env.sh). Target: at most 1.1.
//
// Both sides send the same commands to the server: one XADD per matrix, then one XREADGROUP with
// COUNT 1 and BLOCK 1 and one XACK per entry, and a last XREADGROUP that waits 1 ms in vain. The
// facade adds its one non-blocking read of the consumer's pending entries, and converts every
// matrix to a frame and back, which the references, holding the frame ready, do not: the ratios
// are upper bounds on the facade's cost. The reference calls hiredis as a user would
// (redisCommandArgv, which copies each frame twice on its way out); the second sends the same
// commands over a hiredis context without those copies, as the library's connection does.
// Real time, one iteration per repetition.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbo/redis_stream_client.hpp"
#include "support/comparison.hpp"
#include "support/env.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/vesmer.hpp"

namespace {

using vesmer::BarDataMatrix;
using vesmer::bench::need_env;
using vesmer::redis_internal::RedisConnection;

constexpr int kMatrices = 100;
constexpr std::size_t kCols = 500;

std::size_t rows() {
  const char* v = std::getenv("VESMER_BENCH_MATRIX_ROWS");
  return v ? static_cast<std::size_t>(std::atol(v)) : 500;
}

const std::string& ident() {
  static const std::string s = "facade-bench-" + std::to_string(::getpid());
  return s;
}

const BarDataMatrix& sample() {
  static const BarDataMatrix m = [] {
    std::vector<std::string> ids, cols;
    for (std::size_t i = 0; i < rows(); ++i) ids.push_back(std::to_string(600000 + i) + ".SH");
    for (std::size_t j = 0; j < kCols; ++j)
      cols.push_back(std::string("f").append(std::to_string(j)));
    std::vector<double> values(rows() * kCols);
    std::mt19937_64 rng(5);
    for (double& v : values) v = static_cast<double>(rng() % 100000) / 7.0;
    const vesmer::DateTime t(1'727'660'100'000'000, "UTC");
    return BarDataMatrix(0, t, t, ids, cols, vesmer::Float64Matrix(rows(), kCols, values));
  }();
  return m;
}

RedisConnection& raw() {
  static RedisConnection c(vesmer::redis_internal::parse_redis_url(need_env("VESMER_REDIS_URL")));
  return c;
}

void command(std::initializer_list<std::string_view> argv) {
  raw().command(std::span<const std::string_view>(argv.begin(), argv.size()));
}

void fresh_stream(const std::string& stream) {
  command({"DEL", stream});
  command({"XGROUP", "CREATE", stream, ident(), "0", "MKSTREAM"});
}

vesmer::Vesmer& facade() {
  static vesmer::Vesmer v([] {
    auto s = std::make_shared<vesmer::Setting>();
    s->redis = std::make_shared<vesmer::RedisSetting>(need_env("VESMER_REDIS_URL"), ident());
    return s;
  }());
  return v;
}

void round_trip_facade(benchmark::State& state) {
  const std::string stream = ident() + ":facade";
  const BarDataMatrix& matrix = sample();  // built, and the facade connected, before the timing
  facade();
  for (auto _ : state) {
    state.PauseTiming();
    fresh_stream(stream);
    state.ResumeTiming();
    for (int i = 0; i < kMatrices; ++i) facade().write_factor_matrix(matrix, stream);
    int n = 0;
    for (const BarDataMatrix& m : facade().read_factor_matrix(std::nullopt, stream, 1)) {
      n += static_cast<int>(m.instrument_ids.size() == rows());
    }
    if (n != kMatrices) state.SkipWithError("short read");
  }
  command({"DEL", stream});
}

// A hiredis context of its own, connected as the library connects (AUTH, SELECT). kCopies: the
// commands go through redisCommandArgv, as a user calls hiredis: it formats each command into a
// buffer of its own and appends that to the context's output buffer, two copies of every 2 MB
// frame. Otherwise each command is written to the socket straight from the caller's buffers (one
// sendmsg of the protocol's length lines and the arguments) and the reply read with
// redisGetReply: the same commands without the copies.
template <bool kCopies>
class Hiredis {
 public:
  Hiredis() {
    const auto address = vesmer::redis_internal::parse_redis_url(need_env("VESMER_REDIS_URL"));
    context_ = redisConnect(address.host.c_str(), address.port);
    if (context_ == nullptr || context_->err != 0) throw std::runtime_error("cannot connect");
    const std::string db = std::to_string(address.db);
    if (!address.password.empty() && address.user.empty()) command({"AUTH", address.password});
    if (!address.password.empty() && !address.user.empty()) {
      command({"AUTH", address.user, address.password});
    }
    command({"SELECT", db});
  }
  ~Hiredis() { redisFree(context_); }
  Hiredis(const Hiredis&) = delete;
  Hiredis& operator=(const Hiredis&) = delete;

  vesmer::redis_internal::Reply command(std::initializer_list<std::string_view> argv) {
    redisReply* reply = nullptr;
    if constexpr (kCopies) {
      std::vector<const char*> pointers;
      std::vector<std::size_t> lengths;
      for (const std::string_view a : argv) {
        pointers.push_back(a.data());
        lengths.push_back(a.size());
      }
      reply = static_cast<redisReply*>(redisCommandArgv(context_, static_cast<int>(argv.size()),
                                                        pointers.data(), lengths.data()));
    } else {
      write_command(argv);
      void* r = nullptr;
      if (redisGetReply(context_, &r) == REDIS_OK) reply = static_cast<redisReply*>(r);
    }
    vesmer::redis_internal::Reply owned(reply);
    if (!owned || owned->type == REDIS_REPLY_ERROR) throw std::runtime_error("command failed");
    return owned;
  }

 private:
  // "*<n>\r\n", then "$<len>\r\n<arg>\r\n" per argument, the arguments from their own memory.
  void write_command(std::initializer_list<std::string_view> argv) {
    std::vector<std::array<char, 32>> heads(argv.size() + 1);
    std::vector<iovec> pieces;
    const auto head = [&](std::size_t k, char kind, std::size_t n) {
      const int len = std::snprintf(heads[k].data(), heads[k].size(), "%c%zu\r\n", kind, n);
      pieces.push_back({heads[k].data(), static_cast<std::size_t>(len)});
    };
    head(0, '*', argv.size());
    std::size_t k = 1;
    for (const std::string_view a : argv) {
      head(k++, '$', a.size());
      pieces.push_back({const_cast<char*>(a.data()), a.size()});
      pieces.push_back({const_cast<char*>("\r\n"), 2});
    }
    std::size_t at = 0;  // first piece not yet written in full
    while (at < pieces.size()) {
      msghdr message{};
      message.msg_iov = &pieces[at];
      message.msg_iovlen = std::min<std::size_t>(pieces.size() - at, IOV_MAX);
      ssize_t written = ::sendmsg(context_->fd, &message, MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw std::runtime_error("send failed");
      while (at < pieces.size() && static_cast<std::size_t>(written) >= pieces[at].iov_len) {
        written -= static_cast<ssize_t>(pieces[at].iov_len);
        ++at;
      }
      if (written > 0) {
        pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + written;
        pieces[at].iov_len -= static_cast<std::size_t>(written);
      }
    }
  }

  redisContext* context_ = nullptr;
};

template <class Client>
void round_trip_raw(benchmark::State& state, const std::string& stream) {
  const std::string frame = vesmer::protos::client_msg::serialize(*sample().to_proto());
  Client redis;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_stream(stream);
    state.ResumeTiming();
    for (int i = 0; i < kMatrices; ++i) redis.command({"XADD", stream, "*", "data", frame});
    int n = 0;
    while (true) {
      const auto reply = redis.command({"XREADGROUP", "GROUP", ident(), ident(), "COUNT", "1",
                                        "BLOCK", "1", "STREAMS", stream, ">"});
      if (reply->type == REDIS_REPLY_NIL) break;
      const auto* entry = reply->element[0]->element[1]->element[0];
      const std::string data(entry->element[1]->element[1]->str,
                             entry->element[1]->element[1]->len);
      n += static_cast<int>(data.size() == frame.size());
      redis.command({"XACK", stream, ident(),
                     std::string_view(entry->element[0]->str, entry->element[0]->len)});
    }
    if (n != kMatrices) state.SkipWithError("short read");
  }
  command({"DEL", stream});
}

void round_trip_reference(benchmark::State& state) {
  round_trip_raw<Hiredis<true>>(state, ident() + ":reference");
}

void round_trip_reference_no_copies(benchmark::State& state) {
  round_trip_raw<Hiredis<false>>(state, ident() + ":no-copies");
}

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::real);
  bench
      .group("round_trip",
             [](benchmark::internal::Benchmark* b) {
               b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
             })
      .side("facade", round_trip_facade)
      .side("reference", round_trip_reference)
      .side("reference_no_copies", round_trip_reference_no_copies)
      .compare("facade", "reference", "<= 1.1")
      .compare("facade", "reference_no_copies");
  const int rc = bench.run();
  for (const auto topic : vesmer::RsTopic::all_by_name()) {
    command({"XGROUP", "DESTROY", topic, ident()});
  }
  return rc;
}
