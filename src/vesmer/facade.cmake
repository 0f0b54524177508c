# Vesmer, the facade itself: connectors from the settings, the query operations, the matrix
# builders, the Redis matrix channel, the calendar and cron task posts.
vesmer_add_component(facade
  SOURCES
    calendar.cpp
    channel_ops.cpp
    cron_post.cpp
    cron_task.cpp
    matrix_builders.cpp
    matrix_channel.cpp
    post_task.cpp
    queries.cpp
    vesmer.cpp
  PUBLIC_DEPS vesmer::bar_data_matrix vesmer::starrocks vesmer::database vesmer::redis_stream
              vesmer::logging nlohmann_json::nlohmann_json
  PRIVATE_DEPS vesmer::protos)
