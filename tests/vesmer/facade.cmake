if(TARGET vesmer::facade)
  vesmer_add_test(calendar_test
    SOURCES calendar_test.cpp
    DEPS vesmer::facade)
  vesmer_add_test(vesmer_facade_test
    SOURCES vesmer_test.cpp
    DEPS vesmer::facade PkgConfig::vesmer_hiredis
    LABELS service)
endif()
