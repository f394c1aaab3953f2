/*
 * Tests TShowHistory, the back and forward list of shown block ids. Show mimics the window: each
 * nonzero id it is given is pushed, so walking back or forward also goes through Push, and the
 * tests rely on pushing the current id adding nothing. Back and Forward return 0 when there is
 * nowhere to go, which ends the walking loops.
 */
#include <gtest/gtest.h>

#include "apps/designer/core/history.h"

namespace {

using designer::TShowHistory;

// Shows a block the way the window does: the history records it.
uint16_t Show(TShowHistory& h, uint16_t id) {
  // Zero is never pushed, and it is still returned so the while loops below stop on it.
  if (id) h.Push(id);
  return id;
}

TEST(History, BackBackForwardWalksTheShownBlocks) {
  TShowHistory h;
  for (uint16_t id : {uint16_t(10), uint16_t(20), uint16_t(30)}) Show(h, id);
  EXPECT_TRUE(h.CanBack());
  EXPECT_FALSE(h.CanForward());
  // Back from 30 gives 20; pushing 20 again, now current, adds no entry.
  EXPECT_EQ(Show(h, h.Back()), 20);
  EXPECT_EQ(Show(h, h.Back()), 10);
  EXPECT_FALSE(h.CanBack());
  EXPECT_TRUE(h.CanForward());
  EXPECT_EQ(Show(h, h.Forward()), 20);
  EXPECT_EQ(Show(h, h.Forward()), 30);
  EXPECT_EQ(h.Forward(), 0) << "nothing ahead: the window beeps";
  EXPECT_EQ(h.Entries(), (std::vector<uint16_t>{10, 20, 30}));
}

TEST(History, AFreshHistoryHasNowhereToGo) {
  TShowHistory h;
  EXPECT_EQ(h.Back(), 0);
  EXPECT_EQ(h.Forward(), 0);
  Show(h, 5);
  EXPECT_EQ(h.Back(), 0) << "one entry: Back beeps";
  // Position counts from 1, so a single entry gives 1; after Clear it is 0.
  EXPECT_EQ(h.Position(), 1);
}

TEST(History, ShowingAnotherBlockAfterBackDropsTheWayForward) {
  TShowHistory h;
  for (uint16_t id : {uint16_t(1), uint16_t(2), uint16_t(3)}) Show(h, id);
  Show(h, h.Back());  // 2
  // Pushing 7 after going back to 2 drops 3, the entry ahead.
  Show(h, 7);
  EXPECT_EQ(h.Entries(), (std::vector<uint16_t>{1, 2, 7}));
  EXPECT_FALSE(h.CanForward());
  // Showing the current block again changes nothing.
  Show(h, 7);
  EXPECT_EQ(h.Entries(), (std::vector<uint16_t>{1, 2, 7}));
  EXPECT_EQ(h.Position(), 3);
}

TEST(History, AForgottenBlockIsNeverReached) {
  TShowHistory h;
  for (uint16_t id : std::vector<uint16_t>{1, 2, 1, 3, 4}) Show(h, id);
  Show(h, h.Back());  // 3; position 4
  // Both copies of 1, at entries 1 and 3, lie before position 4, so the position drops to 2 and
  // still points at 3.
  h.Forget(1);
  EXPECT_EQ(h.Entries(), (std::vector<uint16_t>{2, 3, 4}));
  EXPECT_EQ(h.Position(), 2) << "two entries before the position went";
  std::vector<uint16_t> seen;
  while (uint16_t id = Show(h, h.Back())) seen.push_back(id);
  while (uint16_t id = Show(h, h.Forward())) seen.push_back(id);
  EXPECT_EQ(seen, (std::vector<uint16_t>{2, 3, 4}));
  h.Clear();
  EXPECT_EQ(h.Position(), 0);
  EXPECT_TRUE(h.Entries().empty());
}

}  // namespace
