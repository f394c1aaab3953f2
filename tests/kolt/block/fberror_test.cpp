/*
 * Tests ReportFbException, which, when called inside a catch handler, turns the caught exception
 * into one line of the form "operation: message по адресу XXXXXXXX (ФБ = block)". It passes that
 * line to the OnShowError hook and then calls OnStopServe. The fixture swaps both hooks for
 * recorders, so each test reads the shown texts and the stop count. The cases cover a guest
 * fault's address, an abort that stops without showing, a nil block and a block without a
 * controller, hooks that throw, and an aggregate that keeps serving after one of its blocks fails.
 */
#include "kolt/block/fberror.h"

#include <gtest/gtest.h>

#include <regex>

#include "kolt/base/qvbputil.h"
#include "kolt/testblocks.h"

namespace kolt_test {
namespace {

using namespace kolt;

// Adds block 3, named Клапан, to the fixture project. The hooks are replaced after the base SetUp,
// so every report lands in shown and stops instead of reaching a real display.
class ErrorReport : public ProjectFixture {
protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    fb = Add(3, "Клапан");
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    Hooks().OnStopServe = [this] { ++stops; };
  }
  template <class E>
  void Raise(const E& e, TFB* block) {
    try {
      throw e;
    } catch (...) {
      // The report must run inside the catch, because it reads the exception that is currently
      // being handled.
      ReportFbException("TFb.Serve", block);
    }
  }
  TTestFB* fb = nullptr;
  std::vector<std::string> shown;
  int stops = 0;
};

TEST_F(ErrorReport, LineNamesOperationMessageAddressAndBlock) {
  Raise(std::runtime_error("деление на ноль"), fb);
  ASSERT_EQ(shown.size(), 1u);
  // A plain std::runtime_error carries no address, so it prints as eight zeros. The block is named
  // by controller, aggregate and own name: K1.A1.Клапан.
  EXPECT_EQ(shown[0], "TFb.Serve: деление на ноль по адресу 00000000 (ФБ = K1.A1.Клапан)");
  EXPECT_EQ(stops, 1);
}

TEST_F(ErrorReport, GuestFaultGivesItsAddressInEightDigits) {
  // The fault's address 0x4A3F0 is printed in upper-case hex, padded to eight digits: 0004A3F0.
  Raise(EGuestFault("Access violation", 0x4A3F0), fb);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(std::regex_search(shown[0], std::regex(" по адресу 0004A3F0 ")));
}

TEST_F(ErrorReport, AbortIsLoggedAndStopsButIsNotShown) {
  // An abort shows nothing but still counts one stop.
  Raise(vante::EAbort(), fb);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(stops, 1);
}

TEST_F(ErrorReport, NilBlockAndBlockWithoutController) {
  Raise(std::runtime_error("x"), nullptr);
  // A block created with a null device has no controller to name, so the report writes <Error>
  // where the nil block wrote <Nil>.
  auto* orphan = static_cast<TTestFB*>(CreateFbByType(nullptr, PackRef(1, 1, 0), kTestBase, kTestSub, 0));
  orphan->Name = "Сирота";
  Raise(std::runtime_error("y"), orphan);
  delete orphan;
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "TFb.Serve: x по адресу 00000000 (ФБ = <Nil>)");
  EXPECT_EQ(shown[1], "TFb.Serve: y по адресу 00000000 (ФБ = <Error>)");
}

TEST_F(ErrorReport, NeverRaisesAndDoesNothingOutsideAHandler) {
  // Both hooks now throw, and the report must absorb both exceptions.
  Hooks().OnShowError = [](const std::string&) { throw std::runtime_error("box"); };
  Hooks().OnStopServe = [] { throw std::runtime_error("stop"); };
  EXPECT_NO_THROW(Raise(std::runtime_error("z"), fb));
  // Called with no exception in flight, the report neither throws nor calls the throwing hooks.
  EXPECT_NO_THROW(ReportFbException("TFb.Serve", fb));
}

TEST_F(ErrorReport, AggregateServeReportsAndGoesOn) {
  struct TFailing : TTestFB {
    using TTestFB::TTestFB;
    void Serve() override { throw std::runtime_error("сбой"); }
  };
  // A failing block and a counting block share the aggregate, so one Serve both reports the first
  // block's error and runs the second block.
  auto* bad = new TFailing(1, 1);
  bad->Name = "Плохой";
  agr->PutFB(bad);
  bad->InitFields();
  struct TCounting : TTestFB {
    using TTestFB::TTestFB;
    void Serve() override { ++IntVal; }
  };
  auto* good = new TCounting(1, 2);
  good->Name = "Хороший";
  agr->PutFB(good);
  good->InitFields();
  agr->Serve();
  EXPECT_EQ(good->IntVal, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "TFb.Serve: сбой по адресу 00000000 (ФБ = K1.A1.Плохой)");
  // A condition byte of 0 stops the aggregate; with ClearCond it runs once per raise.
  agr->Ref(1) = PackRef(1, 2, 2);
  // Re-resolves the references so that reference 1 points to field 2 of the counting block at
  // position 2; while that field is 0, the aggregate stops.
  agr->InitRefsPtr(dev);
  agr->Serve();
  EXPECT_EQ(good->IntVal, 1);
  good->BoolVal = 1;
  agr->ClearCond = 1;
  agr->Serve();
  EXPECT_EQ(good->IntVal, 2);
  // ClearCond resets the condition field to 0 after the run it allowed.
  EXPECT_EQ(good->BoolVal, 0);
  EXPECT_EQ(agr->RefInfoByIndex(1)->ReqKind, 6);
}

TEST(LogLevels, Names) {
  // Index 0 is the empty name; indexes 4 and 5 carry the texts checked here.
  EXPECT_STREQ(kLogLevelNames[0], "");
  EXPECT_STREQ(kLogLevelNames[4], "Ошибка");
  EXPECT_STREQ(kLogLevelNames[5], "Авария");
}

}  // namespace
}  // namespace kolt_test
