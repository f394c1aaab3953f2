// The hour archive's tests: a probe block with archived fields of every kind, the server fixture's
// hand-driven time, and a compact listing of what an hour file holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kest/archive/arc_file.h"
#include "kest/archive/arc_writer.h"
#include "kest/server_fixture.h"
#include "kolt/block/fbstring.h"
#include "kolt/project/qvproject.h"

namespace kest_test {

// The subtype the probe is built with and registered under.
constexpr uint16_t kProbeSub = 951;

// Status fields of each data type and a TEP field; every field archived.
class TArcProbeFB : public kolt::TFB {
public:
  TArcProbeFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kolt_rec::kCat;
    SubType = kProbeSub;
    NFields = 5;
  }
  // Note is the string field; StrClear empties it when the probe is destroyed.
  ~TArcProbeFB() override { kolt::StrClear(Note); }
  int32_t Level = 0;  // 1
  int32_t Tep = 0;    // 2
  uint32_t Note = 0;  // 3
  float Real = 0;     // 4
  uint8_t Flag = 0;   // 5
  // One table shared by every probe; entry 0 is empty, so a field's index is its position in it.
  static kolt::TFieldInfoFull* Fields() {
    static kolt::TFieldInfoFull f[6] = {{},
                                        {"Level", "Уровень", 1, 14, 5},
                                        {"Tep", "Расход за интервал", 2, 19, 5},
                                        {"Note", "Сообщение", 3, 14, 7},
                                        {"Real", "Температура", 4, 14, 6},
                                        {"Flag", "Работа", 5, 14, 1}};
    return f;
  }
  void* FieldByIndex(int i) override {
    switch (i) {
      case 1: return &Level;
      case 2: return &Tep;
      case 3: return &Note;
      case 4: return &Real;
      case 5: return &Flag;
      default: return TFB::FieldByIndex(i);
    }
  }
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i >= 1 && i <= 5 ? &Fields()[i] : TFB::FieldInfoByIndex(i);
  }
  void InitFieldState(int i) override {
    TFB::InitFieldState(i);
    // The base sets each state up first; then every probe field, 1 to 5, is marked archived.
    // FieldStates counts from 0, so field i sits at i - 1.
    if (i >= 1 && i <= 5) FieldStates[size_t(i - 1)].Archive = 1;
  }
  void InitRefsPtr(kolt::TDevice*) override {}
};

inline void RegisterProbe() {
  static std::once_flag once;
  // call_once registers the class a single time however many tests or threads call this; the
  // record is static, so it lives for the rest of the run.
  std::call_once(once, [] {
    static kolt::TFbClassRec rec{&kolt::CreateFbOf<TArcProbeFB>, kolt_rec::kCat, kProbeSub, 0, 0, nullptr};
    kolt::RegisterFbClass(rec);
  });
}

// One line per item: "M <time>" for a marker, "<GlobalId>.<FldInd> c<category> <hex value>".
inline std::vector<std::string> Listing(const kest::THourFile& f) {
  std::vector<std::string> out;
  for (const kest::THourItem& i : f.Items) {
    char line[64];
    if (i.Marker) {
      std::snprintf(line, sizeof line, "M %.6f", i.Time);
      out.push_back(line);
      continue;
    }
    // Example: a value item with GlobalId 1028, FldInd 4, category 2 and bytes 00 00 80 3F lists
    // as "1028.4 c2 0000803F"; a marker at time 1.5 lists as "M 1.500000".
    std::snprintf(line, sizeof line, "%u.%u c%u ", i.GlobalId, i.FldInd, i.Category);
    std::string s = line;
    for (uint8_t b : i.Value) {
      std::snprintf(line, sizeof line, "%02X", b);
      s += line;
    }
    out.push_back(s);
  }
  return out;
}

inline kest::THourFile ReadHour(const std::string& path) {
  kest::THourFile f;
  std::string error;
  // EXPECT rather than ASSERT: a failed read marks the test failed but still returns f with
  // whatever it then holds.
  EXPECT_TRUE(kest::ReadHourFile(path, f, &error)) << path << ": " << error;
  return f;
}

class ArcFixture : public ServerFixture {
protected:
  void SetUp() override {
    // The server fixture sets up first, since root is built from its temp_.
    ServerFixture::SetUp();
    RegisterProbe();
    root = temp_ + "/prog/";
    std::filesystem::create_directories(root);
  }
  kest::ArcWriterOptions Options() {
    kest::ArcWriterOptions o;
    o.Root = root;
    o.ProgramName = "kestgui7";
    // The writer's clock is ms, and its sleep adds to ms instead of waiting, so time moves only
    // when the writer sleeps or the test changes ms.
    o.Clock = [this] { return ms; };
    o.Sleep = [this](int n) { ms += n; };
    o.ManualDisk = true;
    return o;
  }
  std::string root;
  // Milliseconds of the hand-driven clock, starting at 1000.
  int64_t ms = 1000;
};

}  // namespace kest_test
