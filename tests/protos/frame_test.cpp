// The frame codec: byte-exact frames, decoding rules (type word, short inputs, ignored length
// word, trailing bytes) and the error kinds and texts.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "protos/bytes.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/protos/node_msg_types.hpp"

namespace vesmer::protos {
namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using testing::bytes;
using testing::hex;

enum class Side { kClient, kNode };

std::unique_ptr<Message> decode(Side side, std::string_view frame) {
  return side == Side::kClient ? client_msg::deserialize(frame) : node_msg::deserialize(frame);
}

// Expects `call` to throw std::runtime_error with exactly the not-registered text for `number`.
void expect_not_registered(const std::function<void()>& call, const std::string& number) {
  // A DecodeError counts as a failure here; its handler comes before the runtime_error one so that
  // a parse error is matched by it first and never checked against the not-registered text.
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const DecodeError& e) {
    ADD_FAILURE() << "parse error instead: " << e.what();
  } catch (const std::runtime_error& e) {
    // The number is printed in decimal as given: 16777216 for type word bytes 01 00 00 00, or -1
    // when a negative number is passed straight to parse_proto_message.
    EXPECT_EQ(std::string(e.what()), "message type " + number + " not registered");
  }
}

// One row of the byte-exact table: build makes the message, and frame is the whole expected frame,
// header included, as spaced hex for testing::bytes.
struct FrameCase {
  const char* name;
  Side side;
  std::function<std::unique_ptr<Message>()> build;
  const char* frame;  // hex
  bool registered;    // false: the type has no number, so the payload is checked directly
};

