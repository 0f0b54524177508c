// Where the quickstart's data side finds its servers and how it builds the facade's settings for
// them: a MariaDB server stands in for the analytic warehouse's SQL (database "research", reached
// over the MySQL protocol without the SFTP export of large results) and a Redis server carries the
// matrix channel. scripts/build-install.sh starts both for the demo; the test command hands over
// its own test services. Both name them with the variables scripts/services.sh exports.
#pragma once

#include <memory>
#include <string>
#include <vesmer.hpp>

struct DataServices {
  std::string mysql_host;
  int mysql_port = 0;
  std::string mysql_user;
  std::string mysql_password;
  std::string redis_host;
  int redis_port = 0;
  std::string redis_password;
};

// The servers named by VESMER_MYSQL_HOST, VESMER_MYSQL_PORT, VESMER_MYSQL_USER,
// VESMER_MYSQL_PASSWORD, VESMER_REDIS_HOST, VESMER_REDIS_PORT and VESMER_REDIS_PASSWORD. Throws
// std::runtime_error naming every variable that is missing or not a port number.
DataServices data_services_from_env();

// The facade's settings: a warehouse section on the MariaDB server (no SFTP section, so every
// query takes the plain MySQL-protocol path) and a Redis section on the database kRedisDatabase
// with the consumer group kConsumerGroup.
std::shared_ptr<vesmer::Setting> facade_setting(const DataServices& services);

// Redis database 0 belongs to whoever else uses the server (the test suite does); the demo keeps
// its streams and consumer group in a database of its own.
inline constexpr int kRedisDatabase = 1;
inline constexpr const char* kConsumerGroup = "vesmer-quickstart";

// Runs the statements of `sql_path` (one statement per ';' at a line's end; lines starting with
// "--" are comments) on the database "research" of the MariaDB server. Returns how many ran.
int seed_sample_warehouse(const DataServices& services, const std::string& sql_path);
