// The calculator's blend routines, called from calculator text that the project compiler compiles, on
// both ways of running code.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "blend_fixtures.h"
#include "blocks/plant/blend/blend_libraries.h"
#include "blocks/plant/blend/blend_routines.h"
#include "calc/exec/routine_stubs.h"
#include "calc/routine_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "platform/blockmem.h"

namespace calc::testing {
namespace {

using blocks::SiloValue;

// Subtypes under which SetUp registers the basin block class and the vector of basin references.
constexpr uint16_t kBasinSub = 240;
constexpr uint16_t kBasinVectorSub = 3;

// A block with the twenty single fields of a basin record, in the record's order.
class TBasinStandIn : public kolt::TFB {
public:
  // Fields 1 to 20 map to V[0..19], in the order of kNamedSiloValues, each named by SiloValueName
  // and typed as a real.
  TBasinStandIn(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kolt::catMiddleLevel;
    SubType = kBasinSub;
    NFields = 20;
    for (int i = 0; i < 20; ++i)
      infos_[size_t(i)] = {blocks::SiloValueName(blocks::kNamedSiloValues[size_t(i)]), "", uint8_t(i + 1), 12,
                           kolt::dtReal};
  }
  float V[20] = {};
  // Looks up a value's slot in kNamedSiloValues. A value missing from that list, such as RESERV,
  // falls back to V[0].
  float& At(SiloValue v) {
    for (size_t i = 0; i < 20; ++i)
      if (blocks::kNamedSiloValues[i] == v) return V[i];
    return V[0];
  }
  // Field indices outside 1..20 are passed on to the base block.
  void* FieldByIndex(int i) override { return i >= 1 && i <= 20 ? &V[i - 1] : TFB::FieldByIndex(i); }
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i >= 1 && i <= 20 ? &infos_[size_t(i - 1)] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(kolt::TDevice*) override {}

private:
  kolt::TFieldInfoFull infos_[20];
};

// The tech card's type: twenty singles from its first field on.
class TCardStandIn : public kolt::TFB {
public:
  // Twenty real fields named C1 to C20. Their base type and subtype match the registration in
  // SetUp.
  TCardStandIn(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = 17;
    SubType = 5;
    NFields = 20;
    for (int i = 0; i < 20; ++i)
      infos_[size_t(i)] = {"C" + std::to_string(i + 1), "", uint8_t(i + 1), 12, kolt::dtReal};
  }
  float V[20] = {};
  void* FieldByIndex(int i) override { return i >= 1 && i <= 20 ? &V[i - 1] : TFB::FieldByIndex(i); }
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i >= 1 && i <= 20 ? &infos_[size_t(i - 1)] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(kolt::TDevice*) override {}

private:
  kolt::TFieldInfoFull infos_[20];
};

// What a fake library saw.
struct Seen {
  // The counters are static so that the plain function pointer Result7 can reach them. SetUp
  // resets calls but not count.
  static inline int calls = 0;
  static inline uint32_t count = 0;
  // Writes 7 at byte 1 of the record after the last argument, which is the result's volume, and
  // answers code 0.
  static uint8_t Result7(uint8_t* buf, uint32_t n, const float*) {
    ++calls;
    count = n;
    blocks::StoreSingleLE(buf + n * 85 + 1, 7);
    return 0;
  }
  // All four entries are Result7, so any blend routine lands here.
  static inline blocks::BlendMixingTable table{{Result7, Result7, Result7, Result7}};
};

class BlendRoutines : public RoutineTest {
protected:
  // The class registry is global, so the classes are registered once per process and only when not
  // already found. Each test then gets basins P1 to P3 at positions 1 to 3 of aggregate 3, the
  // card TK at 4 and the vectors RB, UM, FL and OT at 5 to 8. RB refers to P1, P2 and P3, and the
  // use modes 1, 1, 0 make P1 and P2 the arguments and P3 the receiver.
  void SetUp() override {
    RoutineTest::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      static kolt::TFbClassRec types[] = {
          {&kolt::CreateFbOf<TBasinStandIn>, kolt::catMiddleLevel, kBasinSub, 0, 0, nullptr},
          {&kolt::CreateFbOf<TCardStandIn>, 17, 5, 0, 0, nullptr},
          {&kolt::CreateFbOf<TTestVectorOf<kBasinVectorSub, kolt::dtBlock>>, kolt::catVector, kBasinVectorSub,
           0, 0, nullptr},
      };
      for (kolt::TFbClassRec& rec : types)
        if (!kolt::FindFbClass(rec.BaseType, rec.SubType, 0)) kolt::RegisterFbClass(rec);
      blocks::RegisterBlendRoutines();
      AttachRoutineStubs();
    });
    Seen::calls = 0;
    // The logging flag is global and one test switches it, so each test starts with it off.
    blocks::SetBlendDebugLogging(false);
    const auto& b = blend_test::Basins();
    for (int i = 0; i < 3; ++i) {
      basins[i] = static_cast<TBasinStandIn*>(AddBlock(a3, 1 + i, names[i], kolt::catMiddleLevel, kBasinSub));
      basins[i]->At(SiloValue::Volume) = b[size_t(i)].volume;
      basins[i]->At(SiloValue::Density) = b[size_t(i)].density;
      basins[i]->At(SiloValue::Humidity) = b[size_t(i)].humidity;
      for (size_t j = 0; j < 7; ++j) basins[i]->At(SiloValue(size_t(SiloValue::Ca) + j)) = b[size_t(i)].ox[j];
    }
    card = static_cast<TCardStandIn*>(AddBlock(a3, 4, "TK", 17, 5));
    comp = static_cast<TTestVector*>(AddBlock(a3, 5, "RB", kolt::catVector, kBasinVectorSub));
    modes = static_cast<TTestVector*>(AddBlock(a3, 6, "UM", kolt::catVector, kIntVectorSub));
    floats = static_cast<TTestVector*>(AddBlock(a3, 7, "FL", kolt::catVector, kFloatVectorSub));
    others = static_cast<TTestVector*>(AddBlock(a3, 8, "OT", kolt::catVector, kIntVectorSub));
    Components({1, 2, 3});
    Modes({1, 1, 0});
  }
  // Unloading the library makes the next test load again from the restored built-in provider.
  void TearDown() override {
    blocks::SetBlendMixingProvider(nullptr);
    blocks::GetBlendCalc().UnloadLibrary();
    RoutineTest::TearDown();
  }
  // A nonzero position becomes a packed reference into aggregate 3, and 0 leaves that element
  // unassigned. The references are then resolved again for all blocks.
  void Components(std::vector<int> positions) {
    comp->Resize(int(positions.size()));
    for (size_t k = 0; k < positions.size(); ++k)
      comp->Refs[k] = positions[k] ? kolt::PackRef(3, uint32_t(positions[k]), 0) : 0;
    dev->InitRefsInAllFB();
  }
  // Vector elements are numbered from 1.
  static void Ints(TTestVector* v, std::vector<int16_t> values) {
    v->Resize(int(values.size()));
    for (size_t k = 0; k < values.size(); ++k) *static_cast<int16_t*>(v->ElemAddr(int(k + 1))) = values[k];
  }
  void Modes(std::vector<int16_t> values) { Ints(modes, values); }
  // The library is unloaded after the provider changes so that the next call loads the fake table.
  void UseFake() {
    blocks::SetBlendMixingProvider([] { return &Seen::table; });
    blocks::GetBlendCalc().UnloadLibrary();
  }
  // The script stores the routine's return code in the bank's IntVal.
  int32_t Result() const { return bank->IntVal; }

