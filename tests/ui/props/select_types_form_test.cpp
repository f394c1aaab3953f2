// The field-kind chooser: the checked kinds only after "Готово", the check states kept in the store.
#include "ui/props/view/select_types_form.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>

#include "kolt/block/qvaccess.h"
#include "ui/pel/qtfixture.h"
#include "vante/inistore.h"

namespace props {
namespace {

// The store is a temporary ini file, removed before and after the test so that no earlier run's
// check states get into it.
TEST(SelectTypesFormTest, ReturnsTheCheckedKindsOnlyAfterOk) {
  peltest::App();
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "monitor_select_types.ini";
  std::filesystem::remove(file);
  vante::IniFile store(file.string());
  {
    TSelectTypesForm f;
    f.LoadStates(store);
    ASSERT_EQ(f.cbTypes->count(), kolt::kAccessKindCount);
    // With an empty store every one of the kAccessKindCount kinds starts checked.
    EXPECT_EQ(f.CheckedMask(), (1u << kolt::kAccessKindCount) - 1) << "all checked at first";
    EXPECT_EQ(f.windowTitle().toStdString(), "Выберите нужные типы полей");
    EXPECT_EQ(f.cbTypes->item(0)->text().toStdString(), kolt::kAccessKindNames[0]);
    f.show();
    if (const char* folder = std::getenv("KEST_MONITOR_SHOTS"))
      f.grab().save(QString::fromUtf8(folder) + "/select_types.png");
    f.close();  // the window's close button
    // Closing any other way than through OK gives a zero result mask.
    EXPECT_EQ(f.ResultMask(), 0u) << "closed otherwise than by OK";
    f.SetCheckedMask(0x5);
    f.OkButton->click();
    EXPECT_EQ(f.ResultMask(), 0x5u);
    // The states are saved while the first form exists; the second form reads 0x5 back from the
    // same store.
    f.SaveStates(store);
  }
  TSelectTypesForm again;
  again.LoadStates(store);
  EXPECT_EQ(again.CheckedMask(), 0x5u);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace props
