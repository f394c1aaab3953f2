/*
 * Builds the test project behind each DataLinkSide and lets tests add and drive its blocks. The
 * constructor makes controller K1 with aggregate DL and a bank block. AddBlock places every later
 * block at the aggregate's next position, and the port, configurator, writer and reader helpers
 * wire references to one another and to the bank. Start prepares and starts the project, Scan
 * serves one cycle, and ScanPair alternates two sides with one clock tick per round. Finish closes
 * the ports once, whether it is called directly or from the destructor.
 */
#include "blocks/datalink/datalink_fixture.h"

#include <mutex>

#include "blocks/datalink/datalink_registration.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/ports/qvfbudp.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "vante/codepage.h"

namespace blocks_test {

using namespace kolt;
using kolt_rec::ManualTime;

// Type registration runs once per process, however many sides are built; the UDP port is
// registered only when its class is not already there.
void RegisterDataLinkTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterHarnessTypes();
    blocks::RegisterDataLinkBlocks();
    if (!FindFbClass(catPort, kUdpPortSubType, 0)) RegisterUDPPort();
    // Static, so the class record outlives this call.
    static TFbClassRec mem{&CreateFbOf<TDlMemPort>, catPort, TDlMemPort::kSub, 0, 0, nullptr};
    RegisterFbClass(mem);
  });
}

DataLinkSide::DataLinkSide(const char* name) {
  RegisterDataLinkTestTypes();
  ProjectScope scope(&prj);
  prj.FileName = std::string("/srv/") + name + ".qvp";
  dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
  dev->Name = "K1";
  dev->Flags |= fbOnlySU;
  prj.AddDevice(dev);
  agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
  agr->Name = "DL";
  dev->PutAgr(agr);
  agr->InitFields();
  bank = static_cast<TBankFB*>(AddBlock(TBankFB::kBase, TBankFB::kSub, "Bank"));
}

DataLinkSide::~DataLinkSide() {
  Finish();
  ProjectScope scope(&prj);
  prj.Clear();
}

void DataLinkSide::Finish() {
  // A second call, such as the destructor's after a test has already called Finish, returns at
  // once.
  if (finished_) return;
  finished_ = true;
  ProjectScope scope(&prj);
  prj.ClosePorts();
  ReleaseCycleOwner(&prj);
}

TFB* DataLinkSide::AddBlock(uint16_t base, uint16_t sub, const char* name) {
  ProjectScope scope(&prj);
  // The block goes at the next position, and the aggregate is grown to that position before the
  // block is created and put there.
  const int pos = agr->Count() + 1;
  agr->GrowTo(pos);
  TFB* fb = CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), base, sub, 0);
  if (!fb) throw std::runtime_error("type not registered");
  fb->Name = name;
  agr->PutFB(fb);
  fb->InitFields();
  return fb;
}

TFBPort* DataLinkSide::AddPort(uint16_t sub, const std::function<void(TFBPort*)>& setUp) {
  port = static_cast<TFBPort*>(AddBlock(catPort, sub, "Port"));
  if (setUp) setUp(port);
  // The configurator's first reference is its port; whichever of AddPort and AddConf runs second
  // makes the link.
  if (conf) conf->Ref(1) = ControlHarness::FieldRef(port, 0);
  return port;
}

blocks::TFBDataConf* DataLinkSide::AddConf(const char* name) {
  conf = static_cast<blocks::TFBDataConf*>(AddBlock(catMiddleLevel, blocks::kDataConfSub, name));
  if (port) conf->Ref(1) = ControlHarness::FieldRef(port, 0);
  return conf;
}

TDlMemPort* DataLinkSide::AddMemConf() {
  AddPort(TDlMemPort::kSub);
  AddConf();
  return MemPort();
}

void DataLinkSide::AddTags(calc::TFBData* fb, std::initializer_list<TagDef> tags, uint8_t access) {
  ProjectScope scope(&prj);
  fb->SetNRefs(int(tags.size()));
  int i = 1;
  for (const TagDef& t : tags) {
    fb->Infos[size_t(i - 1)].Name = t.name;
    fb->Infos[size_t(i - 1)].AccessKind = access;
    fb->SetFieldType(i, t.type);
    ++i;
  }
}

blocks::TFBDataLinkWrite* DataLinkSide::AddWriter(const char* name, const char* area,
                                                  std::initializer_list<TagDef> tags, bool byRef,
                                                  std::vector<int> binds) {
  auto* w = static_cast<blocks::TFBDataLinkWrite*>(
      AddBlock(catData, byRef ? blocks::kDataLinkRefWriteSub : blocks::kDataLinkWriteSub, name));
  AddTags(w, tags, 20);
  w->AreaName = vante::Utf8ToCp1251(area);
  if (conf) w->Ref(1) = ControlHarness::FieldRef(conf, 0);
  // A nonzero bind k ties tag k+1, at reference k+3, to that bank field, while a zero leaves the
  // tag unbound. References 1 and 2 hold the configurator and the input that WireCond sets.
  for (size_t k = 0; k < binds.size(); ++k)
    if (binds[k]) w->Ref(int(k) + 3) = ControlHarness::FieldRef(bank, binds[k]);
  return w;
}

blocks::TFBDataLinkRead* DataLinkSide::AddReader(const char* name, const char* area,
                                                 std::initializer_list<TagDef> tags, bool byRef,
                                                 std::vector<int> binds) {
  auto* r = static_cast<blocks::TFBDataLinkRead*>(
      AddBlock(catData, byRef ? blocks::kDataLinkRefReadSub : blocks::kDataLinkReadSub, name));
  AddTags(r, tags, 12);
  r->AreaName = vante::Utf8ToCp1251(area);
  if (conf) r->Ref(1) = ControlHarness::FieldRef(conf, 0);
  for (size_t k = 0; k < binds.size(); ++k)
    if (binds[k]) r->Ref(int(k) + 3) = ControlHarness::FieldRef(bank, binds[k]);
  return r;
}

void DataLinkSide::WireCond(TFB* fb, int bankBool) { fb->Ref(2) = ControlHarness::FieldRef(bank, bankBool); }

void DataLinkSide::Start() {
  ProjectScope scope(&prj);
  prj.PrepareRun();
  prj.StartProject();  // ProjectRunning stays 0: two projects share the cycle state
}

void DataLinkSide::Scan() { prj.ServeProject(); }

std::string DataLinkSide::Str(TFB* fb, int i) {
  // A string field holds a 32-bit handle, and StrView gives its text.
  return std::string(StrView(*static_cast<const uint32_t*>(fb->FieldByIndex(i))));
}

void DataLinkSide::SetStr(TFB* fb, int i, const std::string& cp1251) {
  StrSet(*static_cast<uint32_t*>(fb->FieldByIndex(i)), cp1251);
}

// Returns true as soon as done holds after a tick, and false when the ticks run out.
bool ScanPair(DataLinkSide& a, DataLinkSide& b, const std::function<bool()>& done, int ticks) {
  for (int k = 0; k < ticks; ++k) {
    a.Scan();
    b.Scan();
    ManualTime::Advance(1);
    if (done()) return true;
  }
  return false;
}

}  // namespace blocks_test
