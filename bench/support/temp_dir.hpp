// A private folder for a benchmark's files, made with mkdtemp and removed with everything in it
// when the object is destroyed; a function-local static (see private_temp_dir()) is destroyed at
// exit, std::exit included. So that an uncaught exception, an abort or a kill leaves nothing
// behind either, a small watcher process made with the folder waits for this process to end and
// then removes the folder if it is still there. Not for use from several threads at once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vesmer::bench {

class TempDir {
 public:
  // A new folder "<prefix>XXXXXX" under `parent` (the system's temporary directory when empty);
  // exits with status 2 when it cannot be made.
  explicit TempDir(const std::string& prefix, std::filesystem::path parent = {}) {
    if (parent.empty()) parent = std::filesystem::temp_directory_path();
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror(("mkdtemp " + pattern).c_str());
      std::exit(2);
    }
    path_ = pattern;
    watch();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (watcher_pipe_ >= 0) ::close(watcher_pipe_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  // The watcher blocks reading a pipe whose only writer is this process (close-on-exec, so no
  // program this one starts holds it open): the read returns when this process is gone, however
  // it ended. It ignores interrupts and termination requests, which often go to the whole process
  // group, so that it outlives this process; it cannot outlive it by more than the removal. Only
  // async-signal-safe calls run between fork and exec.
  void watch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the destructor still removes the folder
    std::string path = path_.string();
    char rm[] = "rm";
    char flags[] = "-rf";
    char end_of_options[] = "--";
    char* const argv[] = {rm, flags, end_of_options, path.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGINT, SIG_IGN);
      ::signal(SIGHUP, SIG_IGN);
      ::signal(SIGTERM, SIG_IGN);
      ::close(fds[1]);
      char byte;
      while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::execv("/bin/rm", argv);
      ::_exit(127);
    }
    ::close(fds[0]);
    if (pid < 0) {
      ::close(fds[1]);
      return;
    }
    watcher_pipe_ = fds[1];
  }

  std::filesystem::path path_;
  int watcher_pipe_ = -1;
};

// The program's own temporary folder ("vesmer_<program>_XXXXXX" under $TMPDIR), made on first use.
inline const TempDir& private_temp_dir(const std::string& program) {
  static const TempDir dir("vesmer_" + program + "_");
  return dir;
}

}  // namespace vesmer::bench
