# The smallest program on the package root, built in the tree too; the test command also builds
# it against a fresh install (consumer/CMakeLists.txt) to prove find_package(vesmer) works.
vesmer_add_example(consumer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/consumer/main.cpp
  DEPS vesmer::root)
