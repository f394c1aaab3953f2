// References resolved by the type they are read or written as: a channel of an input/output board,
// which has no field descriptor, resolves with its board's channel type, for every block.
#include "blocks/control/ref_guard.h"

#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "kolt/io/qvfbios.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::RefFieldType;
using blocks::TypedRefFieldAddr;

TEST(RefGuard, BoardChannelsResolveWithTheirBoardsType) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* word = h.Add<TFBIOFltInp>(ioAnalogIn, "AIw", catIoBoard);
  word->IsWord = 1;
  word->SetNRefs(2);
  auto* small = h.Add<TFBIOFltInp>(ioAnalogIn, "AIs", catIoBoard);
  small->SetNRefs(2);
  auto* di = h.Add<TFBIOBoolInp>(ioDiscreteIn, "DI", catIoBoard);
  di->SetNRefs(4);
  const uint32_t wordCh = ControlHarness::FieldRef(word, 255), smallCh = ControlHarness::FieldRef(small, 254),
                 diCh = ControlHarness::FieldRef(di, 253);
  enum Read { AsWord, AsBoolean, AsInteger };
  struct Case {
    uint32_t ref;
    Read read;
    uint8_t type;
    bool resolves;
  };
  const Case cases[] = {
      {wordCh, AsWord, dtWord, true},
      {smallCh, AsWord, dtSmallint, true},
      {diCh, AsBoolean, dtBoolean, true},
      {diCh, AsWord, dtBoolean, false},  // a byte-wide channel is too narrow for a word
      {wordCh, AsInteger, dtWord, false},
      {ControlHarness::FieldRef(word, 200), AsWord, 0, false},          // no channel there
      {ControlHarness::FieldRef(small, 28), AsWord, dtSmallint, true},  // MinValue of a signed board
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PackedRefToText(c.ref));
    EXPECT_EQ(RefFieldType(h.dev, c.ref), c.type);
    void* p = c.read == AsWord      ? TypedRefFieldAddr(h.bank, h.dev, c.ref, {dtWord, dtSmallint})
              : c.read == AsBoolean ? TypedRefFieldAddr(h.bank, h.dev, c.ref, {dtBoolean})
                                    : TypedRefFieldAddr(h.bank, h.dev, c.ref, {dtInteger});
    EXPECT_EQ(p != nullptr, c.resolves);
    if (p) {
      EXPECT_EQ(p, h.dev->ResolveRef(c.ref));
    }
  }
  EXPECT_EQ(static_cast<uint16_t*>(TypedRefFieldAddr(h.bank, h.dev, wordCh, {dtWord})), &word->Values[0]);
}

}  // namespace
}  // namespace blocks_test
