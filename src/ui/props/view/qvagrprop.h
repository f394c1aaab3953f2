// The aggregate's own pages in the designer: the category list page, the table that gives every block
// of the aggregate its category, and the aggregate's library list.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/props/view/qvformutil.h"

class QGroupBox;
class QListWidget;
class QPushButton;

namespace kolt {
class TAgr;
class TFB;
}  // namespace kolt

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace props {

class CategoryEditor;

// The category list page of kolt::DetailFB (an aggregate).
class TAgrForm : public QWidget {
public:
  explicit TAgrForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TAgrForm() override;

  QGroupBox* gbCats;
  QListWidget* lbCats;
  QPushButton *btnEdit, *btnAdd, *btnDel, *btnTable;
  CategoryEditor& Editor() const { return *editor_; }

  void btnEditClick();
  void btnAddClick();
  void btnDelClick();
  void btnTableClick();

private:
  void ShowList();
  pel::UiServices& ui_;
  std::unique_ptr<CategoryEditor> editor_;
};

// The category of every block of kolt::DetailFB (an aggregate); placement kept as "CatTableForm".
class TCatTableForm : public TPropsForm {
public:
  explicit TCatTableForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TCatTableForm() override;

  static constexpr const char* kPlacement = "CatTableForm";
  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* GridView() const { return view_; }
  kolt::TFB* Block(int obj) const { return blocks_[size_t(obj)]; }

private:
  kolt::TAgr* agr_;
  std::vector<kolt::TFB*> blocks_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
};

// The aggregate's library list; marked or current entries can be deleted (after the grid's question).
class TLibrsForm : public TPropsForm {
public:
  TLibrsForm(pel::UiServices& ui, kolt::TAgr* agr, QWidget* parent = nullptr);
  ~TLibrsForm() override;

  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* GridView() const { return view_; }
  // On activation: one row per library entry.
  void Refresh();

protected:
  void showEvent(QShowEvent* e) override;

private:
  kolt::TAgr* agr_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
};

void ShowCatTable(pel::UiServices& ui);
void ShowLibraries(pel::UiServices& ui, kolt::TAgr* agr);

}  // namespace props
