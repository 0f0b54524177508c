// The outputs of the process-wide `logger`: from load one synchronous output to standard error;
// after `install`, the given outputs written through a queue by one background writer (spdlog's
// async logger over a thread pool that blocks callers while the queue is full, so no record is
// dropped). Any thread may call these; installs replace the outputs atomically for new records.
#pragma once

#include <spdlog/common.h>

#include <vector>

#include "utils/logger/stream_sink.hpp"

namespace vesmer::utils::logger::internal {

// Records the background writer queues before blocking the threads that log.
inline constexpr std::size_t kQueueCapacity = 8192;

// Tells whether the background writer has nothing queued; starts the writer on first use.
IdleProbe writer_idle_probe();

// Replaces every output of `logger` with `sinks`, written by the background writer. Records
// already queued are still written to the outputs they were queued for.
void install(std::vector<spdlog::sink_ptr> sinks);

// Blocks until every record queued before the call is written and every output is flushed.
void flush_outputs();

}  // namespace vesmer::utils::logger::internal
