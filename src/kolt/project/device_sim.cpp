/*
 * Runs a controller's external imitation: TDeviceSimulation exchanges I/O board channels,
 * imitation-port fields and link-state bytes with a partner through DataLink areas over an
 * embedded UDP or shared-memory port. Start, Resume or SetEnabled reset it, and the next Step runs
 * the first step: it takes the I/O dispatchers out of the pre-serve list, names the areas after
 * the controller, and builds tag tables for a main link and, when the controller runs on the
 * middle level, a back link. Each later Step serves the taken dispatchers, sends changed outputs
 * early, serves the links, tracks both sides' link states and returns whether exchange is active.
 * StopAndRelease and StopImitation return the dispatchers to the pre-serve list, and Diagnostics
 * reports unmatched tags or a silent partner.
 */
#include "kolt/project/device_sim.h"

#include <algorithm>
#include <array>
#include <map>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/io/qvdimit.h"
#include "kolt/io/qvfbios.h"
#include "kolt/ports/qvfbudp.h"
#include "kolt/ports/qvfbvelta.h"
#include "kolt/ports/wsinit.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace kolt {

namespace {

// Upper bound on the pre-serve list, asserted when the dispatchers are returned.
constexpr int kMaxPreServeBlocks = 8191;
constexpr int kPasses = 5;

// States from lsTagsMissing through lsOK count as exchanging. A Step is active only when every
// link in use is in that range.
bool Exchanging(uint8_t s) { return s >= lsTagsMissing && s <= lsOK; }

// A field's value as a number, by the field's data type (0 for other types).
int32_t FieldNumber(TFB* fb, int field) {
  const void* p = fb->FieldByIndex(field);
  if (!p) return 0;
  switch (fb->FieldType(field)) {
    case dtBoolean:
    case dtByte: return *static_cast<const uint8_t*>(p);
    case dtWord: return *static_cast<const uint16_t*>(p);
    case dtSmallint: return *static_cast<const int16_t*>(p);
    case dtInteger: return *static_cast<const int32_t*>(p);
    default: return 0;
  }
}

// Tags a block gives to a reader or a writer.
int TagsOf(TFB* fb, bool writer) {
  // Discrete boards give one tag in their direction, analog and real boards give one per channel,
  // and the imitation port gives one each way. Example: an 8-channel analog input board gives 8
  // reader tags and no writer tag.
  if (fb->BaseType == catIoBoard) {
    auto* b = dynamic_cast<TFBIOBoard*>(fb);
    ZUL_ASSERT(b != nullptr);
    switch (fb->SubType) {
      case ioDiscreteIn: return writer ? 0 : 1;
      case ioDiscreteOut: return writer ? 1 : 0;
      case ioAnalogIn:
      case ioRealIn: return writer ? 0 : b->Channels;
      case ioAnalogOut:
      case ioRealOut: return writer ? b->Channels : 0;
      default:
        vante::AssertFailed(("Неизвестный тип УСО " + std::to_string(fb->SubType)).c_str(), __FILE__,
                            __LINE__);
    }
  }
  return fb->BaseType == catPort && fb->SubType == kImitPortSubType ? 1 : 0;
}

// Makes a byte tag over a link-state byte, named outright and tied to no block field.
TSimTag ExtraTag(const char* name, void* address) {
  TSimTag t;
  t.Name = name;
  t.Type = dtByte;
  t.Address = address;
  return t;
}

}  // namespace

// --- names ---

std::string LinkName(std::string_view name, bool upper) {
  // Keeps 8 bytes and sets Latin letters to the requested case. A name without Latin letters is
  // padded to two bytes with '_' and gets 'H' or 'L' at index 0, or at 1 after '_'. Example: upper
  // "12" gives "H2".
  std::string s(name.substr(0, 8));
  ZUL_ASSERT_MSG(!s.empty(), "Пустое имя контроллера для DataLink внешней имитации");
  bool latin = false;
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      latin = true;
      if (upper) c = char(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      latin = true;
      if (!upper) c = char(c - 'A' + 'a');
    }
  }
  if (!latin) {
    while (s.size() < 2) s += '_';
    s[s[0] == '_' ? 1 : 0] = upper ? 'H' : 'L';
  }
  return s;
}

