// The libraries that work on blocks, run from calculator text compiled by the project compiler on both
// paths: block copying, service calls, ports, groups and ULU commands, templates and declarations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calc/blocks/calc_template.h"
#include "calc/exec/exec.h"
#include "calc/front/calc.h"
#include "calc/routine_project.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/manualtime.h"
#include "kolt/ports/qvfbudp.h"
#include "kolt/project/agr.h"
#include "platform/blockmem.h"
#include "platform/udpsocket.h"
#include "vante/codepage.h"

namespace calc::testing {
namespace {

using namespace kolt;
using M = TMechanismStandIn;

class BlockRoutines : public RoutineTest {};
KEST_ON_BOTH_PATHS(BlockRoutines);

// Mask bit k-1 selects field k. So ~(1 << 2) leaves out field 3, WordVal, and 1 << 4 names field
// 5, IntVal.
TEST_P(BlockRoutines, CopyAndClearByMaskSkipWhatCannotBeSet) {
  bank->BoolVal = 1;
  bank->WordVal = 7;
  bank->IntVal = 42;
  bank->RealVal = 1.5f;
  kolt::StrSet(bank->StrVal, "x");
  // A non-zero block field the copy must leave out, even though its bit is set.
  bank->BlockVal = platform::ToGuest(bank);
  bank->Bits = ~(1 << 2);  // every field but the third
  ASSERT_EQ(Run("FBCopy(B, A2.B2, B.Bits)"), "");
  EXPECT_EQ(program->Calc.RunsNatively(), Native());
  EXPECT_EQ(bank2->BoolVal, 1);
  EXPECT_EQ(bank2->IntVal, 42);
  EXPECT_EQ(bank2->RealVal, 1.5f);
  EXPECT_EQ(kolt::StrView(bank2->StrVal), "x");
  EXPECT_EQ(bank2->WordVal, 0) << "its bit is clear";
  EXPECT_EQ(bank2->BlockVal, 0u) << "a block field cannot be set";
  EXPECT_EQ(bank2->Bits, bank->Bits);
  bank->Bits = 1 << 4;  // IntVal only
  ASSERT_EQ(Run("ClearFBMask(A2.B2, B.Bits); B.Mode := 33; Enum2Set(B.Mode, B.IntVal)"), "");
  EXPECT_EQ(bank2->IntVal, 0);
  EXPECT_EQ(bank2->RealVal, 1.5f);
  EXPECT_EQ(bank->IntVal, 2) << "33 and 31 is 1";
  EXPECT_TRUE(shown.empty());
  kolt::StrClear(bank2->StrVal);
}

// A2's first reference makes B's Boolean field its enabling condition, which is false, so serving
// A2 directly skips Cnt. Serve(A2) from the calculator serves it anyway, and the condition pointer
// must be the same afterwards.
TEST_P(BlockRoutines, ServingAnAggregateIgnoresItsEnablingReferenceOnce) {
  // Cnt, in A2, adds 1 to B2.IntVal each time it is served.
  auto* cnt = static_cast<TSCV*>(AddBlock(a2, 2, "Cnt", catCalculator, kMultiLineCalcSub));
  ASSERT_EQ(Compile(cnt, "B2.IntVal := B2.IntVal + 1"), "");
  a2->Ref(1) = PackRef(1, 1, TCalcBank::fBool);
  dev->InitRefsInAllFB();
  ASSERT_NE(a2->Cond, nullptr);
  a2->Serve();
  EXPECT_EQ(bank2->IntVal, 0) << "its condition is false";
  ASSERT_EQ(Run("Serve(A2); Initialize(A2.B2)"), "");
  EXPECT_EQ(bank2->IntVal, 1);
  EXPECT_EQ(a2->Cond, &bank->BoolVal) << "the condition is back";
  EXPECT_TRUE(shown.empty()) << shown.front();
}

// S serves itself until the nesting limit ends the chain with a message, and IntVal counts the
// depth reached. The calculator is then off, so a new run and scan leave IntVal unchanged.
TEST_P(BlockRoutines, ServingItselfEndsAtTheNestingLimitAndTheScanGoesOn) {
  ASSERT_EQ(Run("B.IntVal := B.IntVal + 1; Serve(S)"), "");
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.front().find(kNestingText), std::string::npos) << shown.front();
  EXPECT_GT(bank->IntVal, 1);
  const int32_t depth = bank->IntVal;
  StartRun();
  Scan();
  EXPECT_EQ(bank->IntVal, depth) << "off until compiled again; the scan went on";
}

// Debug and DebugStr each show one line. SettingChanged sets B's setpoint flag and CommandChanged
// sets B2's command flag. Low ends up with both flags after StatusChanged and AlarmChanged.
TEST_P(BlockRoutines, DebugOutputAndTheLevelFlags) {
  ASSERT_EQ(Run("Debug(7); DebugStr('Печь'); SettingChanged(B); CommandChanged(A2.B2); StatusChanged(Low); "
                "AlarmChanged(Low)"),
            "");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "ST Debug 7");
  EXPECT_EQ(shown[1], "Печь");
  EXPECT_TRUE(bank->Flags & fbSetpointsChanged);
  EXPECT_FALSE(bank->Flags & fbCommandsChanged);
  EXPECT_TRUE(bank2->Flags & fbCommandsChanged);
  EXPECT_TRUE(low->Flags & fbSetpointsChanged);
  EXPECT_TRUE(low->Flags & fbCommandsChanged);
}

