// Download of one 200 MB file from the local sshd: the client's pipelined reads against a plain
// synchronous sftp_read loop over the same session. And `read_df` over several Parquet files,
// which decodes each file while the next one downloads, against the same downloads and decodes
// one after the other. One iteration per repetition, real time. Needs the test services (env.sh).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/comparison.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "utils/sftp_download.hpp"
#include "utils/sftp_handles.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/utils/sftp.hpp"

namespace {

using vesmer::bench::need_env;

namespace fs = std::filesystem;
using vesmer::utils::sftp::SFTPClient;
using vesmer::utils::sftp::SFTPClientOptions;

constexpr std::size_t kFileSize = std::size_t{200} << 20;

// One connected client and the 200 MB file, shared by both benchmarks, in a private folder under
// the SFTP home (the server is this machine: the files are written locally, which is much
// faster, and readable by the SFTP account).
struct Fixture {
  vesmer::bench::TempDir dir{"bench_", need_env("VESMER_SFTP_HOME")};
  std::string file;
  std::unique_ptr<SFTPClient> client;

  Fixture() {
    fs::permissions(dir.path(), fs::perms(0755));
    auto setting = std::make_shared<vesmer::SftpSetting>(
        need_env("VESMER_SFTP_HOST"), std::stoi(need_env("VESMER_SFTP_PORT")),
        need_env("VESMER_SFTP_USER"), need_env("VESMER_SFTP_PASSWORD"), dir.path().string());
    SFTPClientOptions options;
    options.known_hosts = need_env("VESMER_SFTP_KNOWN_HOSTS");
    options.global_known_hosts = "/dev/null";
    client = std::make_unique<SFTPClient>(setting, vesmer::utils::sftp::kDefaultDirMode, options);
    client->connect();
    file = dir.file("blob.bin");
    std::string bytes(kFileSize, '\0');
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = rng();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, fs::perms(0644));
  }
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

// Eight Parquet files of 500,000 rows each (an integer, a float and a short text column) in a
// directory of their own, next to the 200 MB file.
struct PartsFixture {
  static constexpr int kFiles = 8;
  static constexpr std::int64_t kRows = 500'000;
  std::string dir;

  PartsFixture() {
    dir = fixture().dir.file("parts");
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0755));
    for (int file = 0; file < kFiles; ++file) {
      std::vector<std::int64_t> ids(kRows);
      std::vector<double> prices(kRows);
      std::vector<std::string> codes(kRows);
      for (std::int64_t i = 0; i < kRows; ++i) {
        ids[i] = file * kRows + i;
        prices[i] = 100.0 + static_cast<double>(i % 1000) / 8;
        codes[i] = "SH" + std::to_string(600000 + i % 3000);
      }
      const vesmer::Table part{{"id", vesmer::make_column(std::move(ids))},
                               {"price", vesmer::make_column(std::move(prices))},
                               {"code", vesmer::make_column(std::move(codes))}};
      const std::string path = dir + "/part-" + std::to_string(file) + ".parquet";
      vesmer::parquet::write_file(part, path);
      fs::permissions(path, fs::perms(0644));
    }
  }
};

PartsFixture& parts() {
  static PartsFixture p;
  return p;
}

void BM_ReadDfOverlapped(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& dir = parts().dir;
  for (auto _ : state) {
    const vesmer::Table t = f.client->read_df(dir, "*.parquet");
    if (t.num_rows() != PartsFixture::kFiles * PartsFixture::kRows) state.SkipWithError("rows");
  }
}

// The reference: the same listing, downloads, decodes and stacking, one file after the other.
void BM_ReadDfOneAfterAnother(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& dir = parts().dir;
  namespace internal = vesmer::utils::sftp::internal;
  for (auto _ : state) {
    std::vector<vesmer::Table> tables;
    for (const std::string& name : internal::list_names(f.client->sftp(), dir)) {
      if (!name.ends_with(".parquet")) continue;
      const std::string path = dir + "/" + name;
      tables.push_back(
          vesmer::parquet::read_buffer(internal::download(f.client->sftp(), path), {}, path));
    }
    const vesmer::Table t = vesmer::concat(tables);
    if (t.num_rows() != PartsFixture::kFiles * PartsFixture::kRows) state.SkipWithError("rows");
  }
}

