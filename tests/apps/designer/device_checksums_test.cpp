// The settings and structure checksums of controllers.
#include "apps/designer/core/device_checksums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "apps/designer/designer_fixture.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "support/golden.h"

namespace designertest {
namespace {

// A block whose saved field fails to be read when asked to.
class TFaultyFB : public TFB {
public:
  // A middle-level block of subtype 961 with one field; setting fail makes any read of field 1
  // throw, which makes computing the checksum fail for its controller.
  TFaultyFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catMiddleLevel;
    SubType = 961;
    NFields = 1;
  }
  int32_t Limit = 5;
  bool fail = false;
  static TFieldInfoFull* Fields() {
    // Entry 0 is left empty so that field number 1 maps to entry 1, as in FieldByIndex and
    // FieldInfoByIndex.
    static TFieldInfoFull f[2] = {{}, {"Limit", "Предел", 1, 10, 5}};
    return f;
  }
  void* FieldByIndex(int i) override {
    if (i == 1 && fail) throw std::runtime_error("поле недоступно");
    return i == 1 ? &Limit : TFB::FieldByIndex(i);
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i == 1 ? &Fields()[1] : TFB::FieldInfoByIndex(i);
  }
  // Does nothing, since the block holds no references to resolve.
  void InitRefsPtr(TDevice*) override {}
};

class Checksums : public DesignerProject {
protected:
  void SetUp() override {
    DesignerProject::SetUp();
    // The record is static and is registered only when the class is not yet known, so running
    // SetUp for each test does not register it twice.
    static TFbClassRec rec{&CreateFbOf<TFaultyFB>, catMiddleLevel, 961, 0, 0, nullptr};
    if (!FindFbClass(catMiddleLevel, 961, 0)) RegisterFbClass(rec);
  }
  // Computes the checksums of every controller in the project, then reads the stored value of
  // controller n.
  uint32_t Checksum(int n) {
    designer::ComputeDeviceChecksums(prj);
    return uint32_t(prj.Devices[n]->QvcCrc32);
  }
};

TEST_F(Checksums, SettingsChangeTheChecksumRunTimeValuesDoNot) {
  TDevice* dev = AddDevice(1, "Mill1");
  const uint32_t first = Checksum(1);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(Checksum(1), first);  // the checksum field and sizing words it wrote do not feed back
  // Run-time values and tuning values that the lower level keeps itself.
  Pls(1)->Cnt = 17;
  Pls(1)->Out = 1;
  // Tm0 is changed too, and the test treats it as a tuning value that the lower level keeps
  // itself, so the checksum must not move.
  Pls(1)->Tm0 = 101;
  dev->LowSaveCnt = 5;
  dev->NotLink = 1;
  EXPECT_EQ(Checksum(1), first);
  dev->SaveSettingsPeriod = 30000;  // a stored setting of the design
  const uint32_t changed = Checksum(1);
  EXPECT_NE(changed, first);
  // Setting 60000 back gives the first checksum again, so the test relies on 60000 being the
  // period the controller started with.
  dev->SaveSettingsPeriod = 60000;
  EXPECT_EQ(Checksum(1), first);
}

TEST_F(Checksums, SizingWordsGetTheirRealValues) {
  TDevice* dev = AddDevice(1, "Mill1");
  dev->QvcMaxFBSize = 7;
  dev->QvcMaxOnlineData = 7;
  designer::ComputeDeviceChecksums(prj);
  EXPECT_GE(dev->QvcMaxFBSize, 100);
  // Setting both words to 7 beforehand shows that the computation overwrites them rather than
  // keeping stored values.
  EXPECT_EQ(dev->QvcMaxOnlineData, 1024);  // no block carries extra data
}

TEST_F(Checksums, MiddleLevelOnlyGivesZero) {
  TDevice* dev = AddDevice(1, "Server");
  AddDevice(2, "Mill1");
  // fbOnlySU marks the controller as middle-level only; its checksum becomes 0 even though 12345
  // was stored.
  dev->Flags |= fbOnlySU;
  dev->QvcCrc32 = 12345;
  EXPECT_EQ(Checksum(1), 0u);
  EXPECT_NE(Checksum(2), 0u);
}

TEST_F(Checksums, AFailingControllerIsShownAndTheNextGoesOn) {
  AddDevice(1, "Bad");
  AddDevice(2, "Mill1");
  auto* faulty = build.Block<TFaultyFB>(prj.Devices[1], 1, 2, "F", 961, catMiddleLevel);
  designer::ComputeDeviceChecksums(prj);
  // The faulty block is present but not failing yet, so this first pass must give a nonzero
  // checksum.
  ASSERT_NE(prj.Devices[1]->QvcCrc32, 0);
  faulty->fail = true;
  // This pass throws while reading the block's field: controller 1 drops to 0, one error is shown,
  // and controller 2 is still computed.
  designer::ComputeDeviceChecksums(prj);
  faulty->fail = false;
  EXPECT_EQ(prj.Devices[1]->QvcCrc32, 0);
  EXPECT_NE(prj.Devices[2]->QvcCrc32, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("поле недоступно"), std::string::npos) << shown[0];
}

TEST_F(Checksums, StructureChecksums) {
  AddDevice(1, "Mill1");
  AddDevice(3, "Kiln");
  designer::UpdateStructureChecksums(prj);
  // Controllers 1 and 3 come from AddDevice with the same blocks, so their structure checksums
  // match even though their names and numbers differ.
  EXPECT_EQ(prj.Devices[1]->StructCrc, DeviceStructureChecksum(prj.Devices[1]));
  EXPECT_EQ(prj.Devices[1]->StructCrc, prj.Devices[3]->StructCrc);  // same blocks, other settings
  build.Block<TFaultyFB>(prj.Devices[3], 1, 2, "F", 961, catMiddleLevel);
  // Recomputing only controller 3 after adding a block must change its structure checksum.
  designer::UpdateStructureChecksum(prj.Devices[3]);
  EXPECT_NE(prj.Devices[1]->StructCrc, prj.Devices[3]->StructCrc);
}

// The checksum a lower-level controller stores: a change of the stream format shows here.
TEST_F(Checksums, FixtureControllerMatchesItsGoldenValue) {
  TDevice* dev = AddDevice(1, "Mill1");
  designer::ComputeDeviceChecksums(prj);
  char text[96];
  // The line holds eight hex digits and two unsigned numbers, which fits well within 96 bytes.
  std::snprintf(text, sizeof text, "QvcCrc32=%08X QvcMaxFBSize=%u QvcMaxOnlineData=%u\n",
                uint32_t(dev->QvcCrc32), unsigned(dev->QvcMaxFBSize), unsigned(dev->QvcMaxOnlineData));
  testsupport::ExpectGoldenFile(std::filesystem::path(KEST_TEST_DATA) / "designer" / "settings_checksum.txt",
                                text);
}

}  // namespace
}  // namespace designertest