// With a zero block, Assigned answers false, and Serve either shows nothing or the same
// non-existent-block message checked further down.
TEST_P(BlockRoutines, BlockArgumentsMustBeLiveBlocksOfTheProject) {
  ASSERT_EQ(Compile(program, "B.BoolVal := Assigned(B.BlockVal); Serve(B.BlockVal)"), "");
  bank->BlockVal = 0;
  Again();
  EXPECT_EQ(bank->BoolVal, 0);
  EXPECT_TRUE(shown.empty() || shown.back().find("несуществующий") != std::string::npos);
  ASSERT_EQ(Compile(program, "B.BoolVal := Assigned(B.BlockVal)"), "");
  bank->BlockVal = platform::ToGuest(bank2);
  Again();
  EXPECT_EQ(bank->BoolVal, 1);
  bank->BlockVal = platform::ToGuest(&bank2->IntVal);  // no block
  Again();
  // A pointer into a block's field is no block, so the calculator stops.
  ExpectStopped("параметр указывает на несуществующий ФБ");
  // A field of another block than the one given: found only at run time.
  bank->BlockVal = 0;
  ASSERT_EQ(Compile(program, "SetField(B.BlockVal, B.IntVal)"), "");
  bank->BlockVal = platform::ToGuest(bank2);
  Again();
  ExpectStopped("ST SetField " + DescribeFB(bank2) + " поле НЕ НАЙДЕНО");
  shown.clear();
  // With the block set to B itself, the field belongs to it, so the call runs without a message
  // and IntVal keeps 5.
  bank->BlockVal = platform::ToGuest(bank);
  bank->IntVal = 5;
  ASSERT_EQ(Run("SetField(B.BlockVal, B.IntVal)"), "");
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(bank->IntVal, 5);
}

class GroupRoutines : public RoutineTest {
protected:
  void SetUp() override {
    RoutineTest::SetUp();
    g = static_cast<TGroupModeStandIn*>(AddBlock(a1, 19, "G", catCalculator, TGroupModeStandIn::kSub));
    u1 = static_cast<M*>(AddBlock(a1, 20, "U1", catLowerLevel, M::kUluSub));
    g2 = static_cast<TGroupModeStandIn*>(AddBlock(a1, 21, "G2", catCalculator, TGroupModeStandIn::kSub));
    u3 = static_cast<M*>(AddBlock(a1, 22, "U3", catLowerLevel, M::kUluSub));
    pulse = static_cast<M*>(AddBlock(a1, 23, "P", catLowerLevel, M::kPulseSub));
    valve = static_cast<M*>(AddBlock(a2, 2, "V", catLowerLevel, M::kValveSub));
    // An unresolved member first; U1 needed on, G2, U3 needed off.
    g->SetRefCount(4);
    g->Refs = {PackRef(1, 24, 0), PackRef(1, 20, 0), PackRef(1, 21, 0), PackRef(1, 22, 0)};
    g->Needed = {true, true, false, false};
    // Mode 7 is the automatic mode the OnMarsh test relies on (6 is manual), and SSF 1 marks both
    // ULUs as on.
    for (M* u : {u1, u3}) u->Mode = 7;
    u1->SSF = 1;
    u3->SSF = 1;
    // References are resolved after Refs is replaced, so Members sees the new blocks.
    dev->InitRefsInAllFB();
  }
  TGroupModeStandIn *g = nullptr, *g2 = nullptr;
  M *u1 = nullptr, *u3 = nullptr, *pulse = nullptr, *valve = nullptr;
};
KEST_ON_BOTH_PATHS(GroupRoutines);

