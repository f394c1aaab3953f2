// The alarm modifier and the enumerated alarm: texts, value names and levels of watched fields through
// the block hooks, the project's records of watched fields, and the hooks asked from a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "calc/blocks/alarm_modifier.h"
#include "calc/calc_project.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/project_lock.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using namespace kolt;

class AlarmTest : public CalcProject {
protected:
  void SetUp() override {
    CalcProject::SetUp();
    InstallAlarmHooks();
    texts = Vector(19, "TV", dtString, 3);
    for (int k = 1; k <= 3; ++k)
      StrSet(*static_cast<uint32_t*>(texts->ElemAddr(k)), vante::Utf8ToCp1251("Текст " + std::to_string(k)));
    levels = Vector(20, "LV", dtByte, 3);
    const uint8_t lv[3] = {4, 6, 9};
    for (int k = 1; k <= 3; ++k) *static_cast<uint8_t*>(levels->ElemAddr(k)) = lv[k - 1];
    alarm = Add<TEnumAlm>(a1, 22, "EA", catMiddleLevel, kEnumAlarmSub);
    mod = Add<TFBAlm>(a1, 21, "M", catCalculator, kAlarmModifierSub);
    mod->SetNRefs(4);
    mod->Refs[0] = PackRef(1, 19, 0);
    mod->Refs[1] = PackRef(1, 20, 0);
    mod->Refs[2] = PackRef(1, 1, TCalcBank::fMode);  // B.Mode: texts
    mod->Refs[3] = PackRef(1, 22, 1);                // EA.Alm: an alarm field, for levels
    dev->InitRefsInAllFB();
    ASSERT_NE(bank->GlobalId, 0);
    ASSERT_NE(alarm->GlobalId, 0);
  }

  TTestVector* Vector(int pos, const char* name, uint8_t elemType, int n) {
    auto* v = Add<TTestVector>(a1, pos, name, catVector, kUniversalSub);
    v->SetElemType(elemType);
    v->Resize(n);
    return v;
  }

  // What the watched fields show, asked as the window thread asks: under the project lock.
  std::string Text(uint8_t v) {
    ProjectLockGuard lock;
    return bank->GetFieldValueText(TCalcBank::fMode, &v);
  }
  std::string Name(uint8_t v) {
    ProjectLockGuard lock;
    return bank->GetFieldCommandText(TCalcBank::fMode, &v);
  }
  uint8_t Level(uint8_t v) {
    ProjectLockGuard lock;
    alarm->Alm = v;
    return alarm->GetFieldStatus(1);
  }
  std::string KernelText(uint8_t v) { return bank->FieldValueText(TCalcBank::fMode, &v); }
  std::string KernelName(uint8_t v) { return bank->FieldCommandText(TCalcBank::fMode, &v); }
  size_t Records() const {
    size_t n = 0;
    for (const auto& [key, value] : prj.HashStore) n += (key & 0xFF) == 253 ? 1 : 0;
    return n;
  }

  TTestVector* texts = nullptr;
  TTestVector* levels = nullptr;
  TFBAlm* mod = nullptr;
  TEnumAlm* alarm = nullptr;
};

TEST_F(AlarmTest, VectorsAndDefaultsGiveTextsNamesAndLevels) {
  // EA.Alm is bound to nothing: the kernel's level of a nonzero value is 0.
  struct Case {
    uint8_t value;
    std::string text, name;
    uint8_t level;
  };
  const Case cases[] = {
      {0, "<Нет>", "None", 1},               // the defaults; level 1 for 0
      {1, "Текст 1", "E1", 4},               // elements of the vectors
      {3, "Текст 3", "E3", 0},               // level element 9 is no level: the kernel's stays
      {5, KernelText(5), KernelName(5), 0},  // beyond both vectors: the kernel's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.value), c.text) << int(c.value);
    EXPECT_EQ(Name(c.value), c.name) << int(c.value);
    EXPECT_EQ(Level(c.value), c.level) << int(c.value);
  }
}

