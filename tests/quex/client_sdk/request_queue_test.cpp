// The request queue on its own.
#include "vesmer/quex/client_sdk/request_queue.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace vesmer::quex::client_sdk {
namespace {

// Polls the wake descriptor with a zero timeout, so it reports the current state without blocking.
// It is true only when the descriptor is readable.
bool raised(const RequestQueue& q) {
  pollfd p{q.wake_fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// With a bound of 3, the fourth put throws QueueFull and the three entries stay. drain replaces
// what `out` held, so the stale entry is gone. A drain makes room again.
TEST(RequestQueueTest, FirstInFirstOutWithinItsBound) {
  RequestQueue q(3);
  q.put(ChannelType::Query, "a");
  q.put(ChannelType::Reply, "b");
  q.put(ChannelType::Subscribe, "c");
  EXPECT_THROW(q.put(ChannelType::Query, "d"), QueueFull);
  EXPECT_EQ(q.size(), 3u);

  std::vector<QueueEntry> out{{ChannelType::Event, "stale"}};
  q.drain(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].frame, "a");
  EXPECT_EQ(out[1].channel, ChannelType::Reply);
  EXPECT_EQ(out[2].frame, "c");
  EXPECT_EQ(q.size(), 0u);
  EXPECT_NO_THROW(q.put(ChannelType::Query, "d"));
}

// A second put onto a non-empty queue leaves the signal raised. A drain of an empty queue must not
// raise it.
TEST(RequestQueueTest, WakeSignalIsRaisedByAPutOntoAnEmptyQueueAndClearedByADrain) {
  RequestQueue q;
  std::vector<QueueEntry> out;
  EXPECT_FALSE(raised(q));
  q.put(ChannelType::Query, "a");
  EXPECT_TRUE(raised(q));
  q.put(ChannelType::Query, "b");
  q.drain(out);
  EXPECT_FALSE(raised(q));
  EXPECT_EQ(out.size(), 2u);
  q.drain(out);  // nothing waiting: stays clear
  EXPECT_FALSE(raised(q));
  EXPECT_TRUE(out.empty());
  q.put(ChannelType::Query, "c");
  EXPECT_TRUE(raised(q));
}

// Each value encodes its producer and its sequence number: 20437 gives producer 20437/10000 = 2
// and item 20437%10000 = 437. The loop checks that each producer's items arrive in increasing
// order.
TEST(RequestQueueTest, ManyProducersLoseNothingAndKeepTheirOwnOrder) {
  RequestQueue q;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < 1000; ++i) q.put(ChannelType::Query, std::to_string(p * 10000 + i));
    });
  }
  for (auto& t : producers) t.join();
  std::vector<QueueEntry> out;
  q.drain(out);
  ASSERT_EQ(out.size(), 4000u);
  std::vector<int> last(4, -1);
  for (const QueueEntry& e : out) {
    const int v = std::stoi(e.frame);
    EXPECT_GT(v % 10000, last[v / 10000]);
    last[v / 10000] = v % 10000;
  }
}

}  // namespace
}  // namespace vesmer::quex::client_sdk
