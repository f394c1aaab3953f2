// The grid's forms driven through their widgets: the logic fills the state, the form edits it, the logic
// applies it. Set PEL_SNAPSHOT_DIR to keep a picture of every form shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

#include "gridfixture.h"
#include "qtfixture.h"
#include "ui/pel/forms.h"
#include "ui/pel/search.h"
#include "ui/pel/view/qt_forms.h"
#include "ui/pel/view/qt_ui_services.h"

using namespace pel;
using namespace peltest;

namespace {

// The picture is saved in that folder as the name plus .png; without the variable nothing is
// grabbed.
void Snapshot(QWidget& w, const std::string& name) {
  if (const char* dir = std::getenv("PEL_SNAPSHOT_DIR"))
    w.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/") + Q(name) + QStringLiteral(".png"));
}

// Runs each dialog as its real form: the script drives the widgets and must close the form.
class FormUi : public FakeUi {
public:
  // Scripts are taken first in, first out: each dialog consumes the front one, so they must be
  // queued in the order the dialogs open.
  std::deque<std::function<void(PelForm&)>> forms;
  void ExpectForm(std::function<void(PelForm&)> f) { forms.push_back(std::move(f)); }
  // Builds the real form for the state's form name, shows it and lets it paint before its script
  // runs. It then insists that the script closed the form and returns the form's own result. A
  // form that cannot be made, or a dialog with no script left, fails the test and answers Cancel.
  DialogResult RunDialog(DialogState& st) override {
    dialogForms.push_back(st.form);
    std::unique_ptr<PelForm> form = MakePelForm(st, *this, nullptr);
    if (!form) {
      ADD_FAILURE() << "no form " << st.form;
      return DialogResult::Cancel;
    }
    if (forms.empty()) {
      ADD_FAILURE() << "unexpected form " << st.form;
      return DialogResult::Cancel;
    }
    auto f = forms.front();
    forms.pop_front();
    form->show();
    QApplication::processEvents();
    // The count of dialogs so far goes into the name, so a form shown twice gives distinct
    // pictures; for example, the second dialog of a test gets the suffix _2.
    Snapshot(*form, st.form + "_" + std::to_string(dialogForms.size()));
    f(*form);
    EXPECT_FALSE(form->isVisible()) << st.form << " was left open";
    return form->Result();
  }
  // A script still queued when the fixture goes means an expected dialog never opened.
  ~FormUi() override { EXPECT_TRUE(forms.empty()) << "scripted forms were not shown"; }
};

// Finds a descendant by object name; a missing one is recorded as a failure and comes back null.
template <class T>
T* Child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

std::vector<std::string> Texts(QListWidget* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->count(); ++i) out.push_back(U(l->item(i)->text()));
  return out;
}

// Only labels visible within the form count, in the order findChildren returns them, so labels the
// form hides are left out.
std::vector<std::string> Labels(QWidget& w) {
  std::vector<std::string> out;
  for (QLabel* l : w.findChildren<QLabel*>())
    if (l->isVisibleTo(&w)) out.push_back(U(l->text()));
  return out;
}

// Clears the selection first, so exactly the listed rows end up selected.
void Select(QListWidget* l, std::initializer_list<int> rows) {
  l->clearSelection();
  for (int r : rows) l->item(r)->setSelected(true);
}

// Types ASCII key by key; the test library has no keys for other letters, so those are set.
void TypeInto(QComboBox* c, const std::string& text) {
  // Selecting all first makes the typed text replace the combo's current text instead of adding to
  // it.
  c->lineEdit()->selectAll();
  // A byte of 0x80 or more belongs to a non-ASCII letter, which goes in through setEditText.
  if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
    QTest::keyClicks(c->lineEdit(), Q(text));
  else
    c->setEditText(Q(text));
}

// Six rows are loaded before each test; the kinds cycle 0, 1, 2, 3, 0, 1, so Бета and гамма share
// kind 1.
struct FormsTest : GridFixture {
  FormUi fui;
  void SetUp() override {
    App();
    GridFixture::SetUp();
    grid.SetUi(&fui);
    std::vector<Row> r;
    const char* names[] = {"альфа", "Бета", "abc", "ABD", "xab", "гамма"};
    for (int i = 0; i < 6; ++i) {
      Row x = R(names[i], i * 2 - 4);  // -4 -2 0 2 4 6
      x.kind = static_cast<uint32_t>(i % 4);
      // The first five rows are one day apart, each at noon, starting on day 10; the last row's
      // time is 0.
      x.when = i == 5 ? 0 : vante::EncodeDate(2026, 12, 10 + i) + vante::EncodeTime(12, 0, 0, 0);
      r.push_back(x);
    }
    Load(r);
  }
};

}  // namespace

