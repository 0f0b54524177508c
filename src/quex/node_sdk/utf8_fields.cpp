#include "quex/node_sdk/utf8_fields.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>

#include "vesmer/util/text.hpp"

namespace vesmer::quex::node_sdk::internal {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

bool is_text(const FieldDescriptor& f) { return f.type() == FieldDescriptor::TYPE_STRING; }
bool is_message(const FieldDescriptor& f) {
  return f.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
}

void find_invalid(const Message& m, const std::string& prefix, std::vector<std::string>& out) {
  const Reflection& r = *m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r.ListFields(m, &fields);
  std::string scratch;
  for (const FieldDescriptor* f : fields) {
    const int n = f->is_repeated() ? r.FieldSize(m, f) : 1;
    for (int i = 0; i < n; ++i) {
      // The field's path is spelled out only when it is needed: every frame passes here.
      if (is_text(*f)) {
        const std::string& s = f->is_repeated() ? r.GetRepeatedStringReference(m, f, i, &scratch)
                                                : r.GetStringReference(m, f, &scratch);
        if (util::is_utf8(s)) continue;
        std::string path = prefix + f->name();
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
      } else if (is_message(*f)) {
        find_invalid(f->is_repeated() ? r.GetRepeatedMessage(m, f, i) : r.GetMessage(m, f),
                     prefix + f->name() + ".", out);
      }
    }
  }
}

}  // namespace

std::vector<std::string> invalid_utf8_fields(const Message& message) {
  std::vector<std::string> out;
  find_invalid(message, "", out);
  return out;
}

void repair_utf8_fields(Message& m) {
  const Reflection& r = *m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r.ListFields(m, &fields);
  std::string scratch;
  for (const FieldDescriptor* f : fields) {
    const int n = f->is_repeated() ? r.FieldSize(m, f) : 1;
    for (int i = 0; i < n; ++i) {
      if (is_text(*f)) {
        const std::string& s = f->is_repeated() ? r.GetRepeatedStringReference(m, f, i, &scratch)
                                                : r.GetStringReference(m, f, &scratch);
        if (util::is_utf8(s)) continue;
        std::string repaired = util::repair_utf8(s);
        if (f->is_repeated()) {
          r.SetRepeatedString(&m, f, i, std::move(repaired));
        } else {
          r.SetString(&m, f, std::move(repaired));
        }
      } else if (is_message(*f)) {
        repair_utf8_fields(f->is_repeated() ? *r.MutableRepeatedMessage(&m, f, i)
                                            : *r.MutableMessage(&m, f));
      }
    }
  }
}

}  // namespace vesmer::quex::node_sdk::internal
