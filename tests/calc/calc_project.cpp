/*
 * Builds a test project with controller K1 and its two aggregates, and drives its compilation and
 * its runs with a manual clock. SetUp creates the controller first, then the aggregates, then the
 * blocks at fixed positions through Add, and only then resolves references with InitRefsInAllFB.
 * TearDown clears the project before it drops the scope and resets kernel state. Compile writes
 * the calculator's text, flags and area before the project compiler runs. StartRun must come
 * before Scan, because StartRun installs the manual time that Scan advances.
 */
#include "calc/calc_project.h"

#include "calc/exec_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "vante/datetime.h"

namespace calc::testing {

using namespace kolt;

// The block's reference packs the aggregate's index and the position. A failed creation is
// reported with the block's name. Fields are initialized only after PutFB has placed the block in
// its aggregate.
TFB* CalcProject::Add(TAgr* agr, int pos, const char* name, uint16_t base, uint16_t sub) {
  TFB* fb = CreateFbByType(dev, PackRef(agr->AgrIndex, uint32_t(pos), 0), base, sub, 0);
  EXPECT_NE(fb, nullptr) << name;
  fb->Name = name;
  agr->PutFB(fb);
  fb->InitFields();
  return fb;
}

void CalcProject::SetUp() {
  EnsureCalcRuntime();
  ResetKernelState();
  // Texts the kernel would show as errors are collected in shown, so the tests can check them.
  Hooks().OnShowError = [this](const std::string& text) { shown.push_back(text); };
  // K1 is a lower-level controller whose blocks the tests run on the middle level as well.
  SetAllOnSU(true);
  scope_ = std::make_unique<ProjectScope>(&prj);
  dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
  dev->Name = "K1";
  prj.AddDevice(dev);
  // Aggregate n gets reference (n, 0, 0) and room for the given number of positions. A1's 24
  // covers the positions 1 through 18 used below, and A2's 2 covers B2.
  auto agr = [&](int n, const char* name, int positions) {
    auto* a = static_cast<TAgr*>(CreateFbByType(dev, PackRef(uint32_t(n), 0, 0), catAggregate, 1, 0));
    a->Name = name;
    a->SetNRefs(positions);
    dev->PutAgr(a);
    a->InitFields();
    return a;
  };
  a1 = agr(1, "A1", 24);
  a2 = agr(2, "A2", 2);
  bank = Add<TCalcBank>(a1, 1, "B", catMiddleLevel, TCalcBank::kSub);
  mid = Add<TCalcBank>(a1, 2, "Mid", catMiddleLevel, TCalcBank::kSub);
  mid->Flags |= fbOnlySU;
  low = Add<TCalcBank>(a1, 3, "Low", catMiddleLevel, TCalcBank::kSub);
  low->Flags |= fbOnlyNU;
  fv = Add<TTestVector>(a1, 4, "FV", catVector, kFloatVectorSub);
  fv->Resize(3);
  Add<TTestVector>(a1, 5, "IV", catVector, kIntVectorSub)->Resize(3);
  Add<TTestVector>(a1, 6, "BV", catVector, kBoolVectorSub)->Resize(3);
  Add<TTestVector>(a1, 7, "SV", catVector, kStringVectorSub)->Resize(2);
  fv2 = Add<TTestVector>(a1, 8, "FV2", catVector, kFloatVectorSub);
  fv2->Resize(2);
  // Each target becomes one element that packs aggregate 1 and the target's position. BlkV has no
  // targets, so it is resized to 0 elements.
  auto refs = [&](int pos, const char* name, std::vector<int> targets) {
    auto* v = Add<TTestVector>(a1, pos, name, catVector, kRefVectorSub);
    v->Resize(int(targets.size()));
    for (size_t k = 0; k < targets.size(); ++k) v->Refs[k] = PackRef(1, uint32_t(targets[k]), 0);
  };
  refs(9, "RV", {4, 8});  // two Float vectors
  refs(10, "RVI", {5});
  refs(11, "RVB", {6});
  refs(12, "RVS", {7});
  refs(13, "BlkV", {});
  Add<TTestVector>(a1, 14, "ByV", catVector, kByteVectorSub)->Resize(2);
  wide = Add<TWideBank>(a1, 15, "W", catMiddleLevel, TWideBank::kSub);
  logical = Add<TDCV>(a1, 16, "L", catCalculator, kLogicalCalcSub);
  analog = Add<TACV>(a1, 17, "An", catCalculator, kAnalogCalcSub);
  program = Add<TSCV>(a1, 18, "S", catCalculator, kMultiLineCalcSub);
  bank2 = Add<TCalcBank>(a2, 1, "B2", catMiddleLevel, TCalcBank::kSub);
  // This runs only after every block exists, so references such as RV's to positions 4 and 8 find
  // blocks that are already placed.
  dev->InitRefsInAllFB();
}

void CalcProject::TearDown() {
  // Teardown runs in the reverse of SetUp's order: the project is cleared while its scope still
  // exists, and then the scope is released and kernel state is reset.
  prj.Clear();
  scope_.reset();
  ResetKernelState();
  gLog.clear();
}

std::string CalcProject::Compile(TFBCalc* fb, const std::string& text, uint8_t flags, uint8_t area) {
  fb->Calc.Text = CalcText::FromUtf8(text);
  fb->Calc.Flags = flags;
  fb->Calc.RefArea = area;
  ProjectCompiler().CompileFB(fb);
  // The error text is read from the same project compiler right after CompileFB, so it belongs to
  // this block's compile.
  return ProjectCompiler().ErrorText();
}

void CalcProject::StartRun() {
  // Every run starts from the same fixed moment, so time-dependent results repeat from test to
  // test.
  kolt_rec::ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
  prj.PrepareRun();
  prj.StartProject();
  prj.ServeProject();  // the controller's first scan: it becomes master
}

void CalcProject::Scan() {
  // Each scan sees the clock one step later than the previous scan.
  kolt_rec::ManualTime::Advance(1);
  prj.ServeProject();
}

}  // namespace calc::testing
