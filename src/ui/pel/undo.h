// The undo history of cell edits of a grid.
#pragma once

#include <string>
#include <vector>

namespace pel {

class TListGrid;
class TColumnData;

class TListGridUndoStorage {
public:
  explicit TListGridUndoStorage(TListGrid* grid);
  // Records an edit; kind 0 is a cell text edit (1 and 2 are reserved).
  void Add(int kind, int obj, const std::string& newText, const std::string& oldText,
           const TColumnData* column);
  void Clear();
  bool CanUndo() const;
  bool CanRedo() const;
  void Undo();
  void Redo();
  int Count() const { return static_cast<int>(entries_.size()); }
  int Position() const { return position_; }

private:
  struct Entry {
    int kind;
    int obj;
    std::string ident, oldText, newText;
  };
  void Apply(Entry& e, bool backwards);
  TListGrid* grid_;
  std::vector<Entry> entries_;
  int position_ = 0;
};

}  // namespace pel
