// RedisStream's default entry codec: the client registry's message frames.
#include <google/protobuf/message.h>

#include "vesmer/dbo/redis_stream.hpp"
#include "vesmer/protos/client_msg.hpp"

namespace vesmer {

RedisRead<std::unique_ptr<google::protobuf::Message>> RedisStream::read(
    const std::vector<std::string>& topics, const RedisReadOptions& options) {
  return read(topics, options,
              [](std::string_view data) { return protos::client_msg::deserialize(data); });
}

void RedisStream::write(std::string_view topic, const google::protobuf::Message& proto_msg) {
  append(topic, protos::client_msg::serialize(proto_msg));
}

}  // namespace vesmer
