/*
 * Builds the block-test harness: two bank blocks with fixed typed fields as signal sources and
 * sinks, one-time type registration, SwitchScope, which sets the global switches and restores them
 * on destruction, a Recorder that logs only changes of watched values, and ControlHarness, which
 * builds a project with controller K1 and aggregate A1 holding the bank. The tests add blocks to
 * the harness, call Start once and then drive scans, and each scan advances the manual clock.
 * Plant hooks run before each scan, and the recorder samples after it.
 */
#include "blocks/harness.h"

#include <mutex>

#include "blocks/control/control_registration.h"
#include "blocks/data/data_registration.h"
#include "blocks/ports/ports_registration.h"
#include "calc/exec/calc_registration.h"
#include "kolt/base/qvbputil.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/time/random_source.h"
#include "vante/datetime.h"

namespace blocks_test {

using namespace kolt;
using kolt_rec::ManualTime;

// --- bank ---

TBankFB::TBankFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kBase;
  SubType = kSub;
  NFields = 26;
}

void* TBankFB::FieldByIndex(int i) {
  // The field layout is 1..16 Booleans, then two each of byte, word, smallint, integer and real;
  // any other index goes to TFB.
  if (i >= 1 && i <= 16) return &B[i - 1];
  if (i >= 17 && i <= 18) return &Bytes[i - 17];
  if (i >= 19 && i <= 20) return &Words[i - 19];
  if (i >= 21 && i <= 22) return &Smalls[i - 21];
  if (i >= 23 && i <= 24) return &Ints[i - 23];
  if (i >= 25 && i <= 26) return &Reals[i - 25];
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TBankFB::FieldInfoByIndex(int i) {
  // Built once on first use; it has 27 entries so that index n maps straight to field n, and entry
  // 0 stays empty.
  static std::vector<TFieldInfoFull> fields = [] {
    std::vector<TFieldInfoFull> f(27);
    auto set = [&](int n, const std::string& name, uint8_t type) {
      f[size_t(n)] = {name, "Сигнал " + name, uint8_t(n), 20, type};
    };
    for (int n = 1; n <= 16; ++n) set(n, "B" + std::to_string(n), dtBoolean);
    for (int n = 1; n <= 2; ++n) {
      set(Byte(n), "Byte" + std::to_string(n), dtByte);
      set(Word(n), "Word" + std::to_string(n), dtWord);
      set(Small(n), "Small" + std::to_string(n), dtSmallint);
      set(Int(n), "Int" + std::to_string(n), dtInteger);
      set(Real(n), "Real" + std::to_string(n), dtReal);
    }
    return f;
  }();
  if (i >= 1 && i <= 26) return &fields[size_t(i)];
  return TFB::FieldInfoByIndex(i);
}

// --- analogue bank ---

TAnalogBankFB::TAnalogBankFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kBase;
  SubType = kSub;
  NFields = 28;
}