TEST_F(FormsTest, EnumerationFormMovesSwapsAndApplies) {
  fui.ExpectForm([](PelForm& f) {
    EXPECT_EQ(U(f.windowTitle()), "Редактирование фильтра: Kind");
    auto& e = static_cast<EnumFilterForm&>(f);
    QListWidget* sel = Child<QListWidget>(f, "lbxSel");
    QListWidget* avail = Child<QListWidget>(f, "lbxAvail");
    EXPECT_TRUE(Texts(sel).empty());
    // The available list starts with every kind in index order, 0 to 3.
    EXPECT_EQ(Texts(avail), (std::vector<std::string>{"Нет", "Вкл", "Выкл", "Авто"}));
    EXPECT_EQ(U(e.ShowButton()->toolTip()), "Показать отмеченные");
    EXPECT_EQ(U(e.HideButton()->toolTip()), "Спрятать отмеченные");
    // Rows 3 and 1 are Авто and Вкл; moved together they keep their index order, leaving Нет and
    // Выкл available.
    Select(avail, {3, 1});
    e.ShowButton()->click();
    EXPECT_EQ(Texts(sel), (std::vector<std::string>{"Вкл", "Авто"}));
    // A moved entry goes before the first one whose index is not smaller.
    Select(avail, {1});
    // Row 1 of the available list is now Выкл, index 2, so it lands before Авто, index 3.
    e.ShowButton()->click();
    EXPECT_EQ(Texts(sel), (std::vector<std::string>{"Вкл", "Выкл", "Авто"}));
    // Swap exchanges the two lists' contents, so only Нет is left selected; the second swap
    // restores the three at once.
    e.SwapButton()->click();
    EXPECT_EQ(Texts(sel), (std::vector<std::string>{"Нет"}));
    e.SwapButton()->click();
    // A double click moves the selected entries too.
    Select(sel, {2});
    // The emitted signal stands in for the user's double click; row 2 is Авто, which goes back to
    // the available list after Нет, by its index.
    emit sel->itemDoubleClicked(sel->item(2));
    EXPECT_EQ(Texts(avail), (std::vector<std::string>{"Нет", "Авто"}));
    EXPECT_TRUE(e.ShowEmptyBox()->isVisible());
    e.ShowEmptyBox()->setChecked(true);
    EXPECT_EQ(U(f.OkButton()->text()), "Установить");
    f.OkButton()->click();
  });
  auto* filter = static_cast<TGridEnumFilter*>(Col(cKind).GetFilter());
  // Execute runs the dialog through the fixture's RunDialog, which plays the script queued above.
  filter->Execute();
  EXPECT_TRUE(filter->Active());
  // Selected holds enumeration indexes, Вкл 1 and Выкл 2; kinds 1 and 2 leave Бета, abc and гамма,
  // and the rows of kinds 0 and 3 are hidden.
  EXPECT_EQ(filter->Selected, (std::vector<int>{1, 2}));
  EXPECT_TRUE(filter->ShowEmpty);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Бета", "abc", "гамма"}));

  // Escape changes nothing; "Снять фильтр" switches the filter off.
  fui.ExpectForm([](PelForm& f) {
    QListWidget* sel = Child<QListWidget>(f, "lbxSel");
    // The form opens on the filter's current selection.
    EXPECT_EQ(Texts(sel), (std::vector<std::string>{"Вкл", "Выкл"}));
    Select(sel, {0});
    emit sel->itemDoubleClicked(sel->item(0));
    // Escape cancels, so the double click that moved Вкл out is not applied, and Selected keeps 1
    // and 2.
    QTest::keyClick(&f, Qt::Key_Escape);
  });
  filter->Execute();
  EXPECT_TRUE(filter->Active());
  EXPECT_EQ(filter->Selected, (std::vector<int>{1, 2}));
  fui.ExpectForm([](PelForm& f) {
    EXPECT_EQ(U(f.AbortButton()->text()), "Снять фильтр");
    // Abort ends the dialog as a request to switch the filter off, which brings all six rows back.
    f.AbortButton()->click();
  });
  filter->Execute();
  EXPECT_FALSE(filter->Active());
  EXPECT_EQ(Names().size(), 6u);
}

