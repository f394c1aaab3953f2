// Test-only block types of the block user interface's tests (category 14 subtypes 970-971, data blocks
// 18.18 with modifier 970: triples no real type uses), a fake screen that fails when it is asked anything
// with the project lock held, and the project fixture they share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kolt/block/fberror.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/iotest.h"
#include "kolt/manualtime.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/project_lock.h"
#include "kolt/testblocks.h"
#include "ui/pel/fakes.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"

namespace propstest {

using namespace kolt;

constexpr uint16_t kCellSub = 970, kRefSub = 971, kElemSub = 18, kElemMod = 970;

// Fields of every data type, with and without value names, and of the access kinds the edit rules tell
// apart.
class TCellFB : public TFBCmd {
public:
  TCellFB(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
    BaseType = catMiddleLevel;
    SubType = kCellSub;
    NFields = 16;
  }
  ~TCellFB() override { StrClear(Text); }

  uint8_t Flag = 0;     // 2 Boolean, no names
  uint8_t Gate = 0;     // 3 Boolean "Закрыт"/"Открыт"
  uint8_t Mode = 0;     // 4 byte "Стоп", "Ход", "Авария", then "3"
  int32_t Bits = 0;     // 5 integer, bits 0, 1, 5 named; bit 3 says "8", bit 4 says "4"
  int32_t Plain = 0;    // 6 integer without names
  uint8_t Byte = 0;     // 7
  uint16_t Word = 0;    // 8
  int16_t Small = 0;    // 9
  float Real = 0;       // 10
  uint32_t Text = 0;    // 11 string handle
  uint32_t Target = 0;  // 12 block (guest address)
  int32_t Calc = 0;     // 13 computed: never edited
  uint8_t Tune = 0;     // 14 tuning: level 1 by default
  uint8_t Alarm = 0;    // 15 alarm
  int32_t Kept = 0;     // 16 kept status: carried up from the lower level
  int unpacked = 0;

  static TFieldInfoFull* Infos() {
    static TFieldInfoFull f[17] = {
        {},
        {},
        {"Flag", "Признак", 2, 10, dtBoolean},
        {"Gate", "Задвижка", 3, 10, dtBoolean},
        {"Mode", "Режим", 4, 10, dtByte},
        {"Bits", "Биты", 5, 10, dtInteger},
        {"Plain", "Число", 6, 10, dtInteger},
        {"Byte", "Байт", 7, 10, dtByte},
        {"Word", "Слово", 8, 10, dtWord},
        {"Small", "Короткое", 9, 10, dtSmallint},
        {"Real", "Вещественное", 10, 10, dtReal},
        {"Text", "Строка", 11, 10, dtString},
        {"Target", "Блок", 12, 12, dtBlock},
        {"Calc", "Вычисляемое", 13, 12, dtInteger},
        {"Tune", "Наладка", 14, 5, dtByte},
        {"Alarm", "Авария насоса", 15, 17, dtBoolean},
        {"Kept", "Статус НУ", 16, 16, dtInteger},
    };
    return f;
  }
  void* FieldByIndex(int i) override {
    void* const cells[17] = {nullptr, nullptr, &Flag, &Gate,   &Mode, &Bits, &Plain, &Byte, &Word,
                             &Small,  &Real,   &Text, &Target, &Calc, &Tune, &Alarm, &Kept};
    return i >= 2 && i <= 16 ? cells[i] : TFBCmd::FieldByIndex(i);
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i >= 2 && i <= 16 ? &Infos()[i] : TFBCmd::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
  void UnpackCommand(int) override { ++unpacked; }
  void CommandNames(int variant, std::string& text) override {
    text = variant == 2 ? "Start;Stop" : "Пуск;Стоп";
  }
  std::string FieldValueText(int i, const void* value) override {
    if (i == 1 || i == 15) return TFBCmd::FieldValueText(i, value);
    return Names(i, value, false);
  }
  std::string FieldCommandText(int i, const void* value) override {
    if (i == 1) return TFBCmd::FieldCommandText(i, value);
    return Names(i, value, true);
  }

private:
  static std::string Names(int i, const void* value, bool ident) {
    if (!value) return {};
    switch (i) {
      case 3: {
        const uint8_t v = *static_cast<const uint8_t*>(value);
        if (v == 0) return ident ? "Closed" : "Закрыт";
        if (v == 1) return ident ? "Opened" : "Открыт";
        return {};
      }
      case 4: {
        static const char* const names[2][3] = {{"Стоп", "Ход", "Авария"}, {"Stop", "Run", "Fault"}};
        const uint8_t v = *static_cast<const uint8_t*>(value);
        if (v < 3) return names[ident ? 1 : 0][v];
        return v == 3 ? "3" : "";
      }
      case 5:
        switch (*static_cast<const int32_t*>(value)) {
          case 1: return ident ? "A" : "a";
          case 2: return ident ? "B" : "b";
          case 32: return ident ? "C" : "c";
          case 8: return "8";
          case 16: return "4";
          default: return {};
        }
      default: return {};
    }
  }
};

// A block whose references, field names and own check a test sets: by default fields "Val" (integer
// setpoint), "Calc" (computed Boolean), "Mode" (byte enumeration "Нет"/"Да"), "Flag" (Boolean), "Text"
// (string), and two references: a Boolean input and any block.
class TRefFB : public TFB {
public:
  TRefFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catMiddleLevel;
    SubType = kRefSub;
    infos_ = {{"Val", "Значение", 1, 10, dtInteger},
              {"Calc", "Расчёт", 2, 12, dtBoolean},
              {"Mode", "Режим", 3, 10, dtByte},
              {"Flag", "Признак", 4, 10, dtBoolean},
              {"Text", "Текст", 5, 1, dtString}};
    NFields = uint8_t(infos_.size());
    refInfos_ = {{6, "In", "Вход", 0, 0, 0, nullptr}, {1, "Blk", "Блок", 0, 0, 0, nullptr}};
  }
  ~TRefFB() override { StrClear(Text); }

