// Fixture of the tests that run the facade over the real warehouse store behind the MariaDB
// stand-in (the warehouse store's own fixture, plus the facade built on it).
#pragma once

#include <memory>

#include "dbo/sr/sr_fixture.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer::testing {

class FacadeOverWarehouseTest : public SrTest {
 protected:
  // A facade with only a StarRocks section, whose store talks to this test's database through
  // the stand-in.
  std::unique_ptr<Vesmer> facade() {
    auto s = std::make_shared<Setting>();
    s->starrocks = std::make_shared<StarRocksSetting>(setting());
    VesmerOptions o;
    o.make_starrocks = [this](const StarRocksSetting& section) {
      return std::make_unique<StarRocks>(section, options());
    };
    return std::make_unique<Vesmer>(s, nullptr, o);
  }

  // The factor catalogue of two price factors, mom (number 1) and rev (number 2), and an empty
  // factor_table for the test to fill.
  void seed_factor_catalogue() {
    exec(
        "CREATE TABLE factor_info (factor_id VARCHAR(32), factor_no BIGINT, factor_type "
        "VARCHAR(16))");
    exec("INSERT INTO factor_info VALUES ('mom', 1, 'price'), ('rev', 2, 'price')");
    exec(
        "CREATE TABLE factor_table (factor_no BIGINT, instrument_id VARCHAR(16), trade_time "
        "DATETIME(6), value DOUBLE)");
  }
};

}  // namespace vesmer::testing
