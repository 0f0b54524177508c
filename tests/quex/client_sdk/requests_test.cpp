// The request builders: every builder's frame as the gateway receives it (type word, fields,
// socket, returned id), the bounded queue, and the subscribed-topic set.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "probe.hpp"

namespace vesmer::quex::client_sdk::testing {
namespace {

// A strategy whose accessor differs from its settings record, to tell the two sources apart.
class OwnId : public Probe {
 public:
  using Probe::Probe;
  // Settings give 42 and this accessor gives 99, so each check shows which of the two sources a
  // builder reads.
  std::int32_t strategy_id() const override { return 99; }
};

// Names the gateway socket a frame is expected on.
enum class On { kClient, kQuote };

// One expected frame, listed in the order its builder was called. A null `check` means only the
// type word is compared.
struct Expect {
  std::string what;
  On socket;
  std::uint32_t type;
  std::function<void(const Received&)> check;
};

// Every builder is called before run starts, so all requests wait in the queue. They are then read
// back one by one from the socket each was meant for.
TEST(RequestBuildersTest, EveryBuilderFramesItsMessageForItsSocket) {
  Gateway gw;
  TestClock clock;
  // The clock is never advanced, so every last_timestamp the builders stamp must equal this first
  // reading.
  const std::int64_t stamp = clock.micros();
  OwnId s(gw.setting(), clock);
  std::vector<Expect> expects;
  const auto add = [&](std::string what, On on, std::uint32_t type,
                       std::function<void(const Received&)> check) {
    expects.push_back({std::move(what), on, type, std::move(check)});
  };
  // Checks for the 36-character 8-4-4-4-12 layout with '1' in the version position at index 14.
  const auto is_uuid = [](const std::string& id) { return id.size() == 36 && id[14] == '1'; };

  s.subscribe("600519.XSHG", QuoteType::TICK);
  // subscribe hands back no id, so only the shape of request_id can be checked.
  add("subscribe", On::kQuote, 6103, [&](const Received& r) {
    const auto m = r.as<pb_client::SubscribeReq>();
    EXPECT_EQ(m.sub_type(), pb_client::SubscribeReq::SUBSCRIBE);
    EXPECT_EQ(m.quote_type(), pb_client::TICK);
    EXPECT_EQ(m.instrument_id(), "600519.XSHG");
    EXPECT_TRUE(is_uuid(m.request_id()));
    EXPECT_EQ(m.last_timestamp(), 0);
  });
  std::string id = s.qry_strategy_stat_req();
  // `id` is captured by value because the same variable is reassigned after each builder. `&`
  // still shares `stamp`.
  add("qry_strategy_stat_req", On::kClient, 6004, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryStrategyStatReq>();
    EXPECT_EQ(m.request_id(), id);
    EXPECT_EQ(m.last_timestamp(), stamp);
  });
  id = s.qry_instrument_req();
  add("qry_instrument_req()", On::kClient, 7001, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryInstrumentReq>();
    EXPECT_EQ(m.request_id(), id);
    // 8 header bytes, plus 3 for msg_type (a one-byte tag and a two-byte varint, since 7001 lies
    // between 128 and 16383), plus 38 for request_id (tag, length byte and 36 characters). No
    // other field was written.
    EXPECT_EQ(r.frame.size(), 8u + 3 + 38);  // msg_type and request_id alone
  });
  id = s.qry_instrument_req("510300.XSHG", "510050.XSHG", {"XSHG", "XSHE"});
  add("qry_instrument_req(...)", On::kClient, 7001, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryInstrumentReq>();
    EXPECT_EQ(m.request_id(), id);
    EXPECT_EQ(m.instrument_id(), "510300.XSHG");
    EXPECT_EQ(m.basket_instrument_id(), "510050.XSHG");
    ASSERT_EQ(m.market_list_size(), 2);
    EXPECT_EQ(m.market_list(0), "XSHG");
    EXPECT_EQ(m.market_list(1), "XSHE");
  });
  id = s.qry_strategy_info_req(77);
  add("qry_strategy_info_req", On::kClient, 7003, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryStrategyInfoReq>();
    EXPECT_EQ(m.strategy_id(), 77);
    EXPECT_EQ(m.request_id(), id);
  });
  id = s.qry_trade_req();
  add("qry_trade_req", On::kClient, 3007, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryTradesReq>();
    // 42 comes from gw.setting(), not from OwnId's 99.
    EXPECT_EQ(m.strategy_id(), 42);  // the settings record, not the accessor
    EXPECT_EQ(m.request_id(), id);
  });
  id = s.qry_order_req();
  add("qry_order_req()", On::kClient, 3005, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryOrdersReq>();
    EXPECT_EQ(m.strategy_id(), 42);
    // With no arguments, is_active is 0 and both order ids are empty.
    EXPECT_EQ(m.is_active(), 0);
    EXPECT_EQ(m.cl_order_id(), "");
    EXPECT_EQ(m.order_id(), "");
    EXPECT_EQ(m.request_id(), id);
  });
  id = s.qry_order_req("c-1", "o-1", 1);
  add("qry_order_req(...)", On::kClient, 3005, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryOrdersReq>();
    EXPECT_EQ(m.cl_order_id(), "c-1");
    EXPECT_EQ(m.order_id(), "o-1");
    EXPECT_EQ(m.is_active(), 1);
  });
  id = s.qry_strategy_posi_req();
  add("qry_strategy_posi_req", On::kClient, 3100, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryStrategyPositionReq>();
    EXPECT_EQ(m.request_id(), id);
    EXPECT_EQ(m.book_id(), "");
  });
  id = s.qry_book_stat_req("book-1");
  add("qry_book_stat_req", On::kClient, 6010, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryBookStatReq>();
    EXPECT_EQ(m.book_id(), "book-1");
    EXPECT_EQ(m.request_id(), id);
  });
  id = s.qry_signal_kline_req(5);
  add("qry_signal_kline_req()", On::kClient, kQrySignalKlineReqType, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QrySignalKlineReq>();
    EXPECT_EQ(m.signal_id(), 5);
    EXPECT_FALSE(m.has_start_date());
    EXPECT_EQ(m.request_id(), id);
  });
  id = s.qry_signal_kline_req(6, make_date(2024, 3, 7));
  // Only the date is checked here. make_date(2024, 3, 7) must go out as "20240307".
  add("qry_signal_kline_req(date)", On::kClient, kQrySignalKlineReqType, [&](const Received& r) {
    const auto m = r.as<pb_client::QrySignalKlineReq>();
    EXPECT_TRUE(m.has_start_date());
    EXPECT_EQ(m.start_date(), "20240307");
  });
  id = s.qry_quote_req("600000.XSHG");
  add("qry_quote_req", On::kQuote, 6105, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryQuoteReq>();
    EXPECT_EQ(m.instrument_id(), "600000.XSHG");
    EXPECT_EQ(m.quote_type(), pb_client::MD_SNAPSHOT);
    EXPECT_EQ(m.request_id(), id);
  });
  // Walks three no-argument builders through member-function pointers. Each iteration's structured
  // bindings copy one tuple.
  for (auto [name, type, call] :
       {std::tuple<std::string, std::uint32_t, std::string (BaseStrategy::*)()>{
            "qry_broker_posi_req", 3019, &BaseStrategy::qry_broker_posi_req},
        {"qry_broker_fund_req", 3021, &BaseStrategy::qry_broker_fund_req},
        {"qry_basket_order_req", 2904, &BaseStrategy::qry_basket_order_req}}) {
    const std::string rid = (s.*call)();
    add(name, On::kClient, type, [rid](const Received& r) {
      // Each message's request_id: the only text field these three set.
      EXPECT_NE(r.frame.find(rid), std::string::npos);
      // The same 8 + 3 + 38 as for qry_instrument_req(): types 3019, 3021 and 2904 each take a
      // two-byte varint, and request_id is the only other field.
      EXPECT_EQ(r.frame.size(), 8u + 3 + 38);
    });
  }
  id = s.qry_basket_order_stat_req("basket-1");
  add("qry_basket_order_stat_req", On::kClient, 2906, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QryBasketOrderStatReq>();
    EXPECT_EQ(m.basket_cl_order_id(), "basket-1");
    EXPECT_EQ(m.request_id(), id);
  });
  id = s.strategy_control_req(9, ControlType::StrategyControlReq_ControlType_kPause);
  add("strategy_control_req", On::kClient, 6000, [&, id](const Received& r) {
    const auto m = r.as<pb_client::StrategyControlReq>();
    EXPECT_EQ(m.strategy_id(), 9);
    EXPECT_EQ(m.control_type(), 2);
    EXPECT_EQ(m.last_timestamp(), stamp);
    EXPECT_EQ(m.request_id(), id);
  });
  // Shared so that both check lambdas see one list. The second frame's check compares its id with
  // the one the first frame's check stored.
  auto cancel_ids = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 2; ++i) {
    s.cancel_all_order();
    add("cancel_all_order", On::kClient, 2003, [cancel_ids](const Received& r) {
      const auto m = r.as<pb_client::CancelAllOrder>();
      EXPECT_EQ(m.strategy_id(), 99);  // the accessor
      // Each cancel_all_order generates its own 36-character cl_order_id.
      EXPECT_EQ(m.cl_order_id().size(), 36u);
      for (const std::string& seen : *cancel_ids) EXPECT_NE(seen, m.cl_order_id());
      cancel_ids->push_back(m.cl_order_id());
    });
  }
  // The frame goes out with the type word as the caller left it. type() reads bytes 4 to 7 as a
  // big-endian word, giving 0 here.
  pb_client::PlaceOrder order;  // msg_type left unset: type word 0
  order.set_cl_order_id("mine-1");
  s.place_order(order);
  // The frame still shows "mine-1", so place_order has already serialized the message by the time
  // it returns.
  order.set_cl_order_id("changed after queueing");
  add("place_order", On::kClient, 0,
      [](const Received& r) { EXPECT_EQ(r.as<pb_client::PlaceOrder>().cl_order_id(), "mine-1"); });
  pb_client::PlaceBatchOrder batch;
  batch.set_msg_type(client_msg::MsgType::place_batch_order);
  s.place_batch_order(batch);
  // Caller-built messages: only the type word that set_msg_type gave is compared.
  add("place_batch_order", On::kClient, 2927, nullptr);
  pb_client::BookTradeReq book;
  book.set_msg_type(client_msg::MsgType::book_trade_req);
  s.book_trade_req(book);
  add("book_trade_req", On::kClient, 2101, nullptr);
  pb_client::CancelOrder cancel;
  cancel.set_msg_type(client_msg::MsgType::cancel_order);
  s.cancel_order(cancel);
  add("cancel_order", On::kClient, 2002, nullptr);
  pb_client::UpdateStrategyParamsReq params;
  params.set_msg_type(client_msg::MsgType::update_strategy_param_req);
  s.update_strategy_param_req(params);
  add("update_strategy_param_req", On::kClient, 6002, nullptr);

  // Securities lending.
  id = s.qry_sbl_list_req({});
  // An empty id list still yields a request, with strategy_id 99 from the accessor.
  add("qry_sbl_list_req({})", On::kClient, 3300, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QrySblListReq>();
    EXPECT_EQ(m.sbl_ids_size(), 0);
    EXPECT_EQ(m.strategy_id(), 99);
    EXPECT_EQ(m.last_timestamp(), stamp);
    EXPECT_EQ(m.request_id(), id);
  });
  id = s.qry_sbl_list_req({"sbl-1", "sbl-2"});
  add("qry_sbl_list_req(two)", On::kClient, 3300, [&, id](const Received& r) {
    const auto m = r.as<pb_client::QrySblListReq>();
    ASSERT_EQ(m.sbl_ids_size(), 2);
    EXPECT_EQ(m.sbl_ids(0), "sbl-1");
    EXPECT_EQ(m.sbl_ids(1), "sbl-2");
  });
  const std::string lock1 = s.lock_sbl_req("600519.XSHG", "sbl-1", 300);
  const std::string lock2 = s.lock_sbl_req("600519.XSHG", "sbl-1", 300, 0.085);
  // Two identical lock requests get distinct cl_order_ids, and the returned value is the
  // cl_order_id itself.
  EXPECT_NE(lock1, lock2);
  add("lock_sbl_req", On::kClient, 3302, [&, lock1](const Received& r) {
    const auto m = r.as<pb_client::LockSblReq>();
    EXPECT_EQ(m.cl_order_id(), lock1);
    EXPECT_EQ(m.strategy_id(), 99);
    EXPECT_EQ(m.instrument_id(), "600519.XSHG");
    EXPECT_EQ(m.sbl_id(), "sbl-1");
    EXPECT_EQ(m.lock_qty(), 300);
    // When intrate is omitted it goes out as 0.0, and duration is always 0 from this builder.
    EXPECT_EQ(m.intrate(), 0.0);
    EXPECT_EQ(m.duration(), 0);
    EXPECT_EQ(m.last_timestamp(), stamp);
  });
  // The second lock request follows the first on the client socket, carrying the given rate.
  add("lock_sbl_req(intrate)", On::kClient, 3302, [&, lock2](const Received& r) {
    const auto m = r.as<pb_client::LockSblReq>();
    EXPECT_EQ(m.cl_order_id(), lock2);
    EXPECT_EQ(m.intrate(), 0.085);
  });
  s.qry_lock_position_req();
  add("qry_lock_position_req", On::kClient, 3306, [&](const Received& r) {
    const auto m = r.as<pb_client::QryLockPositionReq>();
    EXPECT_EQ(m.strategy_id(), 99);
    EXPECT_TRUE(is_uuid(m.request_id()));
    EXPECT_EQ(m.instrument_id(), "");
    EXPECT_EQ(m.last_timestamp(), stamp);
  });
  s.qry_lock_record_req();
  add("qry_lock_record_req", On::kClient, 3304, [&](const Received& r) {
    const auto m = r.as<pb_client::QryLockRecordReq>();
    EXPECT_EQ(m.strategy_id(), 99);
    EXPECT_TRUE(is_uuid(m.request_id()));
    EXPECT_EQ(m.instrument_id(), "");
    EXPECT_EQ(m.last_timestamp(), stamp);
  });

  // Queued before run: everything goes out after the login request, in queue order per socket.
  Runner runner(s);
  // The login request (6101) reaches the client socket before any queued request.
  EXPECT_EQ(Gateway::expect(gw.client).type(), 6101u);
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.what);
    // Order only holds per socket, so reading each expected frame from its own socket tolerates
    // any interleaving between client and quote.
    const Received r = Gateway::expect(e.socket == On::kClient ? gw.client : gw.quote);
    EXPECT_EQ(r.type(), e.type);
    if (e.check) e.check(r);
  }
}