  const char* names[3] = {"P1", "P2", "P3"};
  TBasinStandIn* basins[3] = {};
  TCardStandIn* card = nullptr;
  TTestVector *comp = nullptr, *modes = nullptr, *floats = nullptr, *others = nullptr;
};
KEST_ON_BOTH_PATHS(BlendRoutines);

// The blend of P1 and P2 is written into the block of RB's last element, P3: volume 120 + 80 =
// 200, with Ca and Kh equal to the history mix of the first two basins.
TEST_P(BlendRoutines, MixWritesTheBlendIntoTheLastElementsBlock) {
  ASSERT_EQ(Run("B.IntVal := MixBlend(A3.RB, A3.UM, A3.TK)"), "");
  EXPECT_EQ(program->Calc.RunsNatively(), Native());
  EXPECT_EQ(0, Result());
  EXPECT_FLOAT_EQ(200, basins[2]->At(SiloValue::Volume)) << "P1 and P2 mixed into P3";
  std::vector<blend_test::Basin> two(blend_test::Basins().begin(), blend_test::Basins().begin() + 2);
  const blocks::TBasInfo want = blend_test::HistoryMix(two);
  EXPECT_EQ(want.Oxide[0], basins[2]->At(SiloValue::Ca));
  EXPECT_EQ(want.Modul[0], basins[2]->At(SiloValue::Kh));
  EXPECT_EQ(120, basins[0]->At(SiloValue::Volume)) << "the arguments are written back as they came";
  EXPECT_TRUE(shown.empty());
}

