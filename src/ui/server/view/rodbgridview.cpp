/*
 * Provides the server grid's popup menu and its settings dialog. TForm_GridEditr copies the column
 * checks, colours and font out of a TGridEditorModel, lets the user change the copies, and writes
 * them back into the model only in accept; closing with the cancel button leaves the model as it
 * was. TRoDBGridView shows the grid through TabListGridView and builds its popup menu from the
 * grid's menu entries. It also installs the dialog as the grid's settings handler when the grid
 * has none, calls Loaded once built, and calls WindowDestroyed when it goes.
 */
#include "ui/server/view/rodbgridview.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QToolButton>

#include "ui/pel/ui_services.h"

namespace serverui {

namespace {

// Only the low 24 bits count, read in Qt's 0xRRGGBB layout: 0x00FF00 gives pure green, and any
// higher bits are masked off.
QColor ToQColor(int rgb) { return QColor(QRgb(uint32_t(rgb) & 0xFFFFFF)); }

// A 14×14 icon filled with the colour, with a one-pixel black frame from 0 to 13 so that light
// colours stay visible against the list.
QIcon Swatch(int rgb) {
  QPixmap pm(14, 14);
  pm.fill(ToQColor(rgb));
  QPainter p(&pm);
  p.setPen(Qt::black);
  p.drawRect(0, 0, 13, 13);
  return QIcon(pm);
}

// Walks the entries recursively. A caption of "-" becomes a separator, and an entry with sub-items
// becomes a submenu built the same way. Any other entry becomes an action that runs its command on
// the grid.
void AddEntries(QMenu* menu, const std::vector<MenuEntry>& entries, TRoDBGridEh& grid, pel::UiServices& ui) {
  for (const MenuEntry& e : entries) {
    if (e.Caption == "-") {
      menu->addSeparator();
    } else if (!e.Items.empty()) {
      AddEntries(menu->addMenu(QString::fromStdString(e.Caption)), e.Items, grid, ui);
    } else {
      QAction* a = menu->addAction(QString::fromStdString(e.Caption));
      const int command = e.Command;
      // The command is captured by value and grid and ui by reference, so both must outlive the
      // menu. An exception from Run is shown to the user instead of leaving the Qt slot.
      QObject::connect(a, &QAction::triggered, menu, [&grid, &ui, command] {
        try {
          grid.Run(command);
        } catch (const std::exception& ex) {
          ui.ShowException(ex);
        }
      });
    }
  }
}

}  // namespace

TForm_GridEditr::TForm_GridEditr(TGridEditorModel& model, pel::UiServices& ui, QWidget* parent)
    : QDialog(parent, Qt::Tool), model_(model), ui_(ui), font_(model.Font) {
  setObjectName("Form_GridEditr");
  setWindowTitle("Настройка параметров таблицы");
  setSizeGripEnabled(true);
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("  Настройка видимости столбцов", this), 0, 0, 1, 3);
  ListBox = new QListWidget(this);
  ListBox->setObjectName("ListBox");
  // colors_ is filled in step with the list rows, so row i's colour is colors_[i] throughout the
  // dialog's life.
  for (const TGridEditorModel::Line& line : model_.Lines) {
    auto* item = new QListWidgetItem(Swatch(line.Color), QString::fromStdString(line.Title), ListBox);
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    // Without LinesEnabled the rows keep their check boxes and can be selected, but the user
    // cannot toggle them.
    if (model_.LinesEnabled) flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
    item->setCheckState(line.Checked ? Qt::Checked : Qt::Unchecked);
    colors_.push_back(line.Color);
  }
  layout->addWidget(ListBox, 1, 0, 1, 3);

  layout->addWidget(new QLabel("Количество зафиксированных столбцов", this), 2, 0, 1, 2);
  edt_FixedCols = new QSpinBox(this);
  edt_FixedCols->setObjectName("edt_FixedCols");
  // The spin box holds the frozen-column count within 0..FrozenMax; a Frozen value outside that
  // range is clamped by the spin box.
  edt_FixedCols->setRange(0, model_.FrozenMax);
  edt_FixedCols->setValue(model_.Frozen);
  layout->addWidget(edt_FixedCols, 2, 2);

  layout->addWidget(new QLabel("Цвет столбца", this), 3, 0);
  edt_Color = new QLineEdit(this);
  edt_Color->setObjectName("edt_Color");
  edt_Color->setReadOnly(true);
  layout->addWidget(edt_Color, 3, 1);
  btnColor = new QToolButton(this);
  btnColor->setText("...");
  layout->addWidget(btnColor, 3, 2);

  layout->addWidget(new QLabel("Шрифт таблицы", this), 4, 0);
  edt_FontEditor = new QLineEdit(QString::fromStdString(model_.FontText()), this);
  edt_FontEditor->setObjectName("edt_FontEditor");
  edt_FontEditor->setReadOnly(true);
  layout->addWidget(edt_FontEditor, 4, 1);
  btnFont = new QToolButton(this);
  btnFont->setText("...");
  layout->addWidget(btnFont, 4, 2);

