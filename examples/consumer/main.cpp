// Builds a settings record and logs it through the process-wide logger: the smallest program
// that links the whole library from its installed package, through the package root alone.
#include <vesmer.hpp>

int main() {
  vesmer::Setting setting;
  setting.redis =
      std::make_shared<vesmer::RedisSetting>("redis://user:secret@127.0.0.1:6379/0", "demo");
  vesmer::logger::logger.info("configured {}", vesmer::to_string(setting));
  return 0;
}
