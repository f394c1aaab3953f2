// The fixture project of the file tests: two controllers built from the kernel's own types and the
// test-only ones, and the golden-file helpers.
//
// Golden files live in tests/data/kolt. Run the tests with KEST_REGEN_GOLDEN=1 to rewrite them (and
// their annotated hex listings, "<file>.txt") on purpose; review the listings before committing.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kolt/block/fbstring.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/recordblocks.h"
#include "platform/blockmem.h"
#include "support/golden.h"
#include "vante/codepage.h"

namespace kolt_rec {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::string GoldenPath(const std::string& name) {
  return std::string(KEST_TEST_DATA) + "/kolt/" + name;
}

using Mark = testsupport::GoldenMark;

inline void ExpectSameBytes(const Bytes& expected, const Bytes& actual, const std::string& what) {
  size_t first = 0;
  while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) ++first;
  EXPECT_TRUE(first == expected.size() && first == actual.size())
      << what << ": " << expected.size() << " vs " << actual.size() << " bytes, first difference at offset "
      << first;
}

// Compares with the golden file in tests/data/kolt, or rewrites it (and its listing) when asked to.
inline void ExpectGolden(const std::string& name, const Bytes& actual, const std::vector<Mark>& marks) {
  testsupport::ExpectGoldenFile(GoldenPath(name), actual, marks);
}

// The blocks of a section in record order (the lower-level stream leaves out middle-level-only ones).
inline std::vector<TFB*> RecordOrder(TDevice* dev, bool lower) {
  std::vector<TFB*> out;
  if (!(lower && (dev->Flags & fbOnlySU))) out.push_back(dev);
  for (int a = 1; a <= kMaxAgrs; ++a) {
    TAgr* agr = dev->Agrs[a];
    if (!agr || (lower && (agr->Flags & fbOnlySU))) continue;
    out.push_back(agr);
    for (int p = 1; p <= agr->Count(); ++p)
      if (TFB* fb = agr->FBAt(p); fb && !(lower && (fb->Flags & fbOnlySU))) out.push_back(fb);
  }
  return out;
}

// Marks of a file of sections, found by writing the sections again record by record.
inline std::vector<Mark> SectionMarks(TProject& prj, const std::vector<TDevice*>& devs, int kind,
                                      bool header) {
  std::vector<Mark> marks;
  TQVMemStream s;
  if (header) {
    marks.push_back({0, "magic 0x51564408, controller count"});
    WriteProjectHeader(s, int(devs.size()));
  }
  for (uint32_t pass : {0u, sfValuesPass}) {
    for (TDevice* dev : devs) {
      const uint32_t flags = GetStreamFlags(dev, kind) | pass;
      char text[160];
      std::snprintf(text, sizeof text, "%s section of %s: flags dword 0x%X, record count word",
                    pass ? "values" : "structure", dev->Name.c_str(), flags);
      marks.push_back({s.Position(), text});
      SaveSectionHeader(dev, s, flags);
      LastAgrNumber = 0;
      for (TFB* fb : RecordOrder(dev, !(flags & sfMiddleLevel))) {
        marks.push_back({s.Position(), std::string(pass ? "  values record " : "  structure record ") +
                                           prj.GetFullFBName(fb, false) +
                                           " (header a.pos.0, then the body)"});
        SaveFbRecord(s, fb, dev, flags);
      }
    }
  }
  return marks;
}

struct Fixture {
  TDevice *d1 = nullptr, *d2 = nullptr;
  TAgr *mill = nullptr, *feed = nullptr, *remote = nullptr;
  TCounterFB *cnt = nullptr, *suOnly = nullptr, *feedCnt = nullptr, *rcnt = nullptr;
  TValuesFB* val = nullptr;
  TTypeDataFB* td = nullptr;
};

// Dev1 is ordinary; Dev2 runs only on the middle level. The project must be current.
inline Fixture BuildFixture(TProject& prj) {
  Builder b(prj);
  Fixture f;
  f.d1 = b.Device(1, "Dev1");
  f.d1->Comment = "Печь обжига";
  f.d2 = b.Device(2, "Dev2");
  f.d2->Flags |= fbOnlySU;
  f.mill = b.Agr(f.d1, 1, "Mill", 4);
  f.mill->Comment = "Мельница";
  f.mill->Groups = {"<Остальные ФБ>", "Приводы"};
  f.mill->Libraries = {"lib/mill.qvl", "common.qvl"};
  f.feed = b.Agr(f.d1, 2, "Feed", 2);
  f.remote = b.Agr(f.d2, 1, "Remote", 1);
  f.cnt = b.Block<TCounterFB>(f.d1, 1, 1, "Cnt", kCounterSub);
  f.val = b.Block<TValuesFB>(f.d1, 1, 2, "Val", kValuesSub);
  f.td = b.Block<TTypeDataFB>(f.d1, 1, 3, "Td", kTypeDataSub);
  f.suOnly = b.Block<TCounterFB>(f.d1, 1, 4, "SuOnly", kCounterSub);
  f.suOnly->Flags |= fbOnlySU;
  f.feedCnt = b.Block<TCounterFB>(f.d1, 2, 1, "FeedCnt", kCounterSub);
  f.rcnt = b.Block<TCounterFB>(f.d2, 1, 1, "RCnt", kCounterSub);
  f.feed->SetParent(f.mill->GlobalId);

  f.cnt->Setpoint = 42;
  f.cnt->Comment = "Счётчик партий";
  f.cnt->Ref(1) = PackRef(1, 2, 4);   // Val.Flag
  f.cnt->Ref(2) = PackRef(1, 2, 4);   // requirement kind 4
  f.cnt->FieldStates[1].Archive = 0;  // the user cleared the archive flag
  f.cnt->FieldStates[1].Override |= 1;
  f.cnt->TrustModes = 0x8;  // Gate by the constant zero
  f.val->Real = 0.1f;
  StrSet(f.val->Text, vante::Utf8ToCp1251("Тест"));
  f.val->Target = platform::ToGuest(f.rcnt);
  f.val->Flag = 1;
  f.td->Value = -5;
  f.feedCnt->Ref(1) = PackRef(kRefByGlobalId, f.rcnt->GlobalId, 2);  // Dev2.Remote.RCnt.Setpoint
  f.feedCnt->Setpoint = 3;
  f.rcnt->Setpoint = 1000;
  f.d1->StoredValues.push_back({PackRef(1, 1, 2), dtInteger, 7});
  f.d1->StoredValues.push_back({PackRef(1, 2, 2), dtString, StrNew(vante::Utf8ToCp1251("сохр"))});
  return f;
}

}  // namespace kolt_rec
