/*
 * Builds the data blocks' test project on top of CalcProject and gives the tests their byte-level
 * helpers. SetUp adds aggregate A3 to controller K1, then a second controller K2 with aggregate B1
 * and a bank in its position 1, and calls InitRefs only after every block is in place. AddOn is
 * the one path by which these blocks and the tests' data blocks are created and placed. Golden
 * files live under KEST_TEST_DATA/calc as hex text.
 */
#include "calc/data_project.h"

#include "calc/compiler/project_compiler.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "support/golden.h"

namespace calc::testing {

using namespace kolt;

namespace {

std::string GoldenPath(const std::string& name) {
  return std::string(KEST_TEST_DATA) + "/calc/" + name + ".hex";
}

Bytes BytesOf(const TQVMemStream& s) { return Bytes(s.Data(), s.Data() + s.Size()); }

}  // namespace

// An empty read counts as a missing file, so the test fails with the path instead of comparing
// against no bytes.
Bytes HexGolden(const std::string& name) {
  const std::string text = testsupport::ReadGoldenFile(GoldenPath(name));
  EXPECT_FALSE(text.empty()) << "missing golden file " << GoldenPath(name)
                             << " (KEST_REGEN_GOLDEN=1 writes it)";
  return testsupport::FromGoldenHex(text);
}

void ExpectHexGolden(const std::string& name, const Bytes& actual) {
  testsupport::ExpectHexGoldenFile(GoldenPath(name), actual);
}

// The block's reference packs the aggregate's index and the position. It is named and put into the
// aggregate before InitFields runs on it.
TFB* DataProject::AddOn(TDevice* d, TAgr* agr, int pos, const char* name, uint16_t base, uint16_t sub) {
  TFB* fb = CreateFbByType(d, PackRef(agr->AgrIndex, uint32_t(pos), 0), base, sub, 0);
  EXPECT_NE(fb, nullptr) << name;
  fb->Name = name;
  agr->PutFB(fb);
  fb->InitFields();
  return fb;
}

void DataProject::SetUp() {
  CalcProject::SetUp();
  // Aggregates are made the same way as blocks, with reference (n, 0, 0) and sub-type 1. SetNRefs
  // fixes their number of positions before they join the device.
  auto agr = [](TDevice* d, int n, const char* name, int positions) {
    auto* a = static_cast<TAgr*>(CreateFbByType(d, PackRef(uint32_t(n), 0, 0), catAggregate, 1, 0));
    a->Name = name;
    a->SetNRefs(positions);
    d->PutAgr(a);
    a->InitFields();
    return a;
  };
  a3 = agr(dev, 3, "A3", 24);
  dev2 = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 2, 0), catController, 0, 0));
  dev2->Name = "K2";
  prj.AddDevice(dev2);
  b1 = agr(dev2, 1, "B1", 12);
  kbank = static_cast<TCalcBank*>(AddOn(dev2, b1, 1, "KB", catMiddleLevel, TCalcBank::kSub));
  prj.InitRefs();
}

void DataProject::Define(TFBData* fb, int i, const char* name, uint8_t type, uint8_t access) {
  // Field numbers are 1-based: field i is Infos[i - 1]. The count only grows, so defining a lower
  // field keeps the higher ones.
  if (fb->OwnFieldCount < i) fb->SetNRefs(i);
  fb->SetFieldType(i, type);
  TFieldInfoFull& d = fb->Infos[size_t(i - 1)];
  d.Name = name;
  d.Comment = "Поле " + std::to_string(i);
  d.AccessKind = access;
  d.FldInd = uint8_t(i);
  fb->InitFieldState(i);
}

std::string DataProject::CompileData(TFBDataCalc* fb, const std::string& text) {
  fb->Calc.Text = CalcText::FromUtf8(text);
  ProjectCompiler().CompileFB(fb);
  return ProjectCompiler().ErrorText();
}

// Both serializers write into a fresh memory stream, whose bytes are copied out for golden
// comparison.
Bytes DataProject::TypeData(TFB* fb, uint32_t flags) {
  TQVMemStream s;
  fb->SaveTypeData(s, flags);
  return BytesOf(s);
}

Bytes DataProject::Extra(TFB* fb, uint32_t flags) {
  TQVMemStream s;
  fb->SaveExtra(s, flags);
  return BytesOf(s);
}

}  // namespace calc::testing