  int32_t Val = 0;
  uint8_t Calc = 0, Mode = 0, Flag = 0;
  uint32_t Text = 0;
  std::string checkText;
  enum class Fault { None, Runtime, Guest, Foreign } fault = Fault::None;
  std::function<void()> onCheck;  // runs first in the block's own check
  bool nilVal = false;            // field 1 has no value address
  int editableRefs = -1;

  // The references of this block (their entries follow).
  void SetRefs(std::vector<TRefInfo> infos) {
    refInfos_ = std::move(infos);
    Refs.assign(refInfos_.size(), 0);
  }
  void SetFieldName(int i, std::string name) { infos_[size_t(i - 1)].Name = std::move(name); }

  void* FieldByIndex(int i) override {
    switch (i) {
      case 1: return nilVal ? nullptr : &Val;
      case 2: return &Calc;
      case 3: return &Mode;
      case 4: return &Flag;
      case 5: return &Text;
      default: return TFB::FieldByIndex(i);
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i >= 1 && i <= int(infos_.size()) ? &infos_[size_t(i - 1)] : TFB::FieldInfoByIndex(i);
  }
  int RefCount() override { return int(refInfos_.size()); }
  TRefInfo* RefInfoByIndex(int r) override {
    return r >= 1 && r <= RefCount() ? &refInfos_[size_t(r - 1)] : nullptr;
  }
  int EditableRefCount() override { return editableRefs; }
  void InitRefsPtr(TDevice*) override {}
  std::string FieldValueText(int i, const void* value) override {
    if (i != 3 || !value) return {};
    const uint8_t v = *static_cast<const uint8_t*>(value);
    return v == 0 ? "Нет" : v == 1 ? "Да" : "";
  }
  void CheckSettings(std::string& text) override {
    if (onCheck) onCheck();
    switch (fault) {
      case Fault::Runtime: throw std::runtime_error("нет данных");
      case Fault::Guest: throw EGuestFault("деление на ноль", 0x4012A0);
      case Fault::Foreign: throw 42;  // not of the error family: ends the check
      case Fault::None: text = checkText;
    }
  }

private:
  std::vector<TFieldInfoFull> infos_;
  std::vector<TRefInfo> refInfos_;
};

// A data block whose elements stand for fields of other blocks: field i ("E1"...) is reference i's
// target.
class TElemFB : public TFB {
public:
  TElemFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catData;
    SubType = kElemSub;
    Modifier = kElemMod;
    NFields = 2;
    Refs.assign(2, 0);
  }
  uint8_t Vals[2] = {};
  uint8_t kind = 10;  // access kind of the element fields
  void* FieldByIndex(int i) override { return i == 1 || i == 2 ? &Vals[i - 1] : TFB::FieldByIndex(i); }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i < 1 || i > 2) return TFB::FieldInfoByIndex(i);
    info_[i - 1] = {"E" + std::to_string(i), "Элемент", uint8_t(i), kind, dtBoolean};
    return &info_[i - 1];
  }
  int RefCount() override { return 2; }
  TRefInfo* RefInfoByIndex(int r) override {
    static TRefInfo element{15, "", "Элемент", 0, 0, 6, nullptr};
    return r == 1 || r == 2 ? &element : nullptr;
  }
  void InitRefsPtr(TDevice*) override {}

private:
  TFieldInfoFull info_[2];
};

