// The mechanism's detail window: its status page shows whether the mechanism runs.
#pragma once

#include "ui/forms/fbprops.h"

class QLineEdit;

namespace forms {

class TMechStRules {
public:
  // The run state as the status page shows it.
  static const char* StateText(bool running) { return running ? "Установлен" : "Сброшен"; }
};

class TMechStProp : public TFbProps {
  Q_OBJECT
public:
  explicit TMechStProp(pel::UiServices& ui, QWidget* parent = nullptr);
  void StatusShow(QObject* sender) override;
  QLineEdit* EdtState = nullptr;
};

}  // namespace forms
