// The port form: how the sixth field is shown and stored, the terminal's rules, and the form driven
// over a null-port pair on the offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <mutex>

#include "../forms_fixture.h"
#include "blocks/ports/ports_registration.h"
#include "blocks/ports/qvfbcros.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/names/kernel_catalogue.h"
#include "kolt/ports/qvfbport.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/device/device_forms.h"
#include "ui/forms/ports/port_form.h"
#include "ui/forms/ports/ports_forms.h"
#include "ui/pel/qtfixture.h"

namespace propstest {
namespace {

using forms::PortParamKind;
using peltest::Q;
using peltest::U;

constexpr uint16_t kParamPortSub = 960;  // a test port type no real one uses

// A port whose sixth field has the type a test chooses (none: five fields); Initialize counted.
class TParamPort : public TFBPort {
public:
  TParamPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
    BaseType = catPort;
    SubType = kParamPortSub;
    NFields = 6;
  }
  ~TParamPort() override {
    StrClear(Text);
    TParamPort::Close();
  }
  static inline int nextType = dtWord;
  int type = nextType;
  uint8_t Small = 0;
  uint16_t Word = 0;
  int16_t Short = 0;
  int32_t Long = 0;
  float Real = 0;
  uint32_t Text = 0;
  int inits = 0;

  void* FieldByIndex(int i) override {
    if (i != 6) return TFBPort::FieldByIndex(i);
    switch (type) {
      case dtBoolean:
      case dtByte: return &Small;
      case dtWord: return &Word;
      case dtSmallint: return &Short;
      case dtInteger: return &Long;
      case dtReal: return &Real;
      case dtString: return &Text;
      default: return nullptr;
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i != 6) return TFBPort::FieldInfoByIndex(i);
    if (type == dtNone) return nullptr;
    info_ = {"Param", "Таймаут ответа", 6, 10, uint8_t(type)};
    return &info_;
  }
  std::string FieldValueText(int i, const void* value) override {
    if (i == 6 && type == dtByte && value) {
      static const char* const names[] = {"Нет", "Чётность", "Нечётность"};
      const uint8_t v = *static_cast<const uint8_t*>(value);
      return v < 3 ? names[v] : std::string();
    }
    return TFBPort::FieldValueText(i, value);
  }
  void Initialize() override {
    ++inits;
    TFBPort::Initialize();
  }
  void Close() override { Connected = psClosed; }
  uint16_t Write(const void*, uint16_t len) override { return len; }
  uint16_t Read(void*, uint16_t) override { return 0; }
  void Open() override { Connected = psConnected; }

private:
  TFieldInfoFull info_;
};

class PortForm : public FormsFixture {
protected:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      // Only the null port: the shared fixture has its own imitation port.
      static TFbClassRec cross{
          &CreateFbOf<blocks::TCrossPort>, catPort, blocks::kCrossPortSub, 0, 0, nullptr};
      RegisterFbClass(cross);
      static TFbClassRec param{&CreateFbOf<TParamPort>, catPort, kParamPortSub, 0, 0, nullptr};
      RegisterFbClass(param);
    });
    FormsFixture::SetUp();
  }
  void TearDown() override {
    kolt::ProjectRunning = 0;
    TParamPort::nextType = dtWord;
    FormsFixture::TearDown();
  }
  TParamPort* AddParamPort(int type) {
    TParamPort::nextType = type;
    auto* p = build.Block<TParamPort>(dev, 1, 5, "P1", kParamPortSub, catPort);
    p->InitAllFieldStates();
    return p;
  }
  // A null-port pair at positions 6 and 7, resolved and initialized.
  std::pair<blocks::TCrossPort*, blocks::TCrossPort*> Line() {
    auto* a = build.Block<blocks::TCrossPort>(dev, 1, 6, "N1", blocks::kCrossPortSub, catPort);
    auto* b = build.Block<blocks::TCrossPort>(dev, 1, 7, "N2", blocks::kCrossPortSub, catPort);
    a->Ref(1) = PackRef(1, 7, 0);
    b->Ref(1) = PackRef(1, 6, 0);
    a->InitAllFieldStates();
    b->InitAllFieldStates();
    dev->InitRefsInAllFB();
    a->Initialize();
    b->Initialize();
    return {a, b};
  }
};

