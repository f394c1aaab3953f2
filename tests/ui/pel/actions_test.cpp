/*
 * Tests how the action module binds actions to a chain of helpers. Activating a helper builds a
 * chain from it outward through ParentHelper. Each action takes its handler, visibility and
 * enabled state from the links along that chain, and dynamic bindings made in BindActions can
 * override them. Activating the same chain again binds nothing new until RequestRebind is called.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "ui/pel/actions.h"

using namespace pel;

namespace {

// Counts the module's change notices for actions.
struct Recorder : ActionSink {
  int changes = 0;
  void ActionChanged(TAction&) override { ++changes; }
};

// A helper that binds one action dynamically.
struct DynamicHelper : TActionHelper {
  // -1 leaves BindActions binding nothing.
  int action = -1;
  std::string tag;
  std::string* ran = nullptr;
  void BindActions() override {
    if (action < 0) return;
    TActionModule* m = TActionModule::Instance();
    // The handler captures this and writes through ran, so both must outlive the binding.
    m->SetDynamicAction(m->Action(action), nullptr, [this] { *ran = tag; });
  }
};

struct BinderTest : ::testing::Test {
  Recorder sink;
  // The module is a single instance reached through Instance(); the last test shows that
  // constructing a second one throws.
  TActionModule module{&sink};
  std::string ran;
  TPageActionLink Link(int action, std::string tag, LinkVisible v = LinkVisible::Show) {
    TPageActionLink l;
    l.action = action;
    l.visible = v;
    l.onExecute = [this, tag] { ran = tag; };
    return l;
  }
};

}  // namespace

TEST_F(BinderTest, ThePageChainAndTheMainFormChain) {
  TActionHelper main, page;
  page.ParentHelper = &main;
  main.ActionLinks.push_back(Link(ActClosePage, "main-close"));
  page.ActionLinks.push_back(Link(ActUndo, "page-undo"));
  module.ActivateHelpers(&page);
  // The chain runs innermost first: the focused page, then its parent.
  ASSERT_EQ(module.Chain(), (std::vector<TActionHelper*>{&page, &main}));
  EXPECT_TRUE(module.Action(ActUndo).Visible());
  EXPECT_TRUE(module.Action(ActUndo).Execute());
  EXPECT_EQ(ran, "page-undo");
  // Focus on the main form itself: only its helper; what only the page bound goes.
  module.ActivateHelpers(&main);
  EXPECT_EQ(module.Chain(), (std::vector<TActionHelper*>{&main}));
  // An action bound only by the page goes invisible and disabled once the page leaves the chain,
  // and Execute then returns false.
  EXPECT_FALSE(module.Action(ActUndo).Visible());
  EXPECT_FALSE(module.Action(ActUndo).Enabled());
  EXPECT_FALSE(module.Action(ActUndo).Execute());
  EXPECT_TRUE(module.Action(ActClosePage).Enabled());
  // An action nobody binds is invisible and disabled.
  EXPECT_FALSE(module.Action(ActRedo).Visible());
  EXPECT_FALSE(module.Action(ActRedo).Enabled());
}

TEST_F(BinderTest, OuterLinkAndInnermostDynamicBindingWin) {
  DynamicHelper outer, inner;
  inner.ParentHelper = &outer;
  outer.ActionLinks.push_back(Link(ActCancelSort, "outer"));
  inner.ActionLinks.push_back(Link(ActCancelSort, "inner"));
  outer.action = inner.action = ActUndo;
  outer.tag = "outer-dyn";
  inner.tag = "inner-dyn";
  outer.ran = inner.ran = &ran;
  module.ActivateHelpers(&inner);
  module.Action(ActCancelSort).Execute();
  // For plain links the outer helper wins over the inner one's link for the same action.
  EXPECT_EQ(ran, "outer");
  module.Action(ActUndo).Execute();
  EXPECT_EQ(ran, "inner-dyn");
  // A hiding link of the outer helper hides what the inner one shows.
  outer.ActionLinks.push_back(Link(ActRedo, "x", LinkVisible::Hide));
  inner.ActionLinks.push_back(Link(ActRedo, "y"));
  // Without this the same chain would not be bound again and the new links would be ignored.
  module.RequestRebind();
  module.ActivateHelpers(&inner);
  EXPECT_FALSE(module.Action(ActRedo).Visible());
}

TEST_F(BinderTest, TheSameChainBindsOnceAndUpdatesRunOnceAtBinding) {
  TActionHelper page;
  int updates = 0, changed = 0;
  TPageActionLink l = Link(ActUndo, "u");
  l.onUpdate = [&](TAction& a) {
    ++updates;
    a.SetEnabled(false);
  };
  page.ActionLinks.push_back(l);
  page.OnChange = [&] { ++changed; };
  module.ActivateHelpers(&page);
  module.ActivateHelpers(&page);
  // Activating the same chain twice runs onUpdate and OnChange only once.
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(module.Action(ActUndo).Enabled());
  EXPECT_FALSE(module.Action(ActUndo).Execute());  // disabled: the key goes on
  module.RequestRebind();
  module.ActivateHelpers(&page);
  EXPECT_EQ(changed, 2);
  // A helper that goes away leaves no handler behind.
  {
    TActionHelper gone;
    gone.ActionLinks.push_back(Link(ActRedo, "gone"));
    module.ActivateHelpers(&gone);
    EXPECT_TRUE(module.Action(ActRedo).Enabled());
  }
  // The destroyed helper left the chain, so its action loses its handler.
  EXPECT_FALSE(module.Action(ActRedo).Enabled());
  EXPECT_TRUE(module.Chain().empty());
}

TEST_F(BinderTest, CaptionsAndShortcutsOfTheTable) {
  EXPECT_STREQ(ActionInfoOf(ActCopyVisibleRows).caption, "Cкопировать в клипбоард");  // a Latin C
  EXPECT_EQ(std::string(ActionInfoOf(ActCopyVisibleRows).caption).substr(0, 1), "C");
  EXPECT_STREQ(ActionInfoOf(ActCancelMarkFilter).shortcut, "Shift+Alt+Q");
  EXPECT_STREQ(ActionInfoOf(ActLoadFilters).hint, "Загрузить условия фильтрации из файла");
  EXPECT_EQ(module.Action(ActEditGridFont).Caption(), "Шрифт таблиц...");
  EXPECT_THROW(TActionModule second, vante::EAssertionFailed);
}
