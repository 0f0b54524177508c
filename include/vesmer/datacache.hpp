// The local data cache (component vesmer.datacache, library vesmer::datacache): `KVJsonDB`, the
// `DataCache` base with `UpdateLevel`, the five ready caches and the source that serves their
// fetches from the facade. Not part of <vesmer.hpp>: applications that keep a cache include this
// header and link vesmer::datacache.
#pragma once

#include "vesmer/datacache/caches.hpp"
#include "vesmer/datacache/data_cache.hpp"
#include "vesmer/datacache/facade_source.hpp"
#include "vesmer/datacache/kv_json_db.hpp"
#include "vesmer/datacache/matrix_source.hpp"