// Both derived names are cut to 8 bytes in code page 1251. The two upper-case names come first in
// the result, then the two lower-case ones.
TLinkAreaNames LinkAreaNames(const std::string& controllerName) {
  const std::string n = vante::Utf8ToCp1251(controllerName).substr(0, 8);
  const std::string t = ToggleUnderscore(n).substr(0, 8);
  const std::string w = ToggleUnderscore(t).substr(0, 8);
  return {LinkName(t, true), LinkName(w, true), LinkName(t, false), LinkName(w, false)};
}

// Values 0 to 9 give digits. Any other value sums its two low bytes modulo 256, adds 55 and lifts
// results up to 32 by 32; 10 gives 'A', and 300 (bytes 1 and 44) gives 'd'. Different values can
// share a character.
char TagCodeChar(int32_t v) {
  if (v >= 0 && v <= 9) return char('0' + v);
  const uint32_t u = uint32_t(v);
  const uint32_t s = ((u >> 8) & 0xFF) + (u & 0xFF);
  uint32_t c = (s % 256 + 256 - 10 + 65) % 256;
  if (c <= 32) c += 32;
  return char(uint8_t(c));
}

// The name has 8 characters, with '_' where nothing is set. A board codes its dispatcher and its
// own properties. Other blocks code category and sub-type, and a port adds COM port, speed and two
// raw format characters. The last character codes the channel or the field.
TSimTag MakeTagName(TFB* block, int field) {
  ZUL_ASSERT(block != nullptr);
  TSimTag t;
  t.Name.assign(8, '_');
  auto* board = dynamic_cast<TFBIOBoard*>(block);
  if (board) {
    TFBIODisp* d = board->Dispatcher;
    t.Name[0] = TagCodeChar(d ? d->DispatcherKind() : 0);
    t.Name[1] = TagCodeChar(d ? d->DispatcherPort() : 0);
    t.Name[2] = TagCodeChar(board->UnitNo);
    t.Name[3] = TagCodeChar(board->UnitType);
    t.Name[4] = TagCodeChar(board->Speed);
    t.Name[5] = TagCodeChar(board->Prop1);
    t.Name[6] = TagCodeChar(board->Prop2);
  } else {
    t.Name[1] = TagCodeChar(block->BaseType);
    t.Name[2] = TagCodeChar(block->SubType);
    if (block->BaseType == catPort) {
      if (block->SubType == kImitPortSubType) t.Name[0] = TagCodeChar(FieldNumber(block, 9));
      if (auto* port = dynamic_cast<TFBPort*>(block)) {
        t.Name[3] = TagCodeChar(port->COMPort);
        t.Name[4] = TagCodeChar(port->Speed);
        const std::string format = port->FormatText();
        for (size_t k = 0; k < 2 && k < format.size(); ++k) t.Name[5 + k] = format[k];
      }
    }
  }
  const bool channel = board && board->IsChannelField(field);
  t.Name[7] = TagCodeChar(channel ? ChannelOfField(field) : field);
  t.Type = uint8_t(block->FieldType(field));
  // A discrete board's tag addresses RawIO, and only field 28 is allowed.
  if (auto* discrete = dynamic_cast<TFBIOBool*>(block)) {
    ZUL_ASSERT(field == 28);
    t.Address = &discrete->RawIO;
  } else {
    t.Address = block->FieldByIndex(field);
    ZUL_ASSERT_MSG(t.Address != nullptr, "Нет адреса поля тэга DataLink внешней имитации");
  }
  t.Block = block;
  t.Field = uint8_t(field);
  return t;
}

