/*
 * Checks a whole project or a single block and collects the findings as text lines. CheckProject
 * and CheckFB hold the project lock and set up a RunningCheck, which makes a context current for
 * the error sink. They then run the Checker's passes in a fixed order; the project check walks
 * every controller, aggregate and block once per pass. Error texts raised on the checking thread
 * go through CheckErrorHook into the result, prefixed with the object being examined. A result
 * still empty after every pass gets a single no-errors line.
 */
#include "ui/props/qvcheck.h"

#include <atomic>
#include <thread>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fberror.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/props/qvcheck_passes.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace props {

using kolt::FormatText;
using kolt::TFB;

namespace {

// The running check, seen by the error sink.
struct CheckContext {
  // The result list that the hook appends to; it belongs to the caller of the check.
  std::vector<std::string>* out = nullptr;
  // The object the current step is looking at, or null between objects; the hook uses it to prefix
  // its lines.
  TFB* examined = nullptr;
  // Only errors raised on this thread go into the result; other threads keep the program's own
  // display.
  std::thread::id thread;
  // Set while the hook formats a line, so an error raised inside DescribeFB is appended as is
  // instead of calling the hook recursively.
  bool reentry = false;
};
// A single slot, so at most one check can be current at a time.
std::atomic<CheckContext*> gContext{nullptr};

// Makes the context current for the check and the sink route this thread's error texts into it;
// everything comes back when the check ends, normally or not.
class RunningCheck {
public:
  // Asserts that no check is current already, for example one started again from inside a running
  // check.
  RunningCheck(std::vector<std::string>& out, TFB* examined) {
    ZUL_ASSERT_MSG(gContext.load() == nullptr, "Проверка уже выполняется");
    ctx_.out = &out;
    ctx_.examined = examined;
    ctx_.thread = std::this_thread::get_id();
    gContext = &ctx_;
  }
  // Clears the slot in the destructor body, before the sink scope and the AllOnSU override are
  // undone in reverse declaration order.
  ~RunningCheck() { gContext = nullptr; }
  RunningCheck(const RunningCheck&) = delete;
  RunningCheck& operator=(const RunningCheck&) = delete;
  CheckContext& Context() { return ctx_; }

private:
  CheckContext ctx_;
  // Declared before sink_, since members are built in declaration order and the scope needs the
  // function to exist already.
  const kolt::ErrorSink sinkFn_ = [](const std::string& text) { CheckErrorHook(text); };
  kolt::ThreadErrorSinkScope sink_{sinkFn_};
  kolt::AllOnSUScope allOnSU_{false};  // this thread's override; the program's setting stays
};

void FailedText(std::vector<std::string>& out, TFB* obj, const std::exception& e) {
  out.push_back(FormatText("При проверке %s ошибка - %s", kolt::DescribeFB(obj).c_str(), e.what()));
}

// Controllers in slot order, each followed by its aggregates, each followed by its blocks. A failure
// of the ordinary kind while examining an object becomes a finding; any other ends the check.
template <class Pass>
void Walk(kolt::TProject& prj, CheckContext& ctx, Pass pass) {
  // Clears examined after every object, including after a caught failure, so hook calls made
  // between objects are not attributed to the last object.
  const auto examine = [&](TFB* obj) {
    ctx.examined = obj;
    try {
      pass(obj);
    } catch (const std::exception& e) {
      FailedText(*ctx.out, obj, e);
    }
    ctx.examined = nullptr;
  };
  // Slots start at 1. Empty controller and aggregate slots are skipped, and so are null blocks.
  for (int d = 1; d <= kolt::kMaxDevices; ++d) {
    kolt::TDevice* dev = prj.Devices[d];
    if (!dev) continue;
    examine(dev);
    for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
      kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      examine(agr);
      for (int p = 1; p <= agr->Count(); ++p)
        if (TFB* fb = agr->FBAt(p)) examine(fb);
    }
  }
}

// Splits on '\n' and drops one trailing '\r' from each line. It always yields a last line.
// Example: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

}  // namespace