// (block size in KiB, requests in flight) of the pipelined download; 128 KiB x 16 is the
// client's default.
constexpr std::array<std::array<int, 2>, 7> kPipelines{
    {{32, 32}, {64, 16}, {128, 8}, {128, 16}, {128, 32}, {255, 8}, {255, 16}}};

// A login and an SFTP session on the home folder, then closed: the client resolves the name,
// opens the socket itself and hands it to libssh; the reference is libssh connecting on its own,
// with the same options, the same host key check and the same requests.
std::shared_ptr<vesmer::SftpSetting> home_setting() {
  return std::make_shared<vesmer::SftpSetting>(
      need_env("VESMER_SFTP_HOST"), std::stoi(need_env("VESMER_SFTP_PORT")),
      need_env("VESMER_SFTP_USER"), need_env("VESMER_SFTP_PASSWORD"), need_env("VESMER_SFTP_HOME"));
}

void BM_SftpConnect(benchmark::State& state) {
  SFTPClientOptions options;
  options.known_hosts = need_env("VESMER_SFTP_KNOWN_HOSTS");
  options.global_known_hosts = "/dev/null";
  SFTPClient client(home_setting(), vesmer::utils::sftp::kDefaultDirMode, options);
  for (auto _ : state) {
    client.connect();
    client.close();
  }
}

void BM_LibsshConnect(benchmark::State& state) {
  const auto setting = home_setting();
  const std::string known_hosts = need_env("VESMER_SFTP_KNOWN_HOSTS");
  const unsigned int port = static_cast<unsigned int>(setting->port);
  const long timeout = 60;
  const bool no_config = false;
  const char* ciphers =
      "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
      "aes256-ctr,aes192-ctr,aes128-ctr";
  for (auto _ : state) {
    ssh_session ssh = ssh_new();
    ssh_options_set(ssh, SSH_OPTIONS_HOST, setting->host.c_str());
    ssh_options_set(ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(ssh, SSH_OPTIONS_USER, setting->username.c_str());
    ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
    ssh_options_set(ssh, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(ssh, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str());
    ssh_options_set(ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    sftp_session sftp = nullptr;
    if (ssh_connect(ssh) != SSH_OK || ssh_session_is_known_server(ssh) != SSH_KNOWN_HOSTS_OK ||
        ssh_userauth_password(ssh, nullptr, setting->password.c_str()) != SSH_AUTH_SUCCESS ||
        (sftp = sftp_new(ssh)) == nullptr || sftp_init(sftp) != SSH_OK) {
      state.SkipWithError("login");
    } else {
      sftp_attributes_free(sftp_stat(sftp, setting->home_path.c_str()));
      sftp_attributes_free(sftp_stat(sftp, setting->home_path.c_str()));
      ssh_string_free_char(sftp_canonicalize_path(sftp, setting->home_path.c_str()));
    }
    if (sftp != nullptr) sftp_free(sftp);
    ssh_disconnect(ssh);
    ssh_free(ssh);
  }
}

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::real);
  const auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  bench.group("download", once)
      .side("pipelined", BM_PipelinedDownload,
            [](benchmark::internal::Benchmark* b) {
              b->ArgNames({"KiB", "in_flight"});
              for (const auto& [kib, in_flight] : kPipelines) b->Args({kib, in_flight});
            })
      .side("synchronous", BM_SynchronousReadLoop);
  for (const auto& [kib, in_flight] : kPipelines) {
    bench.compare(
        "download/pipelined/KiB:" + std::to_string(kib) + "/in_flight:" + std::to_string(in_flight),
        "download/synchronous");
  }
  bench.group("read_df", once)
      .side("overlapped", BM_ReadDfOverlapped)
      .side("one_after_another", BM_ReadDfOneAfterAnother)
      .compare("overlapped", "one_after_another");
  bench
      .group("connect",
             [](benchmark::internal::Benchmark* b) {
               b->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
             })
      .side("sftp_client", BM_SftpConnect)
      .side("libssh", BM_LibsshConnect)
      .compare("sftp_client", "libssh");
  return bench.run();
}