// The walk first stops at G2 because its OnState is clear. Once it is set, the walk reaches U3,
// which is on but not in its needed state, and sets its directive. Nothing starts while U3 is
// manual. A switching U1 counts as not on and is started first, which ends the walk before U3.
TEST_P(GroupRoutines, OnMarshStartsTheFirstMemberThatIsNotOn) {
  ASSERT_EQ(Compile(program, "OnMarsh(G)"), "");
  Again();
  EXPECT_EQ(u3->ADir, 0) << "the nested group is not on: the walk stops there";
  // States is 0-based, so index 11 is field 12.
  g2->States[11] = 1;  // OnState
  Again();
  EXPECT_EQ(u3->ADir, 1) << "U3 is on, but not in its needed state";
  u3->ADir = 0;
  u3->Mode = 6;  // manual
  Again();
  EXPECT_EQ(u3->ADir, 0) << "only a mechanism in automatic mode is started";
  u3->Mode = 7;
  u1->GS = 1;  // switching: not on
  Again();
  EXPECT_EQ(u1->ADir, 1);
  EXPECT_EQ(u3->ADir, 0) << "members after the first not on are not looked at";
  EXPECT_TRUE(shown.empty());
}

// Start and TurnOn set ADir to 1, and Stop and Close set it back to 0. CmdOpen and CmdClose write
// 3 and 4 into Cmd, CmdPermitReq writes 10, and ExecCommand writes the given number. UluLsTrustOff
// gives reference 3 mode 3. CmdOpen on a pulse generator fails to compile.
TEST_P(GroupRoutines, UluCommandsGoThroughTheFields) {
  ASSERT_EQ(Run("Start(U1); TurnOn(P); CmdOpen(U3); CmdPermitReq(A2.V); UluLsTrustOff(U1)"), "");
  EXPECT_EQ(u1->ADir, 1);
  EXPECT_EQ(pulse->ADir, 1);
  EXPECT_EQ(u3->Cmd, 3);
  EXPECT_EQ(valve->Cmd, 10);
  EXPECT_EQ(u1->GetRefMode(3), 3);
  ASSERT_EQ(Run("Stop(U1); Close(P); CmdClose(U3); ExecCommand(A2.V, 77)"), "");
  EXPECT_EQ(u1->ADir, 0);
  EXPECT_EQ(pulse->ADir, 0);
  EXPECT_EQ(u3->Cmd, 4);
  EXPECT_EQ(valve->Cmd, 77);
  EXPECT_NE(Compile(program, "CmdOpen(P)"), "") << "a pulse generator is no ULU";
  EXPECT_TRUE(shown.empty());
}

