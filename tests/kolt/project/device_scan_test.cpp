// The controller's scan step, its pre-serve list and lower-level save timers, the aggregate's
// condition, and structure edits that keep references pointing at the same blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvddev.h"
#include "kolt/project/qvproject.h"
#include "kolt/recordblocks.h"
#include "vante/exceptions.h"

namespace kolt_rec {
namespace {

// Each test gets device Dev1, whose Agr1 holds a stub port at 1 and a counter at 2. A manual clock
// starts at a fixed time, and shown collects every error text. The device carries fbOnlySU, and
// tests of the lower level clear it.
class ScanTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterRecordTypes();
    ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
    // Errors reported during the scans arrive here, so tests can count and read them.
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    scope_ = std::make_unique<ProjectScope>(&prj);
    Builder b(prj);
    dev = b.Device(1, "Dev1");
    agr = b.Agr(dev, 1, "Agr1", 6);
    port = b.Block<TStubPort>(dev, 1, 1, "Port", kStubSub, catPort);
    cnt = b.Block<TCounterFB>(dev, 1, 2, "Cnt", kCounterSub);
    dev->Flags |= fbOnlySU;  // runs on the middle level
  }
  // Clears the project while its scope is still in place, then resets the kernel state that
  // registrations and hooks left behind.
  void TearDown() override {
    prj.Clear();
    scope_.reset();
    ResetKernelState();
  }
  // Initialize, then scans until the controller is past its first scan.
  void Run(int scans) {
    // Calls Serve the given number of times and does nothing else, so callers initialize first.
    for (int k = 0; k < scans; ++k) dev->Serve();
  }

  std::vector<std::string> shown;
  TProject prj;
  TDevice* dev = nullptr;
  TAgr* agr = nullptr;
  TStubPort* port = nullptr;
  TCounterFB* cnt = nullptr;

private:
  std::unique_ptr<ProjectScope> scope_;
};

// Initialize leaves status 0, with the port alone in the pre-serve list. The first Serve only
// makes the device master (status 1, no block served). An unready pre-serve block holds the next
// scan at status 3. Once the block is ready, the scan runs the counter with status 7, clears
// FirstScan and allows both kinds of output.
TEST_F(ScanTest, StatesOfTheFirstScansWithoutNeighbours) {
  dev->Initialize();
  EXPECT_EQ(dev->Status, 0);
  EXPECT_EQ(dev->PreServeList, std::vector<TFB*>{port});
  dev->Serve();  // not master yet: the architecture defaults make it master for the next scan
  EXPECT_EQ(dev->Status, 1);
  EXPECT_EQ(cnt->served, 0);
  EXPECT_EQ(dev->IsMaster, 1);
  EXPECT_EQ(dev->FirstScan, 1);
  port->ready = false;
  dev->Serve();
  EXPECT_EQ(dev->Status, 3);  // waiting for the pre-serve block
  EXPECT_EQ(cnt->served, 0);
  port->ready = true;
  dev->Serve();
  EXPECT_EQ(dev->Status, 7);
  EXPECT_EQ(cnt->served, 1);
  EXPECT_EQ(dev->FirstScan, 0);
  EXPECT_EQ(dev->NotLink, 0);  // on the middle level
  EXPECT_EQ(dev->CanLocalOutput, 1);
  EXPECT_EQ(dev->CanRemoteOutput, 1);
}

