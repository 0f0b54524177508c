// The facade's Redis matrix channel: reads through matrix_read, writes as BarMatrix frames,
// deletes through the connector.
#include "vesmer/dbo/redis_stream.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

// Shared by all three write methods: indicator, factor and predictor matrices go out as the same
// frame type and differ only in the topic the caller passes.
void write_matrix(Vesmer& vesmer, const BarDataMatrix& matrix, std::string_view topic) {
  const auto message = matrix.to_proto();  // conversion errors come before any Redis contact
  vesmer.redis().write(topic, *message);
}

}  // namespace

MatrixRead Vesmer::read_indicator_matrix(std::optional<DateTime> start_time, std::string topic,
                                         std::int64_t block) {
  // The connector is passed as an accessor, so redis() is first called inside the read's puller
  // factory rather than at this call.
  return facade_internal::read_matrices([this]() -> RedisStream& { return redis(); },
                                        std::move(start_time), std::move(topic), block);
}

MatrixRead Vesmer::read_factor_matrix(std::optional<DateTime> start_time, std::string topic,
                                      std::int64_t block) {
  // Factor matrices are read exactly like indicator matrices; only the caller's topic differs.
  return read_indicator_matrix(std::move(start_time), std::move(topic), block);
}

MatrixRead Vesmer::read_predictor_matrix(std::optional<DateTime> start_time, std::string topic,
                                         std::int64_t block) {
  return read_indicator_matrix(std::move(start_time), std::move(topic), block);
}

// Uses the same positioning and single-entry reads as the matrix channel, but decodes each entry
// as JSON.
NoticeRead Vesmer::read_sbl_notify(std::optional<DateTime> start_time, std::string topic,
                                   std::int64_t block) {
  return facade_internal::read_notices([this]() -> RedisStream& { return redis(); },
                                       std::move(start_time), std::move(topic), block);
}

void Vesmer::write_indicator_matrix(const BarDataMatrix& matrix, std::string_view topic) {
  write_matrix(*this, matrix, topic);
}

void Vesmer::write_factor_matrix(const BarDataMatrix& matrix, std::string_view topic) {
  write_matrix(*this, matrix, topic);
}

void Vesmer::write_predictor_matrix(const BarDataMatrix& matrix, std::string_view topic) {
  write_matrix(*this, matrix, topic);
}

// All three deletes remove the given topic through the connector in the same way.
void Vesmer::delete_indicator_matrix(std::string_view topic) { redis().delete_(topic); }

void Vesmer::delete_factor_matrix(std::string_view topic) { redis().delete_(topic); }

void Vesmer::delete_predictor_matrix(std::string_view topic) { redis().delete_(topic); }

}  // namespace vesmer
