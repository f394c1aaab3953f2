// Project comparison: loads of one file compare equal, and each kind of difference gives its one line.
#include "kest/server/compare_projects.h"

#include <gtest/gtest.h>

#include "kest/server/project_loading.h"
#include "kest/server_fixture.h"

namespace kest_test {
namespace {

// Subtype under which Build registers TShapeFB; the "another type under one GlobalId" case moves a
// block away from it to kCounterSub to produce the type line.
constexpr uint16_t kShapeSub = 952;  // 951 is the archive tests' probe

// A block whose field descriptors belong to the instance, so a test can change one field's type or name.
class TShapeFB : public TFB {
public:
  // Each shape block has three fields, indexes 1 to 3; a case that raises NFields claims a field
  // that neither FieldByIndex nor FieldInfoByIndex can supply.
  TShapeFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kolt_rec::kCat;
    SubType = kShapeSub;
    NFields = 3;
  }
  // Storage of fields 1 to 3, held as v[0] to v[2].
  int32_t v[3] = {};
  // Slot 0 stays empty, so info[i] is the descriptor of field i; the cases edit info[2] and
  // info[3] on the second project only, and the first keeps its own unchanged copy.
  TFieldInfoFull info[4] = {
      {}, {"A", "Поле A", 1, 10, 5}, {"B", "Поле B", 2, 14, 5}, {"C", "Поле C", 3, 14, 6}};
  // Index 0 and anything past 3 give nullptr, so field 4 has no storage even when NFields says 4.
  void* FieldByIndex(int i) override { return i >= 1 && i <= 3 ? &v[i - 1] : nullptr; }
  // Same range as FieldByIndex; the fault test depends on field 4 having no descriptor here.
  TFieldInfoFull* FieldInfoByIndex(int i) override { return i >= 1 && i <= 3 ? &info[i] : nullptr; }
  // Left empty, so building a shape block resolves nothing in the device.
  void InitRefsPtr(TDevice*) override {}
};

// Two controllers; K1.A1 holds three shape blocks, K2.A1 one more.
struct Shape {
  // Pointers into the project that Build filled; they stay usable only until that project's Clear.
  TDevice *k1, *k2;
  TAgr *a1, *a2;
  TShapeFB *s1, *s2, *s3, *s4;
};

// Builds the same layout into any project: device 1 with aggregate A1 of four positions holding S1
// to S3 at positions 1 to 3, device 2 with A1 of two positions holding S4 at 1. Building both
// projects alike is what lets the "nothing" case compare equal, and lets a block taken from the
// first stand in for the second's GlobalId.
Shape Build(TProject& prj) {
  // Build runs twice per case, so the class is registered only on the first call in the process.
  static std::once_flag once;
  std::call_once(once, [] {
    // Static so the record lives for the rest of the process after registration.
    static TFbClassRec rec{&CreateFbOf<TShapeFB>, kolt_rec::kCat, kShapeSub, 0, 0, nullptr};
    RegisterFbClass(rec);
  });
  ProjectScope scope(&prj);
  kolt_test::Builder b(prj);
  Shape s;
  s.k1 = b.Device(1, "K1");
  s.k2 = b.Device(2, "K2");
  s.a1 = b.Agr(s.k1, 1, "A1", 4);
  s.a2 = b.Agr(s.k2, 1, "A1", 2);
  s.s1 = b.Block<TShapeFB>(s.k1, 1, 1, "S1", kShapeSub);
  s.s2 = b.Block<TShapeFB>(s.k1, 1, 2, "S2", kShapeSub);
  s.s3 = b.Block<TShapeFB>(s.k1, 1, 3, "S3", kShapeSub);
  s.s4 = b.Block<TShapeFB>(s.k2, 1, 1, "S4", kShapeSub);
  for (TShapeFB* fb : {s.s1, s.s2, s.s3, s.s4})
    for (TFieldState& st : fb->FieldStates) st.Archive = st.SendUp = 0;
  return s;
}

// Compares first against second; each test fills both, and TearDown clears each under its own
// scope before the server fixture's teardown.
class CompareProjects : public ServerFixture {
protected:
  void TearDown() override {
    for (TProject* p : {&first, &second}) {
      ProjectScope scope(p);
      p->Clear();
    }
    ServerFixture::TearDown();
  }
  // Answers the difference lines; when same is given it also receives CompareProjects' own result,
  // which the tests hold against the lines.
  std::vector<std::string> Compare(uint16_t mask = kest::kCompatibleProjectMask, bool* same = nullptr) {
    kest::TCompareProjects c(&first, &second);
    c.CheckMask = mask;
    const bool result = c.CompareProjects();
    if (same) *same = result;
    return c.Differences();
  }
  TProject first, second;
};

using Texts = std::vector<std::string>;

TEST_F(CompareProjects, TwoLoadsOfOneFileAreTheSameProject) {
  const std::string file = SaveFixture("plant.qvp");
  ASSERT_TRUE(kest::LoadProjectFromFile(&first, file));
  ASSERT_TRUE(kest::LoadProjectFromFile(&second, file));
  SetCurrentProject(&MainProject());
  bool same = false;
  // 0xFFFF turns on every check bit, names included, and still no line may appear.
  EXPECT_EQ(Compare(0xFFFF, &same), Texts{});
  EXPECT_TRUE(same);
  EXPECT_EQ(CurrentProject(), &MainProject()) << "the caller's current project is restored";
  SetCurrentProject(nullptr);
}

// Each case rebuilds both projects, edits them, compares under its mask and expects the lines made
// from the second project's pointers, with "same" true exactly when there are none.
TEST_F(CompareProjects, EachDifferenceGivesItsLine) {
  struct Case {
    const char* what;
    std::function<void(Shape& a, Shape& b)> edit;
    uint16_t mask;
    std::function<Texts(const Shape& b)> expect;
  };
  // The line of a difference, filled with the block's GlobalId (and the field).
  auto line = [](const char* format, const TFB* fb, int field = 0) {
    char text[512];
    std::snprintf(text, sizeof text, format, unsigned(fb->GlobalId), unsigned(field));
    return Texts{text};
  };
  auto none = [](const Shape&) { return Texts{}; };
  // Mask 511 is 0x1FF, bits 0 to 8: block names need 0x200 and field names 0x400 on top. Clearing
  // 0x80 drops the data-type line and clearing 0x40 drops the flag lines.
  const Case cases[] = {
      {"nothing", [](Shape&, Shape&) {}, 0xFFFF, none},
      {"renumbered: one line, nothing else compared",
       [](Shape&, Shape& b) {
         // With the controller's Incarn changed, the renamed block gives no line of its own: the
         // renumbering line is the only one.
         b.k2->Incarn = 1;
         b.s1->Name = "другое";
       },
       0xFFFF,
       [](const Shape&) {
         return Texts{
             "[High]: Была выполнена перенумерация глобальных идентификаторов, либо сравниваются разные "
             "проекты."};
       }},
      {"a name with the mask 511", [](Shape&, Shape& b) { b.s1->Name = "X"; }, 511, none},
      {"a name with bit 9", [](Shape&, Shape& b) { b.s1->Name = "X"; }, 511 | 0x200,
       [&](const Shape& b) { return line("[Middle]: У ФБ c GlobalId = %u не совпадают имена.", b.s1); }},
      {"one more field in the second", [](Shape&, Shape& b) { b.s2->NFields = 4; }, 511,
       [&](const Shape& b) {
         // Only the second block claims field 4, and the line names that index.
         return line("[High]: У обного из ФБ c GlobalId = %u отсутствует поле с индексом %u.", b.s2, 4);
       }},
      {"a field's data type", [](Shape&, Shape& b) { b.s1->info[2].DataType = 6; }, 511,
       [&](const Shape& b) {
         return line("[High]: У ФБ c GlobalId = %u различный тип данных у поля с индексом %u.", b.s1, 2);
       }},
      {"a field's data type without bit 7", [](Shape&, Shape& b) { b.s1->info[2].DataType = 6; }, 0x40, none},
      {"a field's name with bit 10", [](Shape&, Shape& b) { b.s1->info[3].Name = "D"; }, 511 | 0x400,
       [&](const Shape& b) {
         return line("[Middle]: У ФБ c GlobalId = %u различные имена полей с индексом %u.", b.s1, 3);
       }},
      {"a send-up flag", [](Shape&, Shape& b) { b.s1->FieldStates[0].SendUp = 1; }, 511,
       [&](const Shape& b) {
         // FieldStates is indexed from 0, so FieldStates[0] belongs to field 1, as the line's
         // index shows.
         return line("[High]: У ФБ c GlobalId = %u различные флаги передачи на ВУ у поля с индексом %u.",
                     b.s1, 1);
       }},
      {"an archive flag that makes a tag", [](Shape&, Shape& b) { b.s1->FieldStates[1].Archive = 1; }, 511,
       [&](const Shape& b) {
         // FieldStates[1] is field 2's state.
         return line("[High]: У ФБ c GlobalId = %u различные флаги архивирования у поля с индексом %u.", b.s1,
                     2);
       }},
      {"an archive flag of a field that is sent up anyway",
       [](Shape& a, Shape& b) {
         // Field 2 is sent up on both sides, so the archive flag set on one side alone gives no
         // line.
         a.s1->FieldStates[1].SendUp = b.s1->FieldStates[1].SendUp = 1;
         b.s1->FieldStates[1].Archive = 1;
       },
       511, none},
      {"flags without bit 6", [](Shape&, Shape& b) { b.s1->FieldStates[1].Archive = 1; }, 0x80, none},
      {"moved", [](Shape&, Shape& b) { b.s4->FBIndex = 2; }, 511,
       [&](const Shape& b) {
         return line(
             "[High]: ФБ с GlobalId = %u был перемещен (не совпадает одна либо несколько координат: "
             "DevIndex, AgrIndex, FbIndex).",
             b.s4);
       }},
      {"an aggregate of more positions", [](Shape&, Shape& b) { b.a2->GrowTo(3); }, 511,
       [&](const Shape& b) {
         // A2 was built with two positions; GrowTo(3) gives the second project's aggregate one
         // more position.
         return line("[High]: Агрегаты с GlobalId = %u имеют разное количество ФБ.", b.a2);
       }},
      {"a block missing in the second",
       [](Shape& a, Shape& b) {
         ProjectScope scope(nullptr);
         // The block at position 3 is taken from the second project and deleted; b.s3 then points
         // at the first project's block, whose GlobalId is the one the line reports.
         delete b.a1->TakeFB(3);
         b.s3 = a.s3;  // for the expected line
       },
       511,
       [&](const Shape& b) {
         return line("[High]: В одном из проектов отсутствует ФБ с GlobalId = %u.", b.s3);
       }},
      {"another type under one GlobalId: no field lines",
       [](Shape&, Shape& b) {
         // Subtype, field count and name all change, yet even under 0xFFFF only the type line
         // appears.
         b.s2->SubType = kolt_rec::kCounterSub;
         b.s2->NFields = 7;
         b.s2->Name = "Y";
       },
       0xFFFF, [&](const Shape& b) { return line("[High]: У ФБ c GlobalId = %u не совпадают типы.", b.s2); }},
      {"controller checksums", [](Shape& a, Shape&) { a.k1->StructCrc = 0x1234; }, 511,
       [&](const Shape& b) {
         // Only the first project's controller gets a checksum, so the two checksums differ.
         return line("[High]: У контроллеров c GlobalId = %u не совпадают CRC32.", b.k1);
       }},
      // As it always was, one-sided: the first only on the middle level and the second only on the
      // lower skip the checksum; the other way round does not.
      {"checksums of a middle-level and a lower-level controller",
       [](Shape& a, Shape& b) {
         a.k1->StructCrc = 0x1234;
         a.k1->Flags |= fbOnlySU;
         b.k1->Flags |= fbOnlyNU;
       },
       511, none},
      {"checksums the other way round",
       [](Shape& a, Shape& b) {
         a.k1->StructCrc = 0x1234;
         a.k1->Flags |= fbOnlyNU;
         b.k1->Flags |= fbOnlySU;
       },
       511,
       [&](const Shape& b) {
         return line("[High]: У контроллеров c GlobalId = %u не совпадают CRC32.", b.k1);
       }},
  };
  // Both projects are cleared after each case, so the next Build starts from empty projects.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shape a = Build(first), b = Build(second);
    c.edit(a, b);
    bool same = false;
    const Texts lines = Compare(c.mask, &same);
    EXPECT_EQ(lines, c.expect(b));
    EXPECT_EQ(same, lines.empty());
    for (TProject* p : {&first, &second}) {
      ProjectScope scope(p);
      p->Clear();
    }
  }
}

TEST_F(CompareProjects, AFaultEndsTheComparisonWithFalseAndALogLine) {
  Build(first);
  Shape b = Build(second);
  b.s1->NFields = 4;
  // Devices[1]->Agrs[1]->FBAt(1) is the first project's S1; both sides now claim field 4, for
  // which FieldInfoByIndex gives nullptr.
  first.Devices[1]->Agrs[1]->FBAt(1)->NFields = 4;  // both claim a field 4 that has no descriptor
  TProject* before = CurrentProject();
  bool same = true;
  // The comparison must end with false, one level-4 log line with the method's prefix, and the
  // caller's current project unchanged.
  Compare(511, &same);
  EXPECT_FALSE(same);
  EXPECT_EQ(CountLines(4, "TCompareProjects.CompareProjects: "), 1) << LogText();
  EXPECT_EQ(CurrentProject(), before);
  // Both blocks go back to three fields before TearDown clears the projects.
  ProjectScope scope(&first);
  first.Devices[1]->Agrs[1]->FBAt(1)->NFields = 3;
  b.s1->NFields = 3;
}

}  // namespace
}  // namespace kest_test
