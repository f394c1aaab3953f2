// The controller's form: its start-value table for the lower level (rows, retargeting, value texts) and
// the two pages on the offscreen platform.
#include <QTabWidget>

#include "../forms_fixture.h"
#include "kolt/block/fbstring.h"
#include "kolt/project/device.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/device/device_form.h"
#include "ui/forms/device/device_forms.h"
#include "ui/forms/device/low_data_rules.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/props/view/qverrorsform.h"

namespace propstest {
namespace {

using peltest::U;

class DeviceForm : public FormsFixture {
protected:
  TDevice* Dev() { return prj.Devices[1]; }
  std::vector<TStoredValue>& Table() { return Dev()->StoredValues; }
};

TEST_F(DeviceForm, RetargetTakesTheFieldsTypeAndValueAndRefusesWhatIsNoField) {
  TDevice* d = Dev();
  StrSet(cell->Text, "abc");
  cell->Plain = -42;
  cell->Real = 1.5f;
  ASSERT_TRUE(forms::AddLowData(d));
  // A string field: the text is copied, not shared.
  ASSERT_TRUE(forms::RetargetLowData(d, 0, RefTo(cell, 11)));
  EXPECT_EQ(Table()[0].Type, dtString);
  EXPECT_EQ(std::string(StrView(Table()[0].Value)), "abc");
  StrSet(cell->Text, "xyz");
  EXPECT_EQ(std::string(StrView(Table()[0].Value)), "abc");
  // From the string to an integer: the string goes, the integer's present value comes.
  ASSERT_TRUE(forms::RetargetLowData(d, 0, RefTo(cell, 6)));
  EXPECT_EQ(Table()[0].Type, dtInteger);
  EXPECT_EQ(int32_t(Table()[0].Value), -42);
  ASSERT_TRUE(forms::RetargetLowData(d, 0, RefTo(cell, 10)));
  EXPECT_EQ(forms::LowDataValueText(Table()[0]), "1.5");
  // A block without a field, a block address field: refused, the reference kept with no value.
  for (int f : {0, 12}) {
    EXPECT_FALSE(forms::RetargetLowData(d, 0, RefTo(cell, f))) << f;
    EXPECT_EQ(Table()[0].Ref, RefTo(cell, f));
    EXPECT_EQ(Table()[0].Type, dtNone);
    EXPECT_EQ(Table()[0].Value, 0u);
  }
}

TEST_F(DeviceForm, RowsAddUpToTheLimitAndMarkedRowsGo) {
  TDevice* d = Dev();
  for (int f : {6, 11, 8}) {
    ASSERT_TRUE(forms::AddLowData(d));
    ASSERT_TRUE(forms::RetargetLowData(d, Table().size() - 1, RefTo(cell, f)));
  }
  forms::DeleteLowDatas(d, {1, 1, 7});  // the string row, once; a row past the end is ignored
  ASSERT_EQ(Table().size(), 2u);
  EXPECT_EQ(Table()[0].Ref, RefTo(cell, 6));
  EXPECT_EQ(Table()[1].Ref, RefTo(cell, 8));
  Table().resize(forms::kMaxLowDatas);
  EXPECT_FALSE(forms::AddLowData(d));
  EXPECT_EQ(Table().size(), forms::kMaxLowDatas);
}

TEST_F(DeviceForm, ValueTextsByType) {
  struct Case {
    uint8_t type;
    const char* typed;
    bool ok;
    const char* shown;
  } cases[] = {
      {dtBoolean, "true", true, "True"},
      {dtBoolean, "0", true, "False"},
      {dtBoolean, "Да", false, "False"},
      {dtByte, "255", true, "255"},
      {dtByte, "256", false, "0"},
      {dtWord, "65535", true, "65535"},
      {dtSmallint, "-32768", true, "-32768"},
      {dtSmallint, "40000", false, "0"},
      {dtInteger, " -7 ", true, "-7"},
      {dtInteger, "7x", false, "0"},
      {dtReal, "2,25", true, "2.25"},
      {dtReal, "", false, "0"},
      {dtString, "Пуск", true, "Пуск"},
  };
  for (const Case& c : cases) {
    TStoredValue e;
    e.Type = c.type;
    EXPECT_EQ(forms::SetLowDataValue(e, c.typed), c.ok) << c.typed;
    EXPECT_EQ(forms::LowDataValueText(e), c.shown) << c.typed;
    if (e.Type == dtString) StrClear(e.Value);
  }
  TStoredValue none;
  EXPECT_FALSE(forms::SetLowDataValue(none, "1"));
  EXPECT_EQ(forms::LowDataValueText(none), "");
}

TEST_F(DeviceForm, TwoPagesAndTheGridEditsTheTable) {
  RegisterPropsCatalogue();
  ASSERT_TRUE(forms::RegisterDeviceForms());
  Detail(Dev());
  auto* f = new forms::TDeviceForm(ui);
  ASSERT_EQ(f->Inner()->count(), 2);
  EXPECT_EQ(U(f->Inner()->tabText(0)), "Сообщения");
  EXPECT_EQ(U(f->Inner()->tabText(1)), "Настройки для НУ");
  EXPECT_NE(f->Messages(), nullptr);
  forms::TLowDatasForm* low = f->LowDatas();
  pel::TTabListGrid& grid = low->Grid();
  EXPECT_EQ(grid.Columns()[forms::TLowDatasForm::cName].Caption, "Поле");
  EXPECT_EQ(grid.Columns()[forms::TLowDatasForm::cValue].Caption, "Значение для НУ");

  grid.AddRow();
  ASSERT_EQ(Table().size(), 1u);
  EXPECT_EQ(grid.ItemCount(), 1);
  cell->Plain = 17;
  low->SetRefText(0, "A1.B1.Plain");
  EXPECT_EQ(Table()[0].Ref, RefTo(cell, 6));
  EXPECT_EQ(low->CellText(0, forms::TLowDatasForm::cValue), "17");
  EXPECT_FALSE(low->CellText(0, forms::TLowDatasForm::cName).empty());
  low->SetValueText(0, "-3");
  EXPECT_EQ(int32_t(Table()[0].Value), -3);
  EXPECT_EQ(cell->Plain, 17);  // the start value only, never the field
  const int beeps = ui.beeps;
  low->SetValueText(0, "x");
  EXPECT_EQ(ui.beeps, beeps + 1);
  EXPECT_EQ(int32_t(Table()[0].Value), -3);

  // A block instead of a field; a name that resolves to nothing leaves the entry alone.
  ui.Expect(pel::MsgKind::Warning, "Такое поле добавлять нельзя");
  low->SetRefText(0, "A1.B1");
  EXPECT_EQ(Table()[0].Type, dtNone);
  EXPECT_TRUE(ui.script.empty());
  low->SetRefText(0, "A1.B1.Plain");
  ui.Expect(pel::MsgKind::Warning, "Неверная ссылка или не того типа", pel::mbCancel);
  low->SetRefText(0, "A1.Нет.Поля");
  EXPECT_EQ(Table()[0].Ref, RefTo(cell, 6));

  f->resize(560, 420);
  f->Inner()->setCurrentIndex(1);
  f->show();
  Pump();
  peltest::SaveShot(*f, "device_form_low_datas");
  delete f;

  // The catalogue's controller row opens this form.
  const forms::DetailFormClass* cls = forms::FindDetailForm(Dev());
  ASSERT_NE(cls, nullptr);
  QDialog* made = cls->Create(ui);
  EXPECT_NE(dynamic_cast<forms::TDeviceForm*>(made), nullptr);
  delete made;
}

}  // namespace
}  // namespace propstest
