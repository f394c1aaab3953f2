// The main window's file commands: loading in every mode, the recent files, saving in every form, the
// question to save before work is lost, and the start-up's files.
#include <QAction>
#include <QMenu>
#include <QStandardItem>

#include "apps/designer/core/lowlevel_files.h"
#include "apps/designer/view/qvprjform.h"
#include "kolt/block/fb.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/appevents.h"
#include "vante/exceptions.h"

namespace designer {

// Runs a command so that EAbort ends it silently. Any other std::exception goes first to the
// application events dispatcher and is shown through ui_ only when the dispatcher does not take
// it.
void TPrjForm::RunCommand(const std::function<void()>& command) {
  try {
    command();
  } catch (const vante::EAbort&) {
  } catch (const std::exception& e) {
    if (!pel::TPelApplicationEvents::Dispatch(e)) ui_.ShowException(e);
  }
}

void TPrjForm::PrepareProjectForSave() {
  if (saver_) saver_->PrepareProjectForSave();
}

// The saver is created first, because the loader takes a reference to it. The file-name callback
// refreshes the Save action and the title together.
void TPrjForm::ConnectFileCommands() {
  saver_ = std::make_unique<TProjectSaver>(ui_, *windows_, *this);
  loader_ = std::make_unique<TProjectLoader>(ui_, *windows_, *this, *saver_);
  saver_->OnFileNameChanged = [this] {
    UpdateSaveAction();
    UpdateCaption();
  };
  loader_->ShowAfterLoad = [this](kolt::TFB* fb) {
    // After a load, the node of the given block is shown, or the first top node when the block is
    // null or has no node; an empty tree shows nothing.
    QStandardItem* node = fb ? FindFBNode(fb) : nullptr;
    if (!node) node = model_->item(0);
    if (!node) return;
    SelectNode(node);
    NodeDoubleClicked(node);
  };
  // Each item is enabled and its trigger routed through RunCommand, so every file command gets the
  // same exception handling.
  auto connectItem = [this](QAction* a, std::function<void()> fn) {
    a->setEnabled(true);
    connect(a, &QAction::triggered, this, [this, fn = std::move(fn)] { RunCommand(fn); });
  };
  auto open = [this](LoadMode mode) { loader_->OpenCommand(mode, SelectedBlock()); };
  connectItem(Item("LoadItem"), [this] { loader_->OpenProjectDialog(); });
  connectItem(openAction_, [this] { loader_->OpenProjectDialog(); });
  connectItem(Item("AppendItem"), [open] { open(lmAppend); });
  connectItem(Item("RereadItem"), [open] { open(lmReread); });
  connectItem(Item("ReplDevItem"), [open] { open(lmReplaceDevice); });
  connectItem(Item("AddLibrItem"), [open] { open(lmAddLibrary); });
  connectItem(Item("SaveItem"), [this] { saver_->Save(false); });
  // saveAction_ is connected without being enabled; UpdateSaveAction enables it only when the
  // project has a file name.
  connect(saveAction_, &QAction::triggered, this, [this] { RunCommand([this] { saver_->Save(false); }); });
  connectItem(Item("SaveAsItem"), [this] { saver_->SaveAs(false); });
  connectItem(Item("SaveLibrItem"), [this] {
    QStandardItem* node = SelectedNode();
    ZUL_ASSERT(node != nullptr && NodeBlock(node) != nullptr);
    saver_->SaveAggregateAsLibrary(NodeBlock(node));
  });
  connectItem(Item("SaveLowItem"), [this] {
    auto* dev = dynamic_cast<kolt::TDevice*>(SelectedBlock());
    kolt::TProject* prj = kolt::CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    SaveLowLevelDevice(*prj, dev, windows_->LowSnapshots(), ui_, [this] { saver_->PrepareProjectForSave(); });
  });
  connectItem(Item("ClearItem"), [this] {
    if (AskSaveProject()) ClearItemClick();
  });
}

void TPrjForm::OpenRecentFile(const std::string& file) {
  RunCommand([this, file] {
    try {
      loader_->OpenRecent(file);
    } catch (const vante::EAbort&) {
      // EAbort passes straight to RunCommand and leaves the recent list as it is.
      throw;
    } catch (...) {
      // What came out of the loader: the file leaves the list (a file that cannot be read does not
      // get here, the loader shows that itself).
      mru_.Remove(file);
      MruChanged();
      throw;
    }
  });
}

// Each project window is restored in turn, asked about saving, and saved back; the loop stops at
// the first refusal. The active window is saved before the loop and restored afterwards with a
// rebuilt tree.
bool TPrjForm::FormCloseQuery() {
  StopRun(false);
  const int remembered = windows_->Active();
  HideFBPages();
  if (remembered >= 0) windows_->Save(remembered);
  bool close = true;
  for (int w = 0; w < windows_->Count() && close; ++w) {
    windows_->Restore(w);
    close = saver_->AskSaveProject();
    windows_->Save(w);
  }
  if (remembered >= 0) {
    windows_->Restore(remembered);
    RebuildTree();
  }
  return close;
}

}  // namespace designer