inline void RegisterPropsTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    kolt_io::RegisterIOTestTypes();
    static TFbClassRec cell{&CreateFbOf<TCellFB>, catMiddleLevel, kCellSub, 0, 0, nullptr};
    static TFbClassRec ref{&CreateFbOf<TRefFB>, catMiddleLevel, kRefSub, 0, 0, nullptr};
    static TFbClassRec elem{&CreateFbOf<TElemFB>, catData, kElemSub, kElemMod, 0, nullptr};
    RegisterFbClass(cell);
    RegisterFbClass(ref);
    RegisterFbClass(elem);
  });
}

// The designer's catalogue entries of the types a checked project holds; the reference type may run
// on the lower level unless told otherwise.
inline void RegisterPropsCatalogue(bool refTypeRunsOnNU = true) {
  ResetCatalogueForTests();
  // The self-check of registration initialises instances, which read the time base.
  kolt_rec::ManualTime::Install(vante::EncodeDate(2026, 12, 13) + vante::EncodeTime(10, 0, 0, 0));
  RegisterFBType(&CreateDevice, "PDevice", "Контроллер", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateAgr, "PAgr", "Агрегат", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateFbOf<TCellFB>, "PCellFB", "Ячейки", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateFbOf<TRefFB>, "PRefFB", "Ссылки", "", 1, nullptr, 1, refTypeRunsOnNU ? 1 : 0, 0);
  RegisterFBType(&CreateFbOf<TElemFB>, "PElemFB", "Элементы", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateFbOf<TFBIOBoolInp>, "PDI", "Дискретный ввод", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateFbOf<TFBIOBoolOut>, "PDO", "Дискретный вывод", "", 0, nullptr, 0, 1, 0);
  EXPECT_EQ(FBTypeCatalogue().size(), 7u) << "a test type failed its registration";
}

// Fails the test when the logic asks the screen anything while it holds the project lock.
class LockCheckingUi : public peltest::FakeUi {
public:
  using FakeUi::Ask;
  int Ask(pel::MsgKind kind, const std::string& text, int buttons) override {
    EXPECT_FALSE(ProjectLockHeld()) << "asked under the project lock: " << text;
    return FakeUi::Ask(kind, text, buttons);
  }
  pel::DialogResult RunDialog(pel::DialogState& st) override {
    EXPECT_FALSE(ProjectLockHeld()) << "dialog under the project lock: " << st.form;
    return FakeUi::RunDialog(st);
  }
  void Beep() override {
    EXPECT_FALSE(ProjectLockHeld()) << "beep under the project lock";
    FakeUi::Beep();
  }
};

// The registry of these tests lives in a folder of their own.
inline void UseTestRegistry() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kest_props_reg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
  });
}

// Controller 1 "K1" with aggregate 1 "A1" of 8 positions, in the designer at the designer's level.
class PropsProject : public kolt_test::ProjectFixture {
protected:
  void SetUp() override {
    UseTestRegistry();
    RegisterPropsTypes();
    ProjectFixture::SetUp();
    ProgramKind = 1;
    AccessLevel = 4;
  }
  void TearDown() override {
    ProjectFixture::TearDown();
    props::HexDisplay = 0;
    props::IdentDisplay = 0;
    ClearFBGroupsForTests();
  }
  template <class T = TCellFB>
  T* AddBlock(int pos, const char* name, TAgr* in = nullptr) {
    TAgr* a = in ? in : agr;
    const uint16_t base = std::is_same_v<T, TElemFB> ? catData : catMiddleLevel;
    const uint16_t sub = std::is_same_v<T, TCellFB>  ? kCellSub
                         : std::is_same_v<T, TRefFB> ? kRefSub
                                                     : kElemSub;
    const uint16_t mod = std::is_same_v<T, TElemFB> ? kElemMod : 0;
    return build.Block<T>(prj.Devices[a->DevIndex], a->AgrIndex, pos, name, sub, base, mod);
  }
  TFBIOBool* AddBoard(int pos, const char* name, uint16_t sub, int channels, TAgr* in = nullptr) {
    TAgr* a = in ? in : agr;
    auto* b = build.Block<TFBIOBool>(prj.Devices[a->DevIndex], a->AgrIndex, pos, name, sub, catIoBoard);
    b->SetNRefs(channels);
    std::string names;  // "DI1_1,DI1_2,...": every channel named
    for (int k = 1; k <= channels; ++k)
      names += (k > 1 ? "," : "") + std::string(name) + "_" + std::to_string(k);
    StrSet(b->ChanNames, names);
    return b;
  }
  // A packed reference to field f of a block, as seen inside its controller.
  static uint32_t RefTo(const TFB* fb, int f) { return PackRef(fb->AgrIndex, fb->FBIndex, uint32_t(f)); }

  LockCheckingUi ui;
};

}  // namespace propstest