TEST_F(PortForm, LineEndsTerminalRulesHistoryAndSelection) {
  EXPECT_EQ(forms::LineEndBytes(0), "\r");
  EXPECT_EQ(forms::LineEndBytes(1), "\r\n");
  EXPECT_EQ(forms::LineEndBytes(2), "\n");
  EXPECT_EQ(forms::LineEndBytes(3), "");
  EXPECT_STREQ(forms::kLineEndNames[3], "<Ничего>");

  struct Case {
    bool running;
    uint8_t state;
    bool connect, send;
  } cases[] = {{false, psClosed, true, false},    {false, psConnecting, true, false},
               {false, psConnected, true, true},  {false, psFailed, true, false},
               {true, psConnected, false, false}, {true, psClosed, false, false}};
  for (const Case& c : cases) {
    const forms::TerminalState t = forms::TerminalRule(c.running, c.state);
    EXPECT_EQ(t.connect, c.connect) << c.running << int(c.state);
    EXPECT_EQ(t.send, c.send) << c.running << int(c.state);
    EXPECT_EQ(t.read, c.send) << c.running << int(c.state);
  }

  std::vector<std::string> history;
  EXPECT_TRUE(forms::AddToHistory(history, "$01M"));
  EXPECT_TRUE(forms::AddToHistory(history, "#01"));
  EXPECT_FALSE(forms::AddToHistory(history, "$01M"));
  EXPECT_EQ(history, (std::vector<std::string>{"$01M", "#01"}));

  // A caret at the end follows the text; a selection elsewhere, or one reaching the end, stays.
  auto after = [](int s, int e) { return forms::SelectionAfterAppend({s, e}, 10, 15); };
  EXPECT_EQ(after(10, 10).start, 15);
  EXPECT_EQ(after(10, 10).end, 15);
  EXPECT_EQ(after(3, 3).start, 3);
  EXPECT_EQ(after(2, 10).start, 2);
  EXPECT_EQ(after(2, 10).end, 10);
}

TEST_F(PortForm, SixthFieldShownAndStoredByItsType) {
  // A word through the number box, clamped to the type.
  TParamPort* p = AddParamPort(dtWord);
  p->Word = 500;
  forms::PortParamView v = forms::LoadPortParam(p);
  EXPECT_EQ(v.kind, PortParamKind::Number);
  EXPECT_EQ(v.number, 500);
  EXPECT_EQ(v.label, "Таймаут ответа");
  EXPECT_EQ(v.hint, "Таймаут ответа");
  EXPECT_TRUE(v.enabled);
  forms::PortParamInput in;
  in.number = 70000;
  EXPECT_TRUE(forms::StorePortParam(p, v, in));
  EXPECT_EQ(p->Word, 0xFFFF);

  // A signed 16-bit and a 32-bit integer go through the number box too (nothing asserts).
  p->type = dtSmallint;
  v = forms::LoadPortParam(p);
  EXPECT_EQ(v.kind, PortParamKind::Number);
  EXPECT_EQ(v.min, -32768);
  in.number = -40000;
  EXPECT_TRUE(forms::StorePortParam(p, v, in));
  EXPECT_EQ(p->Short, -32768);
  p->type = dtInteger;
  v = forms::LoadPortParam(p);
  in.number = -7;
  EXPECT_TRUE(forms::StorePortParam(p, v, in));
  EXPECT_EQ(p->Long, -7);

  // A string through its text, in the block's code page.
  p->type = dtString;
  StrSet(p->Text, "\xCF\xEE\xF0\xF2");  // "Порт" in Windows-1251
  v = forms::LoadPortParam(p);
  EXPECT_EQ(v.kind, PortParamKind::Text);
  EXPECT_EQ(v.text, "Порт");
  in.text = "Линия";
  EXPECT_TRUE(forms::StorePortParam(p, v, in));
  EXPECT_EQ(std::string(StrView(p->Text)), "\xCB\xE8\xED\xE8\xFF");

  // A Boolean and a byte from the list of their names, the position being the value.
  p->type = dtBoolean;
  p->Small = 1;
  v = forms::LoadPortParam(p);
  EXPECT_EQ(v.kind, PortParamKind::List);
  EXPECT_EQ(v.choices, (std::vector<std::string>{"False", "True"}));
  EXPECT_EQ(v.index, 1);
  in.index = 0;
  EXPECT_TRUE(forms::StorePortParam(p, v, in));
  EXPECT_EQ(p->Small, 0);
  p->type = dtByte;
  p->Small = 2;
  v = forms::LoadPortParam(p);
  EXPECT_EQ(v.choices, (std::vector<std::string>{"Нет", "Чётность", "Нечётность"}));
  EXPECT_EQ(v.index, 2);
  in.index = -1;  // nothing chosen: nothing stored
  EXPECT_FALSE(forms::StorePortParam(p, v, in));
  EXPECT_EQ(p->Small, 2);
  in.index = 1;
  EXPECT_TRUE(forms::StorePortParam(p, v, in));
  EXPECT_EQ(p->Small, 1);

  // A single through its text; a text that is no number stores nothing.
  p->type = dtReal;
  v = forms::LoadPortParam(p);
  EXPECT_EQ(v.kind, PortParamKind::Text);
  in.text = "2,5";
  EXPECT_TRUE(forms::StorePortParam(p, v, in));
  EXPECT_FLOAT_EQ(p->Real, 2.5f);
  in.text = "2,5x";
  EXPECT_FALSE(forms::StorePortParam(p, v, in));
  EXPECT_FLOAT_EQ(p->Real, 2.5f);

  // No descriptor, or only five fields: the row is hidden and nothing is stored.
  p->type = dtNone;
  EXPECT_EQ(forms::LoadPortParam(p).kind, PortParamKind::Hidden);
  p->type = dtWord;
  p->NFields = 5;
  v = forms::LoadPortParam(p);
  EXPECT_EQ(v.kind, PortParamKind::Hidden);
  EXPECT_FALSE(forms::StorePortParam(p, v, in));
  p->NFields = 6;
}

