// Guards on the node schemas' wire contract where it breaks its own patterns (swapped header
// numbers, odd types, maps, the packed matrix), and the invariants that hold across all files.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "vesmer/protos/node_msg.hpp"

namespace vesmer::protos {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// Looks a message up by its package-qualified name, such as "biz.msg.Heartbeat", in the generated
// pool. It returns nullptr when no linked file defines the name, so the table loop asserts on the
// result before using it.
const Descriptor* message(const std::string& name) {
  (void)node_msg::MSG_TYPE_MAP.size();  // the node files are in the pool once the registry is
  return DescriptorPool::generated_pool()->FindMessageTypeByName(name);
}

// Each row pins one field whose number or type breaks the pattern of its neighbours. For example,
// Heartbeat puts node_type at 2, while QryFundRsp puts node_name at 2 and node_type at 3. A
// renumbered or retyped field fails here even though the generated C++ still compiles.
TEST(NodeSchemaTest, IrregularFieldsKeepTheirNumbersAndTypes) {
  const struct {
    const char* message;
    const char* field;
    int number;
    // type_name() is the lowercase proto type name, so message-typed fields read "message", and
    // fund_etfpr_minnav reads "int64" in Instrument but "double" in management.SignalInfo.
    const char* type;  // FieldDescriptor::TypeName
    // Map fields also report is_repeated, so the two props maps are checked with is_map after the
    // table instead.
    bool repeated;
  } cases[] = {
      {"biz.msg.Heartbeat", "node_type", 2, "int32", false},
      {"biz.msg.Heartbeat", "node_name", 3, "string", false},
      {"biz.msg.Heartbeat", "timestamp", 4, "int32", false},
      {"biz.msg.RiskEvent", "timestamp", 5, "int64", false},
      {"biz.msg.QryFundReq", "node_type", 2, "int32", false},
      {"biz.msg.QryFundRsp", "node_name", 2, "string", false},
      {"biz.msg.QryFundRsp", "node_type", 3, "int32", false},
      {"biz.msg.PositionReport", "node_type", 4, "int32", false},
      {"biz.msg.RequestForPosition", "node_name", 6, "string", false},
      {"biz.msg.ETFQuoteSnapshot", "node_name", 40, "string", false},
      {"biz.msg.ETFQuoteTick", "node_type", 31, "int32", false},
      {"biz.msg.LoginRsp", "is_succ", 5, "bool", false},
      {"biz.msg.SignalInfoL2", "comments", 9, "string", false},
      {"biz.msg.Instrument", "lot_size", 10, "int32", false},
      {"biz.msg.Instrument", "fund_etfpr_minnav", 16, "int64", false},
      {"biz.msg.management.SignalInfo", "fund_etfpr_minnav", 15, "double", false},
      {"biz.msg.BasketOrder", "process_qty", 37, "double", false},
      {"biz.msg.PositionQty", "qty", 2, "int64", false},
      {"biz.msg.FundQty", "qty", 2, "double", false},
      {"biz.msg.UpdateRiskParamsReq", "operate_type", 6, "string", false},
      {"biz.msg.StrategyControlReq", "operate_type", 6, "int32", false},
      {"biz.msg.UpdateRiskStatReq", "op_user", 6, "message", false},
      {"biz.msg.PosiEvent", "position", 10, "message", false},
      {"biz.msg.management.QryNodeConfigRsp", "is_last", 9, "bool", false},
      {"biz.msg.UpdateStrategyParamsRsp", "monitor_params", 12, "string", false},
      {"biz.msg.CancelAllOrder", "original_cl_order_id", 17, "string", true},
      {"biz.msg.management.QryRiskItemReq", "account_id", 10, "string", true},
      {"biz.msg.BarMatrix", "data_matrix", 10, "float", true},
  };
  for (const auto& c : cases) {
    // Every row runs the same assertions, so the trace labels a failure with its row, such as
    // "biz.msg.Heartbeat.node_type".
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const Descriptor* descriptor = message(c.message);
    // ASSERT_NE returns from the whole test, so the rows after a failed lookup go unchecked.
    ASSERT_NE(descriptor, nullptr);
    const FieldDescriptor* field = descriptor->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->number(), c.number);
    EXPECT_STREQ(field->type_name(), c.type);
    EXPECT_EQ(field->is_repeated(), c.repeated);
  }
  // is_packed checks the wire encoding of the float matrix: one length-delimited run rather than
  // one tag per element. BarMatrix and data_matrix were already found by the table rows.
  EXPECT_TRUE(message("biz.msg.BarMatrix")->FindFieldByName("data_matrix")->is_packed());
  for (const char* record : {"biz.msg.OpUser", "biz.msg.CounterAccount"}) {
    const FieldDescriptor* props = message(record)->FindFieldByName("props");
    ASSERT_NE(props, nullptr) << record;
    // is_map tells a declared map apart from a repeated entry message, which has the same wire
    // shape.
    EXPECT_TRUE(props->is_map()) << record;
  }
}