  auto* buttons = new QHBoxLayout;
  BtnSave = new QPushButton("&Применить", this);
  BtnSave->setToolTip("Применить настройки");
  BtnSave->setDefault(true);
  BtnCancel = new QPushButton("&Закрыть", this);
  BtnCancel->setToolTip("Отменить запись");
  buttons->addStretch();
  buttons->addWidget(BtnSave);
  buttons->addWidget(BtnCancel);
  layout->addLayout(buttons, 5, 0, 1, 3);
  layout->setColumnStretch(1, 1);

  // The default chooser opens QColorDialog on the current colour. An invalid result means the user
  // cancelled, and the colour is then left alone.
  OnChooseColor = [this](int& color) {
    const QColor c = QColorDialog::getColor(ToQColor(color), this, windowTitle());
    if (!c.isValid()) return false;
    color = int(c.rgb() & 0xFFFFFF);
    return true;
  };
  connect(ListBox, &QListWidget::currentRowChanged, this, [this](int row) { ShowLine(row); });
  connect(btnColor, &QToolButton::clicked, this, [this] { ChooseColor(); });
  connect(btnFont, &QToolButton::clicked, this, [this] { ChooseFont(); });
  connect(BtnSave, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Selecting the first row fires currentRowChanged, which fills the colour field; with an empty
  // list the field stays blank.
  if (ListBox->count() > 0) ListBox->setCurrentRow(0);
  resize(380, 360);
  // Centres the dialog on the available area of its screen after sizing it to 380×360.
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

// Row -1, which comes from an empty list or no selection, and any row past colors_ clear the
// field. Otherwise the field shows the colour as uppercase #RRGGBB on a background of that colour.
void TForm_GridEditr::ShowLine(int row) {
  if (row < 0 || size_t(row) >= colors_.size()) {
    edt_Color->clear();
    return;
  }
  const QColor c = ToQColor(colors_[size_t(row)]);
  edt_Color->setText(c.name().toUpper());
  QPalette pal = edt_Color->palette();
  pal.setColor(QPalette::Base, c);
  edt_Color->setPalette(pal);
}

// Changes only the local copy and the row's swatch; the model sees the new colour only when the
// dialog is accepted.
void TForm_GridEditr::ChooseColor() {
  const int row = ListBox->currentRow();
  if (row < 0 || size_t(row) >= colors_.size() || !OnChooseColor) return;
  int color = colors_[size_t(row)];
  if (!OnChooseColor(color)) return;
  colors_[size_t(row)] = color;
  ListBox->item(row)->setIcon(Swatch(color));
  ShowLine(row);
}

void TForm_GridEditr::ChooseFont() {
  pel::TFontDesc f = font_;
  // Styles are cleared both before and after the font dialog, so the stored font never carries a
  // style, whatever the dialog returns.
  f.styles = 0;
  if (!ui_.ChooseFont(f, {})) return;
  f.styles = 0;
  font_ = f;
  // A temporary model is used only for its FontText formatting of the new font.
  TGridEditorModel shown;
  shown.Font = f;
  edt_FontEditor->setText(QString::fromStdString(shown.FontText()));
}

void TForm_GridEditr::accept() {
  // Bounded by both the row count and the model's line count, so a mismatch in either direction
  // writes only the common rows.
  for (int i = 0; i < ListBox->count() && size_t(i) < model_.Lines.size(); ++i) {
    model_.Lines[size_t(i)].Checked = ListBox->item(i)->checkState() == Qt::Checked;
    model_.Lines[size_t(i)].Color = colors_[size_t(i)];
  }
  model_.Frozen = edt_FixedCols->value();
  model_.Font = font_;
  QDialog::accept();
}

TRoDBGridView::TRoDBGridView(TRoDBGridEh& grid, pel::UiServices& ui, QWidget* parent)
    : pel::TabListGridView(grid.Grid(), parent), rgrid_(grid), ui_(ui), menu_(new QMenu(this)) {
  setObjectName(QString::fromStdString(grid.Name()));
  // A handler already set on the grid is kept. Otherwise the settings dialog opens modally over
  // this view and reports true only when accepted.
  if (!rgrid_.OnSettingsDialog)
    rgrid_.OnSettingsDialog = [this](TGridEditorModel& m) {
      TForm_GridEditr form(m, ui_, this);
      return form.exec() == QDialog::Accepted;
    };
  RebuildMenu();
  rgrid_.Loaded();
}

TRoDBGridView::~TRoDBGridView() {
  try {
    rgrid_.WindowDestroyed();
  } catch (const std::exception& e) {
    ui_.ShowException(e);  // a store that cannot be written must not take the window's teardown with it
  }
}

void TRoDBGridView::RebuildMenu() {
  menu_->clear();
  AddEntries(menu_, rgrid_.Menu(), rgrid_, ui_);
  // PopupMenu stays null when the grid offers no entries, rather than pointing at an empty menu.
  PopupMenu = menu_->isEmpty() ? nullptr : menu_;
}

}  // namespace serverui
