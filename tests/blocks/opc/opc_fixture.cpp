/*
 * Shared OPC test scaffolding: a hand clock installed as the timestamp source, a log hook that
 * collects lines for counting, and two fixtures that parse an address-space text into a simulated
 * server registered for host ".". OpcProject adds a parameters block naming that ProgID, plus
 * transfer blocks whose data fields follow the fixed ones. OpcLayer drives the transfer layer's
 * client directly. Each step advances the hand clock 10 ms, flushes the simulator's due
 * deliveries, then scans. Both destructors free the OPC client before clearing backends and the
 * server-list cache.
 */
#include "blocks/opc/opc_fixture.h"

#include <cstring>
#include <mutex>

#include "blocks/opc/opc_registration.h"
#include "blocks/opc/qvopcproperties.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "vante/codepage.h"
#include "vante/log.h"
#include "vante/winsys.h"

namespace opc_test {

using namespace blocks;
using namespace blocks::opc;

const char* const kPlantSpace = R"(# the plant
Plant.Temp   R4   R  20.5 192
Plant.Level  I4   R  7    192
Plant.Name   BSTR R  "печь 1" 192
Plant.Run    BOOL R  false 192
Plant.Cmd    I4   RW 0    192
Plant.SP     R4   RW 0    192
Plant.RW     I2   RW 5    192
Plant.Word   UI2  RW 0    192
Plant.Byte   UI1  RW 0    192
Plant.Ref    I4   RW 0    192
Plant.Small  I2   R  3    192
Plant.Own    I4   RW 0    192
)";

// Shared by every HandClock and never reset, so time keeps running across tests; it starts at
// 1000000 ms rather than zero.
std::atomic<int64_t> HandClock::ms_{1000000};

namespace {
// Hand milliseconds multiplied by 1000000 give the value handed to vante as the timestamp.
vante::TimeStamp HandNow() { return HandClock::Now() * 1000000; }
}  // namespace

HandClock::HandClock() { vante::SetTimeStampSource(&HandNow); }
HandClock::~HandClock() { vante::SetTimeStampSource(nullptr); }
void HandClock::Advance(int64_t ms) { ms_ += ms; }
int64_t HandClock::Now() { return ms_.load(); }

struct LogCatcher::State {
  mutable std::mutex m;
  std::vector<std::string> lines;
};

LogCatcher::LogCatcher() : state_(std::make_shared<State>()) {
  auto s = state_;
  // The hook holds its own shared_ptr to State, and the mutex lets lines be appended and counted
  // from different threads.
  vante::SetLogHook([s](std::string_view text, int) {
    std::lock_guard l(s->m);
    s->lines.emplace_back(text);
  });
}
LogCatcher::~LogCatcher() { vante::SetLogHook(nullptr); }

int LogCatcher::Count(const std::string& part) const {
  std::lock_guard l(state_->m);
  int n = 0;
  // Counts lines containing part, not occurrences: a line holding it twice counts once.
  for (const auto& line : state_->lines) n += line.find(part) != std::string::npos;
  return n;
}

std::vector<std::string> LogCatcher::Lines() const {
  std::lock_guard l(state_->m);
  return state_->lines;
}

void RegisterOpcTypesOnce() {
  static std::once_flag once;
  // Runs on every call; only RegisterOpcBlocks is guarded by call_once.
  blocks_test::RegisterHarnessTypes();
  std::call_once(once, [] { RegisterOpcBlocks(); });
}

// --- the project ---

OpcProject::OpcProject(const std::string& space, const std::string& progId) {
  RegisterOpcTypesOnce();
  sim = SimServer::Create(ParseAddressSpace(space));
  auto s = sim;
  RegisterServerBackend(".", progId, [s] { return s; });
  param = static_cast<TFBOPCParam*>(h.AddBlock(kolt::catMiddleLevel, kOpcParamSub, "P"));
  param->ServerName = kolt::FbString::FromUtf8(progId);
  param->ConnectTimeout = 100;
}

OpcProject::~OpcProject() {
  FreeOpcClient();
  ClearServerBackends();
  ClearServerListCache();
}

TFBOPC* OpcProject::Add(uint16_t sub, const char* name, const std::vector<FieldSpec>& fields) {
  auto* fb = static_cast<TFBOPC*>(h.AddBlock(kolt::catData, sub, name));
  // Reference 1 links to field 0 of the parameters block. Data fields are one-based from
  // kOpcFixedFields + 1, so their Infos and TagNames entries sit at i - 1.
  fb->Ref(1) = blocks_test::ControlHarness::FieldRef(param, 0);
  fb->SetNRefs(kOpcFixedFields + int(fields.size()));
  for (size_t k = 0; k < fields.size(); ++k) {
    const int i = kOpcFixedFields + 1 + int(k);
    fb->SetFieldType(i, fields[k].type);
    auto& d = fb->Infos[size_t(i - 1)];
    d.Name = fields[k].name;
    d.Comment = fields[k].name;
    d.AccessKind = fields[k].access;
    fb->TagNames[size_t(i - 1)] = fields[k].tag;
  }
  fb->InitAllFieldStates();
  return fb;
}

void OpcProject::Scan(int n) {
  for (int k = 0; k < n; ++k) {
    HandClock::Advance(10);
    sim->Flush();
    h.Scan(1);
  }
}

float OpcProject::Real(TFBOPC* fb, int i) {
  float f;
  // Values is zero-based while fields are one-based; memcpy reinterprets the 32-bit cell as a
  // float.
  std::memcpy(&f, &fb->Values[i - 1], 4);
  return f;
}

std::string OpcProject::Text(TFBOPC* fb, int i) {
  return vante::Cp1251ToUtf8(kolt::StrView(fb->Values[i - 1]));
}

void OpcProject::SetReal(TFBOPC* fb, int i, float v) { std::memcpy(&fb->Values[i - 1], &v, 4); }

// --- the layer alone ---

OpcLayer::OpcLayer(const std::string& space) {
  RegisterOpcTypesOnce();
  sim = SimServer::Create(ParseAddressSpace(space));
  auto s = sim;
  RegisterServerBackend(".", kSimProgId, [s] { return s; });
  client = TOPCPomClient::Instance();
}

OpcLayer::~OpcLayer() {
  FreeOpcClient();
  ClearServerBackends();
  ClearServerListCache();
}

TOPCPomGroup* OpcLayer::Group(const std::string& name, uint8_t kind, int32_t rateMs) {
  // The server is addressed as the local host ".", a backslash, then the ProgID.
  return static_cast<TOPCPomGroup*>(client->GetGroup(std::string(".\\") + kSimProgId, name, rateMs, kind));
}

void OpcLayer::Step(int n, bool flush) {
  for (int k = 0; k < n; ++k) {
    HandClock::Advance(10);
    // The harness's hand ticks advance one per step, beside the 10 ms of the hand clock.
    kolt_rec::ManualTime::Advance(1);
    if (flush) sim->Flush();
    client->ScanHook(0);
  }
}

}  // namespace opc_test