TEST_F(FormsTest, SetEditorIsTheEnumerationFormWithItsOwnTexts) {
  std::vector<int> set = {1};
  fui.ExpectForm([](PelForm& f) {
    auto& e = static_cast<EnumFilterForm&>(f);
    EXPECT_TRUE(f.windowTitle().isEmpty());
    EXPECT_EQ(Labels(f), (std::vector<std::string>{"Включить", "Исключить"}));
    EXPECT_FALSE(e.ShowEmptyBox()->isVisible());
    EXPECT_EQ(U(f.AbortButton()->text()), "Установить пустое");
    // List 1 holds the entries not in the set: Нет, Выкл and Авто. Its row 2 is Авто, index 3,
    // which joins 1.
    Select(e.List(1), {2});
    e.ShowButton()->click();
    f.OkButton()->click();
  });
  // OK writes the edited set back and answers true.
  EXPECT_TRUE(EditValueSet(fui, Col(cKind), set));
  EXPECT_EQ(set, (std::vector<int>{1, 3}));
  // Abort empties the set and still counts as a change, so the call answers true.
  fui.ExpectForm([](PelForm& f) { f.AbortButton()->click(); });
  EXPECT_TRUE(EditValueSet(fui, Col(cKind), set));
  EXPECT_TRUE(set.empty());
  fui.ExpectForm([](PelForm& f) { f.CancelButton()->click(); });
  set = {2};
  // Cancel answers false and leaves the caller's set as it was.
  EXPECT_FALSE(EditValueSet(fui, Col(cKind), set));
  EXPECT_EQ(set, (std::vector<int>{2}));
}

TEST_F(FormsTest, LongEnumerationFormLookupAndDelete) {
  TColumnData& c = Col(cKind);
  // The filter is fetched only after the class is set, so the cast below meets the long
  // enumeration filter.
  c.SetFilterClass(FilterClass::LongEnum);
  c.LookupFormClass = "TLookupForm";
  int lookups = 0;
  // The lookup hook gets an empty current value and a list to fill; the numbers put there become
  // the form's entries, shown by their kind texts.
  grid.OnShowLookupForm = [&](TColumnData&, TCellData& cur, std::vector<int>* marked) {
    ++lookups;
    EXPECT_TRUE(cur.IsNull);
    ASSERT_NE(marked, nullptr);
    *marked = {1, 2, 3};
  };
  auto* filter = static_cast<TGridLongEnumFilter*>(c.GetFilter());
  fui.ExpectForm([&](PelForm& f) {
    auto& e = static_cast<LongEnumFilterForm&>(f);
    EXPECT_EQ(Labels(f), (std::vector<std::string>{"Показывать значения"}));
    EXPECT_EQ(U(e.LookupButton()->text()), "Выбор значений...");
    e.LookupButton()->click();
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(Texts(e.List()), (std::vector<std::string>{"Вкл", "Выкл", "Авто"}));
    e.List()->setCurrentRow(1);
    QTest::keyClick(e.List(), Qt::Key_Delete, Qt::ShiftModifier);  // with a shift key: nothing
    EXPECT_EQ(e.List()->count(), 3);
    // A plain Delete removes the current row, Выкл, leaving indexes 1 and 3.
    QTest::keyClick(e.List(), Qt::Key_Delete);
    EXPECT_EQ(Texts(e.List()), (std::vector<std::string>{"Вкл", "Авто"}));
    EXPECT_EQ(filter->Selected, (std::vector<int>{1, 3}));  // at once, before the form closes
    e.ShowEmptyBox()->setChecked(true);
    QTest::keyClick(&f, Qt::Key_Escape);
  });
  filter->Execute();
  // Cancel applies nothing, but the list edits and the box stay.
  EXPECT_FALSE(filter->Active());
  EXPECT_EQ(filter->Selected, (std::vector<int>{1, 3}));
  EXPECT_TRUE(filter->ShowEmpty);
  fui.ExpectForm([&](PelForm& f) {
    auto& e = static_cast<LongEnumFilterForm&>(f);
    EXPECT_EQ(Texts(e.List()), (std::vector<std::string>{"Вкл", "Авто"}));
    e.List()->setCurrentRow(1);
    // Row 1 is now Авто; deleting it leaves only Вкл, index 1.
    QTest::keyClick(e.List(), Qt::Key_Delete);
    e.ShowEmptyBox()->setChecked(false);
    f.OkButton()->click();
  });
  filter->Execute();
  EXPECT_TRUE(filter->Active());
  EXPECT_EQ(filter->Selected, (std::vector<int>{1}));
  // The first history entry is Вкл, the text of the only value left.
  EXPECT_EQ(filter->History.front(), "Вкл");
  // Kind 1 is held only by Бета and гамма.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Бета", "гамма"}));
}

