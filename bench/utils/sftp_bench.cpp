// Download of one 200 MB file from the local sshd: the client's pipelined reads against a plain
// synchronous sftp_read loop over the same session. Needs the test services (env.sh).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "support/env.hpp"
#include "utils/sftp_download.hpp"
#include "vesmer/utils/sftp.hpp"

namespace {

using vesmer::bench::need_env;

namespace fs = std::filesystem;
using vesmer::utils::sftp::SFTPClient;
using vesmer::utils::sftp::SFTPClientOptions;

constexpr std::size_t kFileSize = std::size_t{200} << 20;

// One connected client and the 200 MB file, shared by both benchmarks.
struct Fixture {
  std::string dir;
  std::string file;
  std::unique_ptr<SFTPClient> client;

  Fixture() {
    dir = need_env("VESMER_SFTP_HOME") + "/bench-" + std::to_string(::getpid());
    auto setting = std::make_shared<vesmer::SftpSetting>(
        need_env("VESMER_SFTP_HOST"), std::stoi(need_env("VESMER_SFTP_PORT")),
        need_env("VESMER_SFTP_USER"), need_env("VESMER_SFTP_PASSWORD"), dir);
    SFTPClientOptions options;
    options.known_hosts = need_env("VESMER_SFTP_KNOWN_HOSTS");
    options.global_known_hosts = "/dev/null";
    client = std::make_unique<SFTPClient>(setting, vesmer::utils::sftp::kDefaultDirMode, options);
    client->connect();
    // The server is this machine: the file is written locally, which is much faster.
    file = dir + "/blob.bin";
    std::string bytes(kFileSize, '\0');
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = rng();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, fs::perms(0644));
  }
  ~Fixture() { client->rmdir_recursive(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PipelinedDownload(benchmark::State& state) {
  Fixture& f = fixture();
  vesmer::utils::sftp::internal::DownloadOptions options;
  options.block_size = static_cast<std::uint32_t>(state.range(0)) * 1024;
  options.in_flight = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    const std::string bytes =
        vesmer::utils::sftp::internal::download(f.client->sftp(), f.file, options);
    if (bytes.size() != kFileSize) state.SkipWithError("short download");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PipelinedDownload)
    ->ArgNames({"KiB", "in_flight"})
    ->Args({32, 32})
    ->Args({64, 16})
    ->Args({128, 8})
    ->Args({128, 16})  // the client's default
    ->Args({128, 32})
    ->Args({255, 8})
    ->Args({255, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: one request at a time, each answered before the next is sent.
void BM_SynchronousReadLoop(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    sftp_file file = sftp_open(f.client->sftp(), f.file.c_str(), O_RDONLY, 0);
    std::string bytes;
    bytes.reserve(kFileSize);
    std::string chunk(std::size_t{64} << 10, '\0');
    while (true) {
      const ssize_t n = sftp_read(file, chunk.data(), chunk.size());
      if (n <= 0) break;
      bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    sftp_close(file);
    if (bytes.size() != kFileSize) state.SkipWithError("short download");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_SynchronousReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