TEST_F(PortForm, FormShowsTheSixthFieldAndWritesEverythingBackOnClosing) {
  TParamPort* p = AddParamPort(dtByte);
  p->COMPort = 3;
  p->Speed = 9600;
  StrSet(p->Format, "8N1");
  p->Small = 1;
  Detail(p);
  auto* f = new forms::TPortForm(ui);
  EXPECT_EQ(f->cePort->value(), 3);
  EXPECT_EQ(f->ceBaud->value(), 9600);
  EXPECT_EQ(U(f->edtFmt->text()), "8N1");
  EXPECT_FALSE(f->cbImited->isChecked());
  EXPECT_EQ(U(f->cbCRLF->currentText()), "CR");
  EXPECT_FALSE(f->lblParam->isHidden());
  EXPECT_EQ(U(f->lblParam->text()), "Таймаут ответа");
  EXPECT_FALSE(f->cbParamList->isHidden());
  EXPECT_TRUE(f->edtParam->isHidden());
  EXPECT_EQ(U(f->cbParamList->currentText()), "Чётность");
  EXPECT_EQ(U(f->edtStatus->text()), "Не соединено");
  EXPECT_FALSE(f->btnSend->isEnabled());
  f->resize(640, 480);
  f->show();
  Pump();
  peltest::SaveShot(*f, "port_form_byte_param");

  f->cePort->setValue(4);
  f->ceBaud->setValue(19200);
  f->edtFmt->setText("7E1");
  f->cbImited->setChecked(true);
  f->cbParamList->setCurrentIndex(2);
  const int inits = p->inits;
  delete f;
  EXPECT_EQ(p->COMPort, 4);
  EXPECT_EQ(p->Speed, 19200);
  EXPECT_EQ(p->FormatText(), "7E1");
  EXPECT_EQ(p->Imited, 1);
  EXPECT_EQ(p->Small, 2);
  EXPECT_EQ(p->inits, inits + 1);

  // Five fields: no parameter row.
  p->NFields = 5;
  auto* g = new forms::TPortForm(ui);
  EXPECT_TRUE(g->lblParam->isHidden());
  EXPECT_TRUE(g->cbParamList->isHidden() && g->ceParam->isHidden() && g->edtParam->isHidden());
  delete g;
  p->NFields = 6;
}

