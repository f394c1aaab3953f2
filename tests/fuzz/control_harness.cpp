/*
 * Builds a small project with one controller and one aggregate, then feeds each input to the
 * extra-data readers of the common menu, work shifts, route table and OR and AND condition blocks.
 * Each Check function makes a fresh Project and loads the input through Read. If the read is
 * taken, it saves the block again, checks the leading 16-bit little-endian length against the
 * bytes after it, then loads that save into a second block and compares. RunAll calls the checks
 * in a fixed order and stops at the first fault. RunControlInput repeats RunAll while block memory
 * differs. EnsureSetUp must run before any Project is built.
 */
#include "fuzz/control_harness.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "blocks/control/buzz.h"
#include "blocks/control/common_menu.h"
#include "blocks/control/control_registration.h"
#include "blocks/control/marsh_tab.h"
#include "blocks/control/shifts.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace control_fuzz {

namespace {

using namespace blocks;
using namespace kolt;
using Bytes = std::vector<uint8_t>;

// The function-local static runs both registrations once per process, on first call. Every entry
// point here that builds blocks calls this first.
void EnsureSetUp() {
  static const bool done = [] {
    RegisterKernelTypes();
    RegisterControlBlocks();
    return true;
  }();
  (void)done;
}

// One controller with one aggregate of four positions.
struct Project {
  TProject prj;
  // Declared after prj, so it is constructed after the project and destroyed before it.
  ProjectScope scope{&prj};
  TDevice* dev = nullptr;

  Project() {
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "A1";
    // Four references on the aggregate leave room for the positions the checks use, 1 and 2.
    agr->SetNRefs(4);
    dev->PutAgr(agr);
    agr->InitFields();
  }
  // Clear runs in the destructor body, while scope is still alive; the members are destroyed only
  // afterwards.
  ~Project() { prj.Clear(); }
  template <class T>
  T* Add(int pos, uint16_t base, uint16_t sub) {
    auto* fb = static_cast<T*>(CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), base, sub, 0));
    fb->Name = "B" + std::to_string(pos);
    dev->Agrs[1]->PutFB(fb);
    fb->InitFields();
    return fb;
  }
};

// The result is rewound, so a reader starts at byte 0. For example, a 70000-byte input goes in as
// 65535 bytes and then 4465 bytes.
TQVMemStream StreamOf(const uint8_t* data, size_t size) {
  TQVMemStream s;
  // The stream's counts are 16-bit: a long input goes in pieces.
  for (size_t at = 0; at < size; at += 0xFFFF)
    s.Write(data + at, uint16_t(std::min<size_t>(0xFFFF, size - at)));
  s.Seek(0);
  return s;
}

// One read; the system's own errors are how it refuses damaged input. Answers whether it took it.
bool Read(const std::function<void()>& run, std::string& fault) {
  try {
    run();
    return true;
  } catch (const vante::EZul&) {
    return false;
  } catch (const std::exception& e) {
    fault = std::string("an exception of another kind escaped: ") + e.what();
    return false;
  }
}

std::string CheckMenu(const uint8_t* data, size_t size, int& taken) {
  Project p;
  auto* m = p.Add<TFBCommonMenu>(1, catOperatorUi, kCommonMenuSub);
  TQVMemStream s = StreamOf(data, size);
  std::string fault;
  if (!Read([&] { m->LoadExtra(s, sfMiddleLevel); }, fault)) return fault;
  ++taken;
  // What was taken saves with its own length and reads back as it was saved.
  TQVMemStream out;
  m->SaveExtra(out, sfMiddleLevel);
  // The first word must equal the bytes after it, and at least two bytes must follow. For example,
  // a 10-byte save must begin 08 00.
  if (out.Size() < 4 || uint32_t(out.Data()[0] | out.Data()[1] << 8) != out.Size() - 2)
    return "common menu: the saved length is not the length of what follows";
  auto* back = p.Add<TFBCommonMenu>(2, catOperatorUi, kCommonMenuSub);
  out.Seek(0);
  // This read is not wrapped in Read, so a refusal of the block's own save escapes and becomes a
  // fault in RunControlInput.
  back->LoadExtra(out, sfMiddleLevel);
  // AtEnd shows that the reader consumed exactly the bytes the save wrote.
  if (!out.AtEnd()) return "common menu: the saved list reads back short";
  TQVMemStream again;
  back->SaveExtra(again, sfMiddleLevel);
  // Saving the read-back copy must reproduce the first save byte for byte.
  if (again.Size() != out.Size() || std::memcmp(again.Data(), out.Data(), out.Size()) != 0)
    return "common menu: the list read back saves differently";
  return {};
}