TEST_F(AlarmTest, WithoutATextVectorTheKernelsTextStandsForEveryValue) {
  mod->Refs[0] = 0;
  dev->InitRefsInAllFB();
  EXPECT_EQ(Text(0), KernelText(0));
  EXPECT_EQ(Text(1), KernelText(1));
  EXPECT_EQ(Level(0), 1);
}

TEST_F(AlarmTest, TheCalculatorOverridesTextNameAndLevel) {
  ASSERT_EQ(Compile(mod,
                    "IF ForLevel = 0 THEN NewText := OldText + '/' + NewText;"
                    "IF ForLevel = 2 THEN NewText := 'V' + NewText;"
                    "IF ForLevel = 1 THEN NewLevel := OldLevel + AlmValue + Index"),
            "");
  EXPECT_EQ(Text(1), KernelText(1) + "/Текст 1");
  EXPECT_EQ(Name(1), "VE1");
  EXPECT_EQ(Level(1), 0 + 1 + 2) << "the kernel's 0, the value and the watched index";
  EXPECT_EQ(mod->ForLevel, arLevel);
  // A level above the last one computed by the calculator leaves the kernel's status.
  ASSERT_EQ(Compile(mod, "NewLevel := 9"), "");
  EXPECT_EQ(Level(1), 0);
}

// A raise is reported once and answered with the vector's text; reporting it formats the same field
// again, and that nested request answers unchanged instead of running the modifier again.
TEST_F(AlarmTest, ARaisingCalculatorIsReportedOnceAndANestedRequestAnswersUnchanged) {
  ASSERT_EQ(Compile(mod, "NewText := 'x'; Index := 1 DIV B.SmallVal"), "");
  std::string nested;
  Hooks().OnShowError = [&](const std::string& text) {
    shown.push_back(text);
    nested = Text(1);
  };
  bank->SmallVal = 0;
  EXPECT_EQ(Text(1), "Текст 1");
  EXPECT_EQ(Text(1), "Текст 1");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Калькулятор отключен до перекомпиляции."), std::string::npos) << shown[0];
  EXPECT_EQ(nested, KernelText(1));
}

TEST_F(AlarmTest, RebindingReplacesTheRecordsAndADeletedModifierLeavesNone) {
  const size_t records = Records();
  EXPECT_EQ(records, 2u);
  for (int k = 0; k < 1000; ++k) mod->InitRefsPtr(dev);
  EXPECT_EQ(Records(), records);
  delete a1->TakeFB(21);
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(Text(1), KernelText(1));
  // A record that names a block of another type (a GlobalId given again) changes nothing.
  prj.HashStore[253u | uint32_t(bank->GlobalId) << 8 | uint32_t(TCalcBank::fMode) << 24] =
      uint32_t(program->GlobalId) | 1u << 16;
  EXPECT_EQ(Text(1), KernelText(1));
}

// The watched fields and the calculator travel in the project file; the loaded modifier records its
// fields in the loaded project.
TEST_F(AlarmTest, AModifierSavedInTheProjectWorksInTheLoadedOne) {
  ASSERT_EQ(Compile(mod, "IF ForLevel = 0 THEN NewText := NewText + '!'"), "");
  TQVMemStream file;
  SaveProjectStream(prj, file);
  TProject loaded;
  file.Seek(0);
  LoadProjectStream(loaded, file);
  {
    ProjectScope scope(&loaded);
    auto* lm = dynamic_cast<TFBAlm*>(loaded.Devices[1]->Agrs[1]->FBAt(21));
    auto* lb = dynamic_cast<TCalcBank*>(loaded.Devices[1]->Agrs[1]->FBAt(1));
    ASSERT_TRUE(lm && lb);
    EXPECT_EQ(lm->WatchedCount(), 2);
    EXPECT_EQ(lm->Refs, mod->Refs);
    uint8_t v = 0;
    ProjectLockGuard lock;
    EXPECT_EQ(lb->GetFieldValueText(TCalcBank::fMode, &v), "<Нет>!");
    // A block of another project, with the same GlobalId, is not this project's watched field.
    v = 2;
    EXPECT_EQ(bank->GetFieldValueText(TCalcBank::fMode, &v), KernelText(2));
  }
  EXPECT_EQ(Text(2), "Текст 2!") << "the first project keeps its own records";
  loaded.Clear();
}

