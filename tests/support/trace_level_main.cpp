// main() for test binaries that assert on TRACE records. The minimum log level is settled once,
// when the library loads, so the binary runs itself again with the level set when it is not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* level = std::getenv("VESMER_LOG_LEVEL");
  if (level == nullptr || std::strcmp(level, "TRACE") != 0) {
    ::setenv("VESMER_LOG_LEVEL", "TRACE", 1);
    ::execv("/proc/self/exe", argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
