// Pages made from forms: a registered form class is created, becomes a tab page, and its page helper
// serves it. The control keeps the current object in step between pages and clones, replaces and
// closes pages. Also the lookup forms: a registered form shown modally as a list to choose from.
#pragma once

#include <QTabWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/pel/pagehelper.h"

class QMenu;

namespace pel {

// A form that can be a page: a widget carrying its page helper.
class PelPageForm : public QWidget {
  Q_OBJECT
public:
  explicit PelPageForm(QWidget* parent = nullptr);
  ~PelPageForm() override;
  TPageHelper& Helper() { return helper_; }
  const std::string& FormClass() const { return helper_.FormClass; }
  // A form that handles its own closing keeps it; others are deleted when closed.
  virtual bool OwnCloseHandling() const { return false; }
  // The page's grid, owned by the form and given to its helper.
  template <class G>
  G& MakeGrid() {
    auto g = std::make_unique<G>();
    G& ref = *g;
    grid_ = std::move(g);
    helper_.SetGrid(&ref);
    return ref;
  }

private:
  std::unique_ptr<TListGrid> grid_;  // declared first: it outlives the helper
  TPageHelper helper_;
};

using PageFormFactory = std::function<PelPageForm*()>;
// Form classes come from explicit registrations, by the class name the program gives them.
void RegisterPageForm(const std::string& className, PageFormFactory factory);
PelPageForm* CreatePageForm(const std::string& className);
// Installs the lookup runner that shows registered forms as lookup lists.
void InstallLookupForms();

class TPelPageControl : public QTabWidget, public TPageHost {
  Q_OBJECT
public:
  explicit TPelPageControl(QWidget* parent = nullptr);
  ~TPelPageControl() override;

  int AddPage(const std::string& formClass, const PageData& pageData, intptr_t userData, bool closable,
              const std::string& caption = {});
  void ClosePageAt(int index);
  int ClonePageAt(int index);
  // Queued: the page is replaced once the current event is done (the old form may be the caller).
  void ReplacePage(int index, const std::string& formClass, int settingsMask, intptr_t userData);
  void SetActivePageIndex(int index);  // out of range: none
  PelPageForm* ActivePageForm() const;
  TPageHelper* PageHelperAt(int index) const;
  int IndexOfHelper(const TPageHelper& helper) const;

  // TPageHost
  void ClosePage(TPageHelper& page) override;
  void ClonePage(TPageHelper& page) override;
  bool IsActivePage(const TPageHelper& page) const override;

  int CommonData = 0;
  UiServices* Ui = nullptr;    // where errors of queued work are shown (else the program's)
  QMenu* PopupMenu = nullptr;  // the tab popup (not owned)
  std::function<void()> OnChange;
  std::function<void(int index)> OnDestroyPage;
  std::function<void(int kind)> OnInvalidatePages;  // for the owner; never fired here

protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  PelPageForm* EmbedForm(const std::string& formClass, bool closable, const PageData& pageData,
                         intptr_t userData);
  void Switched(int index);
  void RestorePosition(int index);
  void SavePosition(int index);
  void ActivateChain();
  bool MenuKey(QKeyEvent* e);
  void ReplaceNow(QWidget* page, const std::string& formClass, int settingsMask, intptr_t userData);
  int active_ = -1;
  TTopPos saved_;
  bool savedValid_ = false;
  bool savedChanged_ = false;
  bool closing_ = false;
};

}  // namespace pel
