// The field-kind table "Свойства полей": for every access kind 1-23 a column, for every flag bit a row,
// "Да" where the kind's flag word has the bit. Read-only; its layout survives in the page settings.
#pragma once

#include <memory>

#include "ui/props/view/qvformutil.h"

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
class TPageHelper;
}  // namespace pel

namespace props {

class TAccessForm : public TPropsForm {
public:
  explicit TAccessForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TAccessForm() override;

  static constexpr const char* kSettingsSection = "QQAccessTable";
  static constexpr const char* kSettingsRoot = "Software\\Harnit\\QV";

  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* GridView() const { return view_; }
  pel::TPageHelper& PageHelper() const { return *pageHelper_; }

protected:
  void showEvent(QShowEvent* e) override;

private:
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
  std::unique_ptr<pel::TPageHelper> pageHelper_;
};

void ShowAccessTable(pel::UiServices& ui);

}  // namespace props
