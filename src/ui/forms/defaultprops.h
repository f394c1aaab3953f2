// The detail form of every block type that registers none: its settings, states and alarms, each in a
// field table.
#pragma once

#include "ui/forms/fbprops.h"

namespace forms {

class TDefaultFbProps : public TFbProps {
  Q_OBJECT
public:
  // The tables' field-kind masks: settings, states and computed values, alarms.
  static constexpr uint32_t kTuningsMask = 0x440, kStatusMask = 0x1800, kAlarmsMask = 0x200;

  explicit TDefaultFbProps(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TDefaultFbProps() override;

  TFBGridForm* TuningsGrid() const { return FTuningsGrid; }
  TFBGridForm* StatusGrid() const { return FStatusGrid; }
  TFBGridForm* AlarmsGrid() const { return FAlarmsGrid; }

  void StatusShow(QObject* sender) override;
  void AlarmsShow(QObject* sender) override;

private:
  TFBGridForm* FTuningsGrid = nullptr;
  TFBGridForm* FStatusGrid = nullptr;
  TFBGridForm* FAlarmsGrid = nullptr;
};

}  // namespace forms