bool ExecutesOnMiddleLevel(const TFB* fb, const TAgr* agr) {
  // Blocks of controller 0, middle-level-only blocks and blocks inside a middle-level-only
  // aggregate run there. The aggregate itself is judged by its own flags only.
  if (fb->DevIndex == 0 || (fb->Flags & fbOnlySU)) return true;
  return agr && agr != fb && (agr->Flags & fbOnlySU);
}

// --- the simulation object ---

TDeviceSimulation::TDeviceSimulation(TDevice* dev) : dev_(dev) {
  ZUL_ASSERT(dev != nullptr);
  {
    // The embedded ports belong to no controller.
    TDevice* savedDev = CreatingDevice();
    TFB* savedFB = CreatingFB();
    vante::ScopeExit restore([&] {
      SetCreatingDevice(savedDev);
      SetCreatingFB(savedFB);
    });
    // Clears CreatingDevice for the port constructors. The ScopeExit restores both creation
    // globals even if a constructor throws.
    SetCreatingDevice(nullptr);
    udp_.reset(new TFBUDPPort(0, 0));
    velta_.reset(new TFBSharedMemPort(0, 0));
  }
  for (TDataLinkArea* a :
       std::array<TDataLinkArea*, 4>{&mainReader_, &mainWriter_, &backReader_, &backWriter_})
    a->Conf = &conf_;
  mainWriter_.EnableFlag = &active_;
  backWriter_.EnableFlag = &active_;
  conf_.Period = kSimPeriod;
  conf_.SilenceLimit = kSimSilenceLimit;
  conf_.RealFormat = true;
  conf_.Port = udp_.get();
  Reset();
}

TDeviceSimulation::~TDeviceSimulation() {
  try {
    StopLinks();
  } catch (...) {}
  taken_.clear();
}

// Brings the object back to its state before a first step: ports closed, not initialised,
// inactive, and partner states unknown or no-link. hasBack_ is taken again from where the
// controller runs now.
void TDeviceSimulation::Reset() {
  udp_->Close();
  // Closed on purpose, not failed: the next step opens it again at once instead of after the
  // reconnect pause (which would also have it reported as a port that cannot be opened).
  ResetTimer(udp_->ReconnectTimer);
  velta_->Close();
  initialized_ = false;
  active_ = 0;
  StopTimer(silence_);
  mainOutChanged_ = backOutChanged_ = false;
  hasBack_ = dev_->RunsOnSU();
  partner_[0] = lsNoLink;
  partner_[1] = partner_[2] = lsUnknown;
  partner_[3] = lsNoLink;
}

void TDeviceSimulation::StopLinks() {
  for (TSimReader* r : {&mainReader_, &backReader_}) {
    // The tag tables are emptied before the areas leave the configuration, and a Reset follows.
    r->Tags.clear();
    r->TagCount = 0;
    r->Offsets.clear();
  }
  for (TSimWriter* w : {&mainWriter_, &backWriter_}) {
    w->Tags.clear();
    w->TagCount = 0;
  }
  for (TDataLinkArea* a :
       std::array<TDataLinkArea*, 4>{&mainReader_, &mainWriter_, &backReader_, &backWriter_})
    conf_.DetachArea(a);
  Reset();
}

void TDeviceSimulation::StopQuietly() {
  Reset();
  // With quiet_ set, Resume does no more than clear startAbandoned_ until a first step clears
  // quiet_.
  quiet_ = true;
  startAbandoned_ = false;
}

void TDeviceSimulation::StopAndRelease() {
  Reset();
  GiveBackDispatchers();
  quiet_ = true;
  startAbandoned_ = false;
}

void TDeviceSimulation::Resume() {
  startAbandoned_ = false;
  if (quiet_) return;
  Reset();
  ShowErrorPlain("Имитация для контроллера " + dev_->Name + " возобновлена");
}

void TDeviceSimulation::StopImitation() {
  Reset();
  GiveBackDispatchers();
  startAbandoned_ = false;
  ShowErrorPlain("Имитация для контроллера " + dev_->Name + " прекращена");
}