// P3 is both an argument and the receiver, so its own 60 joins the blend: 120 + 80 + 60 = 260.
TEST_P(BlendRoutines, TheResultBlockThatIsAlsoAnArgumentHoldsTheBlend) {
  Modes({1, 1, 1});
  ASSERT_EQ(Run("B.IntVal := MixBlend(A3.RB, A3.UM, A3.TK)"), "");
  EXPECT_EQ(0, Result());
  EXPECT_FLOAT_EQ(260, basins[2]->At(SiloValue::Volume));
}

// UM has only two elements, so only two records are passed and the result goes to element 2, P2.
// P3 keeps its 60.
TEST_P(BlendRoutines, AShortUseModeVectorLimitsTheBasins) {
  UseFake();
  Modes({1, 1});
  ASSERT_EQ(Run("B.IntVal := OptBlend(A3.RB, A3.UM, A3.TK)"), "");
  EXPECT_EQ(0, Result());
  EXPECT_EQ(2u, Seen::count);
  EXPECT_EQ(7, basins[1]->At(SiloValue::Volume)) << "the blend goes to element 2";
  EXPECT_EQ(60, basins[2]->At(SiloValue::Volume));
}

// The library is still called once, with zero records. Its result volume of 7 goes to the last
// element, P3, and P1 is left untouched.
TEST_P(BlendRoutines, AllModesZeroCallWithNoRecordsAndWriteOnlyTheResult) {
  UseFake();
  Modes({0, 0, 0});
  ASSERT_EQ(Run("B.IntVal := OptFlow(A3.RB, A3.UM, A3.TK)"), "");
  EXPECT_EQ(0, Result());
  EXPECT_EQ(1, Seen::calls);
  EXPECT_EQ(0u, Seen::count);
  EXPECT_EQ(120, basins[0]->At(SiloValue::Volume));
  EXPECT_EQ(7, basins[2]->At(SiloValue::Volume));
}

// A use mode of 4 or -1 returns 130 without calling the library. A provider that returns no table
// gives 100. In both cases the blocks stay as they were.
TEST_P(BlendRoutines, BadUseModesAndAMissingLibraryChangeNothing) {
  UseFake();
  for (int16_t bad : {int16_t(4), int16_t(-1)}) {
    Modes({1, bad, 1});
    ASSERT_EQ(Run("B.IntVal := OptFur(A3.RB, A3.UM, A3.TK)"), "");
    EXPECT_EQ(130, Result()) << bad;
  }
  EXPECT_EQ(0, Seen::calls);
  Modes({1, 1, 0});
  blocks::SetBlendMixingProvider([]() -> const blocks::BlendMixingTable* { return nullptr; });
  blocks::GetBlendCalc().UnloadLibrary();
  ASSERT_EQ(Run("B.IntVal := MixBlend(A3.RB, A3.UM, A3.TK)"), "");
  EXPECT_EQ(100, Result());
  EXPECT_EQ(60, basins[2]->At(SiloValue::Volume));
  EXPECT_EQ(0, Seen::calls);
}

