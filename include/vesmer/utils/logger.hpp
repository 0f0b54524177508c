// The logging component: the process-wide `logger` (any thread, any time), the exact-level filter
// and `timer_decorator`, and `Logger`, which an application builds once at start to send the
// records of the whole process to standard output and per-level daily files.
#pragma once

#include "vesmer/utils/logger/configurator.hpp"
#include "vesmer/utils/logger/filter.hpp"
#include "vesmer/utils/logger/log.hpp"
#include "vesmer/utils/logger/timer.hpp"
