/*
 * Tests the employee card dialog on the TEmployeeCard it edits. In insert mode Apply is shown only
 * while the name is not empty, and accepting copies the name and status back to the card. In
 * browse mode the name is read-only, Apply is hidden, and Close rejects the dialog and leaves the
 * card as it was.
 */
#include "ui/server/view/employeecard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/pel/qtfixture.h"

namespace serveruitest {
namespace {

using serverui::CardMode;
using serverui::TEmployeeCard;

TEST(EmployeeCardWindow, ApplyFollowsTheName) {
  peltest::App();
  TEmployeeCard card;
  card.Caption = "Карточка сотрудника [Добавление]";
  card.Mode = CardMode::Insert;
  card.Name = "Новый сотрудник";
  serverui::TEmployeeInfo info(card);
  info.show();
  EXPECT_EQ(peltest::U(info.windowTitle()), card.Caption);
  EXPECT_TRUE(info.btnApply->isVisible());
  peltest::SaveShot(info, "serverui_employee_card");
  // Clearing the name hides Apply, and typing a name shows it again, so the click below reaches a
  // visible button.
  info.edtEmployeeName->clear();
  EXPECT_FALSE(info.btnApply->isVisible());
  QTest::keyClicks(info.edtEmployeeName, "Ivanov");
  info.chbStatus->setChecked(true);
  QTest::mouseClick(info.btnApply, Qt::LeftButton);
  EXPECT_EQ(info.result(), QDialog::Accepted);
  EXPECT_EQ(card.Name, "Ivanov");
  EXPECT_TRUE(card.Status);
}

TEST(EmployeeCardWindow, ViewingOffersNoApplyAndCloseKeepsTheCard) {
  peltest::App();
  TEmployeeCard card;
  card.Mode = CardMode::Browse;
  card.Name = "Петров";
  serverui::TEmployeeInfo info(card);
  info.show();
  EXPECT_FALSE(info.btnApply->isVisible());
  EXPECT_TRUE(info.edtEmployeeName->isReadOnly());
  QTest::mouseClick(info.btnClose, Qt::LeftButton);
  EXPECT_EQ(info.result(), QDialog::Rejected);
  EXPECT_EQ(card.Name, "Петров");
}

}  // namespace
}  // namespace serveruitest
