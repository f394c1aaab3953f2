// The fixed-size queue and the word-to-hex helper.
#include "blocks/control/que.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using blocks::TQue;

// Runs f and answers the text of the EAssertionFailed it raised, or "no assertion" if it returned
// normally; any other exception passes through to the test.
std::string AssertText(const std::function<void()>& f) {
  try {
    f();
  } catch (const vante::EAssertionFailed& e) {
    return e.Text();
  }
  return "no assertion";
}

TEST(Que, PutGetAndPositions) {
  // Elem counts from the newest entry: after puts of 1 then 2, Elem(1) is 2 and Elem(2) is 1,
  // while Get hands entries back oldest first.
  TQue q(3);
  EXPECT_EQ(q.MaxCount(), 3);
  EXPECT_EQ(q.Elem(3), 0) << "zeroed at construction";
  q.Put(1);
  q.Put(2);
  EXPECT_EQ(q.Elem(1), 2);
  EXPECT_EQ(q.Elem(2), 1);
  q.Put(3);
  EXPECT_EQ(q.Count(), 3);
  // Full: refused, nothing changes.
  EXPECT_EQ(AssertText([&] { q.Put(4); }), "TQue.Put");
  EXPECT_EQ(q.Count(), 3);
  EXPECT_EQ(q.Elem(1), 3);
  EXPECT_EQ(q.Get(), 1);
  EXPECT_EQ(q.Get(), 2);
  EXPECT_EQ(q.Get(), 3);
  EXPECT_EQ(q.Count(), 0);
  // Get on an empty queue throws a range error rather than an assertion, and the count stays at
  // zero.
  EXPECT_THROW(q.Get(), vante::ERangeError);
  EXPECT_EQ(q.Count(), 0);
}

TEST(Que, ClearKeepsStaleValuesAndExchangeSorts) {
  TQue q(4);
  for (int v : {30, 10, 40, 20}) q.Put(v);
  // Clear only resets the count: the four stored values stay readable through Elem.
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.Elem(1), 20);
  EXPECT_EQ(q.Elem(4), 30);
  q.Put(5);
  EXPECT_EQ(q.Elem(1), 5);
  EXPECT_EQ(q.Elem(2), 40) << "the stale value moved up with the put";
  q.Exchange(1, 4);
  EXPECT_EQ(q.Elem(1), 30);
  EXPECT_EQ(q.Elem(4), 5);
  EXPECT_EQ(AssertText([&] { q.Exchange(0, 2); }), "TQue.Exchange");
  EXPECT_EQ(AssertText([&] { q.Exchange(2, 5); }), "TQue.Exchange");
  EXPECT_EQ(AssertText([&] { q.Elem(0); }), "TQue.Elem: index NOT in [1..fMaxCount]");
  EXPECT_EQ(AssertText([&] { q.Elem(5); }), "TQue.Elem: index NOT in [1..fMaxCount]");
  // With a capacity of zero the queue is full from the start, so every Put is refused.
  TQue none(0);
  EXPECT_EQ(AssertText([&] { none.Put(1); }), "TQue.Put");
}

TEST(WordToHex, FourLowerCaseDigits) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0xBEEF, "beef"}, {0, "0000"}, {0x0A05, "0a05"}, {0xFFFF, "ffff"}, {0x1234, "1234"}};
  for (const auto& [value, text] : cases) {
    std::string out = "stale text";
    // The previous contents of out are replaced, and values below 0x1000 are padded with zeros, as
    // 0x0A05 gives "0a05".
    blocks::WordToHex(value, out);
    EXPECT_EQ(out, text);
  }
}

}  // namespace
}  // namespace blocks_test
