// The vector and SQL writer windows: their rules on a small project, then the windows driven on the
// offscreen platform and grabbed.
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <mutex>

#include "../forms_fixture.h"
#include "blocks/data/sql_writer_block.h"
#include "blocks/data/universal_vectors.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvaccess.h"
#include "ui/forms/data/data_forms.h"
#include "ui/forms/data/sql_form.h"
#include "ui/forms/data/sql_rules.h"
#include "ui/forms/data/vect_form.h"
#include "ui/forms/data/vect_rules.h"
#include "ui/forms/detail_registry.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"

namespace propstest {
namespace {

using blocks::TFBRefVector;
using blocks::TFBUniVector;
using blocks::TFBVSet;
using blocks::TSQLWriter;
using peltest::Q;
using peltest::U;

// The four block classes are registered once per process through call_once, and their records are
// static so they outlive the registration. TearDown clears the form-changed hook because a test
// sets it to a lambda that captures a local counter by reference, which would dangle afterwards.
class DataFormsFixture : public FormsFixture {
protected:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      static TFbClassRec uni{&CreateFbOf<TFBUniVector>, catVector, blocks::kUniVectorSub, 0, 0, nullptr};
      static TFbClassRec refv{&CreateFbOf<TFBRefVector>, catVector, blocks::kRefVectorSub, 0, 0, nullptr};
      static TFbClassRec vset{&CreateFbOf<TFBVSet>, catVector, blocks::kVSetSub, 0, 0, nullptr};
      static TFbClassRec sql{&CreateFbOf<TSQLWriter>, catMiddleLevel, blocks::kSQLWriterSub, 0, 0, nullptr};
      for (TFbClassRec* r : {&uni, &refv, &vset, &sql}) RegisterFbClass(*r);
    });
    FormsFixture::SetUp();
  }
  void TearDown() override {
    kolt::Hooks().OnFBFormChanged = nullptr;
    FormsFixture::TearDown();
  }
  // Both builders place the block on device 1 and initialise its field states, which the access
  // and archive checks read.
  template <class T>
  T* AddVect(int pos, const char* name, uint16_t sub) {
    auto* v = build.Block<T>(dev, 1, pos, name, sub, catVector);
    v->InitAllFieldStates();
    return v;
  }
  TSQLWriter* AddWriter(int pos = 8) {
    auto* w = build.Block<TSQLWriter>(dev, 1, pos, "SQL1", blocks::kSQLWriterSub, catMiddleLevel);
    w->InitAllFieldStates();
    return w;
  }
};

using VectForm = DataFormsFixture;
using SqlForm = DataFormsFixture;

