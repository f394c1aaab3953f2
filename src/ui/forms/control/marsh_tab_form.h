// The route table's form: one grid row per route, eight cells of line-drawing codes. A table without
// routes gets three on opening; rows added and deleted add and remove whole routes.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

namespace blocks {
class TMarshTab;
}
namespace kolt {
class TDevice;
}
namespace pel {
class TTabListGrid;
class TabListGridView;
class UiServices;
}  // namespace pel

namespace forms {

// The routes without a window: row r (from 0) is route r + 1, column c (from 0) its cell c + 1.
class TMarshRows {
public:
  TMarshRows(blocks::TMarshTab* fb, kolt::TDevice* dev) : fb_(fb), dev_(dev) {}

  int Count() const;
  int Code(int row, int col) const;
  // Stores a code the form offers (0-15 without the single directions); false otherwise.
  bool SetCode(int row, int col, int code);
  // Three empty routes for a table without any; true when it made them.
  bool EnsureRoutes();
  // A route of eight empty references at the end while there are fewer than 30; false otherwise.
  bool Add();
  // Removes the routes and their references; the later ones move up.
  void Delete(const std::vector<int>& rows);
  void Resolve();

private:
  blocks::TMarshTab* fb_;
  kolt::TDevice* dev_;
};

class TMarshTabForm : public QDialog {
  Q_OBJECT
public:
  // For kolt::DetailFB (a route table) in kolt::DetailDevice.
  explicit TMarshTabForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TMarshTabForm() override;

  TMarshRows& Rows() { return rows_; }
  pel::TTabListGrid& Grid() const { return *grid_; }
  std::string CellText(int row, int col) const;
  bool SetCellText(int row, int col, const std::string& text);
  std::vector<std::string> Picklist(int col) const;

private:
  void Reload();
  pel::UiServices& ui_;
  blocks::TMarshTab* fb_;
  TMarshRows rows_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;
};

}  // namespace forms
