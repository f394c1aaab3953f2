// The rules of the detail windows that need no display: page layout by access level, key filters,
// splitting, trust choices and the command menu's texts.
#include <gtest/gtest.h>

#include "kolt/block/fbtypes.h"
#include "ui/forms/fbmenu.h"
#include "ui/forms/fbprops.h"
#include "ui/forms/refsprop.h"
#include "vante/exceptions.h"

namespace {

using namespace forms;

// Builds a page bitmask by ORing PageBit of each listed page, so an empty list gives 0 and the
// table below can spell the expected visible pages by name.
uint32_t Pages(std::initializer_list<Page> ps) {
  uint32_t v = 0;
  for (Page p : ps) v |= PageBit(p);
  return v;
}

// Each row gives access level, program kind, whether the block has references and whether
// simulation applies, then the expected visible mask, the page opened first and whether the
// buttons show; level 4 is the only one without buttons.
TEST(SetupPages, ByAccessLevelAndProgramKind) {
  struct Case {
    int level, kind;
    bool refs, sim;
    uint32_t visible;
    Page active;
    bool buttons;
  } cases[] = {
      // The server: "Флаги" from level 2, "Ссылки" with references.
      {0, 2, true, false, Pages({pgTunings, pgStatus, pgAlarms, pgRefs}), pgStatus, true},
      {1, 2, false, false, Pages({pgTunings, pgStatus, pgAlarms, pgControl, pgSimulate}), pgTunings, true},
      {2, 2, false, false, Pages({pgTunings, pgStatus, pgAlarms, pgControl, pgFlags}), pgTunings, true},
      {2, 2, false, true, Pages({pgTunings, pgStatus, pgAlarms, pgControl, pgFlags, pgSimulate}), pgTunings,
       true},
      {3, 2, true, false, Pages({pgTunings, pgStatus, pgAlarms, pgControl, pgFlags, pgSimulate, pgRefs}),
       pgSimulate, true},
      {4, 2, false, false, Pages({pgTunings, pgStatus, pgAlarms, pgControl, pgFlags, pgSimulate}), pgTunings,
       false},
      // The designer: never "Флаги" nor "Ссылки".
      {0, 1, true, false, Pages({pgTunings, pgStatus, pgAlarms}), pgStatus, true},
      {2, 1, true, false, Pages({pgTunings, pgStatus, pgAlarms, pgControl}), pgTunings, true},
      {4, 1, true, false, Pages({pgTunings, pgStatus, pgAlarms, pgControl, pgSimulate}), pgTunings, false},
  };
  // The failure message names level, kind and sim so a broken row can be found in the table.
  for (const Case& c : cases) {
    const PageLayout l = SetupPagesRule(c.level, c.kind, c.refs, c.sim);
    EXPECT_EQ(l.visible, c.visible) << "level " << c.level << " kind " << c.kind << " sim " << c.sim;
    EXPECT_EQ(l.active, c.active) << "level " << c.level;
    EXPECT_EQ(l.buttons, c.buttons) << "level " << c.level;
  }
  // "As designed": a page the form does not have stays hidden at levels 1-3, level 4 shows status anyway.
  const uint32_t noStatus = kAllPages & ~PageBit(pgStatus);
  // The fifth argument is the set of pages the form has: with pgStatus taken out, level 2 keeps it
  // hidden while level 4 still reports it visible.
  EXPECT_FALSE(SetupPagesRule(2, 2, false, false, noStatus).visible & PageBit(pgStatus));
  EXPECT_TRUE(SetupPagesRule(4, 2, false, false, noStatus).visible & PageBit(pgStatus));
  // Level 5 lies beyond the table's range and is expected to raise vante::EAssertionFailed rather
  // than return a layout.
  EXPECT_THROW(SetupPagesRule(5, 2, false, false), vante::EAssertionFailed);
}

// FilterKey returns the key unchanged when it is accepted and 0 when it is refused; backspace
// ('\b') is accepted by every filter.
TEST(KeyFilters, AcceptAndRefuse) {
  struct Case {
    KeyFilter f;
    const char* accepts;
    const char* refuses;
  } cases[] = {
      {KeyFilter::Flt, "0123456789Ee-.\b", "x+ "},
      {KeyFilter::Int, "0123456789-\b", ".eE"},
      {KeyFilter::NoSign, "0123456789\b", "-."},
      {KeyFilter::Mask, "#()+,-.0;E\b", "123456789e"},
  };
  for (const Case& c : cases) {
    for (const char* k = c.accepts; *k; ++k)
      EXPECT_EQ(FilterKey(c.f, *k), *k) << int(c.f) << " '" << *k << "'";
    for (const char* k = c.refuses; *k; ++k)
      EXPECT_EQ(FilterKey(c.f, *k), 0) << int(c.f) << " '" << *k << "'";
  }
  // A comma is neither passed through nor refused: the float filter turns it into a dot.
  EXPECT_EQ(FilterKey(KeyFilter::Flt, ','), '.');  // the kernel's decimal separator
}

// "a;;b;" gives three parts: the empty part between the two separators is kept, while the trailing
// separator adds no empty fourth part.
TEST(SplitToStrings, EmptyPartsKeptFinalSeparatorAddsNothing) {
  EXPECT_EQ(SplitToStrings("a;;b;", ';'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitToStrings("Пуск;Стоп", ';'), (std::vector<std::string>{"Пуск", "Стоп"}));
  EXPECT_TRUE(SplitToStrings("", ';').empty());
}

// Each choice is rendered as "text=mode", so one comparison checks the order, the texts and the
// mode numbers together.
TEST(Trust, ChoicesByKindAndRequirement) {
  auto texts = [](uint8_t kind, uint8_t req) {
    kolt::TRefInfo info;
    info.Kind = kind;
    info.ReqKind = req;
    std::vector<std::string> out;
    for (const auto& c : FillTrustChoices(info)) out.push_back(c.first + "=" + std::to_string(c.second));
    return out;
  };
  using V = std::vector<std::string>;
  // The mode numbers stay fixed when a choice is dropped: without "Имитация" the list jumps from 0
  // to 2.
  EXPECT_EQ(texts(2, 2), (V{"Вход=0", "Имитация=1", "Всегда Off=2", "Всегда On=3"}));
  EXPECT_EQ(texts(6, 1), (V{"Вход=0", "Всегда Off=2", "Всегда On=3"}));  // no simulation for kind 1
  EXPECT_EQ(texts(4, 2), (V{"Вход=0", "Имитация=1", "Всегда 0=2"}));     // analogue: no "Всегда On"
  EXPECT_EQ(texts(4, 1), (V{"Вход=0", "Всегда 0=2"}));
  // A typed text of the other column is still understood.
  kolt::TRefInfo boolean;
  boolean.Kind = 2;
  boolean.ReqKind = 2;
  // "Всегда 0" comes from the analogue list, yet it still maps to mode 2 against the Boolean
  // choices; unknown text gives -1.
  EXPECT_EQ(TrustTextToMode("Всегда 0", FillTrustChoices(boolean)), 2);
  EXPECT_EQ(TrustTextToMode("Всегда On", FillTrustChoices(boolean)), 3);
  EXPECT_EQ(TrustTextToMode("что-то", FillTrustChoices(boolean)), -1);
}

}  // namespace