TEST_F(FormsTest, RangeFormKeepsOpenOnABadText) {
  auto* filter = static_cast<TGridRangeFilter*>(Col(cNum).GetFilter());
  // The first history entry becomes the combo's starting text.
  filter->History = {"1"};
  // Registers the error that the rejected text is expected to raise.
  fui.Expect(MsgKind::Error, "Неверно задан диапазон a-3");
  fui.ExpectForm([&](PelForm& f) {
    auto& c = static_cast<ComboForm&>(f);
    EXPECT_EQ(Labels(f), (std::vector<std::string>{"Укажите значения или диапазоны, разделенные запятыми",
                                                   "(например: 1,3-5,20-46,99)"}));
    EXPECT_EQ(U(c.Combo()->currentText()), "1");
    EXPECT_EQ(U(c.Check(0)->text()), "Показывать пустые");
    EXPECT_EQ(U(c.Check(1)->text()), "Инвертировать фильтр");
    TypeInto(c.Combo(), "a-3");
    f.OkButton()->click();
    // A rejected text keeps the form open, so the script can try again.
    EXPECT_TRUE(f.isVisible());
    // A range with its bounds reversed is accepted and stored as 0-4.
    TypeInto(c.Combo(), "4-0");
    c.Check(1)->setChecked(true);
    QTest::keyClick(c.Combo()->lineEdit(), Qt::Key_Return);  // Enter is the default button
  });
  filter->Execute();
  EXPECT_TRUE(filter->Active());
  EXPECT_TRUE(filter->Invert);
  EXPECT_EQ(filter->History.front(), "0-4");
  // The numbers are -4, -2, 0, 2, 4, 6. The range 0 to 4 holds abc, ABD and xab, and the inversion
  // shows the other three.
  EXPECT_EQ(Names(), (std::vector<std::string>{"альфа", "Бета", "гамма"}));
}

TEST_F(FormsTest, TextFormAndSearchForm) {
  auto* filter = static_cast<TGridStringFilter*>(Col(cName).GetFilter());
  fui.ExpectForm([&](PelForm& f) {
    auto& c = static_cast<ComboForm&>(f);
    EXPECT_EQ(Labels(f), (std::vector<std::string>{"Показать значения, начинающиеся со строки:"}));
    EXPECT_EQ(U(c.Check(1)->text()), "Показывать все непустые значения");
    TypeInto(c.Combo(), "ab");
    f.OkButton()->click();
  });
  filter->Execute();
  // The prefix match ignores case: abc and ABD start with ab, and xab does not.
  EXPECT_EQ(Names(), (std::vector<std::string>{"abc", "ABD"}));

  // The case box shows for a text column only, and the form is lower without it.
  int withBox = 0;
  fui.ExpectForm([&](PelForm& f) {
    auto& c = static_cast<ComboForm&>(f);
    EXPECT_EQ(U(f.windowTitle()), "Поиск: Name");
    EXPECT_EQ(Child<QComboBox>(f, "cmbSearch"), c.Combo());
    EXPECT_EQ(Labels(f), (std::vector<std::string>{"Строка для поиска:"}));
    EXPECT_TRUE(c.Check(0)->isVisible());
    EXPECT_EQ(U(c.Check(0)->text()), "С учетом регистра");
    EXPECT_EQ(U(f.OkButton()->text()), "Найти далее");
    // The height with the case box is kept for comparison with the numeric column's form.
    withBox = f.height();
    TypeInto(c.Combo(), "ABD");
    c.Check(0)->setChecked(true);
    // Finding moves the current object to ABD, index 3, and the box and the text are kept in the
    // column's search status.
    f.OkButton()->click();
  });
  EXPECT_TRUE(Col(cName).ShowSearchDialog(""));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 3);
  EXPECT_TRUE(Col(cName).GetSearchStatus().CaseSensitive);
  EXPECT_EQ(Col(cName).GetSearchStatus().History.front(), "ABD");

  fui.ExpectForm([&](PelForm& f) {
    auto& c = static_cast<ComboForm&>(f);
    EXPECT_FALSE(c.Check(0)->isVisible());
    EXPECT_LT(f.height(), withBox);
    QTest::keyClick(&f, Qt::Key_Escape);
  });
  // The numeric column's search starts with the text 2; Escape makes the call answer false.
  EXPECT_FALSE(Col(cNum).ShowSearchDialog("2"));
}

