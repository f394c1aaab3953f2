#include "blocks/plant/slurry/tech_card.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "blocks/plant/plant_fixture.h"
#include "blocks/plant/slurry/norrat_texts.h"
#include "blocks/plant/slurry/raw_silo2.h"
#include "kolt/block/fbtypes.h"

namespace blocks_test {
namespace {

using namespace blocks;

TEST(PlantSlurryTechCard, TwentySinglesInFieldOrder) {
  RegisterPlantTestTypes();
  std::unique_ptr<TBCTechCard> card(static_cast<TBCTechCard*>(kolt::CreateFbOf<TBCTechCard>(0)));
  const auto* base = reinterpret_cast<const char*>(card->FieldByIndex(1));
  // The run the blend library reads: field i at 4 (i - 1) bytes from the first.
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(reinterpret_cast<const char*>(card->FieldByIndex(i)) - base, 4 * (i - 1)) << i;
    EXPECT_EQ(card->FieldType(i), kolt::dtReal);
    EXPECT_EQ(*static_cast<const float*>(card->FieldByIndex(i)), 0.0f);
  }
  EXPECT_EQ(card->FieldInfoByIndex(2)->Name, "SiLb");
  EXPECT_EQ(card->FieldInfoByIndex(20)->Name, "DevNN");
  uint8_t kind = 0;
  void* p = nullptr;
  card->GetMemberKind(kind, p);
  EXPECT_EQ(kind, 20);
  EXPECT_NE(p, nullptr);
  std::string text = "x";
  card->CheckSettings(text);
  EXPECT_EQ(text, "");
}

// A block with the twenty chemistry fields of the blend functions, one of them of another type when
// asked, or with a field left out.
class TChemRow : public kolt::TFB {
public:
  TChemRow(int fields, int wrongType, int missing) : TFB(0, 0) {
    NFields = uint8_t(fields);
    Name = "Row";
    for (int i = 1; i <= fields; ++i) {
      const char* name = i <= 20 ? kChemistryFieldNames[i - 1] : "Extra";
      info_[i - 1] = {i == missing ? "Other" : name, "", uint8_t(i), 10,
                      i == wrongType ? uint8_t(kolt::dtInteger) : uint8_t(kolt::dtReal)};
    }
  }
  void* FieldByIndex(int i) override { return &values_[i - 1]; }
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i >= 1 && i <= NFields ? &info_[i - 1] : nullptr;
  }
  void InitRefsPtr(kolt::TDevice*) override {}

private:
  kolt::TFieldInfoFull info_[24];
  float values_[24] = {};
};

TEST(PlantSlurryChemistry, FieldCheck) {
  struct Case {
    int fields, wrongType, missing;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {20, 0, 0, true, ""},
      {24, 0, 0, true, ""},
      // Too few fields: only the count, even when the names are right.
      {19, 0, 0, false, "Количество полей блока Row (19)меньше необходимого(20)\r\n"},
      {20, 4, 0, false, "Поле Density блока Row должно иметь тип Вещественное\r\n"},
      {20, 0, 9, false, "ФБ Row не содержит поля с именем Si\r\n"},
      {21, 1, 20, false,
       "Поле Volume блока Row должно иметь тип Вещественное\r\nФБ Row не содержит поля с именем MaxX\r\n"},
  };
  for (const Case& c : cases) {
    auto row = std::make_unique<TChemRow>(c.fields, c.wrongType, c.missing);
    std::string text = "stale";
    EXPECT_EQ(CheckChemistryFields(row.get(), text), c.ok) << c.fields;
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  EXPECT_FALSE(CheckChemistryFields(nullptr, text));
  EXPECT_EQ(text, "Ссылка на ФБ не назначена\r\n");
  // Names are matched as the kernel matches them: without case.
  auto lower = std::make_unique<TChemRow>(20, 0, 0);
  lower->FieldInfoByIndex(15)->Name = "KH";
  EXPECT_TRUE(CheckChemistryFields(lower.get(), text)) << text;
  // The simple basin is no blend basin.
  RegisterPlantTestTypes();
  std::unique_ptr<TRawSilo2> simple(static_cast<TRawSilo2*>(kolt::CreateFbOf<TRawSilo2>(0)));
  simple->Name = "S";
  EXPECT_FALSE(CheckChemistryFields(simple.get(), text));
  EXPECT_EQ(text, "Количество полей блока S (14)меньше необходимого(20)\r\n");
}

}  // namespace
}  // namespace blocks_test
