#include "quex/node_sdk/utf8_fields.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <initializer_list>

#include "vesmer/protos/node_msg_types.hpp"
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

template <class M>
using TextField = const std::string& (M::*)() const;

template <class M>
bool all_utf8(const M& m, std::initializer_list<TextField<M>> fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [&m](TextField<M> f) { return util::is_utf8((m.*f)()); });
}

// Every string field of each message, in field order; the test of this file walks the
// descriptors, so a field added to the schema and not here fails it.
using Confirm = protos::node_msg::OrderConfirm;
using Event = protos::node_msg::OrderEvent;
using Order = std::remove_cvref_t<decltype(std::declval<Event>().order())>;
using Algo = std::remove_cvref_t<decltype(std::declval<Order>().algo_params())>;

bool all_utf8(const Confirm& m) {
  return all_utf8(m, {&Confirm::node_name, &Confirm::cl_order_id, &Confirm::order_id,
                      &Confirm::counter_order_id, &Confirm::security_id, &Confirm::market,
                      &Confirm::instrument_id, &Confirm::appl_id, &Confirm::strategy_name,
                      &Confirm::account_id, &Confirm::investor_id, &Confirm::business_type});
}

bool all_utf8(const Order& o) {
  return all_utf8(o, {&Order::order_id,      &Order::cl_order_id,     &Order::counter_order_id,
                      &Order::security_id,   &Order::market,          &Order::security_type,
                      &Order::instrument_id, &Order::appl_id,         &Order::strategy_name,
                      &Order::account_id,    &Order::investor_id,     &Order::business_type,
                      &Order::text,          &Order::parent_order_id, &Order::order_source,
                      &Order::attachment,    &Order::user_id,         &Order::risk_info,
                      &Order::op_marks,      &Order::symbol,          &Order::basket_id}) &&
         (!o.has_algo_params() ||
          all_utf8(o.algo_params(), {&Algo::algo_name, &Algo::custom_param}));
}

bool all_utf8(const Event& m) { return util::is_utf8(m.node_name()) && all_utf8(m.order()); }

}  // namespace

bool all_text_utf8(const Message& message) {
  if (const auto* m = dynamic_cast<const Event*>(&message)) return all_utf8(*m);
  if (const auto* m = dynamic_cast<const Confirm*>(&message)) return all_utf8(*m);
  return invalid_utf8_fields(message).empty();
}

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
