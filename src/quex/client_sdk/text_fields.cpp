#include "quex/client_sdk/text_fields.hpp"

#include <google/protobuf/descriptor.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vesmer/util/text.hpp"

namespace vesmer::quex::client_sdk::internal {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

void check_text(const std::string& value, const std::string& path) {
  if (!util::is_utf8(value)) throw std::invalid_argument(path + " is not valid UTF-8 text");
}

void check_message(const Message& msg, const std::string& prefix) {
  const Reflection& reflection = *msg.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection.ListFields(msg, &fields);  // the set ones only: defaults are empty texts
  std::string scratch;
  for (const FieldDescriptor* field : fields) {
    const std::string name = prefix + field->name();
    if (field->type() == FieldDescriptor::TYPE_STRING) {
      if (!field->is_repeated()) {
        check_text(reflection.GetStringReference(msg, field, &scratch), name);
        continue;
      }
      const int n = reflection.FieldSize(msg, field);
      for (int i = 0; i < n; ++i) {
        check_text(reflection.GetRepeatedStringReference(msg, field, i, &scratch),
                   name + "[" + std::to_string(i) + "]");
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (!field->is_repeated()) {
        check_message(reflection.GetMessage(msg, field), name + ".");
        continue;
      }
      const int n = reflection.FieldSize(msg, field);
      for (int i = 0; i < n; ++i) {
        check_message(reflection.GetRepeatedMessage(msg, field, i),
                      name + "[" + std::to_string(i) + "].");
      }
    }
  }
}

}  // namespace

void check_text_fields(const Message& msg) { check_message(msg, ""); }

}  // namespace vesmer::quex::client_sdk::internal