// The last argument is how many leading elements to sort; equal keys keep their order and the OT
// elements move along with FL. Sorting the first four ascending turns 3,1,2,1 into 1,1,2,3, with
// 10 before 11, and leaves element 5 alone. Then -3 sorts the first three descending, so 1,1,2
// becomes 2,1,1 and the others become 20,10,11. A count of 0 answers false and changes nothing,
// and 6 is more than the five elements, so it also answers false.
TEST_P(BlendRoutines, SortVectorsBothWaysKeepsEqualNeighbours) {
  SetFloats(floats, {3, 1, 2, 1, 9});
  Ints(others, {30, 10, 20, 11, 90});
  ASSERT_EQ(Run("B.BoolVal := SortVectors(A3.FL, A3.OT, 0)"), "");
  EXPECT_EQ(0, bank->BoolVal);
  EXPECT_EQ(3, FloatAt(floats, 1));
  ASSERT_EQ(Run("B.BoolVal := SortVectors(A3.FL, A3.OT, 4)"), "");
  EXPECT_EQ(1, bank->BoolVal);
  const float asc[5] = {1, 1, 2, 3, 9};
  const int16_t ascOthers[5] = {10, 11, 20, 30, 90};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(asc[i - 1], FloatAt(floats, i)) << i;
    EXPECT_EQ(ascOthers[i - 1], *static_cast<int16_t*>(others->ElemAddr(i))) << i;
  }
  ASSERT_EQ(Run("B.BoolVal := SortVectors(A3.FL, A3.OT, 0 - 3)"), "");
  EXPECT_EQ(1, bank->BoolVal);
  const float desc[5] = {2, 1, 1, 3, 9};
  const int16_t descOthers[5] = {20, 10, 11, 30, 90};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(desc[i - 1], FloatAt(floats, i)) << i;
    EXPECT_EQ(descOthers[i - 1], *static_cast<int16_t*>(others->ElemAddr(i))) << i;
  }
  ASSERT_EQ(Run("B.BoolVal := SortVectors(A3.FL, A3.OT, 6)"), "");
  EXPECT_EQ(0, bank->BoolVal) << "more than the vectors hold";
}

// The calculator routine sets the same flag that BlendDebugLogging reads.
TEST_P(BlendRoutines, TheLogSwitchReachesTheBridge) {
  ASSERT_EQ(Run("SetUseDebugLogging(TRUE)"), "");
  EXPECT_TRUE(blocks::BlendDebugLogging());
  ASSERT_EQ(Run("SetUseDebugLogging(FALSE)"), "");
  EXPECT_FALSE(blocks::BlendDebugLogging());
}

// Three compile checks: an unassigned second reference in RB, a reference to the bank block B,
// which has no basin fields, and the float vector FL given where the use modes must be integers.
// Each must produce its compiler message.
TEST_P(BlendRoutines, CompileChecksOfTheComponentVector) {
  Components({1, 0, 3});
  EXPECT_NE(Run("B.IntVal := MixBlend(A3.RB, A3.UM, A3.TK)").find("cсылка 2 вектора ФБ RB не назначена."),
            std::string::npos);
  comp->Refs[1] = kolt::PackRef(1, 1, 0);  // the bank A1.B: not a basin
  dev->InitRefsInAllFB();
  const std::string e = Run("B.IntVal := MixBlend(A3.RB, A3.UM, A3.TK)");
  EXPECT_TRUE(e.find("ФБ B не содержит поля с именем Volume") != std::string::npos ||
              e.find("Количество полей блока B") != std::string::npos)
      << e;
  Components({1, 2, 3});
  SetFloats(floats, {1, 2, 3});
  const std::string f = Run("B.IntVal := MixBlend(A3.RB, A3.FL, A3.TK)");
  EXPECT_NE(f.find("ЦЕЛЫХ"), std::string::npos) << f;
}

}  // namespace
}  // namespace calc::testing