// Ports on loopback: P in the project talks to a partner outside it.
class PortRoutines : public RoutineTest {
protected:
  // Manual time lets the test step past the port's pause between connection attempts.
  void SetUp() override {
    RoutineTest::SetUp();
    kolt_rec::ManualTime::Install(46000.0);
    platform::UdpSocket s;
    uint32_t a = 0;
    // Binding a throwaway socket with port 0 and reading its local address back gives a free port
    // number. P and the partner then both use it, with their two addresses in opposite order.
    ASSERT_TRUE(s.Open() && s.Bind(0x7F000001, 0) && s.LocalAddress(a, number));
    s.Close();
    port = static_cast<TFBUDPPort*>(AddBlock(a1, 19, "P", catPort, kUdpPortSubType));
    port->COMPort = number;
    port->SetIPAddr("127.0.0.2 127.0.0.1");
    partner.reset(new TFBUDPPort(0, 0));
    partner->COMPort = number;
    partner->SetIPAddr("127.0.0.1 127.0.0.2");
    ASSERT_TRUE(EnsureConnected(partner.get()));
  }
  // The partner is closed before the base teardown takes the project down.
  void TearDown() override {
    partner.reset();
    RoutineTest::TearDown();
  }
  uint16_t number = 0;
  TFBUDPPort* port = nullptr;
  std::unique_ptr<TFBUDPPort> partner;
};
KEST_ON_BOTH_PATHS(PortRoutines);

TEST_P(PortRoutines, ConnectSendReceiveDisconnect) {
  ASSERT_EQ(Compile(program, "B.BoolVal := Connecting(P)"), "");
  // Closed or failed: opened again (after the port's pause between attempts); connected: kept.
  for (uint8_t state : {psClosed, psConnected, psFailed}) {
    port->Connected = state;
    bank->BoolVal = 0;
    kolt_rec::ManualTime::Advance(100000);
    Again();
    EXPECT_EQ(bank->BoolVal, 1) << int(state) << (shown.empty() ? "" : shown.back());
    EXPECT_EQ(port->Connected, psConnected);
  }
  // An empty B.StrVal sends nothing, and nothing arrives. Afterwards the partner's datagrams come
  // in one per serve: the 300-byte one returns as 255 characters and the 10-byte one arrives
  // whole.
  ASSERT_EQ(Compile(program, "B.Bits := SendPort(P, B.StrVal); B.IntVal := RecvPort(P, A2.B2.StrVal)"), "");
  Again();
  EXPECT_EQ(bank->Bits, 0) << "nothing to send";
  EXPECT_EQ(bank->IntVal, 0);
  EXPECT_EQ(kolt::StrView(bank2->StrVal), "");
  kolt::StrSet(bank->StrVal, "ping");
  const std::string big(300, 'a'), small = "0123456789";
  ASSERT_EQ(partner->Write(big.data(), uint16_t(big.size())), big.size());
  ASSERT_EQ(partner->Write(small.data(), uint16_t(small.size())), small.size());
  Again();
  // 4 is the length of "ping".
  EXPECT_EQ(bank->Bits, 4);
  EXPECT_EQ(bank->IntVal, 255);
  EXPECT_EQ(kolt::StrView(bank2->StrVal), std::string(255, 'a'));
  kolt::StrClear(bank->StrVal);
  Again();
  EXPECT_EQ(bank->IntVal, 10);
  EXPECT_EQ(kolt::StrView(bank2->StrVal), small);
  char buf[16];
  EXPECT_EQ(std::string(buf, partner->Read(buf, sizeof buf)), "ping");
  // Disconnect closes the socket and marks the port closed. Connect opens it again only after the
  // pause, which is why the clock is advanced first.
  ASSERT_EQ(Run("Disconnect(P)"), "");
  EXPECT_EQ(port->Connected, psClosed);
  EXPECT_FALSE(port->SocketOpen());
  kolt_rec::ManualTime::Advance(100000);  // past the pause between attempts
  ASSERT_EQ(Run("Connect(P)"), "");
  EXPECT_EQ(port->Connected, psConnected);
  EXPECT_TRUE(shown.empty());
  kolt::StrClear(bank2->StrVal);
}

class TemplateRoutines : public RoutineTest {
protected:
  // T is a template with one integer parameter X in field 2, and its code adds 1 to it. E1 and E2
  // point their first reference at A3's position 1, T, and are bound to it when the references are
  // resolved.
  void SetUp() override {
    RoutineTest::SetUp();
    t = AddData<TDataClass>(a3, 1, "T", kTemplateSub);
    Define(t, 2, "X", dtInteger, 20);
    t->SetParamFlag(2, true);
    ASSERT_EQ(CompileData(t, "X := X + 1"), "");
    for (int k = 0; k < 2; ++k) {
      e[k] = AddData<TDataExample>(a3, 2 + k, k ? "E2" : "E1", kInstanceSub);
      e[k]->Ref(1) = PackRef(3, 1, 0);
    }
    prj.InitRefs();
  }
  TDataClass* t = nullptr;
  TDataExample* e[2] = {};
};
KEST_ON_BOTH_PATHS(TemplateRoutines);

