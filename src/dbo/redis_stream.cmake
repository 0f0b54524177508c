# RedisStream over hiredis.
vesmer_add_component(redis_stream
  SOURCES
    redis_stream.cpp
    redis_stream_client.cpp
    redis_stream_codec.cpp
    redis_stream_reader.cpp
    redis_stream_url.cpp
  PUBLIC_DEPS vesmer::core
  PRIVATE_DEPS vesmer::logging vesmer::protos PkgConfig::vesmer_hiredis)
