// The demonstration project of `make run`, built here from the registered block types and compared
// with the shipped file (KEST_REGEN_GOLDEN=1 rewrites it).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/server/server_app.h"
#include "blocks/control/pls.h"
#include "calc/blocks/data_container.h"
#include "kolt/block/fbstring.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "support/golden.h"

namespace {

using namespace kolt;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The data container's fields: one setpoint of every data type (kind 5: saved, changed from above).
struct DemoField {
  const char* name;
  uint8_t type;
};
constexpr DemoField kDemoFields[] = {{"Flag", dtBoolean},   {"Level", dtByte},    {"Mask", dtWord},
                                     {"Shift", dtSmallint}, {"Total", dtInteger}, {"Rate", dtReal},
                                     {"Note", dtString}};
constexpr uint8_t kSetpointKind = 5;

// One controller on the middle level; a pulse generator that flips every scan and one that flips
// every second, both running without end, and a data container holding a setpoint of every data
// type; every field of theirs archived and sent up.
void BuildDemo(TProject& prj) {
  kolt_test::Builder b(prj);
  TDevice* dev = b.Device(1, "DEMO");
  dev->Flags |= fbOnlySU;
  b.Agr(dev, 1, "Pulses", 4);
  const std::pair<const char*, int32_t> gens[] = {{"Scan", 1}, {"Second", 100}};
  int pos = 1;
  for (const auto& [name, ticks] : gens) {
    auto* pls = b.Block<blocks::TPls>(dev, 1, pos++, name, blocks::kPlsSub, catDiscrete);
    // ADir follows the block's own StartImmediately, a setpoint kept in the file.
    pls->StartImmediately = 1;
    pls->Ref(3) = PackRef(1, uint32_t(pls->FBIndex), 13);
    pls->Tm0 = ticks;
    pls->Tm1 = ticks;
    for (auto& state : pls->FieldStates) state.Archive = state.SendUp = 1;
  }
  auto* values = b.Block<calc::TFBData>(dev, 1, pos, "Values", calc::kDataContainerSub, catData);
  int i = 1;
  for (const DemoField& f : kDemoFields) {
    values->SetNRefs(i);
    values->SetFieldType(i, f.type);
    TFieldInfoFull& d = values->Infos[size_t(i - 1)];
    d.Name = f.name;
    d.Comment = std::string("Уставка ") + f.name;
    d.AccessKind = kSetpointKind;
    d.FldInd = uint8_t(i);
    values->InitFieldState(i);
    ++i;
  }
  values->Values[0] = 1;
  values->Values[1] = 200;
  values->Values[2] = 0xBEEF;
  values->Values[3] = uint16_t(-1234);
  values->Values[4] = 123456;
  const float rate = 2.5f;
  std::memcpy(&values->Values[5], &rate, 4);
  StrSet(values->Values[6], FbString::FromUtf8("демонстрация").Bytes());
  for (auto& state : values->FieldStates) state.Archive = state.SendUp = 1;
}

TEST(DemoProject, BuiltFromRegisteredTypesMatchesTheShippedFile) {
  serverapp::RegisterServerTypes();
  kolt_rec::ManualTime::Install(45000.5);
  const std::string golden = std::string(KEST_DATA_DIR) + "/demo/demo.qvp";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kest-demo-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "demo.qvp").string();
  {
    TProject prj;
    ProjectScope scope(&prj);
    BuildDemo(prj);
    SaveProjectFile(prj, path);
    prj.Clear();
  }
  const std::string built = ReadFile(path);
  EXPECT_FALSE(built.empty());
  testsupport::ExpectGoldenFile(golden, built);
  // The file loads back with its two generators running.
  {
    TProject prj;
    ProjectScope scope(&prj);
    LoadProjectFile(prj, golden);
    ASSERT_EQ(prj.DeviceCount(), 1);
    auto* pls = dynamic_cast<blocks::TPls*>(prj.Devices[1]->Agrs[1]->FBAt(1));
    ASSERT_NE(pls, nullptr);
    EXPECT_EQ(pls->StartImmediately, 1);
    EXPECT_EQ(pls->Ref(3), PackRef(1, 1, 13));
    EXPECT_TRUE(prj.Devices[1]->RunsOnSU());
    // The container keeps a setpoint of every data type, archived and sent up.
    auto* values = dynamic_cast<calc::TFBData*>(prj.Devices[1]->Agrs[1]->FBAt(3));
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->OwnFieldCount, std::size(kDemoFields));
    for (int i = 1; i <= values->OwnFieldCount; ++i) {
      const TFieldInfoFull* d = values->FieldInfoByIndex(i);
      EXPECT_EQ(d->Name, kDemoFields[i - 1].name);
      EXPECT_EQ(d->DataType, kDemoFields[i - 1].type);
      EXPECT_TRUE(values->FieldArchiveFlag(i) && values->FieldSendUpFlag(i)) << d->Name;
    }
    EXPECT_EQ(StrView(values->Values[6]), FbString::FromUtf8("демонстрация").Bytes());
    prj.Clear();
  }
  std::filesystem::remove_all(dir);
  ResetKernelState();
}

}  // namespace