// Fills the queue to kCapacity, then checks that a full queue refuses every builder without
// blocking and without losing the entries already queued.
TEST(RequestBuildersTest, FullQueueRefusesAtOnceAndKeepsItsEntries) {
  Gateway gw;
  TestClock clock;
  Probe s(gw.setting(), clock);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < RequestQueue::kCapacity; ++i) ids.push_back(s.qry_trade_req());
  EXPECT_THROW(s.qry_trade_req(), QueueFull);
  EXPECT_THROW(s.subscribe("600519.XSHG", QuoteType::MD_SNAPSHOT), QueueFull);
  // The refused subscribe left the topic set unchanged.
  EXPECT_TRUE(s.subscribed_topic().empty());  // the set only changes once the put succeeded
  EXPECT_THROW(s.qry_lock_record_req(), QueueFull);

  Runner runner(s);
  EXPECT_EQ(Gateway::expect(gw.client).type(), 6101u);
  for (const std::string& id : ids) {
    const Received r = Gateway::expect(gw.client);
    // ASSERT stops at the first mismatch, so one lost or reordered request does not flood the
    // output.
    ASSERT_EQ(r.as<pb_client::QryTradesReq>().request_id(), id);
  }
  // Drained: the queue takes requests again.
  EXPECT_NO_THROW(s.qry_trade_req());
}