// VAddExamples appends T's instances in project order. The first element is referenced by E1's
// global id, and the second holds E2's guest address. The project's references are marked dirty.
TEST_P(TemplateRoutines, InstancesJoinAVectorInTheProjectsOrder) {
  auto* v = static_cast<TTestVector*>(a1->FBAt(13));  // BlkV, no elements
  ASSERT_EQ(Run("VAddExamples(BlkV, A3.T)"), "");
  ASSERT_EQ(v->ElemCount(), 2);
  EXPECT_EQ(v->Refs[0], PackRef(kRefByGlobalId, e[0]->GlobalId, 0));
  EXPECT_EQ(*static_cast<uint32_t*>(v->ElemAddr(2)), platform::ToGuest(e[1]));
  EXPECT_TRUE(prj.RefsDirty);
  EXPECT_NE(Compile(program, "VAddExamples(FV, A3.T)"), "") << "a vector of Floats is refused";
}

// cfNoServeExec keeps Serve from running the template's code for E1. ExecExampleAnyWay runs it
// anyway and leaves the flag set.
TEST_P(TemplateRoutines, AnInstanceRunsEvenWhereItsCodeIsNotServed) {
  t->Calc.Flags |= cfNoServeExec;
  e[0]->Serve();
  EXPECT_EQ(e[0]->Values[1], 0u) << "not at Serve";
  ASSERT_EQ(Run("ExecExampleAnyWay(A3.E1)"), "");
  EXPECT_EQ(e[0]->Values[1], 1u);
  EXPECT_TRUE(t->Calc.Flags & cfNoServeExec) << "the mark stays";
  // A failure inside is the template's: its calculators go off, the caller goes on.
  ASSERT_EQ(CompileData(t, "X := X div (X - 1)"), "");
  // X is 1 after the first run, so X div (X - 1) divides by zero.
  ASSERT_EQ(Run("ExecExampleAnyWay(A3.E1); B.IntVal := 9"), "");
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.back().find("ExecExampleAnyWay Калькуляторы данного шаблона отключены до перекомпиляции."),
            std::string::npos)
      << shown.back();
  EXPECT_EQ(bank->IntVal, 9);
}

// An instance bound to no template runs its own record: a failure is the instance's.
TEST_P(TemplateRoutines, AFailingInstanceWithoutATemplateIsReportedForItself) {
  ASSERT_EQ(CompileData(t, "X := X div (X - 1)"), "");
  TQVMemStream record;
  t->Calc.Store(record, sfFullRecord);
  e[0]->Ref(1) = 0;
  prj.InitRefs();
  ASSERT_EQ(e[0]->Template, nullptr);
  record.Seek(0);
  e[0]->Calc.Load(record, sfFullRecord);
  e[0]->Values[1] = 1;
  ASSERT_EQ(Run("ExecExampleAnyWay(A3.E1)"), "");
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.back().find("ExecExampleAnyWay Калькулятор отключен до перекомпиляции."), std::string::npos)
      << shown.back();
  EXPECT_NE(shown.back().find("E1"), std::string::npos) << "reported for the instance";
}

class DeclRoutines : public RoutineTest {
protected:
  void SetUp() override {
    RoutineTest::SetUp();
    u = static_cast<M*>(AddBlock(a1, 19, "U", catLowerLevel, M::kUluSub));
    g = static_cast<TGroupModeStandIn*>(AddBlock(a1, 20, "G", catCalculator, TGroupModeStandIn::kSub));
    // U has three references: B's Int field, an empty one, and A2's position 0. The last is the
    // one compared with GetLib('pumps') below.
    u->Refs = {PackRef(1, 1, TCalcBank::fInt), 0, PackRef(2, 0, 0)};
    a2->Libraries = {"LIBS\\Other.qvl", "LIBS\\Pumps.qvp"};
  }
  M* u = nullptr;
  TGroupModeStandIn* g = nullptr;
};
KEST_ON_BOTH_PATHS(DeclRoutines);

