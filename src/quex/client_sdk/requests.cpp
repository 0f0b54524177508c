// The request builders of BaseStrategy: subscriptions, queries, strategy control, and the
// requests the caller builds itself. Each encodes its message on the calling thread and puts the
// frame on the request queue without waiting; none touches a socket, logs or retries.
#include <date/date.h>

#include <string>
#include <string_view>
#include <utility>

#include "quex/client_sdk/text_fields.hpp"
#include "util/uuid.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/protos/frame.hpp"
#include "vesmer/quex/client_sdk/base_strategy.hpp"

namespace vesmer::quex::client_sdk {
namespace {

using protos::client_msg::MsgType;

// Python-style repr of a topic, the text of the lookup error of an unknown one.
std::string topic_text(const Topic& topic) {
  // Quotes inside the instrument text are not escaped; topic (2, "abc") gives "(2, 'abc')".
  std::string out = "(" + std::to_string(topic.first) + ", '";
  out += topic.second;
  out += "')";
  return out;
}

}  // namespace

// The message is serialized, then checked, then queued; if the text check throws, or the queue
// throws QueueFull at capacity, nothing is queued. The check parses the frame past its first
// kFrameHeaderSize bytes against the message's descriptor.
void BaseStrategy::put_request(ChannelType channel, const google::protobuf::Message& msg) {
  std::string frame = protos::client_msg::serialize(msg);
  // Every request passes here, the caller-built ones too: texts that the gateway could not
  // parse are refused before anything is queued.
  internal::check_text_fields(*msg.GetDescriptor(),
                              std::string_view(frame).substr(protos::kFrameHeaderSize));
  queue_.put(channel, std::move(frame));
}

void BaseStrategy::subscribe(const std::string& instrument_id, QuoteType quote_type) {
  pb_client::SubscribeReq req;
  req.set_msg_type(MsgType::subscribe_req);
  req.set_sub_type(pb_client::SubscribeReq::SUBSCRIBE);
  req.set_instrument_id(instrument_id);
  req.set_quote_type(quote_type);
  req.set_request_id(util::uuid1());
  // The topic is recorded only after the request has been queued, so a refused request leaves
  // topics_ unchanged; subscribing twice queues two requests, but the set keeps a single topic.
  put_request(ChannelType::Subscribe, req);
  const std::lock_guard lock(topics_mutex_);
  // The quote type is read back from req as int32, so the key matches the one unsubscribe builds.
  topics_.emplace(static_cast<std::int32_t>(req.quote_type()), instrument_id);
}

void BaseStrategy::unsubscribe(const std::string& instrument_id, QuoteType quote_type) {
  pb_client::SubscribeReq req;
  req.set_msg_type(MsgType::subscribe_req);
  req.set_sub_type(pb_client::SubscribeReq::UNSUBSCRIBE);
  req.set_instrument_id(instrument_id);
  req.set_quote_type(quote_type);
  req.set_request_id(util::uuid1());
  // The unsubscribe request is queued before the topic lookup, so an unknown topic still sends the
  // request and then throws out_of_range with the topic's text.
  put_request(ChannelType::Subscribe, req);
  const Topic topic(static_cast<std::int32_t>(req.quote_type()), instrument_id);
  const std::lock_guard lock(topics_mutex_);
  if (topics_.erase(topic) == 0) throw std::out_of_range(topic_text(topic));
}

// Each query returns its freshly generated request_id, so the caller can match the response the
// dispatcher later delivers.
std::string BaseStrategy::qry_strategy_stat_req() {
  pb_client::QryStrategyStatReq req;
  req.set_msg_type(MsgType::qry_strategy_stat_req);
  req.set_request_id(util::uuid1());
  // The timestamp comes from the strategy's clock, in microseconds since its epoch.
  req.set_last_timestamp(now_micros());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_instrument_req(const std::string& instrument_id,
                                             const std::string& basket_instrument_id,
                                             const std::vector<std::string>& market_list) {
  pb_client::QryInstrumentReq req;
  req.set_msg_type(MsgType::qry_instrument_req);
  // An empty string means the field is not set, so it stays absent from the encoding instead of
  // being sent as an empty text.
  if (!instrument_id.empty()) req.set_instrument_id(instrument_id);
  if (!basket_instrument_id.empty()) req.set_basket_instrument_id(basket_instrument_id);
  // An empty market list adds no entries.
  for (const std::string& market : market_list) req.add_market_list(market);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_strategy_info_req(std::int32_t strategy_id) {
  pb_client::QryStrategyInfoReq req;
  req.set_msg_type(MsgType::qry_strategy_info_req);
  req.set_strategy_id(strategy_id);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_trade_req() {
  pb_client::QryTradesReq req;
  req.set_msg_type(MsgType::qry_trade_req);
  // The strategy id comes from the setting, not from a parameter.
  req.set_strategy_id(setting_.strategy_id);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_order_req(const std::string& cl_order_id, const std::string& order_id,
                                        std::int32_t is_active) {
  pb_client::QryOrdersReq req;
  req.set_msg_type(MsgType::qry_order_req);
  req.set_strategy_id(setting_.strategy_id);
  // is_active is always set, zero included, unlike the two ids below.
  req.set_is_active(is_active);
  if (!cl_order_id.empty()) req.set_cl_order_id(cl_order_id);
  if (!order_id.empty()) req.set_order_id(order_id);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_strategy_posi_req() {
  pb_client::QryStrategyPositionReq req;
  req.set_msg_type(MsgType::qry_strategy_position_req);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_book_stat_req(const std::string& book_id) {
  pb_client::QryBookStatReq req;
  req.set_msg_type(MsgType::qry_book_req);
  if (!book_id.empty()) req.set_book_id(book_id);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_signal_kline_req(std::int32_t signal_id,
                                               std::optional<Date> start_date) {
  pb_client::QrySignalKlineReq req;
  req.set_msg_type(kQrySignalKlineReqType);
  req.set_signal_id(signal_id);
  // Formatted as year, month and day, eight digits with no separators; with no date the field
  // stays unset.
  if (start_date) req.set_start_date(date::format("%Y%m%d", *start_date));
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_quote_req(const std::string& instrument_id) {
  pb_client::QryQuoteReq req;
  req.set_msg_type(MsgType::qry_quote_req);
  if (!instrument_id.empty()) req.set_instrument_id(instrument_id);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Subscribe, req);  // quotes are the quote connection's business
  return req.request_id();
}

std::string BaseStrategy::qry_broker_posi_req() {
  pb_client::QryBrokerPosiReq req;
  req.set_msg_type(MsgType::qry_broker_position_req);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_broker_fund_req() {
  pb_client::QryBrokerFundReq req;
  req.set_msg_type(MsgType::qry_broker_fund_req);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_basket_order_req() {
  pb_client::QryBasketOrderReq req;
  req.set_msg_type(MsgType::qry_basket_order_req);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::qry_basket_order_stat_req(const std::string& basket_cl_order_id) {
  pb_client::QryBasketOrderStatReq req;
  req.set_msg_type(MsgType::qry_basket_order_stat_req);
  // Set even when empty, unlike the optional ids of the other queries.
  req.set_basket_cl_order_id(basket_cl_order_id);
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::strategy_control_req(std::int32_t strategy_id, ControlType control_type) {
  pb_client::StrategyControlReq req;
  req.set_msg_type(MsgType::strategy_crtl_req);
  req.set_strategy_id(strategy_id);
  req.set_control_type(control_type);
  req.set_request_id(util::uuid1());
  req.set_last_timestamp(now_micros());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

void BaseStrategy::cancel_all_order() {
  pb_client::CancelAllOrder req;
  req.set_msg_type(MsgType::cancel_all_order);
  // A fresh uuid serves as cl_order_id, and nothing is returned, so the caller keeps no id for the
  // reply.
  req.set_strategy_id(strategy_id());
  req.set_cl_order_id(util::uuid1());
  put_request(ChannelType::Query, req);
}

// Caller-built messages are queued as given: no msg_type, request id or strategy id is filled in,
// and only the text check applies.
void BaseStrategy::place_order(const pb_client::PlaceOrder& order) {
  put_request(ChannelType::Query, order);
}

void BaseStrategy::place_batch_order(const pb_client::PlaceBatchOrder& order) {
  put_request(ChannelType::Query, order);
}

void BaseStrategy::book_trade_req(const pb_client::BookTradeReq& trade) {
  put_request(ChannelType::Query, trade);
}

void BaseStrategy::cancel_order(const pb_client::CancelOrder& order) {
  put_request(ChannelType::Query, order);
}

void BaseStrategy::update_strategy_param_req(const pb_client::UpdateStrategyParamsReq& req) {
  put_request(ChannelType::Query, req);
}

}  // namespace vesmer::quex::client_sdk