// The universal vector offers seven types starting with the logical one, and the reference
// vector's list ends with the block type. Only the set vector's type is fixed. Names are stored
// with spaces turned to underscores, so V1 and V3 share a_b,c and ProjectVectorNames lists it
// once.
TEST_F(VectForm, RulesTypeChangeNamesListAndAccess) {
  EXPECT_EQ(forms::VectTypeChoices(blocks::kUniVectorSub).size(), 7u);
  EXPECT_EQ(forms::VectTypeChoices(blocks::kRefVectorSub).back(), "ФБ");
  EXPECT_EQ(forms::VectTypeChoices(blocks::kUniVectorSub).front(), "Логическое");
  EXPECT_TRUE(forms::VectTypeEditable(blocks::kRefVectorSub));
  EXPECT_FALSE(forms::VectTypeEditable(blocks::kVSetSub));

  auto* v = AddVect<TFBUniVector>(5, "V1", blocks::kUniVectorSub);
  auto* r = AddVect<TFBRefVector>(6, "V2", blocks::kRefVectorSub);
  auto* s = AddVect<TFBVSet>(7, "V3", blocks::kVSetSub);
  v->SetNames("a b,c");
  r->SetNames("x,y,z");
  s->SetNames("a_b,c");  // the same text as V1's: listed once
  EXPECT_EQ(forms::ProjectVectorNames(&prj), (std::vector<std::string>{"a_b,c", "x,y,z"}));

  // A type change empties the vector first: no old element is read as the new type.
  v->SetNames("");
  // A real 2.5 goes into element 1, so a type change that kept it would show as a non-empty
  // string.
  v->SetNRefs(3);
  *static_cast<float*>(v->ElemAddr(1)) = 2.5f;
  forms::SetVectType(v, dtString);
  EXPECT_EQ(v->ElemCount(), 0);
  EXPECT_EQ(v->ElemType, dtString);
  v->SetNRefs(2);
  EXPECT_EQ(StrView(*static_cast<uint32_t*>(v->ElemAddr(1))), "");
  forms::SetVectType(v, dtString);  // the same type keeps the elements
  EXPECT_EQ(v->ElemCount(), 2);

  // An access change reaches every element; without flags nothing is checked.
  std::vector<std::string> findings{"stale"};
  // SetVectAccess clears the findings it is given, so the stale entry goes. It sets the kind on
  // the vector and on each of its three elements.
  forms::SetVectAccess(r, 3, findings);
  EXPECT_TRUE(findings.empty());
  EXPECT_EQ(r->VectAccessKind, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(r->FieldInfoByIndex(i)->AccessKind, 3) << i;
}

TEST_F(VectForm, AccessChangeChecksArchiveFlags) {
  // Only element 1 is flagged for archiving. The loop tries access kinds until one produces a
  // finding, and that finding names the block.
  auto* v = AddVect<TFBUniVector>(5, "V1", blocks::kUniVectorSub);
  v->SetNRefs(2);
  v->FieldStates[1].Archive = 1;
  std::vector<std::string> findings;
  // Some access kind leaves the flagged field out of reach: the check reports it.
  bool reported = false;
  for (int k = 0; k < kolt::kAccessKindCount && !reported; ++k) {
    forms::SetVectAccess(v, uint8_t(k), findings);
    reported = !findings.empty();
  }
  ASSERT_TRUE(reported);
  EXPECT_NE(findings.front().find("V1"), std::string::npos) << findings.front();
}

// The names list offers only the other vector's p,q. Each of the four edits below (count, type,
// names, access) calls the hook once, hence 4.
TEST_F(VectForm, WindowEditsTheBlockAndCallsTheHook) {
  auto* v = AddVect<TFBUniVector>(5, "V1", blocks::kUniVectorSub);
  auto* other = AddVect<TFBVSet>(6, "V2", blocks::kVSetSub);
  other->SetNames("p,q");
  v->SetNRefs(2);
  int changed = 0;
  kolt::Hooks().OnFBFormChanged = [&](void*) { ++changed; };
  Detail(v);
  auto* f = new forms::TUniVectForm(ui);
  EXPECT_EQ(U(f->cbType->currentText()), "Вещественное");
  EXPECT_TRUE(f->cbType->isEnabled());
  EXPECT_EQ(f->seCount->value(), 2);
  EXPECT_EQ(U(f->cbAccess->currentText()), "Сохраняемый статус");
  ASSERT_EQ(f->cbNames->count(), 1);
  EXPECT_EQ(U(f->cbNames->itemText(0)), "p,q");

  // The spin box writes the count at once. A type change then empties the vector and resets the
  // spin box to 0.
  f->seCount->setValue(4);
  EXPECT_EQ(v->ElemCount(), 4);
  f->TypeChosen(4);  // "Дл. целое"
  EXPECT_EQ(v->ElemType, dtInteger);
  EXPECT_EQ(v->ElemCount(), 0);
  EXPECT_EQ(f->seCount->value(), 0);
  // Entered names are normalised to underscores and set the count to three. The spin box follows
  // and is disabled.
  f->cbNames->setEditText(Q("a b,c,d"));
  f->NamesEntered(f->cbNames->currentText());
  EXPECT_EQ(v->NamesText, "a_b,c,d");
  EXPECT_EQ(v->ElemCount(), 3);
  EXPECT_EQ(f->seCount->value(), 3);
  EXPECT_FALSE(f->seCount->isEnabled());  // the names give the count
  EXPECT_EQ(U(f->cbNames->currentText()), "a_b,c,d");
  // The new elements' flags may make the check speak: its window is closed.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget())) m->reject();
  });
  // Polling every 5 ms and rejecting any modal dialog keeps a check window opened by AccessChosen
  // from blocking the test.
  closer.start(5);
  f->AccessChosen(14);
  closer.stop();
  EXPECT_EQ(v->FieldInfoByIndex(3)->AccessKind, 14);
  EXPECT_EQ(changed, 4);
  f->resize(560, 380);
  f->show();
  Pump();
  peltest::SaveShot(*f, "vect_form");
  delete f;

  // The set vector's type is fixed.
  Detail(other);
  // The set vector's combo is disabled but still offers all seven types.
  auto* g = new forms::TUniVectForm(ui);
  EXPECT_FALSE(g->cbType->isEnabled());
  EXPECT_EQ(g->cbType->count(), 7);
  delete g;
}

