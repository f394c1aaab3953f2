/*
 * Holds the fixed table of 128 procedure entries as a zero-initialized global. Register calls fill
 * entries, SetSTProcStub adds stubs to executor entries, and lookups read them back.
 */
#include "kolt/procs/qvstproc.h"

#include "vante/exceptions.h"

namespace kolt {

namespace {
TSTProcEntry g_table[kSTProcCount];
}  // namespace

void RegisterSTProc(TSTProcExec proc, int number) {
  ZUL_ASSERT(proc != nullptr);
  // The number is masked, not range-checked: 130 lands in slot 2.
  TSTProcEntry& e = g_table[number & 127];
  ZUL_ASSERT(e.Empty());
  e.Exec = proc;
}

void RegisterSTProcValue(uint32_t value, int number) {
  TSTProcEntry& e = g_table[number & 127];
  ZUL_ASSERT(e.Empty());
  e.IsValue = true;
  e.Value = value;
}

void SetSTProcStub(int number, uint32_t guestAddress) {
  // Unlike registration, the number here must already be in range.
  ZUL_ASSERT(number >= 0 && number < kSTProcCount);
  TSTProcEntry& e = g_table[number];
  ZUL_ASSERT(e.Exec != nullptr);
  e.Stub = guestAddress;
}

const TSTProcEntry* STProcEntry(int number) {
  if (number < 0 || number >= kSTProcCount) return nullptr;
  const TSTProcEntry& e = g_table[number];
  return e.Empty() ? nullptr : &e;
}

uint32_t STProcLinkValue(int number) {
  const TSTProcEntry* e = STProcEntry(number);
  if (!e) return 0;
  return e->IsValue ? e->Value : e->Stub;
}

int FindSTProcSlot(TSTProcExec proc, int limit) {
  if (!proc) return -1;
  // The first matching slot wins when one executor is registered under several numbers.
  if (limit > kSTProcCount) limit = kSTProcCount;
  for (int i = 0; i < limit; ++i)
    if (g_table[i].Exec == proc) return i;
  return -1;
}

void ResetSTProcTableForTests() {
  for (TSTProcEntry& e : g_table) e = TSTProcEntry{};
}

}  // namespace kolt