TEST_F(FormsTest, DateFormChecksTheOrderOfItsBounds) {
  auto* filter = static_cast<TGridDateTimeFilter*>(Col(cWhen).GetFilter());
  fui.Expect(MsgKind::Error, "Время ДО должно быть не меньше, чем время ОТ");
  fui.ExpectForm([&](PelForm& f) {
    auto& d = static_cast<DateTimeFilterForm&>(f);
    EXPECT_EQ(Labels(f), (std::vector<std::string>{"Укажите диапазон дат:"}));
    EXPECT_EQ(U(d.Check(0)->text()), "от");
    EXPECT_EQ(U(d.Check(1)->text()), "до");
    EXPECT_FALSE(d.DateEdit(0)->isEnabled());
    // Each bound's box enables that bound's date and time edits, which start out disabled.
    d.Check(0)->setChecked(true);
    EXPECT_TRUE(d.DateEdit(0)->isEnabled());
    EXPECT_TRUE(d.TimeEdit(0)->isEnabled());
    d.DateEdit(0)->SetText("12.12.2026");
    d.TimeEdit(0)->setText(QStringLiteral("10:00:00"));
    d.Check(1)->setChecked(true);
    d.DateEdit(1)->SetText("11.12.2026");
    d.TimeEdit(1)->setText(QStringLiteral("12:00:00"));
    // A to-bound earlier than the from-bound is refused with the registered error, and the form
    // stays open.
    f.OkButton()->click();
    EXPECT_TRUE(f.isVisible());
    d.DateEdit(1)->SetText("13.12.2026");
    // With the to-date moved past the from-date, the range is accepted.
    f.OkButton()->click();
  });
  filter->Execute();
  EXPECT_TRUE(filter->Active());
  EXPECT_EQ(filter->DateFrom, vante::EncodeDate(2026, 12, 12) + vante::EncodeTime(10, 0, 0, 0));
  // Rows fall at noon, one day apart from day 10. From day 12 at 10:00 to day 13 at noon keeps abc
  // and ABD, the latter right on the upper bound.
  EXPECT_EQ(Names(), (std::vector<std::string>{"abc", "ABD"}));

  // A time with blanks reads them as 0; a bad time is a warning and aborts the action.
  fui.Expect(MsgKind::Warning, "Неверное время \"25:00:00\"");
  fui.ExpectForm([&](PelForm& f) {
    auto& d = static_cast<DateTimeFilterForm&>(f);
    d.TimeEdit(0)->setText(QStringLiteral("25:00:00"));
    f.OkButton()->click();
  });
  // The warning is followed by an EAbort out of Execute, and the stored bounds keep their earlier
  // values.
  EXPECT_THROW(filter->Execute(), vante::EAbort);
  EXPECT_EQ(filter->DateFrom, vante::EncodeDate(2026, 12, 12) + vante::EncodeTime(10, 0, 0, 0));

  // The date-only form hides the times.
  Col(cWhen).SetFilterClass(FilterClass::Date);
  // The class change is followed by a fresh GetFilter, so the date-only filter is the one used.
  auto* dates = static_cast<TGridDateTimeFilter*>(Col(cWhen).GetFilter());
  fui.ExpectForm([&](PelForm& f) {
    auto& d = static_cast<DateTimeFilterForm&>(f);
    EXPECT_FALSE(d.TimeEdit(0)->isVisible());
    EXPECT_FALSE(d.TimeEdit(1)->isVisible());
    d.Check(1)->setChecked(true);
    d.DateEdit(1)->SetText("11.12.2026");
    d.Check(2)->setChecked(true);
    f.OkButton()->click();
  });
  // The to-date alone, day 11, leaves альфа on day 10 and гамма with time 0; Бета, at noon on day
  // 11, is not shown while DateTo is that day with no time.
  dates->Execute();
  EXPECT_TRUE(dates->HaveDateTo);
  EXPECT_EQ(dates->DateTo, vante::EncodeDate(2026, 12, 11));
  EXPECT_EQ(Names(), (std::vector<std::string>{"альфа", "гамма"}));
}