void TDeviceSimulation::Start() {
  // Start keeps the taken dispatchers, and the next Step runs the first step again.
  StopQuietly();
  enabled_ = true;
}

void TDeviceSimulation::Stop() { StopAndRelease(); }

void TDeviceSimulation::SetEnabled(bool on) {
  enabled_ = on;
  if (on)
    Resume();
  else
    StopImitation();
}

// --- link states ---

uint8_t* TDeviceSimulation::EntryState(TDataLinkArea& area) {
  // Returns the state byte of the area's entry in the configuration. An unattached area gets
  // noLink_, set to lsNoLink, so callers and tags always have a byte to read.
  const std::vector<TAreaEntry>& list = area.Writer ? conf_.Writers() : conf_.Readers();
  for (const TAreaEntry& e : list)
    if (e.Area == &area) return &conf_.FindAreaEntry(&area).State;
  noLink_ = lsNoLink;
  return &noLink_;
}

const uint8_t* TDeviceSimulation::LinkState(int n) {
  // 0 is the main reader's own state and 1 is the partner's main reader state. 2 is the back
  // reader's own state, or partner_[1] without a back link, and 3 is the partner's back reader
  // state.
  switch (n) {
    case 0: return EntryState(mainReader_);
    case 1: return &partner_[0];
    case 2: return hasBack_ ? EntryState(backReader_) : &partner_[1];
    case 3: return &partner_[3];
    default: throw vante::ERangeError();
  }
}

bool TDeviceSimulation::OnMiddleLevel(TFB* fb) {
  const TAgr* agr = fb->AgrIndex >= 1 && fb->AgrIndex <= kMaxAgrs ? dev_->Agrs[fb->AgrIndex] : nullptr;
  return ExecutesOnMiddleLevel(fb, agr);
}

bool TDeviceSimulation::InputsArrived(TFBIODisp* disp) {
  // Configured is cleared at the start of each Step, so this reports whether the dispatcher's
  // level received data in the current step.
  if (OnMiddleLevel(disp)) return mainReader_.Configured;
  ZUL_ASSERT(hasBack_);
  return backReader_.Configured;
}

void TDeviceSimulation::OutputsChanged(TFBIODisp* disp) {
  anyOutChanged_ = true;
  if (OnMiddleLevel(disp)) {
    mainOutChanged_ = true;
  } else {
    ZUL_ASSERT(hasBack_);
    backOutChanged_ = true;
  }
}

void TDeviceSimulation::OutputsChangedBy(TFB* block) {
  anyOutChanged_ = true;
  // A port reports from its consumer's Write, which must not raise: without a back link its value
  // goes with the next regular packet.
  if (OnMiddleLevel(block))
    mainOutChanged_ = true;
  else if (hasBack_)
    backOutChanged_ = true;
}

// --- dispatchers ---

void TDeviceSimulation::TakeDispatchers() {
  // Walks from the end, so erasing never skips an entry. Imitation dispatchers stay in the list;
  // the others leave with counters, board alarms and Ready cleared.
  std::vector<TFB*>& list = dev_->PreServeList;
  std::vector<TFBIODisp*> found;
  for (size_t k = list.size(); k-- > 0;) {
    TFB* fb = list[k];
    if (fb->BaseType != catIoDispatcher || fb->SubType == kDispImitSubType) continue;
    auto* d = dynamic_cast<TFBIODisp*>(fb);
    ZUL_ASSERT(d != nullptr);
    list.erase(list.begin() + std::ptrdiff_t(k));
    d->ClearCounters();
    for (TFBIOBoard* b : d->Boards) b->ClearAlarms();
    d->Ready = 0;
    found.push_back(d);
  }
  // In the order of the pre-serve list; a controller initialised again without a stop hands the
  // same dispatchers over again, and each is served once.
  for (auto it = found.rbegin(); it != found.rend(); ++it)
    if (std::find(taken_.begin(), taken_.end(), *it) == taken_.end()) taken_.push_back(*it);
}

