/*
 * Checks and repairs the UTF-8 of the string fields of protobuf messages. The two message types
 * sent most often, OrderEvent and OrderConfirm, are checked through hand-written lists of their
 * generated getters. Every other message, and every listing or repair, goes through for_each_text,
 * a reflection walk over the fields that are set, which descends into nested messages and builds a
 * dotted path as it goes. invalid_utf8_fields collects each bad path once, and repair_utf8_fields
 * rewrites only the bad strings in place.
 */
#include "quex/node_sdk/utf8_fields.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <initializer_list>
#include <type_traits>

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

// Calls `on_text(message, field, index, text, prefix)` for every string set in `m` and in the
// messages nested in it, `prefix` being the dotted path of the message holding the field. `M` is
// `const Message` to read or `Message` to change the texts.
template <class M, class OnText>
void for_each_text(M& m, const std::string& prefix, OnText& on_text) {
  // ListFields returns only fields that are set, so unset singular fields and empty repeated
  // fields are never visited, and the mutable branch never creates a submessage that was absent.
  const Reflection& r = *m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r.ListFields(m, &fields);
  // Buffer that the reflection getters may fill and return a reference into, so `s` is used before
  // the next getter call overwrites it.
  std::string scratch;
  for (const FieldDescriptor* f : fields) {
    // A repeated field with 3 elements gives n = 3 and indices 0..2; a singular field takes a
    // single pass with index 0.
    const int n = f->is_repeated() ? r.FieldSize(m, f) : 1;
    for (int i = 0; i < n; ++i) {
      // Only TYPE_STRING counts as text; bytes fields share the C++ string type but are skipped
      // here.
      if (is_text(*f)) {
        const std::string& s = f->is_repeated() ? r.GetRepeatedStringReference(m, f, i, &scratch)
                                                : r.GetStringReference(m, f, &scratch);
        on_text(m, *f, i, s, prefix);
      } else if (is_message(*f)) {
        M* nested = nullptr;
        if constexpr (std::is_const_v<M>) {
          nested = f->is_repeated() ? &r.GetRepeatedMessage(m, f, i) : &r.GetMessage(m, f);
        } else {
          nested = f->is_repeated() ? r.MutableRepeatedMessage(&m, f, i) : r.MutableMessage(&m, f);
        }
        // Repeated elements get no index in the path: the field `text` inside every element of a
        // repeated `order` is reported as "order.text".
        for_each_text(*nested, prefix + f->name() + ".", on_text);
      }
    }
  }
}

// Pointer to a generated const getter that returns the field's string by reference.
template <class M>
using TextField = const std::string& (M::*)() const;

// std::all_of stops at the first getter whose text fails the check.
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

// algo_params is checked only when it is set, matching the reflection walk, which skips unset
// messages.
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

// The cast picks the fast path; any other type, or a type derived from neither, falls back to the
// reflection walk, where an empty list means every text is valid.
bool all_text_utf8(const Message& message) {
  if (const auto* m = dynamic_cast<const Event*>(&message)) return all_utf8(*m);
  if (const auto* m = dynamic_cast<const Confirm*>(&message)) return all_utf8(*m);
  return invalid_utf8_fields(message).empty();
}

std::vector<std::string> invalid_utf8_fields(const Message& message) {
  std::vector<std::string> out;
  // Linear search keeps the first-seen order, so several bad elements of one repeated field, or of
  // repeated nested messages, give a single path.
  auto note = [&out](const Message&, const FieldDescriptor& f, int, const std::string& s,
                     const std::string& prefix) {
    // The field's path is spelled out only when it is needed: every frame passes here.
    if (util::is_utf8(s)) return;
    std::string path = prefix + f.name();
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  };
  for_each_text(message, "", note);
  return out;
}

void repair_utf8_fields(Message& message) {
  auto repair = [](Message& m, const FieldDescriptor& f, int i, const std::string& s,
                   const std::string&) {
    // Valid strings are left untouched, so a message with no bad text is not written to at all.
    if (util::is_utf8(s)) return;
    const Reflection& r = *m.GetReflection();
    std::string repaired = util::repair_utf8(s);
    if (f.is_repeated()) {
      // The index from the walk selects the element, so each bad element of a repeated field is
      // replaced on its own.
      r.SetRepeatedString(&m, &f, i, std::move(repaired));
    } else {
      r.SetString(&m, &f, std::move(repaired));
    }
  };
  for_each_text(message, "", repair);
}

}  // namespace vesmer::quex::node_sdk::internal