void* TAnalogBankFB::FieldByIndex(int i) {
  // The analogue layout is 1..16 reals, then four each of word, smallint and integer; any other
  // index goes to TFB.
  if (i >= 1 && i <= 16) return &Reals[i - 1];
  if (i >= 17 && i <= 20) return &Words[i - 17];
  if (i >= 21 && i <= 24) return &Smalls[i - 21];
  if (i >= 25 && i <= 28) return &Ints[i - 25];
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TAnalogBankFB::FieldInfoByIndex(int i) {
  static std::vector<TFieldInfoFull> fields = [] {
    std::vector<TFieldInfoFull> f(29);
    auto set = [&](int n, const std::string& name, uint8_t type) {
      f[size_t(n)] = {name, "Сигнал " + name, uint8_t(n), 20, type};
    };
    for (int n = 1; n <= 16; ++n) set(Real(n), "R" + std::to_string(n), dtReal);
    for (int n = 1; n <= 4; ++n) {
      set(Word(n), "W" + std::to_string(n), dtWord);
      set(Small(n), "S" + std::to_string(n), dtSmallint);
      set(Int(n), "I" + std::to_string(n), dtInteger);
    }
    return f;
  }();
  if (i >= 1 && i <= 28) return &fields[size_t(i)];
  return TFB::FieldInfoByIndex(i);
}

void RegisterHarnessTypes() {
  static std::once_flag once;
  // call_once lets every fixture call this without registering twice; the records are static, so
  // they outlive the call.
  std::call_once(once, [] {
    RegisterKernelTypes();
    blocks::RegisterControlBlocks();
    blocks::RegisterPortBlocks();
    blocks::RegisterDataBlocks();
    static TFbClassRec bankRec{&CreateFbOf<TBankFB>, TBankFB::kBase, TBankFB::kSub, 0, 0, nullptr};
    RegisterFbClass(bankRec);
    static TFbClassRec analogRec{
        &CreateFbOf<TAnalogBankFB>, TAnalogBankFB::kBase, TAnalogBankFB::kSub, 0, 0, nullptr};
    RegisterFbClass(analogRec);
  });
}

void RegisterCalcTypesOnce() {
  static std::once_flag once;
  std::call_once(once, [] { calc::RegisterCalcTypes(); });
}

// --- switches ---

SwitchScope::SwitchScope(uint8_t programKind, bool simulation, bool allOnSU, uint8_t accessLevel)
    : pk_(ProgramKind.load()),
      sim_(SimulationEnabled.load()),
      level_(AccessLevel.load()),
      allOnSU_(AllOnSUSetting()) {
  // The previous values are captured in the initialiser list before they are overwritten here, and
  // the destructor restores all four.
  ProgramKind = programKind;
  SimulationEnabled = simulation ? 1 : 0;
  AccessLevel = accessLevel;
  SetAllOnSU(allOnSU);
}

SwitchScope::~SwitchScope() {
  ProgramKind = pk_;
  SimulationEnabled = sim_;
  AccessLevel = level_;
  SetAllOnSU(allOnSU_);
}

// Only SimulationEnabled changes; the destructor still restores the value from before the scope.
void SwitchScope::Simulation(bool on) { SimulationEnabled = on ? 1 : 0; }

// --- recorder ---

void Recorder::Watch(const std::string& name, std::function<int64_t()> read) {
  // A channel starts unseen, so its first sample is always recorded.
  channels_.push_back({name, std::move(read), false, 0, {}});
}

void Recorder::WatchField(const std::string& name, TFB* fb, int field) {
  Watch(name, [fb, field]() -> int64_t {
    const void* p = fb->FieldByIndex(field);
    switch (fb->FieldType(field)) {
      case dtBoolean:
      case dtByte: return *static_cast<const uint8_t*>(p);
      case dtWord: return *static_cast<const uint16_t*>(p);
      case dtSmallint: return *static_cast<const int16_t*>(p);
      case dtInteger: return *static_cast<const int32_t*>(p);
      default: ADD_FAILURE() << "field " << field << " cannot be watched"; return 0;
    }
  });
}

// An event is added on the first sample and after that only when the value differs from the last
// one recorded.
void Recorder::Sample(uint32_t tick) {
  for (Channel& c : channels_) {
    const int64_t v = c.read();
    if (c.seen && v == c.last) continue;
    c.seen = true;
    c.last = v;
    c.events.push_back({tick, v});
  }
}

const Recorder::Channel& Recorder::Find(const std::string& name) const {
  for (const Channel& c : channels_)
    if (c.name == name) return c;
  // Unknown names throw, so Changes, When and WhenFrom throw for them too.
  throw std::runtime_error("no watched value " + name);
}

const std::vector<Recorder::Event>& Recorder::Changes(const std::string& name) const {
  return Find(name).events;
}

// nth counts matches from 1: with value 1 recorded at ticks 3 and 9, nth = 2 gives 9; an nth of 0
// or less is never reached and gives -1.
int64_t Recorder::When(const std::string& name, int64_t value, int nth) const {
  for (const Event& e : Find(name).events)
    if (e.value == value && --nth == 0) return e.tick;
  return -1;
}

int64_t Recorder::WhenFrom(const std::string& name, int64_t value, uint32_t from) const {
  // The first matching event at or after the from tick, or -1 if there is none.
  for (const Event& e : Find(name).events)
    if (e.value == value && e.tick >= from) return e.tick;
  return -1;
}

// --- harness ---

ControlHarness::ControlHarness(uint32_t startTick, bool middleLevel) {
  // A fixed clock and random seed keep runs repeatable; shown errors are collected into errors,
  // and the project stays in scope until destruction.
  ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
  ManualTime::tick = startTick;
  SeedRandom(kSeed);
  RegisterHarnessTypes();
  Hooks().OnShowError = [this](const std::string& t) { errors.push_back(t); };
  scope_ = std::make_unique<ProjectScope>(&prj);
  dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
  dev->Name = "K1";
  if (middleLevel) dev->Flags |= fbOnlySU;
  prj.AddDevice(dev);
  agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
  agr->Name = "A1";
  dev->PutAgr(agr);
  agr->InitFields();
  bank = static_cast<TBankFB*>(AddBlock(TBankFB::kBase, TBankFB::kSub, "Bank"));
}

ControlHarness::~ControlHarness() {
  // The project is cleared while its scope is still active, and only after that are the scope and
  // the kernel state reset.
  prj.Clear();
  scope_.reset();
  kolt::ResetKernelState();
}

TFB* ControlHarness::AddBlock(uint16_t baseType, uint16_t subType, const char* name) {
  // The block goes at the next free position of the aggregate, which is grown first; an
  // unregistered type throws, and fields are initialised only after the block is placed.
  const int pos = agr->Count() + 1;
  agr->GrowTo(pos);
  TFB* fb = CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), baseType, subType, 0);
  if (!fb) throw std::runtime_error("type not registered");
  fb->Name = name;
  agr->PutFB(fb);
  fb->InitFields();
  return fb;
}

