// The alert monitors: `Monitor`, the chained interface, and `Feishu`, the one concrete monitor.
#pragma once

#include "vesmer/utils/monitor/base.hpp"
#include "vesmer/utils/monitor/feishu.hpp"
