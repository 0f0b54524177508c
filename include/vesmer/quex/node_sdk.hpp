// The trading node kit: `Node`, the base class a broker adapter derives from, its records and
// settings (node_sdk/records.hpp) and its SQLite store `ManagerSqlLite` (node_sdk/store.hpp).
// See node_sdk/node.hpp for the adapter contract and threading.
#pragma once

#include "vesmer/quex/node_sdk/node.hpp"     // IWYU pragma: export
#include "vesmer/quex/node_sdk/records.hpp"  // IWYU pragma: export
#include "vesmer/quex/node_sdk/store.hpp"    // IWYU pragma: export
