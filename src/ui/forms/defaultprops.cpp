/*
 * Default detail form: three field-table forms, each filtered by its mask, embedded in the
 * settings, states and alarms pages.
 */
#include "ui/forms/defaultprops.h"

#include "ui/forms/fbgrid.h"

namespace forms {

TDefaultFbProps::TDefaultFbProps(pel::UiServices& ui, QWidget* parent) : TFbProps(ui, kAllPages, parent) {
  FTuningsGrid = new TFBGridForm(ui);
  FStatusGrid = new TFBGridForm(ui);
  FAlarmsGrid = new TFBGridForm(ui);
  FTuningsGrid->SetMask(kTuningsMask);
  FStatusGrid->SetMask(kStatusMask);
  FAlarmsGrid->SetMask(kAlarmsMask);
  // The settings table shows the working copy FWorkFB, while the states and alarms tables show
  // FFB.
  FTuningsGrid->SetFB(FWorkFB);
  FStatusGrid->SetFB(FFB);
  FAlarmsGrid->SetFB(FFB);
  EmbedFormInSheet(Sheet(pgTunings), FTuningsGrid);
  EmbedFormInSheet(Sheet(pgStatus), FStatusGrid);
  EmbedFormInSheet(Sheet(pgAlarms), FAlarmsGrid);
}

TDefaultFbProps::~TDefaultFbProps() {
  // The tables go before the base releases the copies they show.
  delete FTuningsGrid;
  delete FStatusGrid;
  delete FAlarmsGrid;
  FTuningsGrid = FStatusGrid = FAlarmsGrid = nullptr;
}

void TDefaultFbProps::StatusShow(QObject*) {
  // Values are refreshed only when the table exists and there is a block; the alarms page does the
  // same.
  if (FStatusGrid && FFB) FStatusGrid->RefreshValues();
}

void TDefaultFbProps::AlarmsShow(QObject*) {
  if (FAlarmsGrid && FFB) FAlarmsGrid->RefreshValues();
}

}  // namespace forms