TEST_F(AlarmTest, BindingFaultsAreTheBlocksErrors) {
  mod->Refs[1] = PackRef(1, 1, 0);  // the bank is no vector
  EXPECT_THROW(mod->InitRefsPtr(dev), vante::EZul);
  EXPECT_EQ(Records(), 0u) << "the records of the last binding went with it";
  EXPECT_EQ(Text(1), KernelText(1));
  EXPECT_THROW(mod->SetNRefs(1), vante::EZul);
}

TEST_F(AlarmTest, TheHooksRefuseACallerWithoutTheLockOutsideTheScan) {
  uint8_t v = 1;
  try {
    bank->GetFieldValueText(TCalcBank::fMode, &v);
    ADD_FAILURE() << "no refusal";
  } catch (const vante::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Модификатор алармов вызван без блокировки проекта");
  }
}

// The window thread asks for texts while the scan runs the same modifier: the project lock keeps their
// runs apart, and every answer is whole.
TEST_F(AlarmTest, TheWindowThreadAndTheScanDoNotOverlap) {
  ASSERT_EQ(Compile(mod, "IF ForLevel = 0 THEN NewText := '[' + NewText + ']'; B.IntVal := B.IntVal + 1"),
            "");
  StartRun();
  const int32_t before = bank->IntVal;
  std::atomic<bool> stop{false};
  std::thread scan([&] {
    ProjectScope scope(&prj);
    for (int k = 0; k < 300; ++k) {
      ProjectLockGuard lock;
      prj.ServeProject();
    }
    stop = true;
  });
  int asked = 0, wrong = 0;
  while (!stop || asked < 50) {
    if (Text(2) != "[Текст 2]") ++wrong;
    ++asked;
  }
  scan.join();
  EXPECT_EQ(wrong, 0);
  // Every run of either thread counted once: none was lost to a run of the other.
  EXPECT_EQ(bank->IntVal, before + 300 + asked);
  EXPECT_TRUE(shown.empty()) << shown.front();
}

TEST_F(AlarmTest, TheEnumeratedAlarmShowsItsSourceThroughItsVectors) {
  RemoveAlarmHooks();
  alarm->Refs[0] = PackRef(1, 1, TCalcBank::fMode);
  alarm->Refs[1] = PackRef(1, 20, 0);
  alarm->Refs[2] = PackRef(1, 19, 0);
  dev->InitRefsInAllFB();
  bank->Mode = 2;
  alarm->Serve();
  EXPECT_EQ(alarm->Alm, 2);
  EXPECT_EQ(alarm->GetFieldValueText(1, &alarm->Alm), "Текст 3") << "element value + 1";
  EXPECT_EQ(alarm->FieldStatus(1), 0) << "level element 9 is no level, and the source is no alarm field";
  bank->Mode = 1;
  alarm->Serve();
  EXPECT_EQ(alarm->FieldStatus(1), 6);
  const uint8_t last = 255;
  EXPECT_EQ(alarm->GetFieldValueText(1, &last), KernelText(255)) << "no element: the source's text";
  // A word source: nothing is copied and the design check says why.
  alarm->Refs[0] = PackRef(1, 1, TCalcBank::fWord);
  dev->InitRefsInAllFB();
  bank->WordVal = 3;
  alarm->Serve();
  EXPECT_EQ(alarm->Alm, 0);
  EXPECT_EQ(alarm->GetFieldValueText(1, &last), "");
  std::string check;
  alarm->CheckSettings(check);
  EXPECT_NE(check.find("ссылка AlmSrc должна указывать на ЛОГИЧЕСКОЕ или БАЙТОВОЕ поле."), std::string::npos)
      << check;
}

}  // namespace
}  // namespace calc::testing
