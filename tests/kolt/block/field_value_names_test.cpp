#include "kolt/block/field_value_names.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/testblocks.h"

namespace kolt_test {
namespace {

using namespace kolt;

// Fields: 1 the integer command, 2 a plain Boolean, 3 a named Boolean, 4 an enumeration byte whose
// names stop at a plain number, 5 a byte with an unnamed value, 6 an integer with two named bits,
// 7 an integer whose bit texts are only numbers, 8 a single.
class TNamedFB : public TFBCmd {
public:
  TNamedFB() : TFBCmd(1, 1) { NFields = 8; }
  uint8_t Vals[7] = {};
  int32_t Ints[2] = {};
  float Real = 0;

  void* FieldByIndex(int i) override {
    switch (i) {
      case 6: return &Ints[0];
      case 7: return &Ints[1];
      case 8: return &Real;
      default: return i >= 2 && i <= 5 ? &Vals[i] : TFBCmd::FieldByIndex(i);
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    static TFieldInfoFull f[9] = {{},
                                  {},
                                  {"Plain", "", 2, 20, dtBoolean},
                                  {"Gate", "", 3, 20, dtBoolean},
                                  {"Mode", "", 4, 20, dtByte},
                                  {"Gap", "", 5, 20, dtByte},
                                  {"Set", "", 6, 20, dtInteger},
                                  {"Raw", "", 7, 20, dtInteger},
                                  {"Real", "", 8, 20, dtReal}};
    return i >= 2 && i <= 8 ? &f[i] : TFBCmd::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
  void CommandNames(int variant, std::string& text) override {
    text = variant == 2 ? "Start;Stop" : "Пуск;Стоп";
  }
  std::string FieldValueText(int i, const void* value) override { return Text(i, value, false); }
  std::string FieldCommandText(int i, const void* value) override {
    return i == 1 ? TFBCmd::FieldCommandText(i, value) : Text(i, value, true);
  }

private:
  std::string Text(int i, const void* value, bool ident) {
    if (i == 1) return TFBCmd::FieldValueText(i, value);
    const int32_t v =
        i >= 6 && i <= 7 ? *static_cast<const int32_t*>(value) : *static_cast<const uint8_t*>(value);
    static const std::map<std::pair<int, int32_t>, std::pair<const char*, const char*>> names = {
        {{3, 0}, {"Закрыт", "Closed"}}, {{3, 1}, {"Открыт", "Opened"}},
        {{4, 0}, {"Стоп", "Stop"}},     {{4, 1}, {"Пуск", "Start"}},
        {{4, 2}, {"Авария", "Fault"}},  {{4, 3}, {"3", "3"}},
        {{4, 4}, {"Лишнее", "Extra"}},  {{5, 1}, {"Один", "One"}},
        {{5, 3}, {"Три", "Three"}},     {{6, 1}, {"Бит А", "BitA"}},
        {{6, 2}, {"2", "2"}},           {{6, 8}, {"Бит Г", "BitD"}},
        {{6, 32}, {"5", "5"}},          {{6, INT32_MIN}, {"Знак", "Sign"}}};
    if (auto it = names.find({i, v}); it != names.end()) return ident ? it->second.second : it->second.first;
    if (i == 7) return std::to_string(uint32_t(v));  // every bit "named" by its value: none is
    return {};
  }
};

std::string Listed(const std::vector<TValueName>& names) {
  std::string out;
  for (const TValueName& n : names) out += (out.empty() ? "" : ", ") + n.Name + "=" + std::to_string(n.Value);
  return out;
}

TEST(FieldValueNames, EachFieldTypeAsIdentifiersAndAsTexts) {
  std::unique_ptr<TNamedFB> fb(new TNamedFB);
  struct Row {
    int field;
    const char* texts;
    const char* identifiers;
  };
  const Row rows[] = {
      {1, "<Нет команды>=0, Пуск=1, Стоп=2", "NoCmd=0, Start=1, Stop=2"},
      {2, "False=0, True=1", "False=0, True=1"},
      {3, "Закрыт=0, Открыт=1", "Closed=0, Opened=1"},
      {4, "Стоп=0, Пуск=1, Авария=2", "Stop=0, Start=1, Fault=2"},
      {5, "=0, Один=1", "=0, One=1"},
      {7, "", ""},
      {8, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(Listed(GetFieldValueNames(fb.get(), row.field, false)), row.texts);
    EXPECT_EQ(Listed(GetFieldValueNames(fb.get(), row.field, true)), row.identifiers);
  }
  // A set: 32 entries, the bits whose texts are b or 1 shl b in decimal unnamed like the empty ones.
  const std::vector<TValueName> set = GetFieldValueNames(fb.get(), 6, true);
  ASSERT_EQ(set.size(), 32u);
  EXPECT_EQ(set[0].Name, "BitA");
  EXPECT_EQ(set[3].Name, "BitD");
  EXPECT_EQ(set[3].Value, 8);
  EXPECT_EQ(set[31].Name, "Sign");
  EXPECT_EQ(set[31].Value, INT32_MIN);
  EXPECT_EQ(GetFieldValueNames(fb.get(), 6, false)[0].Name, "Бит А");
}

TEST(FieldValueNames, ABitWhoseTextIsItsNumberOrValueIsUnnamed) {
  // Field 6 without its three real names: bits 1 ("2" = 1 shl 1) and 5 ("5" = b) keep texts, no bit is
  // named, the list is empty.
  class TOnlyNumbers : public TNamedFB {
  public:
    std::string FieldCommandText(int i, const void* value) override {
      const int32_t v = *static_cast<const int32_t*>(value);
      if (i == 6 && (v == 1 || v == 8 || v == INT32_MIN)) return {};
      return TNamedFB::FieldCommandText(i, value);
    }
  };
  std::unique_ptr<TNamedFB> fb(new TOnlyNumbers);
  EXPECT_TRUE(GetFieldValueNames(fb.get(), 6, true).empty());
}

class RefValueNames : public ProjectFixture {};

TEST_F(RefValueNames, TheFieldAReferenceDesignatesOrNothing) {
  TTestFB* b = Add(1, "B1");
  // TTestFB field 2 is a plain Boolean; field 7 a single.
  EXPECT_EQ(Listed(GetRefValueNames(dev, PackRef(1, b->FBIndex, 2), true)), "False=0, True=1");
  EXPECT_TRUE(GetRefValueNames(dev, PackRef(1, b->FBIndex, 7), true).empty());
  EXPECT_TRUE(GetRefValueNames(dev, PackRef(1, b->FBIndex, 0), true).empty()) << "the block itself";
  EXPECT_TRUE(GetRefValueNames(dev, PackRef(1, 5, 2), true).empty()) << "nothing at position 5";
}

}  // namespace
}  // namespace kolt_test
