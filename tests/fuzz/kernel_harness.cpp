// The kernel's loaders of outside bytes: project files (in the designer, which goes on after a damaged
// record, and in the server, which stops), a library loaded into an aggregate, a lower-level
// controller image loaded into a controller that exists, and the settings file.
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "blocks/block_families.h"
#include "fuzz/fuzz_targets.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/catalogue_blocks.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/files/qvsettings.h"
#include "kolt/fixtureproject.h"
#include "kolt/manualtime.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/recordblocks.h"
#include "vante/datetime.h"

namespace kolt_fuzz {

namespace {

using namespace kolt;
namespace fs = std::filesystem;

// The moment the golden settings file was written: its snapshot is fresh then.
double StartTime() { return vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}); }

// Every block type the server program registers (so that the stored data of every family is read),
// the test block types the kernel's golden files hold, a hand-driven clock, and messages kept quiet.
// The shared constant cells are taken here, once, so that no input is charged with them.
void Init() {
  static const bool done = [] {
    blocks::StartBlockTypes();
    kolt_rec::RegisterRecordTypes();
    catalogue_test::RegisterExtTypes();
    kolt_rec::ManualTime::Install(StartTime());
    Hooks().OnShowError = [](const std::string&) {};
    (void)ConstTrueCell();
    (void)ShiftEnd();
    return true;
  }();
  (void)done;
}

struct ProgramKindScope {
  explicit ProgramKindScope(uint8_t kind) : saved(ProgramKind.load()) { ProgramKind = kind; }
  ~ProgramKindScope() { ProgramKind = saved; }
  uint8_t saved;
};

void LoadImage(TProject& prj, const uint8_t* data, size_t size) {
  ProjectScope scope(&prj);
  TQVMemBuf s(const_cast<uint8_t*>(data), size);
  LoadProjectStream(prj, s);
}

// Every extender of the project belongs to its own controller and is in that controller's list.
std::string ExtendersAtHome(TProject& prj) {
  std::string fault;
  prj.ForEachObject([&](TFB* fb) {
    auto* ext = IsExtender(fb) ? dynamic_cast<TFBVect*>(fb) : nullptr;
    if (!ext || !fault.empty()) return;
    TDevice* dev = prj.Devices[fb->DevIndex];
    const auto& list = dev ? dev->ExtenderList : std::vector<TFB*>{};
    if (ext->Controller != dev || std::count(list.begin(), list.end(), fb) != 1)
      fault = "extender " + fb->Name + " does not belong to its controller";
  });
  return fault;
}

}  // namespace

std::string RunProjectInput(const uint8_t* data, size_t size) {
  Init();
  for (const uint8_t kind : {uint8_t(1), uint8_t(2)}) {
    ProgramKindScope pk(kind);
    std::string fault = Checked("project load", [&] {
      TProject prj;
      LoadImage(prj, data, size);
    });
    if (!fault.empty()) return fault;
  }
  return {};
}

// Byte 0 chooses the target: aggregate 1 or 2 of the first controller of a small host project; the
// rest is the library project. After the merge the library is cleared, the host edited and cleared.
std::string RunLibraryInput(const uint8_t* data, size_t size) {
  Init();
  if (size == 0) return {};
  ProgramKindScope pk(1);
  std::string fault;
  std::string kept = Checked("library load", [&] {
    TProject host, lib;
    ProjectScope scope(&host);
    kolt_test::Builder b(host);
    TDevice* dev = b.Device(1, "K1");
    TAgr* a1 = b.Agr(dev, 1, "A1", 4);
    TAgr* a2 = b.Agr(dev, 2, "A2", 2);
    b.Block<catalogue_test::TCatSound>(dev, 1, 1, "B", catalogue_test::kCatSub, catalogue_test::kCatBase);
    b.Block<catalogue_test::TCatSound>(dev, 1, 2, "C", catalogue_test::kCatSub, catalogue_test::kCatBase);
    b.Block<catalogue_test::TCatSound>(dev, 2, 1, "B", catalogue_test::kCatSub, catalogue_test::kCatBase);
    TAgr* target = (data[0] & 1) ? a2 : a1;
    LoadImage(lib, data + 1, size - 1);
    host.LoadLibraryIntoAgr(lib, target);
    {
      ProjectScope libScope(&lib);
      lib.Clear();
    }
    fault = ExtendersAtHome(host);
    if (target->Count() >= 1 && target->FBAt(1)) dev->DeleteFBAt(target->AgrIndex, 1);
    fault = fault.empty() ? ExtendersAtHome(host) : fault;
    host.Clear();
  });
  return fault.empty() ? kept : fault;
}

// A lower-level image (a project header and the two sections of one controller) read into controller 1
// of a project where it exists already, the way a controller is reloaded.
std::string RunLowerLevelInput(const uint8_t* data, size_t size) {
  Init();
  ProgramKindScope pk(2);
  return Checked("lower-level load", [&] {
    TProject prj;
    ProjectScope scope(&prj);
    kolt_test::Builder(prj).Device(1, "Dev1");
    TQVMemBuf s(const_cast<uint8_t*>(data), size);
    if (size >= 5 && s.ReadDword() == kProjectMagic)
      s.ReadByteValue();
    else
      s.Seek(0);
    LoadDevice(s, prj.Devices[1]);
    LoadDevice(s, prj.Devices[1]);
  });
}

// The fixture project of the file tests, with the settings file the input. A file the loader rejects
// must leave every saved value as it was.
std::string RunSettingsInput(const uint8_t* data, size_t size) {
  Init();
  ProgramKindScope pk(2);
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kolt_fuzz_settings_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  kolt_rec::ManualTime::local = StartTime();  // other targets may have moved the clock
  std::string fault;
  const std::string kept = Checked("settings load", [&] {
    TProject prj;
    ProjectScope scope(&prj);
    kolt_rec::BuildFixture(prj);
    prj.FileName = (dir / "fixture.qvp").string();
    for (int k = 1; k <= prj.DeviceCount(); ++k)
      prj.Devices[k]->StructCrc = DeviceStructureChecksum(prj.Devices[k]);
    auto image = [&prj] {
      TQVMemStream s;
      for (int k = 1; k <= prj.DeviceCount(); ++k) prj.Devices[k]->SaveSettings(s, 0);
      return std::vector<uint8_t>(s.Data(), s.Data() + s.Size());
    };
    const std::string file = GetSettingsFileName(prj);
    kolt_rec::WriteFileBytes(file, kolt_rec::Bytes(data, data + size));
    const std::vector<uint8_t> before = image();
    LoadSettings(prj);
    if (!fs::exists(file) && image() != before) fault = "a rejected settings file changed saved values";
  });
  return fault.empty() ? kept : fault;
}

}  // namespace kolt_fuzz
