/*
 * Builds a mechanism's status page with one read-only state box. Each time the status page is
 * shown, the box is filled from the live block's XT field, read under the project lock.
 */
#include "ui/forms/plant/mech_st_prop.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "blocks/plant/slurry/mech_st.h"
#include "kolt/project/project_lock.h"
#include "vante/exceptions.h"

namespace forms {

TMechStProp::TMechStProp(pel::UiServices& ui, QWidget* parent) : TFbProps(ui, kAllPages, parent) {
  setObjectName("MechStProp");
  // FFB is already set by the TFbProps constructor, so the caption comes from the block.
  setWindowTitle(QString::fromStdString(FFB->FBCaption()));
  auto* sv = new QVBoxLayout(Sheet(pgStatus));
  auto* sf = new QFormLayout;
  sv->addLayout(sf);
  sv->addStretch(1);
  EdtState = new QLineEdit(Sheet(pgStatus));
  EdtState->setObjectName("EdtState");
  EdtState->setReadOnly(true);
  sf->addRow(QString::fromUtf8("  Текущее состояние"), EdtState);
}

void TMechStProp::StatusShow(QObject* sender) {
  TFbProps::StatusShow(sender);
  // The live block: the state changes with the scan, not with the edits of the working copy.
  auto* m = dynamic_cast<blocks::TMechSt*>(FFB);
  ZUL_ASSERT(m != nullptr);
  bool running;
  {
    kolt::ProjectLockGuard lock;
    // Any nonzero XT counts as running.
    running = m->XT != 0;
  }
  EdtState->setText(QString::fromUtf8(TMechStRules::StateText(running)));
}

}  // namespace forms
