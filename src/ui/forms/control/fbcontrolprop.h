// The command-choice frame a property page embeds: the source block's ordinary and table commands in
// two lists, each with its own "Выполнить" button that writes the chosen command into the target block.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

namespace kolt {
class TFB;
}

namespace forms {

// The frame's rules, without widgets.
struct FbControlRules {
  static constexpr const char* kNoCommand = "Нет Команды";
  // The entries of a list: "Нет Команды", then the source's command names of the variant (0 ordinary,
  // 1 table). Reads the block under the project lock.
  static std::vector<std::string> Entries(kolt::TFB* source, int variant);
  // Runs entry `index` (1 = the first command) of the ordinary (table = false) or table list: the
  // source's command field (ordinary) or its field "Command" (table) names the field; the value, with bit
  // 31 set for a table command, goes into the target's field of that number through SetFieldValue when
  // the user may edit it there and it is the same field (same name and type) as in the source. True
  // when written. Takes the project lock.
  static bool Execute(kolt::TFB* source, kolt::TFB* target, int index, bool table);
};

class TFbControlProp : public QWidget {
  Q_OBJECT
public:
  // Both blocks must be given (asserted); the frame fills `page`.
  TFbControlProp(QWidget* page, kolt::TFB* source, kolt::TFB* target);

  QComboBox* Normal() const { return cbxNormal; }
  QComboBox* Table() const { return cbxTable; }
  QPushButton* ExecNormal() const { return btnExecNormal; }
  QPushButton* ExecTable() const { return btnExecTable; }

  void cbxNormalChange();
  void cbxTableChange();
  void btnExecNormalClick();
  void btnExecTableClick();

private:
  kolt::TFB* source_;
  kolt::TFB* target_;
  QComboBox *cbxNormal, *cbxTable;
  QPushButton *btnExecNormal, *btnExecTable;
};

}  // namespace forms