void TDeviceSimulation::GiveBackDispatchers() {
  for (TFBIODisp* d : taken_) {
    // Lower-level-only dispatchers are not reinitialised unless everything runs on the middle
    // level, yet every taken dispatcher returns to the end of the list.
    if ((d->Flags & fbOnlyNU) && !AllOnSU()) continue;
    d->Ready = 0;
    d->Initialize();
  }
  ZUL_ASSERT(dev_->PreServeList.size() + taken_.size() < size_t(kMaxPreServeBlocks));
  dev_->PreServeList.insert(dev_->PreServeList.end(), taken_.begin(), taken_.end());
  taken_.clear();
}

void TDeviceSimulation::ServeDispatchers(bool outputs) {
  outputsEnabled_ = outputs;
  for (TFBIODisp* d : taken_)
    if (!(d->Flags & fbOnlyNU) || AllOnSU()) ServeSimulated(d);
}

// --- the imitation side's first passes ---

void TDeviceSimulation::ServeAggregates() {
  const bool onSU = dev_->RunsOnSU();
  for (int a = 1; a <= dev_->AgrCount && a <= kMaxAgrs; ++a) {
    TAgr* agr = dev_->Agrs[a];
    if (!agr || (agr->Flags & (fbOnlyNU | fbOnlySU)) == (fbOnlyNU | fbOnlySU)) continue;
    if ((agr->Flags & fbOnlyNU) && !(agr->Flags & fbComplex) && !onSU) continue;
    try {
      agr->Serve();
    } catch (...) {
      ReportFbException("TAgr.Serve", agr);
    }
  }
}

void TDeviceSimulation::RunPreServeList() {
  // From the first entry on, the reverse of the scan's order; a block may leave the list meanwhile.
  const std::vector<TFB*> blocks = dev_->PreServeList;
  for (TFB* fb : blocks) {
    const std::vector<TFB*>& live = dev_->PreServeList;
    if (std::find(live.begin(), live.end(), fb) == live.end()) continue;
    try {
      fb->PreServe();
    } catch (...) {
      ReportFbException("TFB.PresServe", fb);
    }
  }
}

// --- the step ---

void TDeviceSimulation::FirstStep() {
  active_ = 0;
  mainArmed_ = backArmed_ = true;
  quiet_ = false;
  anyOutChanged_ = false;
  TakeDispatchers();
  InitWinSock();
  // Each controller gets its own port, the base plus its DevIndex. The two sides use opposite
  // format strings on the shared-memory port.
  const uint16_t port = uint16_t(kSimPortBase + dev_->DevIndex);
  udp_->COMPort = port;
  TProject* prj = CurrentProject();
  imitationSide_ = prj && prj->IsSimulatorProject();
  velta_->COMPort = port;
  StrSet(velta_->Format, imitationSide_ ? "RW" : "WR");
  {
    // HideStopOnEachError is 1 while the links start and gets its old value back even if starting
    // throws.
    const uint8_t hide = HideStopOnEachError.exchange(1);
    vante::ScopeExit restore([hide] { HideStopOnEachError = hide; });
    StartLinks();
  }
  if (imitationSide_) {
    // The imitation sends its first outputs before the simulated side is ready.
    for (int pass = 0; pass < kPasses && !anyOutChanged_; ++pass) {
      {
        // Each round runs 5 aggregate passes, then the pre-serve list with local output forced on,
        // then the dispatchers with outputs. Rounds stop once an output changes, and Status and
        // CanLocalOutput get their values back.
        const uint8_t status = dev_->Status;
        for (int k = 0; k < kPasses; ++k) ServeAggregates();
        dev_->Status = status;
      }
      const uint8_t local = dev_->CanLocalOutput;
      vante::ScopeExit restore([this, local] { dev_->CanLocalOutput = local; });
      dev_->CanLocalOutput = 1;
      RunPreServeList();
      ServeDispatchers(true);
    }
    // active_ lets the writers send for five configuration passes, then stays cleared until Step
    // decides.
    active_ = 1;
    for (int k = 0; k < kPasses; ++k) conf_.Serve();
    active_ = 0;
  }
  mainDataArrived_ = backDataArrived_ = false;
  conf_.Serve();
  initialized_ = true;
}

