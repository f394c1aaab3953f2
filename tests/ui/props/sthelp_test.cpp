// The calculator procedure help: signatures, the sorted list of every procedure, the description of
// one, and both windows on the offscreen platform (grabbed to PNGs to be looked at).
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QToolTip>

#include "kolt/names/kernel_registration.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "ui/pel/fakes.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/props/sthelp.h"
#include "ui/props/view/qvsthelpform.h"
#include "vante/exceptions.h"

namespace propstest {
namespace {

using kolt::TRefInfo;
using kolt::TSTProcDesc;
using peltest::U;

// The sixth TRefInfo field holds the passing mode, which these helpers take as pass.
TRefInfo Param(uint8_t kind, const char* name, uint8_t pass, const char* comment = "") {
  return TRefInfo{kind, name, comment, 0, 0, pass, nullptr};
}

// The first entry of params describes the procedure itself (kind 0 for a procedure, otherwise the
// function's result kind); the remaining entries are its parameters.
TSTProcDesc Desc(const std::vector<const TRefInfo*>& params, std::string targets = {}) {
  TSTProcDesc d;
  d.Params = params;
  d.Targets = std::move(targets);
  return d;
}

TEST(STHelp, Signatures) {
  // In these cases kinds 6, 9, 11, 12 and 1 are written as Boolean, Integer, Float, String and
  // PFB, and pass values 0 to 4 as Var, In, Out, InOut and Reg.
  const TRefInfo proc = Param(0, "N", 0), func = Param(6, "F", 0), x = Param(11, "X", 1);
  const TRefInfo var = Param(9, "A", 0), in = Param(6, "B", 1), out = Param(11, "C", 2),
                 io = Param(12, "D", 3), reg = Param(11, "E", 4), blk = Param(1, "G", 0);
  struct Case {
    std::vector<const TRefInfo*> params;
    std::string signature;
  } cases[] = {
      {{&proc}, "Procedure N();"},
      {{&func, &x}, "Function F(In X: Float): Boolean;"},
      {{&proc, &var, &in, &out, &io, &reg, &blk},
       "Procedure N(Var A: Integer; In B: Boolean; Out C: Float; InOut D: String; Reg E: Float; Var G: "
       "PFB);"},
  };
  for (const Case& c : cases) EXPECT_EQ(props::STProcSignature(Desc(c.params)), c.signature);
  // Kinds the calculator cannot write are range errors, not garbage.
  const TRefInfo pass5 = Param(6, "P", 5), type16 = Param(16, "T", 0), result16 = Param(16, "R", 0);
  // Pass value 5 and kind 16 both raise ERangeError, whether they appear in a parameter or in the
  // result; an empty description fails an assertion.
  EXPECT_THROW(props::STProcSignature(Desc({&proc, &pass5})), vante::ERangeError);
  EXPECT_THROW(props::STProcSignature(Desc({&proc, &type16})), vante::ERangeError);
  EXPECT_THROW(props::STProcSignature(Desc({&result16})), vante::ERangeError);
  EXPECT_THROW(props::STProcSignature(Desc({})), vante::EAssertionFailed);
  // The timeout is 1000 ms plus 40 ms per character. "Procedure N();" has 14 characters, giving
  // 1560; "Ёж" has 2 characters in 4 UTF-8 bytes, giving 1080.
  EXPECT_EQ(props::STHintTimeoutMs("Procedure N();"), 1000 + 40 * 14);
  EXPECT_EQ(props::STHintTimeoutMs("Ёж"), 1000 + 40 * 2);  // characters, not bytes
}

// The registration calls need some function pointer; this one does nothing.
void NoProc(platform::Cpu&) {}

// The constructor makes sure the application exists before any widget is made. SetUp clears the
// procedures, registers Beep, and installs an extension that adds abs and Clamp. TearDown removes
// the hook and clears the procedures again, so other tests see none of them.
class STHelpWindows : public ::testing::Test {
protected:
  STHelpWindows() { peltest::App(); }
  void SetUp() override {
    kolt::ResetKernelState(kolt::kResetProcedures);
    // The descriptor is static, so its address stays valid after SetUp returns.
    static const TRefInfo beep = Param(0, "Beep", 0, "Звуковой сигнал");
    kolt::RegisterSTProc(&NoProc, 40);
    kolt::RegisterSTFunction(&NoProc, "QVFBX", {&beep});
    // Data procedures come through the extension, after the registry's own lines.
    kolt::STHooks().ListExtension = [this](std::vector<std::pair<std::string, const TSTProcDesc*>>& lines) {
      lines.emplace_back("abs\tМодуль", &abs_);
      lines.emplace_back("Clamp\tОграничение", &clamp_);
    };
  }
  void TearDown() override {
    kolt::STHooks().ListExtension = nullptr;
    kolt::ResetKernelState(kolt::kResetProcedures);
  }
  // Members are initialised in declaration order, so the parameter descriptors exist before abs_
  // and clamp_ take their addresses.
  const TRefInfo absSelf_ = Param(11, "abs", 0, "Модуль"), absX_ = Param(11, "X", 1, "Аргумент");
  const TRefInfo clampSelf_ = Param(11, "Clamp", 0, "Ограничение"),
                 lo_ = Param(11, "Lo", 1, "Нижняя граница"), v_ = Param(11, "V", 0, "Значение");
  TSTProcDesc abs_ = Desc({&absSelf_, &absX_}, "QVFBX/QVMX");
  TSTProcDesc clamp_ = Desc({&clampSelf_, &v_, &lo_});
  peltest::FakeUi ui;
};

TEST_F(STHelpWindows, TheListIsSortedAndHintsTheSignatureOfTheLine) {
  const auto lines = props::STHelpLines();
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.first);
  // The order is case-insensitive: plain byte order would put "Beep" and "Clamp" before "abs".
  EXPECT_EQ(texts, (std::vector<std::string>{"abs\tМодуль", "Beep\tЗвуковой сигнал", "Clamp\tОграничение"}));
  EXPECT_EQ(lines[0].second, &abs_);

