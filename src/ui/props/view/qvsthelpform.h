// The calculator procedure help windows: the sorted list of every procedure with its signature as the
// hint of each line, and the description of one procedure (signature, parameters, target modules).
#pragma once

#include <memory>
#include <vector>

#include "ui/props/sthelp.h"
#include "ui/props/view/qvformutil.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace props {

class TSTHelpForm : public TPropsForm {
public:
  explicit TSTHelpForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TSTHelpForm() override;

  QListWidget* lbHelp;
  QPushButton* btnClose;
  // The descriptor of a line of the list.
  const kolt::TSTProcDesc* LineDesc(int row) const;
  // The hint over a point of the list's viewport: shown over the line there, hidden elsewhere; true
  // when one is shown.
  bool ShowLineHint(const QPoint& viewportPos);
  // Double click or Enter on a line.
  void OpenLine(int row);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  pel::UiServices& ui_;
  std::vector<STHelpLine> lines_;
};

class TSTHelpDescForm : public TPropsForm {
public:
  TSTHelpDescForm(pel::UiServices& ui, const kolt::TSTProcDesc& desc, QWidget* parent = nullptr);
  ~TSTHelpDescForm() override;

  QLabel *lblDesc, *lblParams, *lblModules;
  QPlainTextEdit *Memo, *ModuleMemo;
  QPushButton* btnClose;
  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* GridView() const { return view_; }
  const STProcDescription& Description() const { return d_; }

private:
  STProcDescription d_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
};

void ShowSTHelp(pel::UiServices& ui);
void ShowSTProcDesc(pel::UiServices& ui, const kolt::TSTProcDesc& desc);

}  // namespace props
