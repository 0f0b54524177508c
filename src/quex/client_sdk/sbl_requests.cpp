// The securities-lending request builders of BaseStrategy: lending lists, locks, locked
// positions and lock records. All four carry the strategy id and a last_timestamp, and travel
// on the client socket through the request queue like every other query.
#include "util/uuid.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/quex/client_sdk/base_strategy.hpp"

namespace vesmer::quex::client_sdk {

using protos::client_msg::MsgType;

std::string BaseStrategy::qry_sbl_list_req(const std::vector<std::string>& sbl_ids) {
  pb_client::QrySblListReq req;
  req.set_msg_type(MsgType::qry_sbl_list_req);
  for (const std::string& id : sbl_ids) req.add_sbl_ids(id);
  req.set_strategy_id(strategy_id());
  req.set_last_timestamp(now_micros());
  req.set_request_id(util::uuid1());
  put_request(ChannelType::Query, req);
  return req.request_id();
}

std::string BaseStrategy::lock_sbl_req(const std::string& instrument_id, const std::string& sbl_id,
                                       std::int64_t lock_qty, double intrate) {
  pb_client::LockSblReq req;
  req.set_msg_type(MsgType::lock_sbl_req);
  req.set_strategy_id(strategy_id());
  req.set_instrument_id(instrument_id);
  req.set_sbl_id(sbl_id);
  req.set_lock_qty(lock_qty);
  req.set_intrate(intrate);
  req.set_cl_order_id(util::uuid1());
  req.set_last_timestamp(now_micros());
  put_request(ChannelType::Query, req);
  return req.cl_order_id();
}

void BaseStrategy::qry_lock_position_req() {
  pb_client::QryLockPositionReq req;
  req.set_msg_type(MsgType::qry_lock_position_req);
  req.set_strategy_id(strategy_id());
  req.set_request_id(util::uuid1());
  req.set_last_timestamp(now_micros());
  put_request(ChannelType::Query, req);
}

void BaseStrategy::qry_lock_record_req() {
  pb_client::QryLockRecordReq req;
  req.set_msg_type(MsgType::qry_lock_record_req);
  req.set_strategy_id(strategy_id());
  req.set_request_id(util::uuid1());
  req.set_last_timestamp(now_micros());
  put_request(ChannelType::Query, req);
}

}  // namespace vesmer::quex::client_sdk
