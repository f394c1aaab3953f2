#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "vante/threadqueue.h"

using namespace vante;

namespace {

struct Item {
  int key;
  int tag;
};

int CompareItems(const void* a, const void* b) {
  return static_cast<const Item*>(a)->key - static_cast<const Item*>(b)->key;
}

// Items live in the fixture; the queue never deletes them here.
struct QueueTest : ::testing::Test {
  std::vector<int> disposed;
  TThreadQueue<Item> q{[this](void* p) { disposed.push_back(static_cast<Item*>(p)->tag); }};
  Item items[16] = {};
  Item* It(int i) {
    items[i] = Item{i, i};
    return &items[i];
  }
};

// A deadlocked task can be neither joined nor abandoned (the future's destructor would wait for it):
// report the failure and end the run instead of hanging.
template <class T>
void FinishesWithin(std::future<T>& task, std::chrono::seconds limit, const char* what) {
  if (task.wait_for(limit) == std::future_status::ready) return;
  std::fprintf(stderr, "%s did not finish within %lld s\n", what, static_cast<long long>(limit.count()));
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

TEST_F(QueueTest, PushPopCountAndPositions) {
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.Peek(), nullptr);
  EXPECT_EQ(q.Pop(), nullptr);
  EXPECT_EQ(q.Push(It(0)), 0);
  EXPECT_EQ(q.Push(It(1)), 1);
  EXPECT_EQ(q.Push(It(2)), 2);
  EXPECT_EQ(q.PopItem(), &items[0]);
  EXPECT_EQ(q.PopItem(), &items[1]);
  EXPECT_EQ(q.Push(It(3)), 1);
  EXPECT_EQ(q.Count(), 2);
  EXPECT_EQ(q.PeekItem(), &items[2]);
}

TEST_F(QueueTest, FullListCompactsBeforePush) {
  q.SetCapacity(8);
  for (int i = 0; i < 8; ++i) q.Push(It(i));
  for (int i = 0; i < 5; ++i) q.Pop();
  EXPECT_EQ(q.Head(), 5);
  EXPECT_EQ(q.Push(It(8)), 3);
  EXPECT_EQ(q.Head(), 0);
  EXPECT_EQ(q.Capacity(), 8u);
  EXPECT_EQ(q.PeekItem(), &items[5]);
  EXPECT_EQ(q.Count(), 4);
  // A full list with nothing consumed grows instead.
  for (int i = 9; i < 13; ++i) q.Push(It(i));
  q.Push(It(13));
  EXPECT_EQ(q.Capacity(), 16u);
  EXPECT_EQ(q.Count(), 9);
}

TEST_F(QueueTest, InsertSortedPlacesAfterEqualsAndReusesFreedSlot) {
  Item a{1, 0}, b{5, 1}, c{5, 2}, d{9, 3}, e{5, 4}, f{0, 5}, g{3, 6};
  q.Push(&a);
  q.Push(&b);
  q.Push(&c);
  q.Push(&d);
  q.InsertSorted(&e, CompareItems);  // after the last 5
  q.Pop();                           // a
  q.InsertSorted(&f, CompareItems);  // smaller than all: into the freed slot
  EXPECT_EQ(q.Head(), 0);
  q.InsertSorted(&g, CompareItems);
  std::vector<int> tags;
  while (Item* it = q.PopItem()) tags.push_back(it->tag);
  EXPECT_EQ(tags, (std::vector<int>{5, 6, 1, 2, 4, 3}));
}

TEST_F(QueueTest, RemoveExtractAndClear) {
  q.Push(It(0));
  q.Push(It(1));
  q.Push(It(2));
  q.Push(It(3));
  Item stranger{7, 7};
  EXPECT_EQ(q.Remove(&stranger), nullptr);
  EXPECT_EQ(q.Remove(&items[0]), &items[0]);  // at the head: the head moves
  EXPECT_EQ(q.Head(), 1);
  EXPECT_EQ(q.Remove(&items[0]), nullptr);    // already consumed
  EXPECT_EQ(q.Remove(&items[2]), &items[2]);  // in the middle: later items shift
  Item key{3, 0};
  EXPECT_EQ(q.ExtractMatch(&key, CompareItems), &items[3]);
  EXPECT_EQ(q.ExtractMatch(&key, CompareItems), nullptr);
  EXPECT_EQ(q.Count(), 1);
  q.Push(It(4));
  q.Clear();
  EXPECT_EQ(disposed, (std::vector<int>{1, 4}));
  EXPECT_TRUE(q.IsEmpty());
}

TEST(ThreadQueue, DefaultPolicyDeletesOnClearOnly) {
  static int alive = 0;
  struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
  };
  {
    TThreadQueue<Counted> q;
    q.Push(new Counted);
    q.Push(new Counted);
    q.Clear();
    EXPECT_EQ(alive, 0);
  }
  Counted* kept = new Counted;
  {
    TThreadQueue<Counted> q;
    q.Push(kept);
  }  // destruction disposes nothing
  EXPECT_EQ(alive, 1);
  delete kept;
}

thread_local bool tInPusher = false;

TEST(ThreadQueue, ChangeEventRunsAfterTheLockIsReleased) {
  TThreadQueue<Item> q{[](void*) {}};
  std::vector<Item> store(64);
  std::mutex handlerLock;
  std::atomic<int> events{0};
  // On the sorting thread the handler takes a lock that the other thread holds while it pushes: with
  // the queue's lock still held during the event this deadlocks.
  q.SetOnChange([&](TQueue& sender) {
    if (!tInPusher) {
      std::lock_guard<std::mutex> g(handlerLock);
      EXPECT_GE(sender.Count(), 0);
    }
    ++events;
  });
  auto run = std::async(std::launch::async, [&] {
    std::thread other([&] {
      tInPusher = true;
      for (int i = 0; i < 32; ++i) {
        std::lock_guard<std::mutex> g(handlerLock);
        q.Push(&store[i]);
      }
    });
    for (int i = 32; i < 64; ++i) q.InsertSorted(&store[i], [](const void*, const void*) { return 0; });
    other.join();
  });
  FinishesWithin(run, std::chrono::seconds(30), "deadlock: the change event ran under the queue's lock;");
  EXPECT_EQ(events.load(), 64);
  EXPECT_EQ(q.Count(), 64);
}

TEST(ThreadQueue, ProducerConsumerStress) {
  constexpr int kItems = 20000;
  TThreadQueue<int> q;
  auto run = std::async(std::launch::async, [&] {
    std::thread producer([&] {
      for (int i = 0; i < kItems; ++i) q.Push(new int(i));
    });
    long long sum = 0;
    int got = 0, expected = 0;
    bool ordered = true;
    while (got < kItems) {
      if (int* p = q.PopItem()) {
        ordered = ordered && *p == expected++;
        sum += *p;
        delete p;
        ++got;
      } else {
        std::this_thread::yield();
      }
    }
    producer.join();
    EXPECT_TRUE(ordered);
    return sum;
  });
  FinishesWithin(run, std::chrono::seconds(60), "producer and consumer");
  EXPECT_EQ(run.get(), static_cast<long long>(kItems) * (kItems - 1) / 2);
}