// A repeated subscribe still queues a request, but the set holds each (type, instrument) pair
// once. The set and the error text show the numbers 0 for MD_SNAPSHOT, 4 for ETF_TICK and 2 for
// TICK.
TEST(RequestBuildersTest, SubscribedTopicsFollowSubscribeAndUnsubscribe) {
  Gateway gw;
  TestClock clock;
  Probe s(gw.setting(), clock);
  s.subscribe("600519.XSHG", QuoteType::MD_SNAPSHOT);
  s.subscribe("600519.XSHG", QuoteType::MD_SNAPSHOT);
  s.subscribe("000001.XSHE", QuoteType::ETF_TICK);
  std::set<Topic> topics = s.subscribed_topic();
  EXPECT_EQ(topics, (std::set<Topic>{{0, "600519.XSHG"}, {4, "000001.XSHE"}}));
  topics.clear();  // a copy: the strategy's set is untouched
  EXPECT_EQ(s.subscribed_topic().size(), 2u);

  s.unsubscribe("600519.XSHG", QuoteType::MD_SNAPSHOT);
  EXPECT_EQ(s.subscribed_topic(), (std::set<Topic>{{4, "000001.XSHE"}}));
  // An unknown pair throws out_of_range, naming the pair. Its unsubscribe request has still been
  // queued, as the read loop below counts.
  try {
    s.unsubscribe("600519.XSHG", QuoteType::TICK);
    ADD_FAILURE() << "unsubscribe of an unknown pair must fail";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "(2, '600519.XSHG')");
  }

  // Five requests went out, the failed unsubscribe among them, with five distinct ids.
  Runner runner(s);
  // Answers the login so the run goes on past it, before the quote socket is read.
  gw.accept_login();
  std::set<std::string> ids;
  std::vector<int> sub_types;
  for (int i = 0; i < 5; ++i) {
    const auto m = Gateway::expect(gw.quote).as<pb_client::SubscribeReq>();
    ids.insert(m.request_id());
    sub_types.push_back(m.sub_type());
  }
  EXPECT_EQ(ids.size(), 5u);
  // Three subscribes send 0 and the two unsubscribes send 1, in call order.
  EXPECT_EQ(sub_types, (std::vector<int>{0, 0, 0, 1, 1}));
}