// Both blocks get the same reference count, so the save is read with the shape it was written in.
// design selects sfMiddleLevel, and only then are comments compared.
template <class T>
std::string CheckConditions(uint16_t sub, const uint8_t* data, size_t size, int count, bool design,
                            int& taken) {
  Project p;
  auto* b = p.Add<T>(1, catCalculator, sub);
  b->SetRefCount(count);
  const uint32_t flags = design ? sfMiddleLevel : 0;
  TQVMemStream s = StreamOf(data, size);
  std::string fault;
  if (!Read([&] { b->LoadExtra(s, flags); }, fault)) return fault;
  ++taken;
  TQVMemStream out;
  if (!Read([&] { b->SaveExtra(out, flags); }, fault)) return fault;  // comments too long: refused
  // Only two bytes are required here, because a count of 0 saves just 00 00.
  if (out.Size() < 2 || uint32_t(out.Data()[0] | out.Data()[1] << 8) != out.Size() - 2)
    return "conditions: the saved length is not the length of what follows";
  auto* back = p.Add<T>(2, catCalculator, sub);
  back->SetRefCount(count);
  out.Seek(0);
  back->LoadExtra(out, flags);
  if (!out.AtEnd()) return "conditions: the saved extra data reads back short";
  for (int i = 0; i < count; ++i) {
    const auto& e = b->Entries[size_t(i)];
    const auto& f = back->Entries[size_t(i)];
    // An empty list (count 0) writes length 0 and reads nothing.
    if (count > 0 && (e.Inv != f.Inv || (design && e.Comment != f.Comment)))
      return "conditions: condition " + std::to_string(i + 1) + " reads back otherwise";
  }
  return {};
}

// The work-shifts table: the block that holds the project's list reads it; what it took saves with its
// length and reads back the same into a sample instance.
std::string CheckShifts(const uint8_t* data, size_t size, int& taken) {
  Project p;
  auto* b = p.Add<TShift>(1, catMiddleLevel, kShiftSub);
  // Placing the block must make the project's Shifts pointer refer to this block's own list.
  if (p.prj.Shifts != &b->List()) return "work shifts: the block did not take the project's list";
  TQVMemStream s = StreamOf(data, size);
  std::string fault;
  if (!Read([&] { b->LoadExtra(s, sfMiddleLevel); }, fault)) return fault;
  ++taken;
  TQVMemStream out;
  b->SaveExtra(out, sfMiddleLevel);
  // Each shift takes 16 bytes after the 2-byte length. For example, 3 shifts save 50 bytes, the
  // first word being 48.
  if (out.Size() != 2 + 16u * uint32_t(b->List().Count()) ||
      uint32_t(out.Data()[0] | out.Data()[1] << 8) != out.Size() - 2)
    return "work shifts: the saved length is not the length of what follows";
  // The sample is created at reference 0 and never put into the aggregate. The unique_ptr destroys
  // it when the check returns.
  std::unique_ptr<TFB> sample(CreateFbByType(p.dev, 0, catMiddleLevel, kShiftSub, 0));
  auto* back = static_cast<TShift*>(sample.get());
  out.Seek(0);
  back->LoadExtra(out, sfMiddleLevel);
  if (!out.AtEnd()) return "work shifts: the saved table reads back short";
  TQVMemStream again;
  back->SaveExtra(again, sfMiddleLevel);
  if (again.Size() != out.Size() || std::memcmp(again.Data(), out.Data(), out.Size()) != 0)
    return "work shifts: the table read back saves differently";
  // Loading into the sample must not move the project's pointer away from the placed block.
  if (p.prj.Shifts != &b->List()) return "work shifts: a sample instance took the project's list";
  return {};
}

// The route table with a given route count.
std::string CheckRoutes(const uint8_t* data, size_t size, int routes, int& taken) {
  Project p;
  auto* t = p.Add<TMarshTab>(1, catLowerLevel, kMarshTabSub);
  t->SetNRefs(routes);
  TQVMemStream s = StreamOf(data, size);
  std::string fault;
  if (!Read([&] { t->LoadExtra(s, sfMiddleLevel); }, fault)) return fault;
  ++taken;
  // The load must keep the route count and the eight references per route; for example, 3 routes
  // keep 24.
  if (t->GetNRefs() != routes || int(t->Refs.size()) != 8 * routes) return "route table: the count changed";
  TQVMemStream out;
  t->SaveExtra(out, sfMiddleLevel);
  // The expected size is 2 length bytes, plus 1, plus 40 per route. For example, 3 routes save 123
  // bytes, whose first word is 121.
  if (out.Size() != 2 + 1 + 40u * uint32_t(routes) ||
      uint32_t(out.Data()[0] | out.Data()[1] << 8) != out.Size() - 2)
    return "route table: the saved length is not the length of what follows";
  auto* back = p.Add<TMarshTab>(2, catLowerLevel, kMarshTabSub);
  back->SetNRefs(routes);
  out.Seek(0);
  back->LoadExtra(out, sfMiddleLevel);
  if (!out.AtEnd()) return "route table: the saved table reads back short";
  // Rows and columns are 1-based, and cells are compared by Code only.
  for (int r = 1; r <= routes; ++r)
    for (int c = 1; c <= kMarshColumns; ++c)
      if (back->Cell(r, c).Code != t->Cell(r, c).Code) return "route table: a cell reads back otherwise";
  return {};
}