void TDeviceSimulation::MakeDueEarly(TSimWriter& writer, bool& changed) {
  // Moves the writer's timer so it counts as due and clears the flag. With Period 100, 40 elapsed
  // moves it, while 0 (already sent this tick) or 120 leave the flag for the next step.
  if (!changed) return;
  TAreaEntry& e = conf_.FindAreaEntry(&writer);
  const uint32_t since = TimerElapsed(e.Timer);
  if (since == 0 || since >= conf_.Period) return;  // sent in this tick, or due anyway
  StartTimerAt(e.Timer, conf_.Period);
  changed = false;
}

bool TDeviceSimulation::Step() {
  // A start that failed (duplicate tag names, say) is not retried every scan: the project has to change
  // first, and the controller waits for the next start or resume.
  if (startAbandoned_) return false;
  if (!initialized_) {
    try {
      FirstStep();
    } catch (...) {
      // A failed first step marks the start abandoned before the exception goes on, so later Steps
      // return false at once.
      startAbandoned_ = true;
      throw;
    }
  }
  mainReader_.Configured = false;
  backReader_.Configured = false;
  if (imitationSide_ || active_) ServeDispatchers(true);
  MakeDueEarly(mainWriter_, mainOutChanged_);
  if (hasBack_) MakeDueEarly(backWriter_, backOutChanged_);
  conf_.Serve();
  const uint8_t s0 = *LinkState(0);
  // A lost main link resets the partner's states and starts the silence timer that Diagnostics
  // measures. A lost back link does the same for partner_[3].
  if (s0 == lsNoLink) {
    partner_[0] = lsNoLink;
    partner_[1] = partner_[2] = lsUnknown;
    if (!TimerRunning(silence_)) StartTimer(silence_);
  }
  const uint8_t s2 = *LinkState(2);
  if (hasBack_ && s2 == lsNoLink) {
    partner_[3] = lsNoLink;
    if (!TimerRunning(silence_)) StartTimer(silence_);
  }
  mainDataArrived_ = mainDataArrived_ || mainReader_.Configured;
  backDataArrived_ = backDataArrived_ || backReader_.Configured;
  // Leaving the exchanging range forgets earlier arrivals. The imitation side needs only
  // exchanging states, while the simulated side with a back link also waits for data on both
  // links.
  bool active = Exchanging(s0) && (!hasBack_ || Exchanging(s2));
  if (!active) {
    mainDataArrived_ = backDataArrived_ = false;
  } else if (!imitationSide_) {
    // The simulated side waits for the plant's first values on every link.
    active = mainDataArrived_ && (!hasBack_ || backDataArrived_);
  }
  active_ = active ? 1 : 0;
  // Received inputs are applied to the dispatchers with outputs held back.
  if (mainReader_.Configured || backReader_.Configured) ServeDispatchers(false);
  outputsEnabled_ = true;
  Diagnostics(s0, s2);
  return active;
}

// --- links ---

void TDeviceSimulation::StartLinks() {
  StopLinks();
  // UseVelta picks the shared-memory port over UDP. The back areas are attached only with a back
  // link.
  conf_.Port = UseVelta.load(std::memory_order_relaxed) ? static_cast<TFBPort*>(velta_.get()) : udp_.get();
  const TLinkAreaNames names = LinkAreaNames(dev_->Name);
  mainReader_.AreaName = TAreaName::FromCp1251(names.MainReader);
  mainWriter_.AreaName = TAreaName::FromCp1251(names.MainWriter);
  backReader_.AreaName = TAreaName::FromCp1251(names.BackReader);
  backWriter_.AreaName = TAreaName::FromCp1251(names.BackWriter);
  conf_.AttachArea(&mainReader_);
  conf_.AttachArea(&mainWriter_);
  if (hasBack_) {
    conf_.AttachArea(&backReader_);
    conf_.AttachArea(&backWriter_);
  }
  auto build = [this](TSimReader& reader, TSimWriter& writer, bool main) {
    reader.Tags = BuildTagTable(false, main);
    reader.TagCount = int(reader.Tags.size());
    reader.SetTagCount(reader.TagCount);
    writer.Tags = BuildTagTable(true, main);
    writer.TagCount = int(writer.Tags.size());
    reader.ResetReader();
    writer.PrepareWriter();
  };
  build(mainReader_, mainWriter_, true);
  if (hasBack_) build(backReader_, backWriter_, false);
  conf_.Restart();
  StartTimer(silence_);
}