// Block results are compared: with the aggregate of a library, with a block found by name, with nil.
TEST_P(DeclRoutines, LibrariesBlocksAndReferencesAreFound) {
  // GetLib('Pump') matches no library and answers nil, so Low's result is true exactly where the
  // reference is nil. The nil cases are 0 and 4, which are out of U's three, and 2, which is
  // empty. Reference 1 equals the block found by the name 'b'.
  ASSERT_EQ(Compile(program,
                    "B.BoolVal := GetRef(U, B.Bits) = GetLib('pumps'); "
                    "A2.B2.BoolVal := GetRef(U, B.Bits) = GetFB(A1, 'b'); "
                    "Low.BoolVal := GetRef(U, B.Bits) = GetLib('Pump'); B.IntVal := NRefs(U)"),
            "");
  const struct {
    int r;
    uint8_t isLib, isBank, isNil;
  } cases[] = {{0, 0, 0, 1}, {1, 0, 1, 0}, {2, 0, 0, 1}, {3, 1, 0, 0}, {4, 0, 0, 1}};
  for (const auto& c : cases) {
    bank->Bits = c.r;
    Again();
    EXPECT_EQ(bank->BoolVal, c.isLib) << c.r;
    EXPECT_EQ(bank2->BoolVal, c.isBank) << c.r;
    EXPECT_EQ(low->BoolVal, c.isNil) << c.r;
  }
  EXPECT_EQ(bank->IntVal, 3);
  EXPECT_TRUE(shown.empty());
}

TEST_P(DeclRoutines, WrittenReferencesResolveAfterTheRun) {
  // A2.B2 is written as aggregate, position and field 5, while the K2 block is written by global
  // id. Only the stored references change: the project and U are marked, and U is resolved again
  // only at the next InitRefs.
  ASSERT_EQ(Run("SetRef(U, 2, A2.B2, 5); SetRef(U, 1, K2.B1.KB, 0)"), "");
  EXPECT_EQ(u->Refs[1], PackRef(2, 1, 5));
  EXPECT_EQ(u->Refs[0], PackRef(kRefByGlobalId, kbank->GlobalId, 0));
  const int resolved = u->Resolved;
  EXPECT_EQ(prj.RefsDirty, 1);
  EXPECT_TRUE(u->Flags & fbRefsChanged);
  prj.InitRefs();
  EXPECT_GT(u->Resolved, resolved) << "at the next resolution";
  // Reference 4 is past U's three, and SetRef on S, the block being run, is refused; each case
  // stops the calculator.
  ASSERT_EQ(Run("SetRef(U, 4, B, 0)"), "");
  ExpectStopped("SetRef");
  shown.clear();
  ASSERT_EQ(Run("SetRef(S, 1, B, 0)"), "");
  ExpectStopped("выполняется");
}

TEST_P(DeclRoutines, AddedReferencesSkipDuplicates) {
  g->Refs = {0};  // unresolved: no duplicate of anything
  // The unresolved zero entry matches nothing, so the first serve appends three references. The
  // second serve adds none, because each one is already present.
  ASSERT_EQ(Compile(program, "AddRef(G, U, 0); AddRef(G, A2.B2, 5); AddRef(G, B, 3)"), "");
  Again();
  Again();
  ASSERT_EQ(g->Refs.size(), 4u);
  EXPECT_EQ(g->Refs[1], PackRef(1, 19, 0));
  EXPECT_EQ(g->Refs[2], PackRef(2, 1, 5));
  EXPECT_EQ(g->Refs[3], PackRef(1, 1, 3));
  // With 255 references filled, another AddRef stops the calculator.
  g->Refs.resize(255, PackRef(1, 1, 1));
  ASSERT_EQ(Run("AddRef(G, B, 0)"), "");
  ExpectStopped("AddRef");
}

}  // namespace
}  // namespace calc::testing