// taken sums the accepted reads over all 26 configurations: menu, shifts, four route counts, and
// five counts times two modes for each of OR and AND. A fault is prefixed with the configuration
// that produced it.
std::string RunAll(const uint8_t* data, size_t size, int& taken) {
  std::string f = CheckMenu(data, size, taken);
  if (!f.empty()) return f;
  f = CheckShifts(data, size, taken);
  if (!f.empty()) return f;
  for (const int routes : {0, 2, 3, kMaxRoutes}) {
    f = CheckRoutes(data, size, routes, taken);
    if (!f.empty()) return "routes " + std::to_string(routes) + ": " + f;
  }
  for (const int count : {0, 1, 3, 31, 255})
    for (const bool design : {true, false}) {
      f = CheckConditions<TFBOR>(kOrSub, data, size, count, design, taken);
      if (!f.empty()) return "OR " + std::to_string(count) + (design ? " design: " : ": ") + f;
      f = CheckConditions<TFBAND>(kAndSub, data, size, count, design, taken);
      if (!f.empty()) return "AND " + std::to_string(count) + (design ? " design: " : ": ") + f;
    }
  return {};
}

}  // namespace

RunResult RunControlInput(const uint8_t* data, size_t size) {
  EnsureSetUp();
  RunResult r;
  try {
    // A repeat must keep the same block memory, so that memory taken for good by a first use is not counted.
    for (int attempt = 0;; ++attempt) {
      const size_t before = platform::BlockAllocatedBytes();
      r.taken = 0;
      r.fault = RunAll(data, size, r.taken);
      // A fault ends the loop at once, without the memory comparison.
      if (!r.fault.empty()) break;
      const size_t after = platform::BlockAllocatedBytes();
      if (after == before) break;
      // A second difference in a row is reported. r.taken is reset each attempt, so it reflects
      // the last run.
      if (attempt == 1) {
        r.fault = "block memory kept: " + std::to_string(int64_t(after) - int64_t(before)) + " bytes";
        break;
      }
    }
  } catch (const std::exception& e) {
    r.fault = std::string("exception: ") + e.what();
  } catch (...) {
    r.fault = "unknown exception";
  }
  return r;
}

// Each seed is built in its own Project, which is cleared before the next one is made.
std::vector<StartInput> ControlStartInputs() {
  EnsureSetUp();
  std::vector<StartInput> out;
  {
    Project p;
    auto* m = p.Add<TFBCommonMenu>(1, catOperatorUi, kCommonMenuSub);
    std::vector<std::string> items;
    for (int k = 0; k < 40; ++k) items.push_back("Пункт меню " + std::to_string(k));
    m->SetItems(items);
    TQVMemStream s;
    m->SaveExtra(s, sfMiddleLevel);
    out.push_back({"long_menu", Bytes(s.Data(), s.Data() + s.Size())});
  }
  {
    // Conditions as an older writer stored them: the length counts one byte more than follows.
    TQVMemStream s;
    s.WriteWord(uint16_t(3 + 1 + (5 + 2) + 2 + (9 + 2)));
    // Each condition's inversion flag is one byte, written before all three comments.
    for (int inv : {1, 0, 1}) s.WriteByte(uint8_t(inv));
    WriteString(s, "Насос");
    WriteString(s, "");
    WriteString(s, "Задвижка");
    out.push_back({"older_conditions", Bytes(s.Data(), s.Data() + s.Size())});
  }
  {
    // A full route table.
    Project p;
    auto* t = p.Add<TMarshTab>(1, catLowerLevel, kMarshTabSub);
    t->SetNRefs(kMaxRoutes);
    for (int r = 1; r <= kMaxRoutes; ++r)
      for (int c = 1; c <= kMarshColumns; ++c) t->Cell(r, c).Code = uint8_t((r + c) % kMarshCodeCount);
    TQVMemStream s;
    t->SaveExtra(s, sfMiddleLevel);
    out.push_back({"full_route_table", Bytes(s.Data(), s.Data() + s.Size())});
  }
  // Three hundred deterministic bytes from a linear congruential generator seeded with 12345, each
  // taken from bits 16 to 23 of the state. The same seed bytes come out on every call.
  Bytes noise(300);
  uint32_t x = 12345;
  for (uint8_t& b : noise) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  out.push_back({"noise", noise});
  return out;
}

}  // namespace control_fuzz