std::vector<TSimTag> TDeviceSimulation::BuildTagTable(bool writer, bool main) {
  std::vector<TFB*> blocks;
  int count = 0;
  for (int a = 1; a <= kMaxAgrs; ++a) {
    TAgr* agr = dev_->Agrs[a];
    if (!agr) continue;
    for (int p = 1; p <= agr->Count(); ++p) {
      TFB* fb = agr->FBAt(p);
      if (!fb || ExecutesOnMiddleLevel(fb, agr) != main) continue;
      if (const int n = TagsOf(fb, writer)) {
        blocks.push_back(fb);
        count += n;
      }
    }
  }
  // Tags are numbered by one byte, the link's own tags included.
  const int own = main ? 3 : 1;
  // Each table adds its own link tags: 3 on the main link and 1 on the back link. More than
  // kMaxAreaTags in total fails the assertion.
  if (count + own > kMaxAreaTags) {
    const std::string text = FormatText(
        "В DataLink внешней имитации контроллера %s на %s %d тэгов %s, больше %d", dev_->Name.c_str(),
        main ? "СУ" : "НУ", count + own, writer ? "записи" : "чтения", kMaxAreaTags);
    vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
  }
  std::vector<TSimTag> tags;
  tags.reserve(size_t(count + own));
  for (TFB* fb : blocks) {
    if (fb->BaseType == catPort) {
      // A port's writer tag is field 7, and its reader tag is field 8.
      TSimTag t = MakeTagName(fb, writer ? 7 : 8);
      if (!writer) t.Name[7] = TagCodeChar(7);  // meets the writer's tag of field 7
      tags.push_back(std::move(t));
    } else if (fb->SubType == ioDiscreteIn || fb->SubType == ioDiscreteOut) {
      tags.push_back(MakeTagName(fb, 28));
    } else {
      const int channels = static_cast<TFBIOBoard*>(fb)->Channels;
      // Channel fields count down from 255, so a 4-channel board gives fields 255 to 252.
      for (int k = 1; k <= channels; ++k) tags.push_back(MakeTagName(fb, 256 - k));
    }
  }
  // The main writer sends the back reader's state and partner_[3], and the main reader fills
  // partner_[1] and partner_[2]. Each BackWrt writer sends its level's reader state, and each
  // BackWrt reader fills partner_[0] or partner_[3].
  if (main) {
    if (writer) {
      tags.push_back(ExtraTag("LowRead", hasBack_ ? EntryState(backReader_) : &unused_));
      tags.push_back(ExtraTag("LowWrt", hasBack_ ? &partner_[3] : &unused_));
    } else {
      tags.push_back(ExtraTag("LowRead", &partner_[1]));
      tags.push_back(ExtraTag("LowWrt", &partner_[2]));
    }
  }
  if (writer)
    tags.push_back(
        ExtraTag("BackWrt", EntryState(main ? static_cast<TDataLinkArea&>(mainReader_) : backReader_)));
  else
    tags.push_back(ExtraTag("BackWrt", main ? &partner_[0] : &partner_[3]));

  // Names are compared byte for byte, as the reader on the other side matches them.
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < tags.size(); ++i) {
    // The first repeated name ends the start: both blocks and fields are named, the table is
    // emptied and the error is shown before vante::Abort.
    const auto [it, added] = seen.emplace(tags[i].Name, i);
    if (added) continue;
    const TSimTag& first = tags[it->second];
    const TSimTag& second = tags[i];
    auto fieldName = [](const TSimTag& t) { return t.Block ? t.Block->FieldName(t.Field) : std::string(); };
    auto blockName = [this](const TSimTag& t) { return dev_->GetLocalFBName(t.Block); };
    const std::string name = vante::Cp1251ToUtf8(second.Name);
    TProject* prj = CurrentProject();
    const std::string text = FormatText(
        "При создании DataLink для внешней имитации проекта %s (%s поля %s ФБ %s на %s в контроллере %s) "
        "нашлись "
        "одинаковые имена (%s=%s) тэгов c полем %s ФБ %s",
        prj ? prj->GetProjectName().c_str() : "", writer ? "записи" : "чтения", fieldName(second).c_str(),
        blockName(second).c_str(), main ? "СУ" : "НУ", dev_->Name.c_str(), name.c_str(), name.c_str(),
        fieldName(first).c_str(), blockName(first).c_str());
    tags.clear();
    ShowError(text);
    vante::Abort();
  }
  return tags;
}

