// A tree view built from dotted names: finds and selects nodes by dotted paths, asks its owner for
// node hints, and opens or closes whole branches on a double click.
#pragma once

#include <QStandardItemModel>
#include <QStringList>
#include <QTreeView>
#include <functional>

class QLabel;
class QTimer;

namespace pel {

class TPelTreeView : public QTreeView {
  Q_OBJECT
public:
  explicit TPelTreeView(QWidget* parent = nullptr);
  QStandardItemModel* Model() const { return model_; }

  // Names share nodes only with the name just before them, so a sorted list shares every common part.
  // Each new node keeps the index of its name (role NameIndexRole).
  void AddPaths(QStandardItem* parent, const QStringList& names);
  void ExpandTopLevel();
  QString GetNodePath(const QStandardItem* node) const;
  QString GetSelectedPath() const;
  void SelectPath(const QString& path);
  QStandardItem* SelectedNode() const;

  static constexpr int NameIndexRole = Qt::UserRole + 1;
  static constexpr int kHintBaseMs = 2500;
  std::function<void(QStandardItem* node, QString& hint)> OnHint;
  std::function<void(QStandardItem* node)> OnLoadNode;
  // How long a hint text stays up.
  static int HintTimeout(const QString& text) {
    return text.size() > 40 ? kHintBaseMs + 50 * static_cast<int>(text.size()) : kHintBaseMs;
  }

protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool viewportEvent(QEvent* e) override;

private:
  void SetExpandedDeep(const QModelIndex& index, bool on);
  QStandardItemModel* model_;
  QLabel* hint_ = nullptr;
  QTimer* hintTimer_ = nullptr;
};

}  // namespace pel
