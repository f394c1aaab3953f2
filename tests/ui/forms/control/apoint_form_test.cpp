// The lower-level analogue point's settings window: what it shows, the code range taken from the input
// board (directly or through a vector commutator), and the write-back when it closes.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "blocks/control/apoint.h"
#include "blocks/control/iservo.h"
#include "control_fixture.h"
#include "kolt/block/fbstring.h"
#include "kolt/io/qvfbios.h"
#include "ui/forms/control/apoint_form.h"
#include "ui/forms/control/servo_form.h"
#include "ui/pel/qtfixture.h"
#include "vante/ansi.h"

namespace propstest {
namespace {

using peltest::U;

// The physical range 0..10 and codes 1000..9000 are set before RecalcCodes, so the derived codes
// start from known values.
class APointForm : public ControlForms {
protected:
  void SetUp() override {
    ControlForms::SetUp();
    point = AddControl<blocks::TIAPoint>(3, "AP1", blocks::kIAPointSub, catAnalog);
    point->XBmin = 0;
    point->XBmax = 10;
    point->ADMin = 1000;
    point->ADMax = 9000;
    point->RecalcCodes();
  }
  // Puts an analog input board in device 1. IsWord and MinValue/MaxValue give the code range that
  // BoardCodes reports and the SetAD button copies.
  kolt::TFBIOFltInp* Board(int pos, bool word, uint16_t lo, uint16_t hi) {
    auto* b = build.Block<kolt::TFBIOFltInp>(prj.Devices[1], agr->AgrIndex, pos, "AI1", kolt::ioAnalogIn,
                                             catIoBoard);
    b->SetNRefs(4);
    b->IsWord = word ? 1 : 0;
    b->MinValue = lo;
    b->MaxValue = hi;
    return b;
  }
  // Resolving the pointers after setting reference 1 is what lets FindBoard follow the wiring to a
  // board.
  void Wire(uint32_t input) {
    point->Ref(1) = input;
    point->InitRefsPtr(prj.Devices[1]);
  }
  blocks::TIAPoint* point = nullptr;
};

// Without a board, the sign choice and the SetAD button are hidden. TArj is shown with two
// decimals, 60.00.
TEST_F(APointForm, AnUnconnectedPointShowsNeitherTheSignNorTheButton) {
  Detail(point);
  forms::TIAPointForm form(ui);
  EXPECT_TRUE(form.rgSign->isHidden());
  EXPECT_TRUE(form.btnSetAD->isHidden());
  EXPECT_EQ(U(form.Edit("edtADMin")->text()), "1000");
  EXPECT_EQ(U(form.Edit("edtTArj")->text()), "60.00");
  EXPECT_EQ(U(form.cbFilterType->itemText(3)), "Фильт 1ого порядка");
}

TEST_F(APointForm, ASignedBoardBehindAVectorGivesTheWholeWordRange) {
  // A signed, non-word board: MinValue 0x8000 and MaxValue 0x7FFF are the smallint limits.
  auto* b = Board(5, false, 0x8000, 0x7FFF);  // -32768..32767
  auto* vect = AddBlock<TElemFB>(6, "V1");
  vect->Ref(2) = RefTo(b, kolt::ChannelOfField(1));
  // The point reads V1's element 2, which refers to board channel 1, so FindBoard has to look
  // through the vector.
  Wire(RefTo(vect, 2));
  // The test commutator's elements are Booleans, which the point does not read: the element stands for
  // the board's smallint channel here.
  point->AIACP = &b->Values[0];
  point->Unsigned = 0;
  ASSERT_EQ(forms::apoint::FindBoard(point, prj.Devices[1]), b);
  Detail(point);
  forms::TIAPointForm form(ui);
  EXPECT_FALSE(form.rgSign->isHidden());
  EXPECT_TRUE(form.rbInt->isChecked());
  ASSERT_FALSE(form.btnSetAD->isHidden());
  ASSERT_TRUE(form.btnSetAD->isEnabled());
  // For a signed board the click sets the full word range, 0..65535, and refreshes the ADMax edit.
  QTest::mouseClick(form.btnSetAD, Qt::LeftButton);
  EXPECT_EQ(point->ADMin, 0);
  EXPECT_EQ(point->ADMax, 65535);
  EXPECT_EQ(U(form.Edit("edtADMax")->text()), "65535");
  form.show();
  peltest::SaveShot(form, "control_apoint_form");
  // A word board is taken as it is; another kind of board is no board.
  b->IsWord = 1;
  b->MinValue = 100;
  b->MaxValue = 4000;
  // A word board's own MinValue and MaxValue are returned unchanged.
  EXPECT_EQ(forms::apoint::BoardCodes(b), (std::pair<uint16_t, uint16_t>{100, 4000}));
  // Any subtype other than analog input makes FindBoard return null, even with the same wiring.
  b->SubType = kolt::ioRealIn;
  EXPECT_EQ(forms::apoint::FindBoard(point, prj.Devices[1]), nullptr);
}

// Closing stores every edit. TArj "1.5" is kept as 150, hundredths. wBH is derived only after
// XBmax is stored, so 15 becomes a code in the new 0..20 range.
TEST_F(APointForm, ClosingStoresEverythingAndDerivesTheCodes) {
  Detail(point);
  forms::TIAPointForm form(ui);
  form.Edit("edtTArj")->setText("1.5");
  form.Edit("edtXBMax")->setText("20");
  form.Edit("edtxBH")->setText("15");
  form.Edit("edtEU")->setText("т/ч");
  form.cbFilterType->setCurrentIndex(3);
  form.cbSim->setChecked(true);
  form.close();
  EXPECT_EQ(point->TArj, 150);
  EXPECT_EQ(point->XBmax, 20.0f);
  EXPECT_EQ(point->Sim, 1);
  EXPECT_EQ(point->FilterType, 3);
  EXPECT_EQ(vante::AnsiToText(kolt::StrView(point->EU)), "т/ч");
  EXPECT_EQ(point->wBH, point->PhysToCode(15)) << "the codes follow the new range";
}

// A text that fails to parse, or a number outside its range, raises an error and keeps the window
// open, and closing then writes nothing. Once every text is valid, the close writes all the
// pending fields together.
TEST_F(APointForm, ABadTextWritesNothingAndKeepsTheWindowOpen) {
  Detail(point);
  forms::TIAPointForm form(ui);
  form.show();
  form.Edit("edtTimH")->setText("250");
  form.Edit("edtXBMax")->setText("20");
  // 70000 is past 65535, the top of ADMax's range.
  form.Edit("edtADMax")->setText("70000");
  ui.Expect(pel::MsgKind::Error,
            "Значение, заданнное для поля ADMax, (70000) должно быть в диапазоне 0-65535");
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(point->TimH, 100);
  EXPECT_EQ(point->XBmax, 10.0f);
  form.Edit("edtADMax")->setText("9000");
  form.Edit("edtXSim")->setText("1,5x");
  ui.Expect(pel::MsgKind::Error, "Поле XSim: '1,5x' is not a valid floating point value");
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(point->TimH, 100);
  ui.beeps = 0;
  // A key the float edit cannot take is dropped with a single beep.
  QTest::keyClicks(form.Edit("edtXSim"), "q");
  EXPECT_EQ(ui.beeps, 1);
  // A comma is accepted as the decimal separator: "1,5" is stored as 1.5.
  form.Edit("edtXSim")->setText("1,5");
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(point->TimH, 250);
  EXPECT_EQ(point->XSim, 1.5f);
}

}  // namespace
}  // namespace propstest

