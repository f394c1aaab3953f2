// The channel boards: packing, inversion and filtering of discrete channels, the output image and its
// permission, analog channel types, the dispatcher step without a simulation, and the boards in a
// project file.
#include "kolt/io/qvfbios.h"

#include <gtest/gtest.h>

#include "kolt/base/qvbputil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/fixtureproject.h"
#include "kolt/io/qvdimit.h"
#include "kolt/iotest.h"
#include "kolt/manualtime.h"
#include "kolt/project/qvddev.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kolt_io {
namespace {

// The same setup as the board tests, but without a name shift.
class ChannelBoards : public kolt_test::ProjectFixture {
protected:
  void SetUp() override {
    RegisterIOTestTypes();
    ProjectFixture::SetUp();
    kolt_rec::ManualTime::Install(45000.0);
    disp = Add<TTestDisp>(1, "Disp", catIoDispatcher, kTestDispSub);
    disp->Flags &= uint16_t(~fbOnlyNU);  // placed on the middle level (new ones run on the lower one)
  }
  template <class T>
  T* Board(int pos, const char* name, uint16_t sub, int channels) {
    T* b = Add<T>(pos, name, catIoBoard, sub);
    b->SetNRefs(channels);
    b->Ref(1) = PackRef(1, 1, 0);
    b->InitRefsPtr(dev);
    return b;
  }
  // Returns the 1-based numbers of the channels whose byte is nonzero.
  static std::vector<int> On(const TFBIOBool* b) {
    std::vector<int> on;
    for (int k = 1; k <= b->Channels; ++k)
      if (b->Chan[k - 1]) on.push_back(k);
    return on;
  }
  TTestDisp* disp = nullptr;
};

TEST_F(ChannelBoards, InputReadingsThroughInverseAndFilter) {
  auto* b = Board<TFBIOBoolInp>(2, "In", ioDiscreteIn, 8);
  b->Inverse = 1;
  // A raw 0 with Inverse bit 1 gives Packed 1, so channel 1 is on. The name of an inverted channel
  // gains the suffix "i".
  b->UnpackChannels(0);
  EXPECT_EQ(b->Packed, 1);
  EXPECT_EQ(On(b), std::vector<int>{1});
  EXPECT_EQ(b->DataArrived, 1);
  EXPECT_EQ(b->ChannelName(1), "DI1i");
  EXPECT_EQ(b->ChannelName(2), "DI2");
  EXPECT_TRUE(b->ImageChanged());
  // Committing stores the current image, so ImageChanged stays false until the next change.
  b->CommitImage();
  EXPECT_FALSE(b->ImageChanged());

  // Filtered, on a board that is past its first reading: a bit follows only two readings that agree.
  b->Inverse = 0;
  b->Filtered = 1;
  b->Ready = 1;
  // Two zero readings settle the filter before channel 3 (value 4) is probed.
  b->UnpackChannels(0);
  b->UnpackChannels(0);
  ASSERT_EQ(b->Packed & 4, 0);
  b->UnpackChannels(4);
  EXPECT_EQ(b->Packed & 4, 0) << "a single reading";
  b->UnpackChannels(0);
  b->UnpackChannels(4);
  EXPECT_EQ(b->Packed & 4, 0) << "alternating readings";
  b->UnpackChannels(4);
  EXPECT_EQ(b->Packed & 4, 4) << "the same reading twice";
  EXPECT_EQ(On(b), std::vector<int>{3});
  // Without the OK flag the filter is bypassed.
  b->Ready = 0;
  // With Ready cleared, the raw reading passes straight through, so channel 3 drops to 0 at once.
  b->UnpackChannels(0);
  EXPECT_EQ(b->Packed, 0);
}

TEST_F(ChannelBoards, OutputWordAndBytesAgainstTheImage) {
  dev->CanLocalOutput = 1;
  auto* b = Board<TFBIOBoolOut>(2, "Out", ioDiscreteOut, 8);
  // Initialize with local output allowed counts as gaining permission, so the first check reports
  // the whole image. The second check reports nothing.
  b->Initialize();
  EXPECT_TRUE(b->ImageChanged()) << "permission gained: everything again";
  EXPECT_FALSE(b->ImageChanged());
  // The word written, the bytes unchanged.
  b->Packed = 5;
  EXPECT_TRUE(b->ImageChanged());
  EXPECT_EQ(On(b), (std::vector<int>{1, 3}));
  b->CommitImage();
  EXPECT_FALSE(b->ImageChanged());
  // Both changed in one scan: the bytes win.
  b->Chan[7] = 1;
  // Channel 8 (0x80) was set in the bytes, so the word written in the same scan is discarded: 0x05
  // | 0x80 = 0x85.
  b->Packed = 0x02;
  EXPECT_TRUE(b->ImageChanged());
  EXPECT_EQ(b->Packed, 0x85);
  b->CommitImage();
  // Bits beyond the channels are masked off and change nothing.
  b->Packed = 0x0185;
  EXPECT_FALSE(b->ImageChanged());
  EXPECT_EQ(b->Packed, 0x85);
  // Permission lost: nothing is handed over, and gained again: everything once.
  dev->CanLocalOutput = 0;
  b->Chan[0] = 0;
  EXPECT_FALSE(b->ImageChanged());
  EXPECT_FALSE(b->ImageChanged());
  dev->CanLocalOutput = 1;
  EXPECT_TRUE(b->ImageChanged());
  EXPECT_EQ(b->Packed, 0x84);
  b->CommitImage();
  EXPECT_FALSE(b->ImageChanged());
}

// Remote outputs need the device's remote permission and a dispatcher on the lower level. Field 28
// then gets a different access kind.
TEST_F(ChannelBoards, RemoteOutputsMarkTheBlockForTheLink) {
  dev->CanRemoteOutput = 1;
  disp->Flags |= fbOnlyNU;
  auto* b = Board<TFBIOBoolOut>(2, "Out", ioDiscreteOut, 4);
  auto* a = Board<TFBIOFltOut>(3, "Ao", ioAnalogOut, 2);
  for (TFBIOBoard* x : {static_cast<TFBIOBoard*>(b), static_cast<TFBIOBoard*>(a)}) x->Initialize();
  EXPECT_EQ(b->Remote, 1);
  EXPECT_EQ(b->FieldInfoByIndex(28)->AccessKind, 22);
  for (TFBIOBoard* x : {static_cast<TFBIOBoard*>(b), static_cast<TFBIOBoard*>(a)}) {
    // Serve flags the block on the first pass after permission is gained, then only when outputs
    // change.
    x->Serve();  // permission gained
    EXPECT_TRUE(x->Flags & fbIOChanged);
    x->Flags &= uint16_t(~fbIOChanged);
    x->Serve();
    EXPECT_FALSE(x->Flags & fbIOChanged);
  }
  // An analog value change is copied into Copy and flags the block.
  a->Values[1] = 300;
  a->Serve();
  EXPECT_TRUE(a->Flags & fbIOChanged);
  EXPECT_EQ(a->Copy[1], 300);
  // Everything on the middle level: the board drives its outputs itself.
  {
    AllOnSUScope all(true);
    b->Initialize();
  }
  EXPECT_EQ(b->Remote, 0);
  EXPECT_EQ(b->FieldInfoByIndex(28)->AccessKind, 7);
}

TEST_F(ChannelBoards, AnalogChannelTypesFollowIsWord) {
  auto* b = Board<TFBIOFltInp>(2, "Ai", ioAnalogIn, 4);
  for (uint8_t w : {uint8_t(0), uint8_t(1)}) {
    b->IsWord = w;
    // IsWord switches the channel fields and fields 28 and 29 between unsigned and signed 16-bit,
    // so 0xFFFF shows as 65535 or -1.
    const int type = w ? dtWord : dtSmallint;
    EXPECT_EQ(b->FieldType(255), type);
    EXPECT_EQ(b->ChannelType(4), type);
    EXPECT_EQ(b->FieldInfoByIndex(28)->DataType, type);
    EXPECT_EQ(b->FieldInfoByIndex(29)->DataType, type);
  }
  b->Values[0] = 0xFFFF;
  EXPECT_EQ(b->FormatFieldValue(255), "65535");
  b->IsWord = 0;
  EXPECT_EQ(b->FormatFieldValue(255), "-1");
  EXPECT_EQ(b->ChannelName(2), "AI2");
  // Extra data of older files is skipped whole.
  TQVMemStream s;
  // The extra data is a word length followed by that many bytes. Reading 9 next proves the skip
  // consumed exactly 3 bytes.
  s.WriteWord(3);
  s.Write("abc", 3);
  s.WriteByte(9);
  s.Seek(0);
  b->LoadExtra(s, sfMiddleLevel);
  EXPECT_EQ(s.ReadByteValue(), 9);
}

// The packed word holds only channels 1 to 16: channels 17 and 19 were set and must survive every
// pack and unpack. Inverse 0x8000 flips channel 16, so an all-ones reading gives 0x7FFF. The mask
// stays 0xFFFF with 20 channels.
TEST_F(ChannelBoards, PackedWordsCarryChannelsOneToSixteen) {
  auto* in = Board<TFBIOBoolInp>(2, "In", ioDiscreteIn, 20);
  auto* out = Board<TFBIOBoolOut>(3, "Out", ioDiscreteOut, 20);
  for (int k = 17; k <= 20; ++k) in->Chan[k - 1] = out->Chan[k - 1] = uint8_t(k % 2);
  in->Inverse = 0x8000;
  in->UnpackChannels(0xFFFF);
  EXPECT_EQ(in->Packed, 0x7FFF);
  EXPECT_EQ(in->Chan[15], 0);
  EXPECT_EQ(in->ChannelName(16), "DI16i");
  EXPECT_EQ(in->ChannelName(17), "DI17");
  out->Chan[0] = 1;
  out->Chan[15] = 1;
  out->PackChannels();
  EXPECT_EQ(out->Packed, 0x8001);
  EXPECT_EQ(out->ChannelMask(), 0xFFFF);
  out->UnpackWord(0);
  for (TFBIOBool* b : {static_cast<TFBIOBool*>(in), static_cast<TFBIOBool*>(out)})
    for (int k = 17; k <= 20; ++k) EXPECT_EQ(b->Chan[k - 1], k % 2) << k;
}

// The dispatcher step without a simulation: inputs count as arrived, outputs as enabled.
TEST_F(ChannelBoards, DispatcherStepWithoutSimulation) {
  dev->CanLocalOutput = 1;
  auto* di = Board<TFBIOBoolInp>(2, "Di", ioDiscreteIn, 8);
  auto* dout = Board<TFBIOBoolOut>(3, "Do", ioDiscreteOut, 8);
  auto* ai = Board<TFBIOFltInp>(4, "Ai", ioAnalogIn, 2);
  auto* ao = Board<TFBIOFltOut>(5, "Ao", ioAnalogOut, 2);
  for (TFB* fb : {static_cast<TFB*>(disp), static_cast<TFB*>(di), static_cast<TFB*>(dout),
                  static_cast<TFB*>(ai), static_cast<TFB*>(ao)})
    fb->Initialize();
  // Inputs: a raw 1 with Inverse 2 gives 1 ^ 2 = 3. Outputs: Packed 5 leaves as 5 ^ 0x0F = 0x0A,
  // and the step commits the image.
  di->Inverse = 2;
  di->RawIO = 1;
  dout->Inverse = 0x0F;
  dout->Packed = 5;
  ExternalImitation = 1;
  ServeSimulated(disp);
  EXPECT_EQ(disp->Ready, 1);
  EXPECT_EQ(di->Ready, 1);
  EXPECT_EQ(di->Packed, 3);
  EXPECT_EQ(di->DataArrived, 1);
  EXPECT_EQ(ai->DataArrived, 1);
  EXPECT_EQ(dout->RawIO, 5 ^ 0x0F);
  EXPECT_FALSE(dout->ImageChanged());
  // The next reading waits for MinNoServe ticks.
  di->MinNoServe = 3;
  di->RawIO = 0;
  ServeSimulated(disp);
  EXPECT_EQ(di->DataArrived, 0);
  EXPECT_EQ(di->Packed, 3);
  kolt_rec::ManualTime::Advance(3);
  ServeSimulated(disp);
  EXPECT_EQ(di->Packed, 2);
  // A board type the step does not know.
  auto* odd = Add<TFBIOBoard>(6, "Odd", catIoBoard, ioDiscreteIn);
  odd->SubType = 9;
  odd->Ref(1) = PackRef(1, 1, 0);
  odd->InitRefsPtr(dev);
  // The step rejects a board subtype it cannot serve. The subtype is then set back to
  // ioDiscreteIn.
  EXPECT_THROW(ServeSimulated(disp), vante::EAssertionFailed);
  odd->SubType = ioDiscreteIn;
}

// A simulation object that is not exchanging: no data on any board, and the dispatcher not started.
TEST_F(ChannelBoards, DispatcherStepWhileTheSimulationWaits) {
  // The simulation never reports arriving inputs, so the step raises no-data alarms and leaves the
  // dispatcher not ready. The output board is still handed to the simulation once. With
  // ExternalImitation cleared, the dispatcher becomes ready.
  struct Waiting : TDeviceSim {
    void Start() override {}
    void Stop() override {}
    bool Step() override { return false; }
    bool Enabled() const override { return true; }
    void SetEnabled(bool) override {}
    const uint8_t* LinkState(int) override { return &state; }
    bool InputsArrived(TFBIODisp*) override { return false; }
    void OutputsChanged(TFBIODisp*) override { ++changed; }
    bool Active() const override { return false; }
    bool OutputsEnabled() const override { return true; }
    uint8_t state = 0;
    int changed = 0;
  };
  auto* sim = new Waiting;
  dev->Simulation.reset(sim);
  dev->CanLocalOutput = 1;
  disp->InitRefsPtr(dev);
  auto* ai = Board<TFBIOFltInp>(2, "Ai", ioAnalogIn, 2);
  auto* ao = Board<TFBIOFltOut>(3, "Ao", ioAnalogOut, 2);
  ai->Initialize();
  ao->Initialize();
  ExternalImitation = 1;
  ServeSimulated(disp);
  EXPECT_EQ(disp->NoDatas, 2);
  EXPECT_EQ(ai->Al_NoData, 1);
  EXPECT_EQ(ai->DataArrived, 0);
  EXPECT_EQ(disp->Ready, 0);
  EXPECT_EQ(sim->changed, 1);  // the output board was handed over
  ExternalImitation = 0;
  ServeSimulated(disp);
  EXPECT_EQ(disp->Ready, 1);
}

// The boards of a project in its file, against golden bytes, and loaded again. A board record of a
// type this program lacks can be skipped only when its type data begins with 255.
class BoardFiles : public ChannelBoards {
protected:
  // The fixture project for the file tests. The analog output has shift 2, so it has 4 + 512 refs
  // and channel 1 is named AO3. The user block refers to field 254, channel 2 of In, named "Стоп".
  void Fill() {
    prj.FileName = "boards.qvp";
    auto* di = Board<TFBIOBoolInp>(2, "In", ioDiscreteIn, 8);
    di->Inverse = 1;
    di->UnitNo = 2;
    StrSet(di->ChanNames, vante::Utf8ToCp1251("Пуск,Стоп"));
    auto* dout = Board<TFBIOBoolOut>(3, "Out", ioDiscreteOut, 20);
    dout->Speed = 115200;
    auto* ai = Board<TFBIOFltInp>(4, "Ai", ioAnalogIn, 4);
    ai->IsWord = 1;
    ai->MaxValue = 4095;
    auto* ao = Board<TFBIOFltOut>(5, "Ao", ioAnalogOut, 4 + 256 * 2);
    ao->Prop1 = 3;
    auto* user = Add(6, "User");
    user->Ref(1) = PackRef(1, 2, 254);  // In.Стоп
  }
  kolt_rec::Bytes Saved(TProject& p) {
    TQVMemStream s;
    SaveProjectStream(p, s);
    return kolt_rec::Bytes(s.Data(), s.Data() + s.Size());
  }
};

TEST_F(BoardFiles, GoldenProjectFileAndRoundTrip) {
  Fill();
  const kolt_rec::Bytes bytes = Saved(prj);
  // Section marks label the offsets of the golden bytes so a mismatch can be located.
  kolt_rec::ExpectGolden("io/boards.qvp", bytes, kolt_rec::SectionMarks(prj, {dev}, skProject, true));

  TProject other;
  {
    // The loaded project is made current for the load and cleared before the scope ends.
    ProjectScope scope(&other);
    TQVMemStream s;
    s.Write(bytes.data(), uint16_t(bytes.size()));
    s.Seek(0);
    LoadProjectStream(other, s);
    TAgr* a = other.Devices[1]->Agrs[1];
    auto* di = dynamic_cast<TFBIOBoolInp*>(a->FBAt(2));
    auto* dout = dynamic_cast<TFBIOBoolOut*>(a->FBAt(3));
    auto* ai = dynamic_cast<TFBIOFltInp*>(a->FBAt(4));
    auto* ao = dynamic_cast<TFBIOFltOut*>(a->FBAt(5));
    ASSERT_TRUE(di && dout && ai && ao);
    EXPECT_EQ(di->Channels, 8);
    EXPECT_EQ(di->Inverse, 1);
    EXPECT_EQ(di->ChannelName(2), "Стоп");
    EXPECT_EQ(dout->Channels, 20);
    EXPECT_EQ(ai->IsWord, 1);
    EXPECT_EQ(ai->MaxValue, 4095);
    EXPECT_EQ(ao->GetNRefs(), 4 + 512);
    EXPECT_EQ(ao->ChannelName(1), "AO3");
    EXPECT_EQ(di->Dispatcher, a->FBAt(1));
    // The reference is stored as a number and reads back through the loaded channel name.
    EXPECT_EQ(other.Devices[1]->RefToText(a->FBAt(6)->Ref(1)), "A1.In.Стоп");
    // Re-saving the loaded project reproduces the original bytes.
    EXPECT_EQ(Saved(other), bytes);
    other.Clear();
  }
}

// One board record's subtype is overwritten with an unknown value. In carries named type data
// (marker 254) that cannot be skipped, so the load aborts. Ai's type data starts with 255 and is
// skipped, so later records, including Ao's Prop1, still load. Both cases show the error.
TEST_F(BoardFiles, AnUnknownBoardTypeEndsTheLoadUnlessItsTypeDataCanBeSkipped) {
  Fill();
  const kolt_rec::Bytes good = Saved(prj);
  const auto marks = kolt_rec::SectionMarks(prj, {dev}, skProject, true);
  std::vector<std::string> shown;
  // Collects the error texts shown during the load.
  Hooks().OnShowError = [&](const std::string& t) { shown.push_back(t); };
  ProgramKind = 1;
  struct Case {
    const char* board;
    bool loads;  // the rest of the project
  } cases[] = {{"K1.A1.In", false}, {"K1.A1.Ai", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    kolt_rec::Bytes b = good;
    // Finds the offset of the chosen board's structure record from the section marks.
    const auto it = std::find_if(marks.begin(), marks.end(), [&](const kolt_rec::Mark& m) {
      return m.text.find(std::string("structure record ") + c.board + " ") != std::string::npos;
    });
    ASSERT_NE(it, marks.end());
    b[it->offset + 6] = 77;  // SubType 9.77: no such board here
    b[it->offset + 7] = 0;
    shown.clear();
    TProject other;
    ProjectScope scope(&other);
    TQVMemStream s;
    s.Write(b.data(), uint16_t(b.size()));
    s.Seek(0);
    bool aborted = false;
    try {
      LoadProjectStream(other, s);
    } catch (const vante::EAbort&) {
      aborted = true;
    }
    EXPECT_EQ(aborted, !c.loads);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown[0].find("не удалось загрузить"), std::string::npos) << shown[0];
    if (c.loads) {
      ASSERT_NE(other.Devices[1], nullptr);
      auto* ao = dynamic_cast<TFBIOFltOut*>(other.Devices[1]->Agrs[1]->FBAt(5));
      ASSERT_NE(ao, nullptr);
      EXPECT_EQ(ao->Prop1, 3);
    }
    other.Clear();
  }
}

}  // namespace
}  // namespace kolt_io
