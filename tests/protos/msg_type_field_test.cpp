// How serialize reads msg_type from messages of every shape: at another number, of other integer
// types, with a non-zero default, through dynamic messages, and the errors for fields that cannot
// fill the type word.
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "msg_type_shapes.pb.h"
#include "msg_type_shapes_proto2.pb.h"
#include "protos/bytes.hpp"
#include "vesmer/protos/frame.hpp"

namespace vesmer::protos {
namespace {

namespace test = ::vesmer::protos::test;
using google::protobuf::Message;
using testing::hex;

// Returns the type word, bytes 4 to 7 of the frame, as spaced hex.
std::string type_word(const std::string& frame) { return hex(frame.substr(4, 4)); }

// Each message type gives msg_type a different shape or field number. The type word must still
// hold its value as a 32-bit big-endian number, for example 4008 as 00 00 0f a8.
TEST(MsgTypeFieldTest, ReadsTheTypeWordFromEveryIntegerShape) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Message>()> build;
    const char* word;  // hex
  };
  const Case cases[] = {
      {"int32 at 7 behind other wire types",
       [] {
         // msg_type sits at field 7, behind string, repeated, integer and float fields and before
         // a later string, so it has to be found past other fields.
         auto m = std::make_unique<test::LateMsgType>();
         m->set_text("abc");
         m->add_values(1);
         m->add_values(-1);
         m->set_stamp(9);
         m->set_ratio(0.5f);
         m->set_msg_type(4008);
         m->set_tail("z");
         return m;
       },
       "00 00 0f a8"},
      {"int32 at 7 unset, higher field set",
       [] {
         // With msg_type unset the word is zero, even though a higher-numbered field follows it.
         auto m = std::make_unique<test::LateMsgType>();
         m->set_text("abc");
         m->set_tail("z");
         return m;
       },
       "00 00 00 00"},
      {"int64 at the top of the range",
       [] {
         auto m = std::make_unique<test::Int64MsgType>();
         m->set_msg_type(4294967295LL);
         return m;
       },
       "ff ff ff ff"},
      {"uint32 above the int32 range",
       [] {
         // 3000000000 is 0xb2d05e00: above INT32_MAX but still inside the unsigned word.
         auto m = std::make_unique<test::Uint32MsgType>();
         m->set_msg_type(3000000000u);
         return m;
       },
       "b2 d0 5e 00"},
      {"uint64",
       [] {
         auto m = std::make_unique<test::Uint64MsgType>();
         m->set_msg_type(5099);
         return m;
       },
       "00 00 13 eb"},
      {"enum",
       [] {
         auto m = std::make_unique<test::EnumMsgType>();
         m->set_msg_type(test::KIND_PING);
         return m;
       },
       "00 00 00 02"},
      {"sint32 (zigzag), through reflection",
       [] {
         auto m = std::make_unique<test::Sint32MsgType>();
         m->set_msg_type(300);
         return m;
       },
       "00 00 01 2c"},
      {"fixed32 at 2, through reflection",
       [] {
         auto m = std::make_unique<test::Fixed32MsgType>();
         m->set_text("t");
         m->set_msg_type(77);
         return m;
       },
       "00 00 00 4d"},
      {"proto2 default 5, unset and so not encoded",
       [] {
         // The word carries the proto2 default 5 although the payload holds no msg_type bytes, so
         // the value comes from the field rather than from the encoded payload.
         auto m = std::make_unique<test::DefaultMsgType>();
         m->set_text("t");
         return m;
       },
       "00 00 00 05"},
  };
  google::protobuf::DynamicMessageFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = c.build();
    const std::string frame = serialize(*message);
    EXPECT_EQ(type_word(frame), c.word);
    // The payload after the header is exactly the message's own encoding.
    EXPECT_EQ(frame.substr(kFrameHeaderSize), message->SerializeAsString());
    // The same message as a dynamic message (read through reflection) frames identically.
    std::unique_ptr<Message> dynamic(factory.GetPrototype(message->GetDescriptor())->New());
    ASSERT_TRUE(dynamic->ParseFromString(message->SerializeAsString()));
    EXPECT_EQ(hex(serialize(*dynamic)), hex(frame));
  }
}

// Each value lies outside 0 to 4294967295, the range of the unsigned type word, so serialize
// throws overflow_error. The values are negatives of each signed shape, 2^32 and UINT64_MAX.
TEST(MsgTypeFieldTest, ValuesOutsideTheTypeWordOverflow) {
  const std::function<std::unique_ptr<Message>()> builders[] = {
      [] {
        auto m = std::make_unique<test::LateMsgType>();
        m->set_msg_type(-1);  // encoded as ten sign-extended varint bytes
        return m;
      },
      [] {
        auto m = std::make_unique<test::Int64MsgType>();
        m->set_msg_type(4294967296LL);
        return m;
      },
      [] {
        auto m = std::make_unique<test::Int64MsgType>();
        m->set_msg_type(std::numeric_limits<std::int64_t>::min());
        return m;
      },
      [] {
        auto m = std::make_unique<test::Uint64MsgType>();
        m->set_msg_type(std::numeric_limits<std::uint64_t>::max());
        return m;
      },
      [] {
        auto m = std::make_unique<test::EnumMsgType>();
        m->set_msg_type(static_cast<test::Kind>(-3));  // proto3 enums are open
        return m;
      },
      [] {
        auto m = std::make_unique<test::Sint32MsgType>();
        m->set_msg_type(-1);
        return m;
      },
  };
  int i = 0;
  for (const auto& build : builders) {
    // The index names the builder that failed.
    SCOPED_TRACE(i++);
    EXPECT_THROW(serialize(*build()), std::overflow_error);
  }
}

// A msg_type that is a string or a repeated field cannot give a number, so serialize throws
// invalid_argument.
TEST(MsgTypeFieldTest, FieldsThatAreNotIntegersAreRejected) {
  EXPECT_THROW(serialize(test::StringMsgType()), std::invalid_argument);
  EXPECT_THROW(serialize(test::RepeatedMsgType()), std::invalid_argument);
  // Asked twice: the per-thread memo answers the second time with the same error.
  EXPECT_THROW(serialize(test::StringMsgType()), std::invalid_argument);
}

}  // namespace
}  // namespace vesmer::protos
