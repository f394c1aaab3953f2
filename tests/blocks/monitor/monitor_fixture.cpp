/*
 * Implements the test pump block, the one-time registration of the test types, and the MonitorTest
 * fixture's setup and teardown. The pump's seven fields are mapped by index to its members and
 * described by a static table. Construction makes a fresh folder per fixture that becomes the
 * project file's folder, adds the pump, and redirects posting into posted and monitor deliveries
 * into delivered. RunPosted replays the queued posts in order. Teardown clears the project before
 * unhooking and removing the folder.
 */
#include "monitor_fixture.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

#include <unistd.h>

#include "blocks/monitor/monitor_registration.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "support/golden.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace blocks_test {

using namespace kolt;

namespace {

// Indexed by field number minus one; Label is the only string field.
TFieldInfoFull gPumpFields[] = {
    {"Run", "Работает", 1, 14, dtBoolean},    {"Fault", "Авария", 2, 17, dtBoolean},
    {"Flow", "Расход", 3, 12, dtReal},        {"Label", "Надпись", 4, 1, dtString},
    {"Count", "Счётчик", 5, 12, dtWord},      {"Total", "Итог", 6, 12, dtInteger},
    {"Bad", "Испорченное", 7, 12, dtInteger},
};

// Counts fixtures in this process; together with the pid it keeps each temporary folder name
// unique.
std::atomic<int> gDirCounter{0};

}  // namespace

TPumpFB::TPumpFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kBase;
  SubType = kSub;
  NFields = 7;
}

TPumpFB::~TPumpFB() { StrClear(Label); }

void TPumpFB::SetLabel(const std::string& utf8) { StrSet(Label, vante::Utf8ToCp1251(utf8)); }

void* TPumpFB::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Run;
    case 2: return &Fault;
    case 3: return &Flow;
    case 4: return &Label;
    case 5: return &Count;
    case 6: return &Total;
    case 7: return &Bad;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TPumpFB::FieldInfoByIndex(int i) {
  return i >= 1 && i <= 7 ? &gPumpFields[i - 1] : TFB::FieldInfoByIndex(i);
}

std::string TPumpFB::FieldValueText(int i, const void* value) {
  // Field 7 always throws, giving tests a value whose text cannot be formed.
  if (i == 7) throw vante::EZul("значение не читается");
  return TFB::FieldValueText(i, value);
}

void RegisterMonitorTestTypes() {
  // call_once lets every fixture call this freely while harness types, monitor blocks and the pump
  // are registered once, in that order.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterHarnessTypes();
    blocks::RegisterMonitorBlocks();
    static TFbClassRec pumpRec{&CreateFbOf<TPumpFB>, TPumpFB::kBase, TPumpFB::kSub, 0, 0, nullptr};
    RegisterFbClass(pumpRec);
  });
}

MonitorTest::MonitorTest()
    : dir(std::filesystem::temp_directory_path() /
          ("kest-monitor-" + std::to_string(::getpid()) + "-" + std::to_string(gDirCounter++))) {
  // Clears anything left under the same name before the folder is created.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  h.prj.FileName = (dir / "plant.qvp").string();
  pump = h.Add<TPumpFB>(TPumpFB::kSub, "Pump1", TPumpFB::kBase);
  vante::SetPostHook([this](std::function<void()> f) { posted.push_back(std::move(f)); });
  blocks::MonitorHooks().Deliver = [this](blocks::MonitorPost& p) { delivered.push_back(p); };
}

MonitorTest::~MonitorTest() {
  // The project is cleared while the hooks are still set, so whatever blocks post or deliver while
  // being freed still reaches this fixture.
  h.prj.Clear();
  posted.clear();
  vante::SetPostHook(nullptr);
  blocks::MonitorHooks() = {};
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ec);
}

void MonitorTest::SetLogName(blocks::TFBMon* m, const std::string& utf8) {
  StrSet(m->LogFileName, vante::Utf8ToCp1251(utf8));
}

std::string MonitorTest::ReadLog(const std::string& name) const {
  std::ifstream f(dir / name, std::ios::binary);
  // A missing file leaves the stream failed and the iterator range empty, giving "".
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void MonitorTest::RunPosted() {
  // Moving the list out first means calls posted while these run are kept for the next RunPosted
  // instead of this loop.
  auto calls = std::move(posted);
  posted.clear();
  for (auto& c : calls) c();
}

void MonitorTest::ExpectGolden(const std::string& name, const std::string& actual) {
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/blocks/monitor/" + name, actual);
}

}  // namespace blocks_test