TEST_F(PortForm, TerminalConnectsSendsReceivesAndStandsAsideWhileTheProjectRuns) {
  auto [a, b] = Line();
  Detail(a);
  auto* f = new forms::TPortForm(ui);
  f->resize(640, 480);
  f->show();
  f->ConnectClick();
  EXPECT_EQ(a->Connected, psConnected);
  f->IdleTick();
  EXPECT_EQ(U(f->edtStatus->text()), "Соединено");
  EXPECT_TRUE(f->btnSend->isEnabled());

  // Sent with the chosen line end; the history takes a text once.
  f->cbCRLF->setCurrentIndex(1);
  f->cbSendStr->setEditText("$01M");
  f->SendClick();
  f->SendClick();
  EXPECT_EQ(f->cbSendStr->count(), 1);
  EXPECT_EQ(U(f->meSend->toPlainText()), "$01M\n$01M");
  char buf[64];
  EXPECT_EQ(std::string(buf, b->Read(buf, sizeof buf)), "$01M\r\n$01M\r\n");

  // Received bytes are appended; a caret at the end follows them, a selection elsewhere stays.
  b->Write("!01", 3);
  f->IdleTick();
  EXPECT_EQ(U(f->meReceive->toPlainText()), "!01");
  EXPECT_EQ(f->meReceive->textCursor().position(), 3);
  QTextCursor sel = f->meReceive->textCursor();
  sel.setPosition(0);
  sel.setPosition(2, QTextCursor::KeepAnchor);
  f->meReceive->setTextCursor(sel);
  b->Write("\xCF\xF3", 2);  // Windows-1251 text arrives as text
  f->IdleTick();
  EXPECT_EQ(U(f->meReceive->toPlainText()), "!01Пу");
  EXPECT_EQ(f->meReceive->textCursor().selectionStart(), 0);
  EXPECT_EQ(f->meReceive->textCursor().selectionEnd(), 2);
  Pump();
  peltest::SaveShot(*f, "port_form_terminal");

  // While the project runs its consumer owns the port: the form neither connects, sends nor reads.
  kolt::ProjectRunning = 1;
  b->Write("xyz", 3);
  f->IdleTick();
  EXPECT_FALSE(f->btnConnect->isEnabled());
  EXPECT_FALSE(f->btnSend->isEnabled());
  EXPECT_EQ(U(f->meReceive->toPlainText()), "!01Пу");
  const int beeps = ui.beeps;
  f->SendClick();
  EXPECT_EQ(ui.beeps, beeps + 1);
  EXPECT_EQ(b->Read(buf, sizeof buf), 0);
  EXPECT_EQ(a->Read(buf, sizeof buf), 3);  // the consumer still finds its bytes
  kolt::ProjectRunning = 0;
  f->IdleTick();
  EXPECT_TRUE(f->btnConnect->isEnabled());

  f->ClearClick();
  EXPECT_TRUE(f->meSend->toPlainText().isEmpty());
  EXPECT_TRUE(f->meReceive->toPlainText().isEmpty());
  f->DisconnectClick();
  EXPECT_EQ(a->Connected, psClosed);
  f->IdleTick();
  EXPECT_FALSE(f->btnSend->isEnabled());
  delete f;
}

TEST_F(PortForm, OpensThroughTheCatalogueForEveryPortType) {
  RegisterPropsCatalogue();
  RegisterFBType(&CreateFbOf<blocks::TCrossPort>, "PCrossPort", "Нуль-порт", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateFbOf<TParamPort>, "PParamPort", "Порт с параметром", "", 0, nullptr, 0, 1, 0);
  ASSERT_TRUE(forms::RegisterPortForms());
  TParamPort* p = AddParamPort(dtWord);
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* f = dynamic_cast<forms::TPortForm*>(forms::DetailForm());
    seen = f != nullptr;
    if (f) {
      EXPECT_FALSE(f->ceParam->isHidden());
      f->ceParam->setValue(1234);
      f->accept();
    }
  });
  forms::ShowDetail(ui, p);
  EXPECT_TRUE(seen);
  EXPECT_EQ(p->Word, 1234);
}

TEST_F(PortForm, EveryPortRowOfTheRealCatalogueAndTheControllerGetTheirForms) {
  RegisterPropsCatalogue();  // the time base the registration's self-check reads
  ResetCatalogueForTests();
  kolt::RegisterKernelCatalogue();
  blocks::RegisterPortCatalogue();
  ASSERT_TRUE(forms::RegisterPortForms());
  ASSERT_TRUE(forms::RegisterDeviceForms());
  std::vector<uint16_t> ports;
  for (const TFBTypeEntry* e : FBTypeCatalogue()) {
    if (e->BaseType == catPort) {
      ports.push_back(e->SubType);
      EXPECT_NE(e->FormClass, nullptr) << e->TypeName;
    } else if (e->BaseType != catController) {
      EXPECT_EQ(e->FormClass, nullptr) << e->TypeName;
    }
  }
  // The kernel's UDP and shared-memory ports are among them.
  for (int sub : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 17, 19, 20})
    EXPECT_NE(std::find(ports.begin(), ports.end(), uint16_t(sub)), ports.end()) << sub;
  EXPECT_NE(FindFBTypeEntryByKey(catController, 0, 0)->FormClass, nullptr);
  ResetCatalogueForTests();
}

}  // namespace
}  // namespace propstest
