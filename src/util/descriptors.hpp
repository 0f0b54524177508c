// The sockets that client libraries open for the library's connections, seen from the process
// around them: a program the host starts with exec must not inherit them, and a forked child
// that destroys its copy of a connection must not speak on the socket it shares with its parent.
//
//   util::set_close_on_exec(mysql_get_socket(conn));             // right after connecting
//   if (owner != ::getpid()) util::mute_inherited_socket(fd);    // then close as usual
#pragma once

namespace vesmer::util {

// Marks `fd` close-on-exec, for a client library that opens its socket without the flag. False
// when fcntl fails.
bool set_close_on_exec(int fd) noexcept;

// For a connection destroyed in a forked child: puts /dev/null in the place of the socket `fd`,
// so that the client library's goodbye (a Terminate or COM_QUIT message, an SSH disconnect, a TLS
// close_notify, a shutdown()) reaches nothing and its close() closes only the child's
// descriptor. True for no socket (fd < 0). False when /dev/null cannot be opened: the caller then
// leaks the handle rather than write to the parent's session.
bool mute_inherited_socket(int fd) noexcept;

}  // namespace vesmer::util
