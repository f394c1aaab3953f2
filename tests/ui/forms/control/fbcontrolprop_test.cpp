// The command-choice frame: its lists, when its buttons may run, what a command writes and into which
// block.
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "ui/forms/control/fbcontrolprop.h"
#include "ui/forms/forms_fixture.h"
#include "ui/pel/qtfixture.h"

namespace propstest {
namespace {

using forms::FbControlRules;
using forms::TFbControlProp;
using peltest::U;

class ControlFrame : public FormsFixture {};

TEST_F(ControlFrame, ListsTheCommandsAfterNoCommandAndEnablesRunOnlyForACommand) {
  QWidget page;
  auto* frame = new TFbControlProp(&page, cell, cell);
  page.resize(420, 200);
  ASSERT_EQ(frame->Normal()->count(), 3);
  EXPECT_EQ(U(frame->Normal()->itemText(0)), "Нет Команды");
  EXPECT_EQ(U(frame->Normal()->itemText(1)), "Пуск");
  EXPECT_EQ(U(frame->Table()->itemText(2)), "Стоп");
  EXPECT_EQ(frame->Normal()->currentIndex(), 0);
  EXPECT_FALSE(frame->ExecNormal()->isEnabled());
  EXPECT_FALSE(frame->ExecTable()->isEnabled());
  frame->Normal()->setCurrentIndex(2);
  EXPECT_TRUE(frame->ExecNormal()->isEnabled());
  EXPECT_FALSE(frame->ExecTable()->isEnabled());
  frame->Normal()->setCurrentIndex(0);
  EXPECT_FALSE(frame->ExecNormal()->isEnabled());
  frame->Table()->setCurrentIndex(1);
  EXPECT_TRUE(frame->ExecTable()->isEnabled());
  peltest::SaveShot(page, "control_command_frame");
}

TEST_F(ControlFrame, OrdinaryAndTableCommandsAreWrittenIntoTheTargetAndRun) {
  QWidget page;
  auto* frame = new TFbControlProp(&page, cell, cell);
  frame->Normal()->setCurrentIndex(2);
  QTest::mouseClick(frame->ExecNormal(), Qt::LeftButton);
  EXPECT_EQ(cell->Command, 2);
  EXPECT_EQ(cell->unpacked, 1);
  cell->Command = 0;
  EXPECT_TRUE(FbControlRules::Execute(cell, cell, 3, true));
  EXPECT_EQ(uint32_t(cell->Command), 0x80000003u);
  frame->Table()->setCurrentIndex(1);
  QTest::mouseClick(frame->ExecTable(), Qt::LeftButton);
  EXPECT_EQ(uint32_t(cell->Command), 0x80000001u);
}

TEST_F(ControlFrame, ABlockWithoutCommandsOffersNothingToRun) {
  QWidget page;
  auto* frame = new TFbControlProp(&page, ref, ref);
  EXPECT_EQ(frame->Normal()->count(), 1);
  EXPECT_EQ(frame->Table()->count(), 1);
  EXPECT_FALSE(frame->ExecNormal()->isEnabled());
  EXPECT_FALSE(frame->ExecTable()->isEnabled());
  frame->btnExecNormalClick();  // "Нет Команды" selected: nothing to run, no assertion
  frame->btnExecTableClick();
  EXPECT_EQ(ref->Val, 0);
}

TEST_F(ControlFrame, NothingIsWrittenWhereTheUserMayNotEditOrTheTargetIsOfAnotherType) {
  cell->FieldStates[0].UserLevel = 3;  // the command field wants the programmer's level
  AccessLevel = 2;
  ASSERT_FALSE(cell->CanEditField(1));
  EXPECT_FALSE(FbControlRules::Execute(cell, cell, 1, false));
  EXPECT_EQ(cell->Command, 0);
  EXPECT_EQ(cell->unpacked, 0);
  AccessLevel = 4;
  // R1's field 1 is "Val", not a command: the number taken from B1 must not land there.
  ASSERT_TRUE(ref->CanEditField(1));
  EXPECT_FALSE(FbControlRules::Execute(cell, ref, 2, false));
  EXPECT_FALSE(FbControlRules::Execute(cell, ref, 2, true));
  EXPECT_EQ(ref->Val, 0);
  // Another block of the source's type does receive it.
  auto* other = AddBlock(3, "B2");
  other->InitAllFieldStates();
  EXPECT_TRUE(FbControlRules::Execute(cell, other, 2, false));
  EXPECT_EQ(other->Command, 2);
  EXPECT_EQ(cell->Command, 0);
}

}  // namespace
}  // namespace propstest
