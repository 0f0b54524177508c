// The Protocol Buffers runtime's own log lines (e.g. "String field ... contains invalid UTF-8
// data", written for every such frame a peer sends) go through the library's `logger` instead of
// straight to standard error, so the application's outputs receive them and a peer cannot flood
// standard error.
#pragma once

namespace vesmer::protos::internal {

// Installs the handler that routes the runtime's log lines into `logger`. Done once, while the
// program loads; later calls do nothing. The handler is process-wide: it replaces any handler
// set before it (google::protobuf::SetLogHandler).
void route_protobuf_log();

}  // namespace vesmer::protos::internal