// The gateway cannot parse a message whose text is not UTF-8: every builder, the caller-built
// requests included, refuses such a text with the field's name, and queues nothing.
TEST(RequestBuildersTest, TextThatIsNotUtf8IsRefusedBeforeQueueing) {
  Gateway gw;
  TestClock clock;
  Probe s(gw.setting(), clock);
  const std::string bad = "600519\xff";  // 0xFF never occurs in UTF-8
  const std::string cut = "\xe8\x82";    // a three-byte sequence cut short
  struct Case {
    const char* field;
    std::function<void()> call;
  };
  pb_client::PlaceOrder order;
  order.set_msg_type(2001);
  order.set_instrument_id(bad);
  pb_client::PlaceBatchOrder batch;
  batch.set_msg_type(2927);
  // The first order is valid and the second carries the cut sequence, so the error names the
  // offending element's index: orders[1].
  batch.add_orders()->set_component_instrument_id("600519.XSHG");
  batch.add_orders()->set_comments(cut);
  pb_client::UpdateStrategyParamsReq params;
  params.set_msg_type(6002);
  params.set_strategy_params(bad);
  const std::vector<Case> cases = {
      {"instrument_id", [&] { s.subscribe(bad, QuoteType::TICK); }},
      {"instrument_id", [&] { s.unsubscribe(cut, QuoteType::TICK); }},
      {"basket_instrument_id", [&] { s.qry_instrument_req("", bad); }},
      {"market_list[1]",
       [&] {
         // The index in the error is that of the bad entry within market_list.
         s.qry_instrument_req("", "", {"XSHG", cut});
       }},
      {"order_id", [&] { s.qry_order_req("c1", bad); }},
      {"book_id", [&] { s.qry_book_stat_req(bad); }},
      {"instrument_id", [&] { s.qry_quote_req(bad); }},
      {"basket_cl_order_id", [&] { s.qry_basket_order_stat_req(cut); }},
      {"sbl_ids[0]", [&] { s.qry_sbl_list_req({bad}); }},
      {"sbl_id", [&] { s.lock_sbl_req("600519.XSHG", cut, 100); }},
      {"instrument_id", [&] { s.place_order(order); }},
      {"orders[1].comments", [&] { s.place_batch_order(batch); }},
      {"strategy_params", [&] { s.update_strategy_param_req(params); }},
  };
  // Each call must throw invalid_argument with "<field> is not valid UTF-8 text". A call that
  // returns counts as a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string(c.field) + " is not valid UTF-8 text");
    }
  }
  // The subscribe that was refused added nothing to the topic set.
  EXPECT_TRUE(s.subscribed_topic().empty());

  // Valid UTF-8 beyond ASCII goes out as given; it is the first request after the login.
  const std::string id = s.qry_book_stat_req("账簿一");
  // None of the refused calls queued a frame, so the book stat request is the first frame after
  // the login.
  Runner runner(s);
  EXPECT_EQ(Gateway::expect(gw.client).type(), 6101u);
  const auto m = Gateway::expect(gw.client).as<pb_client::QryBookStatReq>();
  EXPECT_EQ(m.request_id(), id);
  EXPECT_EQ(m.book_id(), "账簿一");
}

// A negative msg_type is refused with overflow_error before queueing. Filling exactly kCapacity
// slots afterwards proves the refused order took no place.
TEST(RequestBuildersTest, NegativeMsgTypeIsRefusedBeforeQueueing) {
  Gateway gw;
  TestClock clock;
  Probe s(gw.setting(), clock);
  pb_client::PlaceOrder order;
  order.set_msg_type(-1);
  EXPECT_THROW(s.place_order(order), std::overflow_error);
  for (std::size_t i = 0; i < RequestQueue::kCapacity; ++i) s.cancel_all_order();
  EXPECT_THROW(s.cancel_all_order(), QueueFull);  // the refused order took no place
}

}  // namespace
}  // namespace vesmer::quex::client_sdk::testing
