// The tag transfer on the simulated server with hand-driven ticks and milliseconds: tag transitions by
// type, time-outs, group states, a busy tag lock, and the texts of tags that cannot be added.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "blocks/opc/opc_fixture.h"
#include "blocks/opc/qvopcproperties.h"
#include "vante/exceptions.h"

namespace opc_test {
namespace {

using namespace blocks::opc;
using kolt::dtBoolean;
using kolt::dtInteger;
using kolt::dtReal;
using kolt::dtSmallint;

class OpcTransfer : public ::testing::Test {
protected:
  OpcTransfer() : g(L.Group("G", gkCustom)) {
    g->ReadTimeout = 0;  // subscriptions send changes only: no read time-out unless a test sets one
    g->WriteTimeout = 0;
  }
  uint64_t Writes() const { return L.sim->WritesDone(); }
  OpcLayer L;
  TOPCPomGroup* g;
};

TEST_F(OpcTransfer, ReadTagsTakeGoodValuesAndKeepTheFieldOnBadQuality) {
  float temp = 0;
  int32_t level = 0;
  const int iTemp = g->AddTag("Plant.Temp", &temp, ttRead, dtReal);
  const int iLevel = g->AddTag("Plant.Level", &level, ttRead, dtInteger);
  EXPECT_EQ(g->TagStatus(iTemp), tsStart);
  EXPECT_EQ(g->TagQuality(iTemp), tqNone);
  L.client->Start();
  L.Step(2);
  EXPECT_FLOAT_EQ(temp, 20.5f);
  EXPECT_EQ(level, 7);
  EXPECT_EQ(g->TagStatus(iTemp), tsInited);
  EXPECT_EQ(g->TagQuality(iTemp), tqGood);
  EXPECT_TRUE(g->AllInitialised);
  EXPECT_EQ(g->State, gsAllGood);
  L.sim->SetValue("Plant.Temp", Variant::R4(30), 0);
  L.Step(3);
  EXPECT_FLOAT_EQ(temp, 20.5f);
  EXPECT_EQ(g->TagQuality(iTemp), tqNone);
  EXPECT_EQ(g->TagStatus(iTemp), tsInited);
  L.sim->SetValue("Plant.Temp", Variant::R4(31), 192);
  L.Step(3);
  EXPECT_FLOAT_EQ(temp, 31.0f);
  EXPECT_EQ(g->TagQuality(iTemp), tqGood);
  EXPECT_EQ(g->TagQuality(iLevel), tqGood);
}

TEST_F(OpcTransfer, WriteOnCommandWritesOnceAfterMarkDirty) {
  int32_t cmd = 42;
  const int i = g->AddTag("Plant.Cmd", &cmd, ttWriteCmd, dtInteger);
  EXPECT_TRUE(g->TagInited(i));
  EXPECT_EQ(g->TagQuality(i), tqGood);
  L.client->Start();
  L.Step(5);
  EXPECT_EQ(L.sim->Value("Plant.Cmd").i4, 0);
  EXPECT_EQ(Writes(), 0u);
  g->MarkDirty(i);
  L.Step(5);
  EXPECT_EQ(L.sim->Value("Plant.Cmd").i4, 42);
  EXPECT_EQ(Writes(), 1u);
  EXPECT_EQ(g->TagStatus(i), tsStart);
  EXPECT_EQ(g->TagQuality(i), tqGood);
  cmd = 43;  // a command field changed without a command is not written
  L.Step(5);
  EXPECT_EQ(Writes(), 1u);
}

TEST_F(OpcTransfer, WriteOnChangeStartsDirtyAndWritesWhatChanged) {
  float sp = 1.5f;
  const int i = g->AddTag("Plant.SP", &sp, ttWriteData, dtReal);
  EXPECT_EQ(g->TagStatus(i), tsDirty);
  L.client->Start();
  L.Step(3);
  EXPECT_FLOAT_EQ(L.sim->Value("Plant.SP").r4, 1.5f);
  EXPECT_EQ(Writes(), 1u);
  L.Step(5);
  EXPECT_EQ(Writes(), 1u);  // unchanged: nothing
  sp = 2.5f;
  L.Step(3);
  EXPECT_FLOAT_EQ(L.sim->Value("Plant.SP").r4, 2.5f);
  EXPECT_EQ(Writes(), 2u);
  L.Step(5);
  EXPECT_EQ(Writes(), 2u);
}

TEST_F(OpcTransfer, AValueArrivingWhileAWriteIsPendingIsDroppedAndReadBackAfter) {
  int16_t rw = 0;
  const int i = g->AddTag("Plant.RW", &rw, ttRWData, dtSmallint);
  L.client->Start();
  L.Step(2);
  EXPECT_EQ(rw, 5);
  L.sim->WriteDelayMs = 100;
  rw = 11;
  L.Step(1);
  EXPECT_EQ(g->TagStatus(i), tsWriteStarted);
  L.sim->SetValue("Plant.RW", Variant::I2(77));
  L.Step(3);
  EXPECT_EQ(rw, 11);  // dropped
  EXPECT_EQ(g->TagStatus(i), tsWriteStarted);
  // The write lands; in the same pass the tag is read back, and the next takes the server's value.
  for (int k = 0; k < 10 && L.sim->Value("Plant.RW").i2 != 11; ++k) L.Step(1);
  EXPECT_EQ(L.sim->Value("Plant.RW").i2, 11);
  EXPECT_EQ(g->TagStatus(i), tsInited);
  L.sim->SetValue("Plant.RW", Variant::I2(12));  // the server moves on: taken now
  L.Step(3);
  EXPECT_EQ(g->TagStatus(i), tsInited);
  EXPECT_EQ(rw, 12);
  EXPECT_EQ(g->TagQuality(i), tqGood);
  EXPECT_EQ(Writes(), 1u);
}

TEST_F(OpcTransfer, WriteTimeOutsMarkTheTagBad) {
  int32_t cmd = 1;
  int16_t rw = 0;
  const int iCmd = g->AddTag("Plant.Cmd", &cmd, ttWriteCmd, dtInteger);
  const int iRw = g->AddTag("Plant.RW", &rw, ttRWCmd, dtSmallint);
  g->WriteTimeout = 50;  // 5 ticks
  L.client->Start();
  L.Step(2);
  L.sim->WriteDelayMs = 1000000;
  g->MarkDirty(iCmd);
  g->MarkDirty(iRw);
  L.Step(1);
  EXPECT_EQ(g->TagStatus(iCmd), tsWriteStarted);
  L.Step(4);
  EXPECT_EQ(g->TagStatus(iCmd), tsWriteStarted);
  L.Step(1);
  EXPECT_EQ(g->TagQuality(iCmd), tqBad);
  EXPECT_EQ(g->TagStatus(iCmd), tsStart);
  EXPECT_EQ(g->TagQuality(iRw), tqBad);
  EXPECT_EQ(g->TagStatus(iRw), tsNeedRead);
  EXPECT_EQ(g->State, gsAllBad);
}

TEST_F(OpcTransfer, AReadTagWithoutValueTimesOutWithNoQuality) {
  int16_t small = 9;
  int32_t level = 0;
  L.sim->RefuseItem("Plant.Small");
  const int iSmall = g->AddTag("Plant.Small", &small, ttRead, dtSmallint);
  const int iLevel = g->AddTag("Plant.Level", &level, ttRead, dtInteger);
  g->ReadTimeout = 50;
  L.client->Start();
  EXPECT_EQ(L.h.errors.size(), 1u);
  EXPECT_NE(L.h.errors.front().find("не создал тэги: Plant.Small"), std::string::npos) << L.h.errors.front();
  L.Step(4);
  EXPECT_FALSE(g->AllInitialised);
  L.Step(1);
  EXPECT_EQ(g->TagStatus(iSmall), tsInited);
  EXPECT_EQ(g->TagQuality(iSmall), tqNone);
  EXPECT_EQ(small, 9);
  EXPECT_EQ(level, 7);  // the others work
  EXPECT_TRUE(g->AllInitialised);
  // A time-out of 0 turns the check off.
  g->ReadTimeout = 0;
  L.sim->SetValue("Plant.Level", Variant::I4(8));
  L.Step(100);
  EXPECT_EQ(g->TagQuality(iLevel), tqGood);
}

TEST(OpcGroupState, TenTagsByBadCount) {
  std::string space;
  for (int k = 0; k < 10; ++k) space += "V" + std::to_string(k) + " I4 R 1 192\n";
  OpcLayer L(space);
  auto* g = L.Group("G", gkRead);
  g->ReadTimeout = 0;
  int32_t f[10] = {};
  for (int k = 0; k < 10; ++k) g->AddTag("V" + std::to_string(k), &f[k], ttRead, dtInteger);
  L.client->Start();
  L.Step(2);
  const std::pair<int, uint8_t> rows[] = {
      {0, gsAllGood}, {1, gsSomeBad}, {2, gsManyBad}, {9, gsManyBad}, {10, gsAllBad}};
  for (auto [bad, state] : rows) {
    for (int k = 0; k < 10; ++k)
      L.sim->SetValue("V" + std::to_string(k), Variant::I4(bad * 10 + k), k < bad ? 0 : 192);
    L.Step(3);
    EXPECT_EQ(g->State, state) << bad << " bad";
  }
}

TEST(OpcAddTag, RefusesMissingAndIncompatibleItemsAndForeignAccessKinds) {
  OpcLayer L;
  auto* g = L.Group("G", gkCustom);
  int32_t v = 0;
  try {
    g->AddTag("Plant.None", &v, ttRead, dtInteger);
    ADD_FAILURE();
  } catch (const vante::EAbort& e) {
    EXPECT_STREQ(e.what(), "тэг Plant.None отсутвует");
  }
  try {
    g->AddTag("Plant.Temp", &v, ttRead, dtBoolean);
    ADD_FAILURE();
  } catch (const vante::EAbort& e) {
    EXPECT_STREQ(e.what(), "тэг Plant.Temp имеет тип VT_R4 несовместимый с типом <логическое>");
  }
  try {
    TagTypeOfAccess(2);
    ADD_FAILURE();
  } catch (const vante::EAbort& e) {
    EXPECT_STREQ(e.what(), "Поля с таким типом доступа (Редактор СУ)НЕЛЬЗЯ использовать в ФБ OPC");
  }
  EXPECT_EQ(TagTypeOfAccess(kStatusSU), ttRead);
  EXPECT_EQ(TagTypeOfAccess(kDirectiveSU), ttWriteCmd);
  EXPECT_EQ(TagTypeOfAccess(kSetpointSU), ttWriteData);
  EXPECT_EQ(TagTypeOfAccess(kRWSetpoint), ttRWCmd);
  // A group of reads takes reads only.
  auto* r = L.Group("R", gkRead);
  EXPECT_THROW(r->AddTag("Plant.Cmd", &v, ttWriteCmd, dtInteger), vante::EAssertionFailed);
  // Without the item-properties interface the field's own type is taken.
  L.sim->NoProperties = true;
  auto* bare = L.Group("Bare", gkCustom);
  EXPECT_GE(bare->AddTag("Plant.Level", &v, ttRead, dtInteger), 0);
  // An existing group of another kind is an assertion.
  EXPECT_THROW(L.Group("R", gkCustom), vante::EAssertionFailed);
}

// The scan never waits for the tag lock: a busy lock postpones the pass, and after 99 ticks without a
// full transfer the hook tries for a bounded time, then gives up for the scan.
TEST(OpcTagLock, ABusyLockPostponesTheTransferAndTheWaitIsBounded) {
  OpcLayer L;
  LogCatcher log;
  auto* g = L.Group("G", gkRead);
  g->ReadTimeout = 0;
  int32_t level = 0;
  g->AddTag("Plant.Level", &level, ttRead, dtInteger);
  L.client->Start();
  L.Step(2);
  ASSERT_EQ(level, 7);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    g->Group->LockTags();
    held = true;
    while (!release) std::this_thread::yield();
    g->Group->UnlockTags();
  });
  while (!held) std::this_thread::yield();
  L.sim->SetValue("Plant.Level", Variant::I4(8));
  L.Step(99, false);
  EXPECT_EQ(level, 7);
  EXPECT_EQ(log.Count("обмен не выполнен за 20 мс"), 0);
  L.Step(1, false);  // the 100th tick: the bounded wait runs and gives up
  EXPECT_EQ(log.Count("обмен не выполнен за 20 мс"), 1);
  L.Step(5, false);
  EXPECT_EQ(log.Count("обмен не выполнен за 20 мс"), 1);  // once a minute
  release = true;
  holder.join();
  L.Step(2);
  EXPECT_EQ(level, 8);
}

}  // namespace
}  // namespace opc_test