// Each frame is a 4-byte big-endian length word that counts the header too, then a 4-byte
// big-endian type word, then the payload. For client Ping, 00 00 00 0c is 12, which is 8 header
// bytes plus the 4 payload bytes 08 02 10 01, and 00 00 00 02 is type 2.
TEST(FrameTest, EncodesByteExactAndDecodesToAnEqualMessage) {
  const FrameCase cases[] = {
      {"client Ping", Side::kClient,
       [] {
         auto m = std::make_unique<client_msg::Ping>();
         m->set_msg_type(client_msg::MsgType::ping);
         m->set_msg_sequence(1);
         return m;
       },
       "00 00 00 0c 00 00 00 02 08 02 10 01", true},
      {"node Ping, same values, same bytes", Side::kNode,
       [] {
         // The node side frames the same field values to the same bytes as the client Ping above.
         auto m = std::make_unique<node_msg::Ping>();
         m->set_msg_type(node_msg::MsgType::ping);
         m->set_msg_sequence(1);
         return m;
       },
       "00 00 00 0c 00 00 00 02 08 02 10 01", true},
      {"negative int64 takes ten varint bytes", Side::kClient,
       [] {
         auto m = std::make_unique<client_msg::Ping>();
         m->set_msg_type(client_msg::MsgType::ping);
         // -1 as int64 is written as its 64-bit two's complement: tag 10, nine ff bytes and 01.
         // That makes a 13-byte payload and a length word of 0x15, which is 8 + 13 = 21.
         m->set_msg_sequence(-1);
         return m;
       },
       "00 00 00 15 00 00 00 02 08 02 10 ff ff ff ff ff ff ff ff ff 01", true},
      // Fields go out by number, not declaration order: passwd 5 is declared before 3 and 4.
      {"client login request", Side::kClient,
       [] {
         // Type word 00 00 17 d5 is 6101, and the payload repeats it as varint d5 2f (0x55 + 0x2f
         // * 128 = 6101). Then 12, 22 and 2a are fields 2, 4 and 5, all length-delimited.
         auto m = std::make_unique<client_msg::LoginReq>();
         m->set_msg_type(client_msg::MsgType::login_req);
         m->set_user_id("u1");
         m->set_passwd("pw");
         m->set_request_id("r");
         return m;
       },
       "00 00 00 16 00 00 17 d5 08 d5 2f 12 02 75 31 22 01 72 2a 02 70 77", true},
      // Optional fields set to their zero value are written (present); plain zero fields are not.
      {"optional fields set to zero", Side::kClient,
       [] {
         // After msg_type, 32 00 is field 6 holding an empty string and 68 00 is field 13 holding
         // varint 0. The third zero field is a plain field and so is left out, making 8 + 7 = 15
         // bytes.
         auto m = std::make_unique<client_msg::UpdateStrategyParamsReq>();
         m->set_msg_type(client_msg::MsgType::update_strategy_param_req);
         m->set_strategy_params("");
         m->set_signal_id(0);
         m->set_strategy_id(0);
         return m;
       },
       "00 00 00 0f 00 00 17 72 08 f2 2e 32 00 68 00", true},
      {"empty nested message is present", Side::kNode,
       [] {
         // mutable_order creates the nested message without setting anything in it. That alone is
         // enough to write it as 52 00, field 10 with length 0.
         auto m = std::make_unique<node_msg::OrderEvent>();
         m->set_msg_type(node_msg::MsgType::order_event);
         m->mutable_order();
         return m;
       },
       "00 00 00 0d 00 00 07 dc 08 dc 0f 52 00", true},
      {"packed floats and an enum", Side::kNode,
       [] {
         // source FACTOR goes out as 28 02 (field 5, value 2). The two floats are packed into one
         // field 10 of length 8, each little-endian: 00 00 80 3f is 1.0 and 00 00 20 c0 is -2.5.
         auto m = std::make_unique<node_msg::BarMatrix>();
         m->set_msg_type(node_msg::MsgType::bar_matrix);
         m->set_source(node_msg::BarMatrix::FACTOR);
         m->add_data_matrix(1.0f);
         m->add_data_matrix(-2.5f);
         return m;
       },
       "00 00 00 17 00 00 13 eb 08 eb 27 28 02 52 08 00 00 80 3f 00 00 20 c0", true},
      {"management package", Side::kNode,
       [] {
         // A type from the biz.msg.management package frames the same way: type word 00 00 1b 59
         // is 7001, echoed in the payload as varint d9 36.
         auto m = std::make_unique<node_msg::QryInstrumentReq>();
         m->set_msg_type(node_msg::MsgType::qry_instrument_req);
         m->set_request_id("x");
         return m;
       },
       "00 00 00 0e 00 00 1b 59 08 d9 36 22 01 78", true},
      {"oneof member set to its zero value", Side::kClient,
       [] {
         // No msg_type is set, so the type word is 00 00 00 00 and the frame cannot be decoded
         // through a registry. The empty oneof member is still written, as 32 00.
         auto m = std::make_unique<client_msg::UpdateUserPermissionsReq>();
         m->set_from_role_id("");
         return m;
       },
       "00 00 00 0a 00 00 00 00 32 00", false},
      {"node_type 2 and node_name 3 in Heartbeat", Side::kNode,
       [] {
         // Fields 2 and 3 follow the zero type word directly, as 10 07 and 1a 01 6e.
         auto m = std::make_unique<node_msg::Heartbeat>();
         m->set_node_type(7);
         m->set_node_name("n");
         return m;
       },
       "00 00 00 0d 00 00 00 00 10 07 1a 01 6e", false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Message> message = c.build();
    const std::string frame =
        c.side == Side::kClient ? client_msg::serialize(*message) : node_msg::serialize(*message);
    // Hex strings are compared so that a mismatch prints readable bytes.
    EXPECT_EQ(hex(frame), hex(bytes(c.frame)));

    // back starts as an empty message of the same type; for registered cases the decoded message
    // replaces it.
    std::unique_ptr<Message> back(message->New());
    if (c.registered) {
      back = decode(c.side, frame);
    } else {
      // Unregistered frames are checked by parsing only the bytes after the 8-byte header, using
      // the message's own type.
      ASSERT_TRUE(back->ParseFromString(frame.substr(kFrameHeaderSize)));
    }
    // The descriptor check runs first so that a wrong type stops the case before fields are
    // compared.
    ASSERT_EQ(back->GetDescriptor(), message->GetDescriptor());
    EXPECT_TRUE(MessageDifferencer::Equals(*back, *message)) << back->ShortDebugString();
    // Re-encoding must give identical payload bytes, so nothing was added to or dropped from the
    // message in the round trip.
    EXPECT_EQ(back->SerializeAsString(), message->SerializeAsString());
  }
}

// Presence of the optional fields survives encode and decode. The two fields set to zero or empty
// read back as present, while the unset ones stay absent.
TEST(FrameTest, OptionalFieldsKeepPresenceThroughARoundTrip) {
  client_msg::UpdateStrategyParamsReq request;
  request.set_msg_type(client_msg::MsgType::update_strategy_param_req);
  request.set_signal_id(0);
  request.set_monitor_params("");
  const auto back = client_msg::deserialize(client_msg::serialize(request));
  // deserialize returns a base Message; a dynamic_cast to a reference throws std::bad_cast if the
  // decoded type is wrong, which fails the test.
  const auto& decoded = dynamic_cast<const client_msg::UpdateStrategyParamsReq&>(*back);
  EXPECT_TRUE(decoded.has_signal_id());
  EXPECT_TRUE(decoded.has_monitor_params());
  EXPECT_FALSE(decoded.has_strategy_params());
  EXPECT_FALSE(decoded.has_target_qty());
  EXPECT_FALSE(decoded.has_signal_name());
}

// The type word 00 00 00 02 picks Ping. The payload's own msg_type 99 (08 63) is kept as decoded
// and is not checked against the type word.
TEST(FrameTest, TypeWordAloneChoosesTheType) {
  // A Ping payload whose own msg_type (99) disagrees with the type word (2).
  const auto decoded = node_msg::deserialize(bytes("00 00 00 0c 00 00 00 02 08 63 10 01"));
  const auto& ping = dynamic_cast<const node_msg::Ping&>(*decoded);
  EXPECT_EQ(ping.msg_type(), 99);
  EXPECT_EQ(ping.msg_sequence(), 1);
}

// Four wrong length words, from 0 up to 0xffffffff, are spliced in front of bytes 4 onward. Each
// frame still decodes to the same message as the correct one on both sides, so decoding never uses
// the length.
TEST(FrameTest, LengthWordIsNeverRead) {
  const std::string right = bytes("00 00 00 0c 00 00 00 02 08 02 10 01");
  for (const char* length : {"00 00 00 00", "00 00 00 01", "ff ff ff ff", "00 00 10 00"}) {
    SCOPED_TRACE(length);
    const std::string wrong = bytes(length) + right.substr(4);
    EXPECT_TRUE(MessageDifferencer::Equals(*client_msg::deserialize(wrong),
                                           *client_msg::deserialize(right)));
    EXPECT_TRUE(MessageDifferencer::Equals(*node_msg::deserialize(wrong),
                                           *node_msg::deserialize(right)));
  }
}

TEST(FrameTest, HeaderOnlyFrameGivesDefaults) {
  // Length 8 and type 6101 with no payload makes an empty LoginReq on the node side. Even its
  // msg_type stays 0, so it encodes to 0 bytes.
  const auto decoded = node_msg::deserialize(bytes("00 00 00 08 00 00 17 d5"));
  EXPECT_EQ(decoded->GetDescriptor()->full_name(), "biz.msg.LoginReq");
  EXPECT_EQ(decoded->ByteSizeLong(), 0u);
}

// Bytes after the expected payload are parsed as further fields; they are neither ignored nor
// rejected.
TEST(FrameTest, TrailingBytesBelongToThePayload) {
  const std::string ping = bytes("00 00 00 0c 00 00 00 02 08 02 10 01");
  // 10 05: a second msg_sequence field, which replaces the first.
  const auto changed = client_msg::deserialize(ping + bytes("10 05"));
  // For a scalar field that appears twice, the last value wins, so 5 replaces 1.
  EXPECT_EQ(dynamic_cast<const client_msg::Ping&>(*changed).msg_sequence(), 5);
  // ff: a tag varint that never ends.
  EXPECT_THROW(client_msg::deserialize(ping + bytes("ff")), DecodeError);
}

// Each payload follows a Ping header with a zero length word. Every one fails inside the protobuf
// parse and must surface as DecodeError naming the type, not as the registry's not-registered
// error.
TEST(FrameTest, BadPayloadsRaiseTheParseErrorNotNotRegistered) {
  const char* const payloads[] = {
      "0a",                                   // field 1 as length-delimited, length missing
      "08",                                   // field 1 varint, value missing
      "12 05 61 62",                          // string of length 5 with 2 bytes
      "00 01",                                // field number 0 is invalid
      "0f",                                   // wire type 7 does not exist
      "08 80 80 80 80 80 80 80 80 80 80 01",  // varint longer than ten bytes
  };
  for (const char* payload : payloads) {
    SCOPED_TRACE(payload);
    const std::string frame = bytes("00 00 00 00 00 00 00 02") + bytes(payload);
    try {
      node_msg::deserialize(frame);
      ADD_FAILURE() << "no error";
    } catch (const DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error parsing message with type 'biz.msg.Ping'");
      // The text must not mention not registered, so the two errors can be told apart by text as
      // well as by type.
      EXPECT_EQ(std::string(e.what()).find("not registered"), std::string::npos);
    }
  }
  // LoginReq.node_name, a proto3 string, holding a byte that is not UTF-8.
  EXPECT_THROW(node_msg::deserialize(bytes("00 00 00 00 00 00 17 d5 12 01 ff")), DecodeError);
}

// The runtime's own complaint about a bad string reaches the process's logger, never standard
// error directly.
TEST(FrameTest, RuntimeLogLinesGoThroughLogger) {
  // The capture is set up before the call, and standard error is captured as well, so the test can
  // show where the runtime's line went.
  utils::logger::testing::LogCapture capture;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(node_msg::deserialize(bytes("00 00 00 00 00 00 17 d5 12 01 ff")), DecodeError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto records = capture.records();
  // Exactly one record is expected: the runtime's UTF-8 complaint at error level, with the
  // runtime's own prefix kept in the text.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, utils::logger::Level::kError);
  EXPECT_TRUE(records[0].message.starts_with("[libprotobuf ERROR ")) << records[0].message;
  EXPECT_NE(records[0].message.find("contains invalid UTF-8 data when parsing"), std::string::npos)
      << records[0].message;
}

// Inputs shorter than the 8-byte header still yield a type number, with the missing bytes taken as
// zero. So 01 at byte 4 alone gives 0x01000000, and these inputs fail as not registered rather
// than as parse errors.
TEST(FrameTest, ShortAndUnregisteredInputsFailAsNotRegistered) {
  struct Case {
    const char* input;   // hex
    const char* number;  // in the error text
  } const cases[] = {
      {"", "0"},
      {"00", "0"},
      {"00 00 00 0c", "0"},
      {"00 00 00 0c 01", "16777216"},  // byte 4 is the type's most significant byte
      {"00 00 00 0c 00 00 01", "256"},
      {"00 00 00 08 00 00 00 00", "0"},  // unset msg_type frames as 0
      {"00 00 00 08 ff ff ff ff", "4294967295"},
      {"00 00 00 08 00 00 27 0a", "9994"},  // known to neither side
  };
  // Both sides must give the same text for every input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    expect_not_registered([&] { client_msg::deserialize(bytes(c.input)); }, c.number);
    expect_not_registered([&] { node_msg::deserialize(bytes(c.input)); }, c.number);
  }
  // parse_proto_message takes the number directly, so values that no type word could hold, such as
  // -1 and 2^40, reach the error text unchanged.
  expect_not_registered([] { node_msg::parse_proto_message(-1, ""); }, "-1");
  expect_not_registered([] { client_msg::parse_proto_message(1LL << 40, ""); }, "1099511627776");
}

// deserialize with an explicit type and parse_proto_message both read every input byte as payload.
// Here 08 02 sets msg_type to 2 and 10 07 sets msg_sequence to 7.
TEST(FrameTest, GivenTypeTakesTheWholeInputAsPayload) {
  const std::string payload = bytes("08 02 10 07");
  const auto a = node_msg::deserialize(payload, node_msg::MsgType::ping);
  const auto b = node_msg::parse_proto_message(node_msg::MsgType::ping, payload);
  EXPECT_TRUE(MessageDifferencer::Equals(*a, *b));
  EXPECT_EQ(dynamic_cast<const node_msg::Ping&>(*a).msg_sequence(), 7);
  // A whole frame given with a type: its header 00 00 ... is read as payload, and tag 0 is bad.
  EXPECT_THROW(node_msg::deserialize(bytes("00 00 00 0c 00 00 00 02") + payload, 2), DecodeError);
  // An empty payload is a message with every field at its default.
  EXPECT_EQ(client_msg::parse_proto_message(2001, "")->ByteSizeLong(), 0u);
}

// serialize must fill the 4-byte type word from msg_type. A type without that field throws
// out_of_range, and a negative value throws overflow_error.
TEST(FrameTest, SerializeRejectsWhatTheHeaderCannotHold) {
  client_msg::Order record;  // a record: no msg_type field
  EXPECT_THROW(client_msg::serialize(record), std::out_of_range);
  EXPECT_THROW(node_msg::serialize(node_msg::Order()), std::out_of_range);

  node_msg::Ping ping;
  ping.set_msg_type(-1);
  EXPECT_THROW(node_msg::serialize(ping), std::overflow_error);
  ping.set_msg_type(std::numeric_limits<std::int32_t>::min());
  EXPECT_THROW(node_msg::serialize(ping), std::overflow_error);
  ping.set_msg_type(std::numeric_limits<std::int32_t>::max());
  // INT32_MAX fits: the type word is 7f ff ff ff. The length 0x0e is 8 header bytes plus 08 and
  // the five-byte varint ff ff ff ff 07.
  EXPECT_EQ(hex(node_msg::serialize(ping).substr(0, 8)), "00 00 00 0e 7f ff ff ff");
}

// The same frame, type 2001, decodes to each side's own PlaceOrder, and its field numbers are read
// by that side's schema.
TEST(FrameTest, DecodedTypeBelongsToTheDecodingSide) {
  client_msg::PlaceOrder order;
  order.set_msg_type(client_msg::MsgType::place_order);
  order.set_order_source("s");  // number 37 here, attachment's number on the node side
  const std::string frame = client_msg::serialize(order);

  EXPECT_EQ(client_msg::deserialize(frame)->GetDescriptor(), client_msg::PlaceOrder::descriptor());
  const auto node = node_msg::deserialize(frame);
  // ASSERT stops the test before the cast below if the node side picked another type.
  ASSERT_EQ(node->GetDescriptor(), node_msg::PlaceOrder::descriptor());
  const auto& read_as_node = dynamic_cast<const node_msg::PlaceOrder&>(*node);
  EXPECT_EQ(read_as_node.attachment(), "s");
  EXPECT_EQ(read_as_node.order_source(), "");
}

}  // namespace
}  // namespace vesmer::protos