TEST_F(SqlForm, RulesKeysReferencesAndLimit) {
  // Backspace, letters, digits, underscore, dollar and double quote pass the name filter. The
  // listed punctuation, space, minus, dot and code point 0x0416 are refused.
  for (int k : {'\b', 'a', 'Z', '0', '_', '$', '"'}) EXPECT_TRUE(forms::SqlNameKeyAllowed(k)) << char(k);
  for (int k : {int(':'), int(';'), int('<'), int('?'), int('@'), int(' '), int('-'), int('.'), 0x0416})
    EXPECT_FALSE(forms::SqlNameKeyAllowed(k)) << k;

  // A new writer has two references, and parameters start at reference 3, so three additions give
  // 5.
  TSQLWriter* w = AddWriter();
  ASSERT_EQ(w->RefCount(), 2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(forms::AddSqlParam(w, &prj));
  forms::SetSqlRef(w, 3, RefTo(cell, 1), &prj);
  forms::SetSqlRef(w, 4, RefTo(cell, 2), &prj);
  forms::SetSqlRef(w, 5, RefTo(cell, 3), &prj);
  // Rows count from 0 at reference 3. Rows 0 and 2 drop references 3 and 5, row 7 does not exist
  // and is ignored, and reference 4 moves down to 3.
  forms::DeleteSqlParams(w, {0, 2, 7}, &prj);
  ASSERT_EQ(w->RefCount(), 3);
  EXPECT_EQ(w->Ref(3), RefTo(cell, 2));
  // AddSqlParam returns false once the maximum is reached, and an empty row list deletes nothing.
  while (forms::AddSqlParam(w, &prj)) {}
  EXPECT_EQ(w->RefCount(), blocks::kSQLWriterMaxRefs);
  forms::DeleteSqlParams(w, {}, &prj);
  EXPECT_EQ(w->RefCount(), blocks::kSQLWriterMaxRefs);
}

// The grid lists only parameter rows, RefCount − 2, so three references give one row.
TEST_F(SqlForm, WindowKeysReferencesGridAndStoringOnClose) {
  TSQLWriter* w = AddWriter();
  StrSet(w->SQLObjName, "T1");
  StrSet(w->TimeField, "DATATIME");
  w->SetRefCount(3);
  w->Ref(1) = RefTo(cell, 1);
  Detail(w);
  auto* f = new forms::TSQLUpdateForm(ui);
  EXPECT_EQ(U(f->edtObjName->text()), "T1");
  EXPECT_FALSE(f->edtEvent->text().isEmpty());
  EXPECT_TRUE(f->edtEnable->text().isEmpty());
  EXPECT_EQ(U(f->cbSQLType->itemText(1)), "Вызов хранимой процедуры");
  EXPECT_EQ(U(f->cbExecCond->itemText(2)), "По окончанию ТЭП интервала");
  EXPECT_EQ(f->Grid().ItemCount(), 1);

  // The name's key filter: lower case and "_" go in, ":" and "@" beep.
  f->show();
  f->edtObjName->setFocus();
  // The cursor goes to the end so accepted keys append to T1.
  f->edtObjName->end(false);
  const int beeps = ui.beeps;
  for (const char* t : {"_", "a", ":", "@"}) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(t));
    QApplication::sendEvent(f->edtObjName, &press);
  }
  EXPECT_EQ(U(f->edtObjName->text()), "T1_a");
  EXPECT_EQ(ui.beeps, beeps + 2);

  // Typed path into a parameter row, then Backspace on Event clears it; each change announced.
  f->SetRefText(3, U(Q(dev->RefToText(RefTo(cell, 2)))));
  EXPECT_EQ(w->Ref(3), RefTo(cell, 2));
  QKeyEvent bs(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(f->edtEvent, &bs);
  EXPECT_EQ(w->Ref(1), 0u);
  EXPECT_TRUE(f->edtEvent->text().isEmpty());
  // The scripted Cancel answers the warning about the unresolved path, and reference 3 keeps its
  // earlier value.
  ui.script.push_back({pel::MsgKind::Warning, "Неверная ссылка или не того типа", pel::mbCancel});
  f->SetRefText(3, "нет.такого");
  EXPECT_EQ(w->Ref(3), RefTo(cell, 2));
  EXPECT_EQ(ui.asked.back(), "Неверная ссылка или не того типа");

  // Rows added up to the limit, a beep beyond.
  while (w->RefCount() < blocks::kSQLWriterMaxRefs) f->AddParam();
  // At the limit AddParam adds nothing and beeps once.
  const int before = ui.beeps;
  f->AddParam();
  EXPECT_EQ(ui.beeps, before + 1);
  EXPECT_EQ(f->Grid().ItemCount(), blocks::kSQLWriterMaxRefs - 2);
  // Rows 1 to the maximum − 3 are deleted. This leaves the single row pointing at cell field 2 for
  // the screenshot.
  forms::DeleteSqlParams(
      w,
      [] {
        std::vector<int> rows;
        for (int i = 1; i < blocks::kSQLWriterMaxRefs - 2; ++i) rows.push_back(i);
        return rows;
      }(),
      &prj);

  f->cbSQLType->setCurrentIndex(1);
  f->cbExecCond->setCurrentIndex(1);
  f->seTimer->setValue(30);
  f->edtDataFields->setText("V1");
  f->resize(660, 580);
  Pump();
  peltest::SaveShot(*f, "sql_form");
  // The settings are written back when the form is destroyed, so they are checked after delete.
  // The stored name T1_a keeps CheckSettings from reporting a missing name.
  delete f;
  EXPECT_EQ(StrView(w->SQLObjName), "T1_a");
  EXPECT_EQ(w->SQLType, 1);
  EXPECT_EQ(w->ExecCond, 1);
  EXPECT_EQ(w->TimerSet, 30);
  EXPECT_EQ(StrView(w->DataFields), "V1");
  std::string findings;
  w->CheckSettings(findings);
  EXPECT_EQ(findings.find("не задано имя"), std::string::npos) << findings;
}