// --- diagnostics ---

bool TDeviceSimulation::DiagnoseLink(uint8_t s, bool& armed, TSimReader& reader,
                                     const std::string& missingText, const std::string& lostText) {
  // Returns true only while a lost-link report is still to come. Missing or mismatched tags list
  // the reader tags with offset 1 or 2, once until lsOK re-arms the link.
  if (s == lsTagsMissing || s == lsTypeMismatch) {
    if (armed) {
      std::string names;
      for (size_t i = 0; i < reader.Offsets.size() && i < reader.Tags.size(); ++i) {
        if (reader.Offsets[i] != 1 && reader.Offsets[i] != 2) continue;
        if (!names.empty()) names += ", ";
        names += vante::Cp1251ToUtf8(reader.Tags[i].Name);
      }
      ShowError("При запуске внешней имитации НЕ НАШЛОСЬ соответствия имён для УСО контроллера " +
                dev_->Name + missingText + names);
      armed = false;
    }
    return false;
  }
  if (s == lsOK) {
    armed = true;
    return false;
  }
  if (!armed) return false;
  // Silence is reported after 30 × SilenceLimit × Period, for example 9000 with limit 3 and period
  // 100, and the report disarms the link.
  if (TimerElapsed(silence_) >= 30u * conf_.SilenceLimit * conf_.Period) {
    ShowErrorPlain("У контроллера " + dev_->Name + lostText);
    armed = false;
    return false;
  }
  return true;
}

void TDeviceSimulation::Diagnostics(uint8_t s0, uint8_t s2) {
  // Nothing is checked until silence has lasted 2 × SilenceLimit × Period.
  if (TimerElapsed(silence_) < 2u * conf_.SilenceLimit * conf_.Period) return;
  bool pending = false;
  if (!conf_.Port || conf_.Port->ConnectionState() != psConnected) {
    ShowError("Не удалось открыть UDP порт для внешней имитации контроллера " + dev_->Name);
  } else {
    const char* const tail =
        ". Вероятно имитационный и имитируемый проекты НЕ СООТВЕТСТВУЮТ друг другу. Не нашлись тэги: ";
    pending = DiagnoseLink(s0, mainArmed_, mainReader_, std::string(" на СУ") + tail,
                           " нет связи с ИТОУ или проектом по СУ.");
    // DiagnoseLink runs first, so the back link is diagnosed even when a main report is pending.
    if (hasBack_)
      pending = DiagnoseLink(s2, backArmed_, backReader_, std::string(" на НУ") + tail,
                             " нет связи с ИТОУ или проектом по НУ.") ||
                pending;
  }
  // While a no-link report is pending the timer runs on towards it.
  if (!pending) StopTimer(silence_);
}

}  // namespace kolt