namespace propstest {
namespace {

// The servo keeps its default settings, with no feedback board wired.
class ServoForm : public ControlForms {
protected:
  void SetUp() override {
    ControlForms::SetUp();
    servo = AddControl<blocks::TIServo>(3, "SRV1", blocks::kIServoSub);
  }
  blocks::TIServo* servo = nullptr;
};

// Without a feedback board the SetAD button is hidden. XBMax is shown with three decimals.
TEST_F(ServoForm, ClosingStoresTheSettingsAndDerivesTheCodes) {
  Detail(servo);
  forms::TIServoForm form(ui);
  EXPECT_TRUE(form.btnSetAD->isHidden()) << "no feedback";
  EXPECT_EQ(U(form.Edit("edtXBMax")->text()), "100.000");
  form.Edit("edtTM")->setText("1500");
  form.Edit("edtXBMax")->setText("50");
  form.Edit("edtSP")->setText("25");
  form.chkUseShim->setChecked(true);
  form.show();
  peltest::SaveShot(form, "control_servo_form");
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(servo->TM, 1500);
  EXPECT_EQ(servo->XBmax, 50.0f);
  EXPECT_EQ(servo->UseShim, 1);
  // A setpoint of 25 is half of the new 0..50 range, so its code sits at mid-scale, 32768 give or
  // take one.
  EXPECT_NEAR(servo->ISP, 32768, 1) << "the setpoint's code follows the new range";
}

TEST_F(ServoForm, ABadTextWritesNothingAndABoardGivesItsCodes) {
  auto* b =
      build.Block<kolt::TFBIOFltInp>(prj.Devices[1], agr->AgrIndex, 5, "AI1", kolt::ioAnalogIn, catIoBoard);
  b->SetNRefs(2);
  b->MinValue = 0x8000;
  b->MaxValue = 0x7FFF;
  // The servo's third reference, to board channel 1, is the feedback that makes the button appear.
  servo->Ref(3) = RefTo(b, kolt::ChannelOfField(1));
  servo->InitRefsPtr(prj.Devices[1]);
  Detail(servo);
  forms::TIServoForm form(ui);
  form.show();
  ASSERT_FALSE(form.btnSetAD->isHidden());
  EXPECT_TRUE(form.rbInt->isChecked());
  // A signed board again gives the whole word range, 0..65535.
  QTest::mouseClick(form.btnSetAD, Qt::LeftButton);
  EXPECT_EQ(servo->ADMin, 0);
  EXPECT_EQ(servo->ADMax, 65535);
  form.Edit("edtTM")->setText("900");
  // The out-of-range CntBH blocks the close, so TM keeps its value of 1000 and 900 is not written.
  form.Edit("edtCntBH")->setText("70000");
  ui.Expect(pel::MsgKind::Error,
            "Значение, заданнное для поля CntBH, (70000) должно быть в диапазоне 0-65535");
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(servo->TM, 1000);
}

}  // namespace
}  // namespace propstest
