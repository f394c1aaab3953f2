// The configurator's window over ConfigModel: the profile bar, the pages "Общие", "Сеть", "Отладка",
// "Верхний уровень" and the hidden "Контроллеры", and the connection-string dialog.
#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <string>

#include "apps/config/config_model.h"
#include "apps/config/connection_edit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;

namespace configapp {

// The connection-string dialog: data source, user, password (echoes nothing), role, and the
// connection test.
class TConnectionDialog : public QDialog {
public:
  TConnectionDialog(pel::UiServices& ui, const std::string& connectionString, QWidget* parent = nullptr);
  ConnectionParts Parts() const;
  // The string the test connects with: the kept one with the parts as they stand.
  std::string EditedString() const;
  void TestConnection();

  QLineEdit *edtSource, *edtUser, *edtPassword, *edtRole;
  QPushButton *btnTest, *btnOK, *btnCancel;

private:
  pel::UiServices& ui_;
  std::string original_;
};

class TKestconfig : public QDialog {
public:
  // The model's questions go to `ui`; dialogs of the window's own open over it.
  TKestconfig(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TKestconfig() override;

  ConfigModel& Model() { return model_; }
  // The model's values into the boxes, and back.
  void ShowValues();
  void TakeValues();
  // "Применить": false when nothing was saved (the box has been shown).
  bool Apply();
  // When set, the connection boxes' "..." runs this in place of TConnectionDialog (tests script it).
  ConnectionDialogFn connectionDialog;

  // The widgets, named as the window's fields.
  QComboBox* cb_Projects;
  QCheckBox* chb_DefaultPrj;
  QPushButton *btn_AddPrj, *btn_DelPrj, *btn_RenamePrj, *btnOK, *btnCancel, *btnApply;
  QTabWidget* pages;
  // "Общие"
  QLineEdit *edtQVPFileName, *edtDBFileName, *edtSystemDb, *edtMenuFileName, *edtMainKadr, *edtTepInterval;
  std::array<QPushButton*, 4> tepFileButtons;
  QPushButton* btnDBFileName;
  QLabel *lblTepInterval, *lblTepUnit;
  // "Сеть"
  QLineEdit *edtAddres, *edtPort, *edt_RefreshPeriod, *edtReserveSQLDB, *edtAllowedPeers, *edtBindAddress,
      *edtShareMountRoot;
  QPushButton *btnAddres, *btnReserveSQLDB;
  QCheckBox *chb_TwoServers, *cbxIsMainServer, *chb_ReceiveCurData;
  QLabel* lblRefreshPeriod;
  // "Отладка"
  QCheckBox *cbxEnableSimulate, *cbxWithoutLowLevel, *cbxImitMode, *cbxUseVelta;
  QComboBox* cbImitIP;
  QLabel* lblImitIP;
  // "Верхний уровень"
  QCheckBox* cbxShowAlerter;
  std::array<QCheckBox*, 5> alerterBoxes;  // on top, popup, new position, blink, fixed
  QWidget* levelGrid;
  std::array<std::array<QCheckBox*, 3>, AlerterPage::kLevels + 1> levelBoxes{};
  // "Контроллеры"
  QListWidget* lbFiles;
  QLineEdit* edtFile;
  QPushButton *btnFileChoose, *btnFileAdd, *btnFileReplace, *btnFileDelete, *btnFileSave;

private:
  QWidget* MakeTepPage();
  QWidget* MakeNetPage();
  QWidget* MakeDebugPage();
  QWidget* MakeHighLevelPage();
  QWidget* MakeFilesPage();
  void ShowProjects();
  void ApplyEnabling();
  void ShowLevelGrid();
  void ShowFiles();
  void EditConnection(std::string& kept, QLineEdit* box);
  // Runs a profile operation or a save; a failure of the registry is shown and the window stays.
  bool Guarded(const std::function<void()>& action);
  void done(int r) override;

  pel::UiServices& ui_;
  ConfigModel model_;
  std::string portBefore_;
  bool showing_ = false;
};

}  // namespace configapp
