// A helper program kept running for a whole benchmark run and asked one request per line: the
// reference sides that run in another runtime (DuckDB inside node) start once, so neither the
// start-up nor a cold first query lands in one repetition only, and answer each request with one
// line (JSON with the milliseconds they measured themselves). Used from one thread.
//
// Example:
//   LinePeer duckdb({"node", VESMER_SOURCE_DIR "/bench/dbo/sr_duckdb.mjs"});
//   const auto answer = nlohmann::json::parse(duckdb.ask(R"({"op": "read", ...})"));
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesmer::bench {

class LinePeer {
 public:
  // Starts `argv` (found on PATH) with its standard input and output connected to this object
  // through one socket pair (a peer that has gone then fails a request instead of raising
  // SIGPIPE); its standard error stays this program's. Throws std::runtime_error when it cannot
  // start.
  explicit LinePeer(std::vector<std::string> argv) : argv_(std::move(argv)) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    std::vector<char*> args;
    for (std::string& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 0);
      ::dup2(fds[1], 1);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      throw std::runtime_error("fork failed");
    }
    fd_ = fds[0];
  }
  // Ends the peer's input, which ends the peer, and waits for it.
  ~LinePeer() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  // Sends `request` (one line, without its newline) and returns the peer's answer line without
  // its newline. Throws std::runtime_error naming the program when the peer has gone.
  std::string ask(const std::string& request) {
    send(request);
    return read_line();
  }

  // The two halves of ask(), for a peer that answers a request with several lines.
  void send(const std::string& line_without_newline) {
    const std::string line = line_without_newline + "\n";
    for (std::size_t at = 0; at < line.size();) {
      const ssize_t n = ::send(fd_, line.data() + at, line.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(argv_.back() + " does not take requests");
      at += static_cast<std::size_t>(n);
    }
  }
  std::string read_line() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(argv_.back() + " ended without an answer");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;  // what the peer sent beyond the last answer
};

}  // namespace vesmer::bench
