// The stored form of the three transfer blocks in a project file: each field's tag name after its
// descriptor (tests/data/blocks/opc, rewritten only with KEST_REGEN_GOLDEN=1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/opc/opc_fixture.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "support/golden.h"

namespace opc_test {
namespace {

using namespace blocks;
using kolt::dtInteger;
using kolt::dtReal;
using kolt::dtString;

TEST(OpcGolden, TagNamesOfTheTransferBlocksInAProjectFile) {
  OpcProject p;
  TFBOPC* r = p.Add(kOpcReadSub, "R",
                    {{"Temp", dtReal, kStatusSU, "Plant.Temp"}, {"Name", dtString, kStatusSU, "Печь.Имя"}});
  TFBOPC* w = p.Add(kOpcWriteSub, "W",
                    {{"Cmd", dtInteger, kDirectiveSU, "Plant.Cmd"}, {"Spare", dtInteger, kSetpointSU, ""}});
  TFBOPC* rw = p.Add(kOpcRefWriteSub, "RW", {{"SP", dtReal, kSetpointSU, "Plant.SP"}});
  w->TagNames[0] = "Stray";  // a fixed field never carries a tag: read back empty
  std::vector<uint8_t> bytes;
  std::vector<testsupport::GoldenMark> marks;
  for (auto [fb, what] : {std::pair<TFBOPC*, const char*>{r, "read block"},
                          {w, "write block"},
                          {rw, "reference-write block"}}) {
    kolt::TQVMemStream m;
    fb->SaveTypeData(m, kolt::sfMiddleLevel);
    marks.push_back({bytes.size(), what});
    const std::vector<uint8_t> b(m.Data(), m.Data() + m.Size());
    bytes.insert(bytes.end(), b.begin(), b.end());
    m.Seek(0);
    auto* again = static_cast<TFBOPC*>(p.h.AddBlock(kolt::catData, fb->SubType, "Again"));
    again->SetNRefs(fb->OwnFieldCount);  // the count travels in the block's header
    again->LoadTypeData(m, kolt::sfMiddleLevel);
    EXPECT_EQ(again->OwnFieldCount, fb->OwnFieldCount) << what;
    for (int i = 1; i <= fb->OwnFieldCount; ++i) {
      EXPECT_EQ(again->TagNames[size_t(i - 1)], i <= kOpcFixedFields ? "" : fb->TagNames[size_t(i - 1)])
          << what << " " << i;
      EXPECT_EQ(again->Infos[size_t(i - 1)].Name, fb->Infos[size_t(i - 1)].Name) << what << " " << i;
    }
    EXPECT_EQ(again->RefCount(), fb->RefCount()) << what;
  }
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/blocks/opc/transfer_blocks.bin", bytes,
                                marks);
}

}  // namespace
}  // namespace opc_test