// A reference to the given field of the bank, in aggregate 1.
uint32_t ControlHarness::BankRef(int field) const { return PackRef(1, bank->FBIndex, uint32_t(field)); }

TAnalogBankFB* ControlHarness::AddAnalogBank() {
  // The analogue bank is added on first request, and later calls return the same block.
  if (!analog)
    analog = static_cast<TAnalogBankFB*>(AddBlock(TAnalogBankFB::kBase, TAnalogBankFB::kSub, "Analog"));
  return analog;
}

uint32_t ControlHarness::AnalogRef(int field) { return FieldRef(AddAnalogBank(), field); }

void ControlHarness::Start() {
  // The first scan runs without advancing the clock, and the recorder's first sample is taken at
  // tick 0.
  prj.PrepareRun();
  prj.StartProject();
  now_ = 0;
  prj.ServeProject();  // the controller's first scan: it becomes master
  rec.Sample(now_);
}

void ControlHarness::OneScan() {
  // Hooks run before the project is served, so the values they set are seen in the same scan.
  for (auto& hook : plant) hook();
  prj.ServeProject();
  rec.Sample(now_);
}

void ControlHarness::Scan(int n) {
  for (int k = 0; k < n; ++k) {
    // The clock advances by one tick before each scan, so the n scans run at now_ + 1 up to now_ +
    // n.
    ManualTime::Advance(1);
    ++now_;
    OneScan();
  }
}

void ControlHarness::ScanSameTick() { OneScan(); }

// The condition is checked only after a scan, so at least one scan runs; a limit of 0 gives false
// without scanning.
bool ControlHarness::ScanUntil(const std::function<bool()>& cond, int limit) {
  for (int k = 0; k < limit; ++k) {
    Scan();
    if (cond()) return true;
  }
  return false;
}

// The manual clock's tick count, which begins at startTick and is not reset by Start, unlike now_.
uint32_t ControlHarness::RawTicks() { return ManualTime::Ticks(); }

}  // namespace blocks_test
