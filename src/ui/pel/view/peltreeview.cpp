/*
 * Builds a tree of QStandardItems from dotted names and finds nodes again by dotted path. AddPaths
 * reuses, per depth, the nodes made for the previous name (lastAt), so shared prefixes merge only
 * between neighbouring names. GetNodePath and SelectPath convert between a node and its path, with
 * a trailing dot marking a node that has children. Hints come from OnHint and show in the view's
 * own label, which a single-shot timer hides.
 */
#include "ui/pel/view/peltreeview.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <vector>

#include "vante/exceptions.h"

namespace pel {

TPelTreeView::TPelTreeView(QWidget* parent) : QTreeView(parent), model_(new QStandardItemModel(this)) {
  setModel(model_);
  header()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Off because the double-click handler below decides all expanding; otherwise the base class
  // would toggle the node a second time.
  setExpandsOnDoubleClick(false);
  hintTimer_ = new QTimer(this);
  hintTimer_->setSingleShot(true);
  connect(hintTimer_, &QTimer::timeout, this, [this] {
    if (hint_) hint_->hide();
  });
}

void TPelTreeView::AddPaths(QStandardItem* parent, const QStringList& names) {
  setUpdatesEnabled(false);
  QStandardItem* root = parent ? parent : model_->invisibleRootItem();
  std::vector<QStandardItem*> lastAt;  // the node last made at each depth
  QString prev;
  for (int n = 0; n < names.size(); ++n) {
    const QString& name = names[n];
    const QStringList parts = name.split(QLatin1Char('.'));
    // The parts shared with the previous name: its common leading characters, cut at a dot.
    qsizetype common = 0;
    // Example: prev "a.b" and name "a.b.c" take the second case below, giving shared 2, so only
    // "c" is made, under "b". Prev "a.bc" and name "a.bd" share "a.b", which holds one dot, so
    // shared is 1 and "bd" goes under "a".
    const qsizetype lim = std::min(name.size(), prev.size());
    while (common < lim && name[common] == prev[common]) ++common;
    int shared = 0;
    if (common == name.size() && common < prev.size() && prev[common] == QLatin1Char('.'))
      shared = static_cast<int>(parts.size());
    else if (common == prev.size() && common < name.size() && name[common] == QLatin1Char('.'))
      shared = static_cast<int>(prev.left(common).count(QLatin1Char('.'))) + 1;
    else
      shared = static_cast<int>(name.left(common).count(QLatin1Char('.')));
    // The leaf part is always made anew, so a repeated name adds a second leaf. The clamp also
    // keeps shared within the depths lastAt holds.
    shared = std::min<int>(
        shared, std::min<int>(static_cast<int>(lastAt.size()), static_cast<int>(parts.size()) - 1));
    for (int d = shared; d < parts.size(); ++d) {
      QStandardItem* up = d == 0 ? root : (d - 1 < static_cast<int>(lastAt.size()) ? lastAt[d - 1] : nullptr);
      ZUL_ASSERT_MSG(up != nullptr, "a name finds no level to attach to");
      const bool last = d == parts.size() - 1;
      // A non-leaf part is reused when the last node at its depth has the same text under the same
      // parent. Top-level items report a null parent, hence the root test.
      if (!last && d < static_cast<int>(lastAt.size()) && lastAt[d] && lastAt[d]->text() == parts[d] &&
          lastAt[d]->parent() == (up == model_->invisibleRootItem() ? nullptr : up))
        continue;
      auto* node = new QStandardItem(parts[d]);
      node->setData(n, NameIndexRole);
      up->appendRow(node);
      if (OnLoadNode) OnLoadNode(node);
      // Deeper entries are dropped so that no later name attaches to a branch left behind.
      lastAt.resize(d + 1);
      lastAt[d] = node;
    }
    prev = name;
  }
  setUpdatesEnabled(true);
}

void TPelTreeView::ExpandTopLevel() {
  for (int r = 0; r < model_->rowCount(); ++r) expand(model_->index(r, 0));
}

QString TPelTreeView::GetNodePath(const QStandardItem* node) const {
  if (!node) return {};
  QStringList parts;
  for (const QStandardItem* n = node; n; n = n->parent()) parts.prepend(n->text());
  QString path = parts.join(QLatin1Char('.'));
  if (node->hasChildren()) path += QLatin1Char('.');
  return path;
}

QStandardItem* TPelTreeView::SelectedNode() const { return model_->itemFromIndex(currentIndex()); }

QString TPelTreeView::GetSelectedPath() const { return GetNodePath(SelectedNode()); }

void TPelTreeView::SelectPath(const QString& path) {
  clearSelection();
  setCurrentIndex({});
  QString p = path;
  if (p.endsWith(QLatin1Char('.'))) p.chop(1);
  QStandardItem* found = nullptr;
  QStandardItem* level = model_->invisibleRootItem();
  for (const QString& part : p.split(QLatin1Char('.'))) {
    // An empty part, as in an empty path or "a..b", stops the walk at the node found so far.
    if (part.isEmpty()) break;
    QStandardItem* pick = nullptr;
    for (int r = 0; r < level->rowCount(); ++r) {
      QStandardItem* c = level->child(r);
      // An exact match, ignoring case, wins at once; otherwise the last child that starts with the
      // part is kept.
      if (c->text().compare(part, Qt::CaseInsensitive) == 0) {
        pick = c;
        break;
      }
      if (c->text().startsWith(part, Qt::CaseInsensitive)) pick = c;
    }
    // A part with no matching child leaves nothing selected, because the selection was cleared
    // above.
    if (!pick) return;
    found = pick;
    level = pick;
  }
  if (found) setCurrentIndex(found->index());
}

void TPelTreeView::SetExpandedDeep(const QModelIndex& index, bool on) {
  setExpanded(index, on);
  for (int r = 0; r < model_->rowCount(index); ++r) SetExpandedDeep(model_->index(r, 0, index), on);
}

void TPelTreeView::mouseDoubleClickEvent(QMouseEvent* e) {
  const QModelIndex i = indexAt(e->position().toPoint());
  if (!i.isValid()) return;
  const QRect r = visualRect(i);
  if (e->position().x() < r.left()) {  // the expand button: the whole branch
    SetExpandedDeep(i, !isExpanded(i));
    return;
  }
  setExpanded(i, !isExpanded(i));
  QTreeView::mouseDoubleClickEvent(e);
}

bool TPelTreeView::viewportEvent(QEvent* e) {
  if (e->type() != QEvent::ToolTip || !OnHint) return QTreeView::viewportEvent(e);
  auto* he = static_cast<QHelpEvent*>(e);
  const QModelIndex i = indexAt(he->pos());
  QStandardItem* node = model_->itemFromIndex(i);
  // Returning true consumes the tooltip, so Qt's own tooltip never shows, even over empty space or
  // for an empty hint.
  if (!node) return true;
  QString text;
  try {
    OnHint(node, text);
  } catch (const std::exception& ex) {
    // A failing hint shows the exception's message in angle brackets instead of letting it escape
    // the event loop.
    text = QStringLiteral("<%1>").arg(QString::fromUtf8(ex.what()));
  }
  if (text.isEmpty()) return true;
  if (!hint_) {
    hint_ = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  hint_->setText(text);
  hint_->adjustSize();
  hint_->move(viewport()->mapToGlobal(visualRect(i).topLeft()));
  hint_->show();
  // For example, a 60-character text stays up 2500 + 50 × 60 = 5500 ms; a text of up to 40
  // characters stays 2500 ms.
  hintTimer_->start(HintTimeout(text));
  return true;
}

}  // namespace pel