TEST_F(FormsTest, GroupValueForm) {
  std::string v = "1";
  fui.ExpectForm([](PelForm& f) {
    auto& c = static_cast<ComboForm&>(f);
    EXPECT_EQ(U(f.windowTitle()), "Новое значение");
    EXPECT_EQ(Labels(f), (std::vector<std::string>{"Новое значение"}));
    EXPECT_EQ(Child<QComboBox>(f, "cmbValue"), c.Combo());
    // The two offered values fill the combo's list.
    EXPECT_EQ(c.Combo()->count(), 2);
    EXPECT_EQ(U(f.OkButton()->text()), "Применить ко всем видимым");
    EXPECT_EQ(U(f.CancelButton()->text()), "Отмена");
    TypeInto(c.Combo(), "Вкл");
    // Return triggers the default OK button; the typed text comes back in v, and the call answers
    // true.
    QTest::keyClick(c.Combo()->lineEdit(), Qt::Key_Return);
  });
  EXPECT_TRUE(AskGroupValue(fui, {"1", "2"}, v));
  EXPECT_EQ(v, "Вкл");
  fui.ExpectForm([](PelForm& f) { QTest::keyClick(&f, Qt::Key_Escape); });
  // Escape answers false and leaves v as it was, even with an empty list of offers.
  EXPECT_FALSE(AskGroupValue(fui, {}, v));
  EXPECT_EQ(v, "Вкл");
}

TEST_F(FormsTest, DateEditChecksOnExit) {
  PelDateEdit edit(fui);
  edit.SetText("31.02.2026");
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(edit.Edit(), &out);  // no check unless asked for
  edit.CheckOnExit = true;
  // With the check on, leaving the edit with an impossible day shows the format error.
  fui.Expect(MsgKind::Error,
             "31.02.2026 не является правильной датой. Дату нужно задавать в формате dd.mm.yyyy");
  QApplication::sendEvent(edit.Edit(), &out);
  edit.SetText("28.02.2026");
  // A valid date leaves silently, with its text unchanged.
  QApplication::sendEvent(edit.Edit(), &out);
  EXPECT_EQ(edit.Text(), "28.02.2026");

  // The calendar opens on the edit's date, in Russian, and a click puts its date into the edit.
  edit.show();
  // The button opens a popup that holds the calendar, found as a child of the edit.
  edit.Button()->click();
  auto* cal = edit.findChild<QCalendarWidget*>();
  ASSERT_NE(cal, nullptr);
  QWidget* popup = cal->parentWidget();
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(cal->selectedDate(), QDate(2026, 2, 28));
  EXPECT_EQ(cal->locale().language(), QLocale::Russian);
  Snapshot(*popup, "calendar");
  // A click writes the date in dd.mm.yyyy form and closes the popup.
  emit cal->clicked(QDate(2026, 3, 5));
  EXPECT_EQ(edit.Text(), "05.03.2026");
  EXPECT_FALSE(popup->isVisible());
}

// The program's services run the same forms modally.
TEST_F(FormsTest, QtServicesRunTheForm) {
  QtUiServices qui;
  std::string v;
  // A zero timer fires once the modal loop runs, so the script finds the dialog as the active
  // modal widget.
  QTimer::singleShot(0, [] {
    auto* f = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    auto* combo = f->findChild<QComboBox*>(QStringLiteral("cmbValue"));
    ASSERT_NE(combo, nullptr);
    combo->setEditText(QStringLiteral("42"));
    static_cast<PelForm*>(f)->OkButton()->click();
  });
  // QtUiServices runs the dialog modally and returns only after the timer's click; with no offers,
  // the combo still takes typed text.
  EXPECT_TRUE(AskGroupValue(qui, {}, v));
  EXPECT_EQ(v, "42");
}