// Only two block types are registered here, so RegisterDataForms reports false for the reference
// and set vectors without rows. Each single-shot timer is queued before ShowDetail and fires while
// the form is shown, editing and accepting it. The results are therefore checked after ShowDetail
// returns, and ResetCatalogueForTests undoes the registrations.
TEST_F(SqlForm, BothFormsOpenThroughTheCatalogue) {
  RegisterPropsCatalogue();
  RegisterFBType(&CreateFbOf<TFBUniVector>, "PFBUniVector", "Универсальный вектор", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateFbOf<TSQLWriter>, "PSQLWriter", "Упаковщик данных в SQL-базу", "", 0, nullptr, 0, 1,
                 0);
  auto* v = AddVect<TFBUniVector>(5, "V1", blocks::kUniVectorSub);
  TSQLWriter* w = AddWriter();
  EXPECT_FALSE(forms::RegisterDataForms());  // the reference and set vectors have no rows here
  bool seenVect = false, seenSql = false;
  QTimer::singleShot(0, [&] {
    auto* f = dynamic_cast<forms::TUniVectForm*>(forms::DetailForm());
    seenVect = f != nullptr;
    if (f) {
      f->seCount->setValue(5);
      f->accept();
    }
  });
  forms::ShowDetail(ui, v);
  QTimer::singleShot(0, [&] {
    auto* f = dynamic_cast<forms::TSQLUpdateForm*>(forms::DetailForm());
    seenSql = f != nullptr;
    if (f) {
      f->edtTimeField->setText("TM");
      f->accept();
    }
  });
  forms::ShowDetail(ui, w);
  EXPECT_TRUE(seenVect);
  EXPECT_TRUE(seenSql);
  EXPECT_EQ(v->ElemCount(), 5);
  EXPECT_EQ(StrView(w->TimeField), "TM");
  ResetCatalogueForTests();
}

}  // namespace
}  // namespace propstest
