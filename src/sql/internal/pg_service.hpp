// libpq's connection service files, looked up as libpq looks them up, for the connection options
// a service sets that the driver must not override with defaults of its own.
#pragma once

#include <string>
#include <string_view>

namespace vesmer::sql::internal::pg {

// Whether the section of `service` that libpq would use sets the connection option `key`. Reads
// the environment (PGSERVICEFILE, HOME, PGSYSCONFDIR) and the files on every call. Throws
// std::runtime_error, naming the file and the line, at a line longer than libpq takes: libpq
// would refuse the file as well.
bool service_sets(const std::string& service, std::string_view key);

}  // namespace vesmer::sql::internal::pg