  props::TSTHelpForm form(ui);
  form.resize(420, 200);
  form.show();
  ASSERT_EQ(form.lbHelp->count(), 3);
  // LineDesc takes a 0-based row: row 2 is Clamp, and row 3 lies past the last of the three lines,
  // giving nullptr.
  EXPECT_EQ(form.LineDesc(2), &clamp_);
  EXPECT_EQ(form.LineDesc(3), nullptr);
  // Over a line: that line's signature; below the last line: nothing.
  const QRect second = form.lbHelp->visualItemRect(form.lbHelp->item(1));
  EXPECT_TRUE(form.ShowLineHint(second.center()));
  EXPECT_EQ(U(QToolTip::text()), "Procedure Beep();");
  // The point is just above the bottom of the viewport, below all three lines, so no hint is
  // shown.
  EXPECT_FALSE(form.ShowLineHint(QPoint(5, form.lbHelp->viewport()->height() - 2)));
  peltest::SaveShot(form, "st_help_list");
}

TEST_F(STHelpWindows, TheDescriptionShowsParametersAndHidesEmptyModules) {
  // The title is "name - comment" and the bold memo holds the signature. Targets that are not
  // empty fill the module memo through DescribeTargets; with empty targets the memo and its label
  // are hidden.
  props::TSTHelpDescForm withModules(ui, abs_);
  EXPECT_EQ(U(withModules.windowTitle()), "abs - Модуль");
  EXPECT_EQ(U(withModules.Memo->toPlainText()), "Function abs(In X: Float): Float;");
  EXPECT_TRUE(withModules.Memo->font().bold());
  EXPECT_FALSE(withModules.ModuleMemo->isHidden());
  EXPECT_EQ(U(withModules.ModuleMemo->toPlainText()), kolt::DescribeTargets("QVFBX/QVMX"));
  withModules.show();
  peltest::SaveShot(withModules, "st_help_desc");

  props::TSTHelpDescForm form(ui, clamp_);
  EXPECT_TRUE(form.ModuleMemo->isHidden());
  EXPECT_TRUE(form.lblModules->isHidden());
  pel::TTabListGrid& g = form.Grid();
  ASSERT_EQ(g.ItemCount(), 2);
  // Row r is parameter r + 1: type and passing in words, name, comment.
  EXPECT_EQ(g.Columns()[0].GetCellText(0), "Вещественное");
  EXPECT_EQ(g.Columns()[1].GetCellText(0), "Ссылка");
  EXPECT_EQ(g.Columns()[1].GetCellText(1), "Значение");
  EXPECT_EQ(g.Columns()[2].GetCellText(1), "Lo");
  EXPECT_EQ(g.Columns()[3].GetCellText(1), "Нижняя граница");

  const TRefInfo self = Param(0, "Stop", 0, "Стоп");
  // A description holding only the procedure itself yields an empty grid.
  props::TSTHelpDescForm empty(ui, Desc({&self}));
  EXPECT_EQ(empty.Grid().ItemCount(), 0);
}

}  // namespace
}  // namespace propstest