// Top-level enum values sit at package scope, such as biz.msg.kCash. Nested ones carry their
// message's name, such as biz.msg.StrategyControlReq.kRun, following protobuf's C++ scoping rules.
TEST(NodeSchemaTest, EnumsCarryTheNodeSideValues) {
  const struct {
    const char* value;  // full name
    int number;
  } cases[] = {
      {"biz.msg.kPosTypeBuyinNodeal", 11},
      {"biz.msg.kFullQuery", 6},
      {"biz.msg.kSetting", 7},
      {"biz.msg.kCash", 1},
      {"biz.msg.StrategyControlReq.kRun", 1},
      {"biz.msg.SignalControlReq.kClose", 4},
      {"biz.msg.StrategyLogEvent.FATAL", 5},
      {"biz.msg.UserMockRequest.kPendingNew", 65},
      {"biz.msg.UserMockRequest.kCancelRejected", 77},
      {"biz.msg.BarMatrix.FACTOR", 2},
  };
  (void)node_msg::MSG_TYPE_MAP.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Returns nullptr for an unknown full name, which the next line turns into a failure for this
    // row.
    const auto* value = DescriptorPool::generated_pool()->FindEnumValueByName(c.value);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->number(), c.number);
  }
}

// msg_type is always field 1, int32; travelling messages carry it, records do not.
TEST(NodeSchemaTest, MsgTypeIsAlwaysFieldOneInt32) {
  (void)node_msg::MSG_TYPE_MAP.size();
  // Counts the messages that carry msg_type. Those in files whose package is "biz.msg" go to
  // biz_msg, and every other package goes to management.
  int biz_msg = 0;
  int management = 0;
  // FindFileByName needs the exact name each file was registered under, so a file registered under
  // another path fails the ASSERT below.
  for (const char* name : {"common.proto", "management.proto", "position.proto", "query.proto",
                           "quote.proto", "signal.proto", "strategy.proto", "trade.proto"}) {
    const auto* file = DescriptorPool::generated_pool()->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    // message_type(i) walks top-level messages only, so nested messages are neither checked nor
    // counted.
    for (int i = 0; i < file->message_type_count(); ++i) {
      const Descriptor* descriptor = file->message_type(i);
      const FieldDescriptor* field = descriptor->FindFieldByName("msg_type");
      // Messages without msg_type are skipped and count toward neither total.
      if (field == nullptr) continue;
      EXPECT_EQ(field->number(), 1) << descriptor->full_name();
      EXPECT_EQ(field->type(), FieldDescriptor::TYPE_INT32) << descriptor->full_name();
      // The conditional picks which counter to increment by reference.
      ++(file->package() == "biz.msg" ? biz_msg : management);
    }
  }
  // Exact totals catch a message that gains or loses msg_type. A gained one at field 1 as int32
  // passes the per-field checks, and a lost one is just skipped.
  EXPECT_EQ(biz_msg, 108);
  EXPECT_EQ(management, 16);
}

}  // namespace
}  // namespace vesmer::protos