namespace check {

bool IsElementBlock(const TFB* fb) { return fb && kolt::IsForwardingDataType(fb->BaseType, fb->SubType); }

// Walks the name by code points and returns the first one outside digits, Latin letters, '_' and
// the range А..я; a field name may also contain '.'. The result is empty when every character
// passes. Ё and ё lie outside that range.
std::string ForbiddenChar(const std::string& name, bool fieldName) {
  size_t i = 0;
  while (i < name.size()) {
    const char32_t c = vante::NextCodePoint(name, i);
    const bool ok = (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || c == U'_' ||
                    (c >= U'a' && c <= U'z') || (c >= U'А' && c <= U'я') || (fieldName && c == U'.');
    if (!ok) {
      std::string s;
      vante::AppendCodePoint(s, c);
      return s;
    }
  }
  return {};
}

kolt::TDevice* Checker::DeviceOf(TFB* b) { return prj_.GetDevice(b); }

void Checker::GlobalIdRatio() {
  // An empty project has nothing to compare.
  const int n = prj_.CountObjects();
  const int m = prj_.HighestGlobalId;
  // Example: 50 objects with a highest GlobalId of 500 are reported; a highest GlobalId of 499 is
  // not.
  if (n > 0 && m >= 10 * n)
    Add(FormatText(
        "Максимальный GlobalId (%d) в 10 или более раз больше количества ФБ (%d). Удалите архивы и "
        "переустановите GlobalId.",
        m, n));
}

void Checker::Pass1(TFB* b) {
  // An unset GlobalId is reported, and the block stays out of the duplicate map.
  if (b->GlobalId == 0) {
    Add(FormatText("У %s не установлен GlobalId", kolt::DescribeFB(b).c_str()));
    return;
  }
  // Without project_, only the unset-id rule is applied.
  if (!project_) return;
  // The first block with a given id stays in ids_; each later block with that id is reported
  // against it.
  const auto [it, added] = ids_.emplace(b->GlobalId, b);
  if (!added)
    Add(FormatText("У %s тот же GlobalId, что и у %s", kolt::DescribeFB(b).c_str(),
                   kolt::DescribeFB(it->second).c_str()));
}

// A name is the block's own when SameText matches it to the block's full, local or bare name.
bool Checker::IsOwnName(TFB* b, const std::string& name) {
  return vante::SameText(name, prj_.GetFullFBName(b)) ||
         vante::SameText(name, DeviceOf(b)->GetLocalFBName(b)) || vante::SameText(name, b->Name);
}

// An own name is described as the block; any other name, such as a composed field name, as a
// field.
std::string Checker::OwnerText(TFB* b, const std::string& name) {
  return IsOwnName(b, name) ? kolt::DescribeFB(b) : "поля " + name;
}

bool Checker::Register(TFB* b, const std::string& name, int field) {
  // Returns false and reports the clash when the name is already in the dictionary; the first
  // holder keeps the entry. The clash reads as "two fields" only for the same block when neither
  // name is one of the block's own names.
  const auto it = dict_.find(name);
  if (it == dict_.end()) {
    // The stored number is always 0; later clashes compare only the block and the stored text.
    dict_.emplace(name, DictEntry{b, 0, name});
    return true;
  }
  const DictEntry& s = it->second;
  if (field != 0 && b == s.block && !IsOwnName(b, name) && !IsOwnName(s.block, s.text))
    Add(FormatText("В %s есть два поля с именем %s", kolt::DescribeFB(b).c_str(),
                   b->FieldName(field).c_str()));
  else
    Add(FormatText("Имя %s совпадает с именем %s", OwnerText(b, name).c_str(),
                   OwnerText(s.block, s.text).c_str()));
  return false;
}

void Checker::Pass2(TFB* b) {
  // Names are unique within their scope: a controller's against all controllers, an aggregate's within its
  // controller, a block's within its aggregate.
  const bool controller = b->BaseType == kolt::catController;
  if (controller || kolt::IsAggregate(b)) {
    // Entering a controller drops every entry except controllers. Entering an aggregate drops only
    // the block entries and keeps controllers and aggregates. As a result, siblings are compared
    // while names in other scopes are forgotten.
    std::erase_if(dict_, [controller](const auto& e) {
      const TFB* s = e.second.block;
      return s->BaseType != kolt::catController && (controller || !kolt::IsAggregate(s));
    });
  }
  if (const std::string bad = ForbiddenChar(b->Name, false); !bad.empty())
    Add(FormatText("В имени %s найден запрещенный символ <%s>", kolt::DescribeFB(b).c_str(), bad.c_str()));
  const std::string full = prj_.GetFullFBName(b);
  const std::string local = DeviceOf(b)->GetLocalFBName(b);
  const std::string& bare = b->Name;
  // Local and bare forms are registered only when they differ from the form before them. The first
  // clash ends this block's field checks.
  if (!Register(b, full, 0) || (local != full && !Register(b, local, 0)) ||
      (bare != local && !Register(b, bare, 0)))
    return;
  const auto field = [&](const std::string& name, int number) {
    if (const std::string bad = ForbiddenChar(name, true); !bad.empty())
      Add(FormatText("В %s в имени поля %s найден запрещенный символ <%s>", kolt::DescribeFB(b).c_str(),
                     name.c_str(), bad.c_str()));
    // Each field is registered under every name form of its block, stopping at the first clash.
    if (!Register(b, full + "." + name, number)) return;
    if (local != full && !Register(b, local + "." + name, number)) return;
    if (bare != local) Register(b, bare + "." + name, number);
  };
  for (int i = 1; i <= b->NFields; ++i) {
    const kolt::TFieldInfoFull* d = b->FieldInfoByIndex(i);
    ZUL_ASSERT(d != nullptr);
    field(d->Name, d->FldInd);
  }
  if (b->BaseType == kolt::catIoBoard) {
    auto* board = static_cast<kolt::TFBIOBoard*>(b);
    // Channel k gets number 256 - k (channel 1 gives 255), which keeps channel numbers apart from
    // field numbers counted up from 1.
    for (int k = 1; k <= board->Channels; ++k) field(board->ChannelName(k), 256 - k);
  }
}

void Checker::Pass5(TFB* b) {
  const auto missing = [b] {
    return vante::EZul("Тип ФБ " + kolt::FBTypeToText(b->BaseType, b->SubType, 0) + " не зарегистрирован");
  };
  // For an unregistered type with modifier 0, the thrown error ends this object's pass. Otherwise
  // the modifier is reported and an entry of any subtype is tried.
  const kolt::TFBTypeEntry* e = kolt::FindFBTypeEntry(b);
  if (!e) {
    if (b->Modifier == 0) throw missing();
    Add(FormatText("%s имеет незарегистрированный модификатор %d.", kolt::DescribeFB(b).c_str(),
                   b->Modifier));
    e = kolt::FindFBTypeEntryAnySubtype(b);
    if (!e) throw missing();
  }
  // Types that may not run on the lower level need the middle-level-only flag.
  if (!e->MayRunOnNU && !(b->Flags & kolt::fbOnlySU))
    Add(FormatText(
        "%s не предназначен для работы на НУ. Установите ему флаг \"ФБ присутствует только на среднем "
        "уровне\"",
        kolt::DescribeFB(b).c_str()));
  const bool pairedOutputBoard =
      b->BaseType == kolt::catIoBoard &&
      (b->SubType == kolt::ioDiscreteOut || b->SubType == kolt::ioAnalogOut || b->SubType == kolt::ioRealOut);
  // Efficient-link blocks with neither level flag run on both levels. Controllers and the three
  // output board kinds are exempt.
  if (!(b->Flags & (kolt::fbOnlyNU | kolt::fbOnlySU)) && (b->Flags & kolt::fbComplex) &&
      b->BaseType != kolt::catController && !pairedOutputBoard)
    Add(FormatText("%s ОДНОВРЕМЕННО выполняется на СУ и НУ, хотя и не предназначен для этого.",
                   kolt::DescribeFB(b).c_str()));
}

void Checker::Pass6(TFB* b) {
  // Only objects present on the lower level are checked.
  if (kolt::FBRunsOnlyOnSU(b)) return;
  kolt::TDevice* dev = DeviceOf(b);
  const uint8_t notLink = dev->NotLink;
  // NotLink is forced to 0 while the fields are tested, and restored on every exit, exceptions
  // included.
  dev->NotLink = 0;
  const vante::ScopeExit restore([dev, notLink] { dev->NotLink = notLink; });
  const uint8_t pk = kolt::ProgramKind.load();
  for (int i = 1; i <= b->NFields; ++i) {
    const uint8_t archive = b->FieldArchiveFlag(i);
    const uint8_t sendUp = b->FieldSendUpFlag(i);
    if (!archive && !sendUp) continue;
    const kolt::TFieldInfoFull* d = b->FieldInfoByIndex(i);
    bool writable;
    // For program kinds other than 1 and 2, a field without the send-up flag is tested with SendUp
    // set, and the flag is cleared right after.
    if (!sendUp && pk != 1 && pk != 2) {
      // Working from another server's data, a field reaches this program only when sent up.
      kolt::TFieldState& st = b->FieldStates[size_t(i - 1)];
      st.SendUp = 1;
      const vante::ScopeExit back([&st] { st.SendUp = 0; });
      writable = b->FieldWritable(d);
    } else {
      writable = b->FieldWritable(d);
    }
    if (writable) continue;
    const char* what = archive && sendUp ? "установлены флаги архивации и передачи на ВУ"
                       : archive ? "установлен флаг архивации"
                                 : "установлен флаг передачи на ВУ";
    Add(FormatText("В %s поле %s НЕ передаётся на СУ, однако для него %s", kolt::DescribeFB(b).c_str(),
                   b->FieldName(i).c_str(), what));
  }
}

void Checker::Pass7(TFB* b) {
  for (int i = 1; i <= b->NFields; ++i) {
    const kolt::TFieldInfoFull* d = b->FieldInfoByIndex(i);
    if (!d) continue;
    const void* p = b->FieldByIndex(i);
    std::string text;
    // A null value address is reported. Booleans above 1 are out of range.
    if (!p) {
      text = "адрес значения поля равен <Nil>";
    } else if (d->DataType == kolt::dtBoolean) {
      const uint8_t v = *static_cast<const uint8_t*>(p);
      if (v > 1) text = FormatText("значение вне диапазона (%d)", v);
    } else if (d->DataType == kolt::dtByte) {
      const uint8_t zero = 0;
      // The text for value 0 tells an enumeration from a plain byte. Example: when the current
      // value 7 reads as "7" or as nothing, it is reported.
      const std::string first = b->GetFieldValueText(i, &zero);
      if (!first.empty() && first != "0") {  // an enumeration: every value it takes has a name
        const uint8_t v = *static_cast<const uint8_t*>(p);
        const std::string name = b->GetFieldValueText(i, p);
        if (name.empty() || name == std::to_string(v)) text = FormatText("значение вне диапазона (%d)", v);
      }
    }
    if (!text.empty())
      Add(FormatText("В %s у поля %s %s", kolt::DescribeFB(b).c_str(), d->Name.c_str(), text.c_str()));
  }
}

void Checker::Pass8(TFB* b) {
  std::string text;
  try {
    // CheckSettings writes its findings into text. A guest fault reports its own address; any
    // other exception reports address 0.
    b->CheckSettings(text);
  } catch (const kolt::EGuestFault& e) {
    text = FormatText("При проверке %s произошла ошибка <%s> по адресу $%x", prj_.GetFullFBName(b).c_str(),
                      e.what(), unsigned(e.Address()));
  } catch (const std::exception& e) {
    text = FormatText("При проверке %s произошла ошибка <%s> по адресу $%x", prj_.GetFullFBName(b).c_str(),
                      e.what(), 0u);
  }
  if (text.empty()) return;
  // One empty line separates a block's findings from earlier output, unless the last line is empty
  // already.
  if (!out_.empty() && !out_.back().empty()) out_.emplace_back();
  for (std::string& line : SplitLines(text)) out_.push_back(std::move(line));
}

}  // namespace check

void CheckErrorHook(const std::string& text) {
  CheckContext* ctx = gContext.load();
  if (!ctx || ctx->thread != std::this_thread::get_id()) {
    // Not the checking thread: the program's own display (this thread has no sink).
    kolt::ShowError(text);
    return;
  }
  // Outside an object, or while DescribeFB itself raised the error, the text goes into the result
  // as is.
  if (!ctx->examined || ctx->reentry) {
    ctx->out->push_back(text);
    return;
  }
  ctx->reentry = true;
  const vante::ScopeExit done([ctx] { ctx->reentry = false; });
  const std::string line =
      FormatText("В %s ОШИБКА: %s", kolt::DescribeFB(ctx->examined).c_str(), text.c_str());
  ctx->out->push_back(line);
}

bool CheckProject(std::vector<std::string>& result) {
  kolt::ProjectLockGuard lock;
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  // Every controller shows the check as its state meanwhile.
  const int count = prj->DeviceCount();
  std::vector<uint8_t> states;
  for (int d = 1; d <= count; ++d) {
    // Each controller's status is saved and set to 9, and restored from the saved list on any
    // exit.
    states.push_back(prj->Devices[d]->Status);
    prj->Devices[d]->Status = 9;
  }
  const vante::ScopeExit restore([prj, &states] {
    for (size_t d = 0; d < states.size(); ++d) prj->Devices[d + 1]->Status = states[d];
  });
  // Built after the status guard, so on exit the sink and the context go first and the statuses
  // are restored after them.
  RunningCheck running(result, nullptr);
  CheckContext& ctx = running.Context();
  result.clear();
  check::Checker c(result, *prj, true);
  using check::Checker;
  // freshDictionary empties the dictionary before the walk. Passes 2 and 4 start empty, while pass
  // 3 sees what pass 2 registered.
  const auto pass = [&](void (Checker::*step)(TFB*), bool freshDictionary) {
    if (freshDictionary) c.ClearDictionary();
    Walk(*prj, ctx, [&](TFB* obj) { (c.*step)(obj); });
  };
  // Runs once, before any walk, since it compares project-wide counts.
  c.GlobalIdRatio();
  pass(&Checker::Pass1, false);
  c.Separator();
  pass(&Checker::Pass2, true);
  c.Separator();
  pass(&Checker::Pass3, false);
  c.Separator();
  pass(&Checker::Pass4, true);
  c.Separator();
  pass(&Checker::Pass5, false);
  c.Separator();
  pass(&Checker::Pass6, false);
  c.Separator();
  pass(&Checker::Pass7, false);
  c.Separator();
  pass(&Checker::Pass8, false);
  // A result with any line in it fails the check; only an empty result gets the no-errors line.
  if (!result.empty()) return false;
  result.push_back("Как ни удивительно, но в этом проекте ошибок пока не найдено.");
  return true;
}

bool CheckFB(TFB* fb, std::vector<std::string>& result) {
  kolt::ProjectLockGuard lock;
  ZUL_ASSERT(fb != nullptr);
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  RunningCheck running(result, fb);
  result.clear();
  check::Checker c(result, *prj, false);
  try {
    using check::Checker;
    // Passes 1-7 run on the block alone. Each is followed by a separator and an emptied
    // dictionary, so names never carry over into the next pass. Pass8 runs last, without them.
    for (void (Checker::*step)(TFB*) : {&Checker::Pass1, &Checker::Pass2, &Checker::Pass3, &Checker::Pass4,
                                        &Checker::Pass5, &Checker::Pass6, &Checker::Pass7}) {
      (c.*step)(fb);
      c.Separator();
      c.ClearDictionary();
    }
    c.Pass8(fb);
  } catch (const std::exception& e) {
    FailedText(result, fb, e);
  }
  if (!result.empty()) return false;
  result.push_back("Как ни удивительно, но в этом ФБ ошибок пока не найдено.");
  return true;
}

}  // namespace props
