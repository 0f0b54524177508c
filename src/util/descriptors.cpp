#include "util/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vesmer::util {

bool set_close_on_exec(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool mute_inherited_socket(int fd) noexcept {
  if (fd < 0) return true;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return false;
  const bool ok = ::dup3(null_fd, fd, O_CLOEXEC) == fd;
  ::close(null_fd);
  return ok;
}

}  // namespace vesmer::util