// Each case rebuilds the project. TurnedOff 2 skips even pre-serving (status 0). TurnedOff 1
// pre-serves the port, link and architecture blocks but runs no aggregate (status 6). A link that
// is never ready gives 4, blocking architecture gives 5, and an unready simulation gives 2. Only a
// ready link or a ready simulation lets the aggregates run, with status 7.
TEST_F(ScanTest, ControllerStatesByNeighbour) {
  struct Case {
    const char* what;
    int turnedOff;
    bool link, linkReady, arch, archBlocks, sim, simReady;
    uint8_t status;
    bool aggregatesRun;
  } cases[] = {
      {"turned off", 2, false, false, false, false, false, false, 0, false},
      {"pre-serve only", 1, true, true, true, false, false, false, 6, false},
      {"link never ready", 0, true, false, false, false, false, false, 4, false},
      {"link ready", 0, true, true, false, false, false, false, 7, true},
      {"architecture blocks", 0, false, false, true, true, false, false, 5, false},
      {"simulation not ready", 0, false, false, false, false, true, false, 2, false},
      {"simulation ready", 0, false, false, false, false, true, true, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's pointers are reassigned below, because Clear drops every block built before.
    prj.Clear();
    Builder b(prj);
    dev = b.Device(1, "Dev1");
    agr = b.Agr(dev, 1, "Agr1", 6);
    port = b.Block<TStubPort>(dev, 1, 1, "Port", kStubSub, catPort);
    cnt = b.Block<TCounterFB>(dev, 1, 2, "Cnt", kCounterSub);
    dev->Flags |= fbOnlySU;
    TStubLink* link = c.link ? b.Block<TStubLink>(dev, 1, 3, "Link", kStubSub, catLink) : nullptr;
    TStubArch* arch = c.arch ? b.Block<TStubArch>(dev, 1, 4, "Arch", kStubSub, catArchitecture) : nullptr;
    if (link) link->ready = c.linkReady;
    if (arch) arch->block = c.archBlocks;
    ExternalImitation = c.sim ? 1 : 0;
    // Step, InputsArrived and Active all report the same ready flag, so one value decides the
    // simulation's readiness.
    struct Sim : TDeviceSim {
      bool ready = false, enabled = true;
      void Start() override {}
      void Stop() override {}
      bool Step() override { return ready; }
      bool Enabled() const override { return enabled; }
      void SetEnabled(bool on) override { enabled = on; }
      const uint8_t* LinkState(int) override { return &state; }
      bool InputsArrived(TFBIODisp*) override { return ready; }
      void OutputsChanged(TFBIODisp*) override {}
      bool Active() const override { return ready; }
      bool OutputsEnabled() const override { return true; }
      uint8_t state = 0;
    };
    const bool simReady = c.simReady;
    // simReady is captured by copy, so the factory does not refer to the loop's current case.
    SetDeviceSimFactory([simReady](TDevice*) {
      auto s = std::make_unique<Sim>();
      s->ready = simReady;
      return s;
    });
    dev->TurnedOff = uint8_t(c.turnedOff);
    dev->Initialize();
    EXPECT_EQ(dev->LinkBlock, link);
    EXPECT_EQ(dev->ArchBlock, arch);
    dev->IsMaster = 1;  // past the first scan
    dev->Serve();
    EXPECT_EQ(dev->Status, c.status);
    EXPECT_EQ(cnt->served > 0, c.aggregatesRun);
    if (c.turnedOff == 2) {
      EXPECT_EQ(port->preServed, 0);
    } else {
      EXPECT_GT(port->preServed, 0);
    }
    // Only the TurnedOff 1 case builds both blocks, so link and arch are non-null here.
    if (c.turnedOff == 1) {
      EXPECT_GT(link->preServed, 0);
      EXPECT_GT(arch->preServed, 0);
    }
  }
}

// On the lower level, NotLink and CanRemoteOutput follow the link block's State on every scan: 1
// and 0 count as not connected, and 2 counts as connected.
TEST_F(ScanTest, LinkStateDecidesNotLinkOnTheLowerLevel) {
  dev->Flags &= uint16_t(~fbOnlySU);  // executes on the lower level
  auto* link = Builder(prj).Block<TStubLink>(dev, 1, 3, "Link", kStubSub, catLink);
  dev->Initialize();
  dev->IsMaster = 1;
  link->State = 1;
  dev->Serve();
  EXPECT_EQ(dev->NotLink, 1);
  EXPECT_EQ(dev->CanRemoteOutput, 0);
  link->State = 2;
  dev->Serve();
  EXPECT_EQ(dev->NotLink, 0);
  EXPECT_EQ(dev->CanRemoteOutput, 1);
  link->State = 0;
  dev->Serve();
  EXPECT_EQ(dev->NotLink, 1) << "a dropped link takes remote output away again";
  EXPECT_EQ(dev->CanRemoteOutput, 0);
}

TEST_F(ScanTest, LinkBlockWithoutStateCountsAsNotConnected) {
  // Its first field holds 2, which must not be taken for "connected".
  class TFieldOnlyLink : public TFB {
  public:
    // The catLink base type makes Initialize pick this block as LinkBlock. FieldByIndex(1) answers
    // with State, yet NotLink stays 1 below.
    TFieldOnlyLink(uint8_t a, uint16_t p) : TFB(a, p) {
      BaseType = catLink;
      NFields = 1;
    }
    uint8_t State = 2;
    void* FieldByIndex(int i) override { return i == 1 ? &State : TFB::FieldByIndex(i); }
    void InitRefsPtr(TDevice*) override {}
    // Setting Ready keeps the pre-serve step from holding the scan, as the unready port did with
    // status 3 earlier.
    void PreServe() override { Ready = 1; }
  };
  dev->Flags &= uint16_t(~fbOnlySU);
  auto* link = new TFieldOnlyLink(1, 3);
  link->Name = "Link";
  dev->Agrs[1]->PutFB(link);
  dev->Initialize();
  ASSERT_EQ(dev->LinkBlock, link);
  dev->IsMaster = 1;
  dev->Serve();
  EXPECT_EQ(dev->NotLink, 1);
  EXPECT_EQ(dev->CanRemoteOutput, 0);
}

// The aggregate's reference 1 names field 4 of block 3, Flags.Flag. InitRefsInAllFB runs before
// Initialize so that the reference is resolved. With ClearCond set, a raised flag lets the counter
// run once and is then cleared, so three scans serve it once. The condition's record asks for kind
// 6.
TEST_F(ScanTest, AggregateConditionGatesItsBlocks) {
  auto* flags = Builder(prj).Block<TValuesFB>(dev, 1, 3, "Flags", kValuesSub);
  agr->Ref(1) = PackRef(1, 3, 4);  // Flags.Flag
  agr->ClearCond = 1;
  dev->InitRefsInAllFB();
  dev->Initialize();
  dev->IsMaster = 1;
  flags->Flag = 0;
  Run(3);
  EXPECT_EQ(cnt->served, 0);
  flags->Flag = 1;
  Run(3);
  EXPECT_EQ(cnt->served, 1);  // once per raise
  EXPECT_EQ(flags->Flag, 0);
  EXPECT_EQ(agr->RefInfoByIndex(1)->ReqKind, 6);
}

// The throwing counter is reported once through OnShowError, with the method name and its own
// message, and the block at position 5 after it is still served.
TEST_F(ScanTest, AnExceptionInOneBlockIsReportedAndTheScanGoesOn) {
  auto* after = Builder(prj).Block<TCounterFB>(dev, 1, 5, "After", kCounterSub);
  cnt->throwOnServe = true;
  dev->Initialize();
  dev->IsMaster = 1;
  dev->Serve();
  EXPECT_EQ(after->served, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("TFb.Serve"), std::string::npos);
  EXPECT_NE(shown[0].find("счётчик сломан"), std::string::npos);
}

// Only the block shared in the device joins GlobalDataList; the one shared only in its aggregate
// does not.
TEST_F(ScanTest, GlobalDataBlocksJoinTheControllerList) {
  Builder b(prj);
  auto* global = b.Block<TStubData>(dev, 1, 3, "G", 14, catData, kStubSub);
  auto* local = b.Block<TStubData>(dev, 1, 4, "L", 14, catData, kStubSub);
  global->SharedInDevice = 1;
  local->SharedInAgr = 1;
  dev->Initialize();
  EXPECT_EQ(dev->GlobalDataList, std::vector<TFB*>{global});
}

// With SavePause 600 and MaxSaveDelay 2000, the pause ends 600 ticks after the change, but the
// first save waits for 2000 ticks since Initialize. Command therefore becomes 3 only at 600 +
// 1400. The confirmation timer then allows 6000 ticks: at 5999 there is no error, and at 6000
// LowSaveError is set and command 3 is issued again.
TEST_F(ScanTest, LowerLevelSaveAfterPauseAndDelayAndItsConfirmation) {
  dev->Flags &= uint16_t(~fbOnlySU);
  dev->SavePause = 600;
  dev->MaxSaveDelay = 2000;
  dev->Initialize();  // starts the last-save timer
  dev->LowPrjChanged = 1;
  dev->SaveStep();  // starts the changed timer
  ManualTime::Advance(600);
  dev->SaveStep();  // the pause is over, but the first save waits for MaxSaveDelay
  EXPECT_NE(dev->Command, 3);
  ManualTime::Advance(1400);
  dev->SaveStep();
  EXPECT_EQ(dev->Command, 3);
  EXPECT_EQ(dev->LowPrjChanged, 0);
  EXPECT_TRUE(dev->Flags & fbCommandsChanged);
  EXPECT_TRUE(TimerRunning(dev->SaveConfirmTimer));

  // No change of LowSaveCnt within 6000 ticks: the command is repeated and the error raised.
  ManualTime::Advance(5999);
  dev->SaveStep();
  EXPECT_EQ(dev->LowSaveError, 0);
  ManualTime::Advance(1);
  dev->SaveStep();
  EXPECT_EQ(dev->LowSaveError, 1);
  EXPECT_EQ(dev->Command, 3);
  // The lower level confirms: the reset clears the error and the pending command.
  ++dev->LowSaveCnt;
  dev->SaveStep();
  EXPECT_EQ(dev->LowSaveError, 0);
  EXPECT_EQ(dev->Command, 0);
  EXPECT_FALSE(TimerRunning(dev->SaveConfirmTimer));
}

// With simulation off here and command 2 unpacked, SaveStep keeps command 2 and sets
// fbCommandsChanged again, so the request goes on to the lower level.
TEST_F(ScanTest, RequestedLowerLevelSimulationTravelsDown) {
  SimulationEnabled = 0;
  dev->Initialize();
  dev->Command = 2;
  dev->UnpackCommand(1);
  dev->Flags = uint16_t(dev->Flags & ~fbCommandsChanged);
  dev->SaveStep();
  EXPECT_EQ(dev->Command, 2);
  EXPECT_TRUE(dev->Flags & fbCommandsChanged);
}

// --- structure edits ---

class EditTest : public ScanTest {
protected:
  // Agr2 holds V1 to V7 at positions 1 to 7. The counter refers by position to field 4 of V5 and
  // of V6. Holder H refers to V6 and V5 by GlobalId. Edits must renumber the position references
  // and leave the GlobalId ones alone unless their block is gone.
  void SetUp() override {
    ScanTest::SetUp();
    Builder b(prj);
    a2 = b.Agr(dev, 2, "Agr2", 7);
    for (int p = 1; p <= 7; ++p)
      blocks[p] = b.Block<TValuesFB>(dev, 2, p, ("V" + std::to_string(p)).c_str(), kValuesSub);
    cnt->Ref(1) = PackRef(2, 5, 4);
    cnt->Ref(2) = PackRef(2, 6, 4);
    holder = b.Block<TTwinFB>(dev, 1, 3, "H", kTwinSub);
    holder->Ref(1) = PackRef(kRefByGlobalId, blocks[6]->GlobalId, 0);
    holder->Ref(2) = PackRef(kRefByGlobalId, blocks[5]->GlobalId, 0);
  }
  TAgr* a2 = nullptr;
  // Indexed by position, so element 0 stays null.
  TValuesFB* blocks[8] = {};
  TTwinFB* holder = nullptr;
};

// Deleting V5 moves V6 to position 5. The counter's reference to V5 is cleared and its reference
// to V6 becomes 5. Holder's GlobalId reference to V5 is cleared too. The counter's Gate, taken
// from its second reference, is resolved again to V6's Flag.
TEST_F(EditTest, DeletingABlockRenumbersReferencesAndClearsItsOwn) {
  dev->DeleteFBAt(2, 5);
  EXPECT_EQ(a2->Count(), 6);
  EXPECT_EQ(a2->FBAt(5), blocks[6]);
  EXPECT_EQ(blocks[6]->FBIndex, 5);
  EXPECT_EQ(cnt->Ref(1), 0u);
  EXPECT_EQ(cnt->Ref(2), PackRef(2, 5, 4));
  EXPECT_EQ(holder->Ref(1), PackRef(kRefByGlobalId, blocks[6]->GlobalId, 0));  // still finds it
  EXPECT_EQ(holder->Ref(2), 0u);                                               // dangling: cleared
  EXPECT_EQ(cnt->Gate, &blocks[6]->Flag);                                      // resolved again
}

// Inserting at 5 pushes V5 to 6 along with the counter's reference to it, and the new block
// receives a GlobalId. Inserting into a full aggregate asserts and leaves references untouched.
TEST_F(EditTest, InsertingShiftsPositionsAndAFullAggregateRefuses) {
  auto* fb = static_cast<TValuesFB*>(CreateFbByType(dev, PackRef(2, 5, 0), kCat, kValuesSub, 0));
  dev->InsertFBAt(fb, 2, 5);
  EXPECT_EQ(a2->FBAt(5), fb);
  EXPECT_EQ(a2->FBAt(6), blocks[5]);
  EXPECT_EQ(cnt->Ref(1), PackRef(2, 6, 4));
  EXPECT_NE(fb->GlobalId, 0);

  a2->SetNRefs(1023);  // keeps nothing: the aggregate is now full and empty
  cnt->Ref(1) = PackRef(2, 9, 4);
  auto* more = static_cast<TValuesFB*>(CreateFbByType(dev, PackRef(2, 1, 0), kCat, kValuesSub, 0));
  EXPECT_THROW(dev->InsertFBAt(more, 2, 1), vante::EAssertionFailed);
  EXPECT_EQ(cnt->Ref(1), PackRef(2, 9, 4));  // unchanged
  // The refused block was not taken by the aggregate, so the test deletes it.
  delete more;
}

// Moving V5 before V2 puts V5 at 2 and V2 at 3. The counter's reference follows V5 to 2, and its
// In pointer is resolved again to V5's Flag. V6 keeps position 6.
TEST_F(EditTest, MovingABlockKeepsReferencesOnIt) {
  dev->MoveFB(blocks[5], blocks[2]);
  EXPECT_EQ(a2->FBAt(2), blocks[5]);
  EXPECT_EQ(a2->FBAt(3), blocks[2]);
  EXPECT_EQ(cnt->Ref(1), PackRef(2, 2, 4));
  EXPECT_EQ(cnt->Ref(2), PackRef(2, 6, 4));
  EXPECT_EQ(cnt->In, &blocks[5]->Flag);
}

// Inserting an aggregate at 2 shifts Agr2 to 3, together with its blocks' AgrIndex and the
// references into it. Deleting aggregate 3 clears references to it, both by position and by
// GlobalId.
TEST_F(EditTest, AggregatesInsertAndDelete) {
  auto* fresh = static_cast<TAgr*>(CreateFbByType(dev, PackRef(2, 0, 0), 6, 1, 0));
  fresh->Name = "New";
  dev->InsertAgr(fresh);
  EXPECT_EQ(dev->Agrs[2], fresh);
  EXPECT_EQ(dev->Agrs[3], a2);
  EXPECT_EQ(blocks[5]->AgrIndex, 3);
  EXPECT_EQ(cnt->Ref(1), PackRef(3, 5, 4));
  dev->DeleteAgrAt(3);
  EXPECT_EQ(dev->Agrs[3], nullptr);
  EXPECT_EQ(cnt->Ref(1), 0u);
  EXPECT_EQ(holder->Ref(1), 0u);
}

// --- stored values ---

TEST_F(ScanTest, StoredValuesTravelInTheExtraData) {
  auto* v = Builder(prj).Block<TValuesFB>(dev, 1, 3, "V", kValuesSub);
  dev->StoredValues.push_back({PackRef(1, 2, 2), dtInteger, 123});
  dev->StoredValues.push_back({PackRef(1, 3, 2), dtString, StrNew("abc")});
  TQVMemStream s;
  dev->SaveExtra(s, sfMiddleLevel);
  // A length word and a count word come first. The integer entry takes 9 bytes: a 4-byte
  // reference, a type byte and a 4-byte value. The string entry takes its reference, its type
  // byte, a 2-byte length and 3 characters.
  EXPECT_EQ(s.Size(), 2u + 2 + 9 + 4 + 1 + 2 + 3);
  s.Seek(0);
  // The first word counts the bytes after it: 2 for the count, 9 for the integer entry and 10 for
  // the string entry, 21 in all.
  EXPECT_EQ(s.ReadWordValue(), 9 * 2 + 2 + (2 + 3 - 4));
  s.Seek(0);
  dev->ClearStoredValues();
  dev->LoadExtra(s, sfMiddleLevel);
  ASSERT_EQ(dev->StoredValues.size(), 2u);
  EXPECT_EQ(dev->StoredValues[1].Type, dtString);
  EXPECT_EQ(StrView(dev->StoredValues[1].Value), "abc");
  // The swap puts them into the fields and takes the fields' values.
  cnt->Setpoint = 5;
  // SwapSavedValues exchanges the stored values with the fields they name, so calling it twice
  // restores both sides.
  dev->SwapSavedValues();
  EXPECT_EQ(cnt->Setpoint, 123);
  EXPECT_EQ(StrView(v->Text), "abc");
  EXPECT_EQ(dev->StoredValues[0].Value, 5u);
  dev->SwapSavedValues();
  EXPECT_EQ(cnt->Setpoint, 5);
  // Lower-level files carry none.
  TQVMemStream low;
  // With no middle-level flag, only the 2-byte length word is written.
  dev->SaveExtra(low, 0);
  EXPECT_EQ(low.Size(), 2u);
}

// The controller's True and False are the kernel's shared constants: a stored value naming one is
// dropped when it is loaded, and the swap of a lower-level save never writes one.
TEST_F(ScanTest, StoredValuesNeverNameTheSharedConstants) {
  TQVMemStream s;
  // 20 bytes follow: the count and two 9-byte entries. PackRef(kRefDevice, 0, 2) is the device's
  // True field.
  s.WriteWord(9 * 2 + 2);
  s.WriteWord(2);
  s.WriteDword(PackRef(kRefDevice, 0, 2));  // True
  s.WriteByte(dtBoolean);
  s.WriteDword(0);
  s.WriteDword(PackRef(1, 2, 2));  // Cnt.Setpoint
  s.WriteByte(dtInteger);
  s.WriteDword(9);
  s.Seek(0);
  dev->LoadExtra(s, sfMiddleLevel);
  ASSERT_EQ(dev->StoredValues.size(), 1u);
  EXPECT_EQ(dev->StoredValues[0].Ref, PackRef(1, 2, 2));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Сохраняемое значение Dev1.True указывает на константу и удалено");

  // An entry that got into the table some other way is emptied by the swap, never written.
  dev->StoredValues.push_back({PackRef(kRefDevice, 0, 3), dtBoolean, 1});  // False := 1
  dev->StoredValues.push_back({PackRef(kRefDevice, 0, 2), dtBoolean, 0});  // True := 0
  auto* td = Builder(prj).Block<TTypeDataFB>(dev, 1, 3, "Td", kTypeDataSub);
  std::vector<int> seen;
  // The callback reads device fields 2 and 3 while the lower-level save is under way. Each pair
  // must still read 1 and 0, and afterwards the two constant entries have Ref 0.
  td->onSave = [&] {
    seen.push_back(*static_cast<uint8_t*>(dev->FieldByIndex(2)));
    seen.push_back(*static_cast<uint8_t*>(dev->FieldByIndex(3)));
  };
  TQVMemStream low;
  SaveToStream(dev, low, skLowerLevel);
  ASSERT_FALSE(seen.empty());
  for (size_t k = 0; k < seen.size(); k += 2) {
    EXPECT_EQ(seen[k], 1);
    EXPECT_EQ(seen[k + 1], 0);
  }
  EXPECT_EQ(*ConstTrueCell(), 1);
  EXPECT_EQ(*ConstFalseCell(), 0);
  EXPECT_EQ(dev->StoredValues[1].Ref, 0u);
  EXPECT_EQ(dev->StoredValues[2].Ref, 0u);
  dev->ClearStoredValues();
}

// 7281 entries of 9 bytes make 65529 bytes, and with the count word 65531 still fits the 16-bit
// length word. One more entry makes 65540, and the save asserts.
TEST_F(ScanTest, StoredValueTableLimits) {
  dev->StoredValues.assign(7281, TStoredValue{PackRef(1, 2, 2), dtInteger, 1});
  TQVMemStream s;
  dev->SaveExtra(s, sfMiddleLevel);
  EXPECT_EQ(s.Size(), 2u + 2 + 9 * 7281);
  dev->StoredValues.push_back(TStoredValue{PackRef(1, 2, 2), dtInteger, 1});
  TQVMemStream s2;
  EXPECT_THROW(dev->SaveExtra(s2, sfMiddleLevel), vante::EAssertionFailed);
  // Few entries, but strings long enough to overflow the length word.
  dev->StoredValues.clear();
  // Each string entry takes 4 + 1 + 2 + 16000 = 16007 bytes, so five of them exceed 65535.
  for (int k = 0; k < 5; ++k)
    dev->StoredValues.push_back({PackRef(1, 3, 2), dtString, StrNew(std::string(16000, 'x'))});
  TQVMemStream s3;
  EXPECT_THROW(dev->SaveExtra(s3, sfMiddleLevel), vante::EAssertionFailed);
  dev->ClearStoredValues();
}

// The older form writes 8-byte entries with no type byte, and its length word is 8 × count + 2.
// The loader takes each type from the field the entry names.
TEST_F(ScanTest, StoredValuesOfTheOlderFormAndTheAmbiguousLength) {
  Builder(prj).Block<TValuesFB>(dev, 1, 3, "V", kValuesSub);
  // Older form: no type byte, the type comes from the field.
  TQVMemStream old;
  old.WriteWord(8 * 2 + 2);
  old.WriteWord(2);
  old.WriteDword(PackRef(1, 2, 2));
  old.WriteDword(77);
  old.WriteDword(PackRef(1, 3, 4));
  old.WriteDword(1);
  old.Seek(0);
  dev->LoadExtra(old, sfMiddleLevel);
  ASSERT_EQ(dev->StoredValues.size(), 2u);
  EXPECT_EQ(dev->StoredValues[0].Type, dtInteger);
  EXPECT_EQ(dev->StoredValues[0].Value, 77u);
  EXPECT_EQ(dev->StoredValues[1].Type, dtBoolean);
  // Newer form that happens to be 8 x count + 2 long: two entries, one an empty string.
  dev->ClearStoredValues();
  // In the newer form, the integer entry takes 9 bytes and the empty string 4 + 1 + 2 = 7. With
  // the count word that gives 18 = 8 × 2 + 2, yet the loader still reads it as the newer form.
  dev->StoredValues.push_back({PackRef(1, 2, 2), dtInteger, 9});
  dev->StoredValues.push_back({PackRef(1, 3, 2), dtString, 0});
  TQVMemStream s;
  dev->SaveExtra(s, sfMiddleLevel);
  s.Seek(0);
  EXPECT_EQ(s.ReadWordValue(), 18);
  s.Seek(0);
  dev->ClearStoredValues();
  dev->LoadExtra(s, sfMiddleLevel);
  ASSERT_EQ(dev->StoredValues.size(), 2u);
  EXPECT_EQ(dev->StoredValues[0].Type, dtInteger);
  EXPECT_EQ(dev->StoredValues[0].Value, 9u);
  EXPECT_EQ(dev->StoredValues[1].Type, dtString);
  EXPECT_EQ(dev->StoredValues[1].Value, 0u);
  dev->ClearStoredValues();
}

}  // namespace
}  // namespace kolt_rec
