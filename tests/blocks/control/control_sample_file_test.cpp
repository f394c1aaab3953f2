// A project with one block of each control type of the points, logic, vector, aggregate and
// operator-interface families saves and loads back with the same values, references and extra data;
// the extra data of the common menu and of OR/AND match golden bytes (KEST_REGEN_GOLDEN=1 rewrites them
// in tests/data/blocks/control/extra, where the fuzz target finds them too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blocks/control/aggregates.h"
#include "blocks/control/apoint.h"
#include "blocks/control/buzz.h"
#include "blocks/control/common_menu.h"
#include "blocks/control/counters.h"
#include "blocks/control/data_input.h"
#include "blocks/control/dpoint.h"
#include "blocks/control/group_mode.h"
#include "blocks/control/interf_blocks.h"
#include "blocks/control/sapoint.h"
#include "blocks/control/sfc_block.h"
#include "blocks/control/sima.h"
#include "blocks/control/table_agr.h"
#include "blocks/control/table_rows.h"
#include "blocks/control/vector_logic.h"
#include "blocks/harness.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/fixtureproject.h"
#include "support/golden.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// Copies everything written to the stream, from Data() for Size() bytes, into a byte vector for
// the golden comparison.
kolt_rec::Bytes ExtraBytes(const TQVMemStream& s) { return kolt_rec::Bytes(s.Data(), s.Data() + s.Size()); }

// The golden file sits under KEST_TEST_DATA/blocks/control/extra/. Each mark pairs a byte offset
// with a label for the field that starts there, so a mismatch can be read against the listing.
void ExpectExtraGolden(const std::string& name, const kolt_rec::Bytes& actual,
                       const std::vector<kolt_rec::Mark>& marks) {
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/blocks/control/extra/" + name, actual, marks);
}

// Wires three conditions to bank bits 1 to 3, with Entries indexed from 0 for references 1 to 3.
// The result is a mix of commented and uncommented entries, inverted and plain ones, and one
// comment that holds quotes. The extra-data test and the sample project share it, so both carry
// the same content.
TFBOR* ConditionsBlock(ControlHarness& h) {
  auto* b = h.Add<TFBOR>(kOrSub, "Or", catCalculator);
  b->SetRefCount(3);
  for (int i = 1; i <= 3; ++i) h.Wire(b, i, TBankFB::Bool(i));
  b->Entries[0].Comment = "Давление";
  b->Entries[1].Inv = 1;
  b->Entries[2].Comment = "Уровень 'макс'";
  b->Entries[2].Inv = 1;
  return b;
}

// Saves one OR block twice, with the design flag sfMiddleLevel and with 0. The saved bytes are
// loaded into an AND block with the same condition count, so the OR and AND extra data share one
// layout. Inv values always come back. Comments come back only when the design flag was used both
// to save and to load; otherwise they are empty.
TEST(ControlExtraData, OrAndAndWithAndWithoutDesignData) {
  SwitchScope sw{1};
  ControlHarness h;
  TFBOR* b = ConditionsBlock(h);
  for (const bool design : {true, false}) {
    SCOPED_TRACE(design);
    TQVMemStream s;
    b->SaveExtra(s, design ? sfMiddleLevel : 0);
    const kolt_rec::Bytes bytes = ExtraBytes(s);
    ASSERT_GE(bytes.size(), 2u);
    // The first two bytes form a little-endian word, low byte first, that counts every byte after
    // it. So a record of N bytes starts with N-2.
    EXPECT_EQ(size_t(bytes[0] | bytes[1] << 8), bytes.size() - 2) << "the length of what follows";
    ExpectExtraGolden(
        design ? "or_design.bin" : "or_plain.bin", bytes,
        {{0, "word: length of what follows"}, {2, "Inv per condition"}, {5, "comments (design data)"}});
    // Read back into a block of the same condition count.
    auto* back = h.Add<TFBAND>(kAndSub, design ? "Back1" : "Back2", catCalculator);
    // The reader gets the same condition count before LoadExtra. The golden marks show the Inv
    // bytes start at offset 2 with no count of their own.
    back->SetRefCount(3);
    s.Seek(0);
    back->LoadExtra(s, design ? sfMiddleLevel : 0);
    // Reaching the end shows that LoadExtra consumed the whole record, in both the design and the
    // plain form.
    EXPECT_TRUE(s.AtEnd());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(back->Entries[size_t(i)].Inv, b->Entries[size_t(i)].Inv);
      EXPECT_EQ(back->Entries[size_t(i)].Comment, design ? b->Entries[size_t(i)].Comment : "");
    }
  }
}

// The length word here is not the exact size of the content that follows. LoadExtra still reads
// exactly two Inv bytes and two strings and stops there, because the word written after them is
// the next thing read. A second record with length 0 holds nothing to read.
TEST(ControlExtraData, AnOlderLengthThatCountsOneByteMoreReadsByItsContent) {
  SwitchScope sw{1};
  ControlHarness h;
  TQVMemStream s;
  s.WriteWord(uint16_t(2 + 1 + 5 + 2));  // count + 1 + (length + 2) of each comment
  s.WriteByte(1);
  s.WriteByte(0);
  WriteString(s, "Насос");
  WriteString(s, "");
  s.WriteWord(0xBEEF);  // the next record
  auto* b = h.Add<TFBOR>(kOrSub, "Or", catCalculator);
  b->SetRefCount(2);
  s.Seek(0);
  b->LoadExtra(s, sfMiddleLevel);
  // Entry 0 gets the first Inv byte and the first string. The empty string that follows belongs to
  // entry 1.
  EXPECT_EQ(b->Entries[0].Inv, 1);
  EXPECT_EQ(b->Entries[0].Comment, "Насос");
  EXPECT_EQ(s.ReadWordValue(), 0xBEEF);
  // Length 0: nothing follows.
  TQVMemStream empty;
  // With a length of 0, no Inv bytes or comments are read, even though the block has two
  // conditions, and the stream stays at the following word.
  empty.WriteWord(0);
  empty.WriteWord(0xBEEF);
  empty.Seek(0);
  b->LoadExtra(empty, sfMiddleLevel);
  EXPECT_EQ(empty.ReadWordValue(), 0xBEEF);
}

// The menu record is a length word, then version word 1 at offset 2, then the items from offset 4,
// each ending in CR LF. After loading, JoinedItems joins the list with ';'.
TEST(ControlExtraData, CommonMenuItems) {
  SwitchScope sw{1};
  ControlHarness h;
  auto* m = h.Add<TFBCommonMenu>(kCommonMenuSub, "Menu", catOperatorUi);
  m->SetItems({"Пуск", "Стоп", "Авто режим"});
  TQVMemStream s;
  m->SaveExtra(s, sfMiddleLevel);
  ExpectExtraGolden(
      "common_menu.bin", ExtraBytes(s),
      {{0, "word: length of what follows"}, {2, "word: version 1"}, {4, "items, each ended by CR LF"}});
  auto* back = h.Add<TFBCommonMenu>(kCommonMenuSub, "Back", catOperatorUi);
  s.Seek(0);
  back->LoadExtra(s, sfMiddleLevel);
  EXPECT_EQ(back->ItemList(), m->ItemList());
  EXPECT_EQ(back->JoinedItems(), "Пуск;Стоп;Авто режим");
  EXPECT_TRUE(s.AtEnd());
}

// Thirty items of 8 or 9 characters each go past kCommonMenuSaveLimit once converted to CP1251.
// Saving keeps a leading run of items whose joined text fits within the limit.
TEST(ControlExtraData, CommonMenuItemsBeyondTheLimitAreDroppedFromTheEnd) {
  SwitchScope sw{1};
  ControlHarness h;
  auto* m = h.Add<TFBCommonMenu>(kCommonMenuSub, "Menu", catOperatorUi);
  std::vector<std::string> items;
  for (int k = 0; k < 30; ++k) items.push_back("Пункт " + std::to_string(k));  // 8-9 characters each
  m->SetItems(items);
  // This guard makes sure the list really goes past the limit. Without it the checks below would
  // pass without any item being dropped.
  ASSERT_GT(vante::Utf8ToCp1251(m->JoinedItems()).size(), kCommonMenuSaveLimit);
  TQVMemStream s;
  m->SaveExtra(s, sfMiddleLevel);
  auto* back = h.Add<TFBCommonMenu>(kCommonMenuSub, "Back", catOperatorUi);
  s.Seek(0);
  back->LoadExtra(s, sfMiddleLevel);
  const size_t kept = back->ItemList().size();
  EXPECT_LT(kept, items.size());
  EXPECT_LE(vante::Utf8ToCp1251(back->JoinedItems()).size(), kCommonMenuSaveLimit);
  // The last kept item equals the input item at the same position, so the kept items are the first
  // ones and the dropped ones came from the end.
  EXPECT_EQ(back->ItemList().back(), items[kept - 1]) << "the first items are kept";
  // A list length that cannot hold the version word is refused.
  TQVMemStream bad;
  // A length of 1 covers a single byte, too short for the two-byte version word, so LoadExtra
  // throws vante::EZul.
  bad.WriteWord(1);
  bad.WriteByte(0);
  bad.Seek(0);
  EXPECT_THROW(back->LoadExtra(bad, sfMiddleLevel), vante::EZul);
}

// --- the sample project ---

class SampleProject : public ::testing::Test {
protected:
  // Both registrations run before any block is added. The harness's aggregate 1 then gets one
  // block of each point, logic, vector, timer, operator-interface, SFC and architecture type.
  // Aggregates 2 to 5 are then added with their own aggregate types, because the round-trip test
  // walks aggregates 1 to 5.
  void SetUp() override {
    RegisterTestRowTypes();
    RegisterCalcTypesOnce();
    auto* p = h.Add<TIAPoint>(kIAPointSub, "AP", catAnalog);
    h.WireAnalog(p, 1, TAnalogBankFB::Word(1));
    p->TrustModes = 0;
    p->MidPts = 5;
    p->FilterType = 2;
    // The EU text is converted from UTF-8 to CP1251 before StrSet. The same is done for the other
    // string fields set below.
    StrSet(p->EU, vante::Utf8ToCp1251("кПа"));
    auto* sim = h.Add<TSimAP>(kSimAPSub, "Sim", catAnalog);
    h.WireAnalog(sim, 1, TAnalogBankFB::Word(2));
    sim->Dev = 1.5f;
    auto* sap = h.Add<TSAPoint>(kSAPointSub, "SAP", catAnalog);
    sap->CfXI = 0.25f;
    auto* out = h.Add<TIAOut>(kIAOutSub, "AO", catAnalog);
    h.WireAnalog(out, 1, TAnalogBankFB::Real(1));
    out->TM = 99;
    auto* dp = h.Add<TDPoint>(kDPointSub, "DP", catDiscrete);
    h.Wire(dp, 1, TBankFB::Bool(4));
    dp->FilterTime = 25;
    ConditionsBlock(h);
    auto* andB = h.Add<TFBAND>(kAndSub, "And", catCalculator);
    andB->SetRefCount(1);
    andB->Entries[0].Comment = "Одно";
    auto* g = h.Add<TGroupMode>(kGroupModeSub, "GM", catCalculator);
    g->SetRefCount(2);
    // This reference points at the AND block through PackRef, so the round trip must keep
    // references between blocks as well as references to the bank.
    g->Ref(1) = PackRef(1, andB->FBIndex, 0);
    g->Entries[1].Inv = 1;
    auto* inv = h.Add<TFBInvE>(kInvESub, "Inv", catData);
    inv->AddElement(h.bank, TBankFB::Bool(5));
    auto* en = h.Add<TFBEnumOR>(kEnumOrSub, "Enum", catData);
    en->AddElement(h.bank, TBankFB::Byte(1));
    en->Cell(1, 0).i = 0x28;
    auto* mm = h.Add<TFBMinMax>(kMinMaxSub, "MinMax", catData);
    mm->AddElement(h.bank, TBankFB::Real(1));
    mm->Cell(1, 0).f = -5;
    mm->Cell(1, 1).f = 5;
    auto* flt = h.Add<TFBFltr>(kFltrSub, "Fltr", catData);
    flt->AddElement(h.bank, TBankFB::Bool(6));
    flt->Cell(1, 0).w = 30;
    flt->Cell(1, 1).b = 2;
    h.Add<TFBOnTime>(kOnTimeSub, "OnTime", catData)->AddElement(h.bank, TBankFB::Bool(7));
    h.Add<TFBCtrlTimer>(kCtrlTimerSub, "Timer", catMiddleLevel)->Delay = 77;
    auto* btn = h.Add<TFBBtn>(kBtnSub, "Btn", catOperatorUi);
    btn->SelfBit = 4;
    h.WireAnalog(btn, 1, TAnalogBankFB::Int(1));
    auto* fp = h.Add<TFBInpFP>(kInpFPSub, "InFP", catOperatorUi);
    fp->XBH = 80;
    fp->EdVal = 12.5f;
    auto* str = h.Add<TFBInpStr>(kInpStrSub, "InStr", catOperatorUi);
    StrSet(str->EdVal, vante::Utf8ToCp1251("текст"));
    auto* din = h.Add<TFBMenuDin>(kMenuDinSub, "MenuDin", catOperatorUi);
    StrSet(din->ItemsPrj, "a/b");
    din->Ref(3) = PackRef(2, 0, 0);
    auto* data = h.Add<TFBDataInp>(kDataInpSub, "Data", catOperatorUi);
    const uint8_t text = dtString;
    // Field 1 is set to dtString, which is a data-type code. The round-trip test checks that the
    // loaded block's DataType and the descriptor of field 2 are both dtString.
    data->SetFieldValue(1, &text);
    StrSet(data->XTText, vante::Utf8ToCp1251("значение"));
    auto* menu = h.Add<TFBCommonMenu>(kCommonMenuSub, "Menu", catOperatorUi);
    menu->SetItems({"Раз", "Два"});
    menu->DropIndex = 0;
    auto* sfc = h.Add<TFBSFCBlk>(kSfcBlockSub, "Sfc", catSfcStep);
    sfc->Mgr.Log = 1;
    auto* arch = h.Add<TArchNoLow>(kArchNoLowSub, "Arch", catArchitecture);
    arch->OutputDelay = 4;
    // Aggregates of their own types.
    auto* table = AddAgr(h, 2, kTableAgrSub, "Table");
    // The table aggregate gets one row of the test row type, which RegisterTestRowTypes made
    // available.
    AddTo(h, table, TTestRow::kBase, TTestRow::kSubA, "Row");
    auto* tech = static_cast<TUluAgr*>(AddAgr(h, 3, kUluAgrSub, "Tech"));
    // The tech aggregate's reference 3 points at bank bit 8 through BankRef, so an aggregate's own
    // references are saved too.
    tech->Ref(3) = h.BankRef(TBankFB::Bool(8));
    AddAgr(h, 4, kIOAgrSub, "Basket");
    AddAgr(h, 5, kDesignAgrSub, "Design");
  }

  SwitchScope sw{1};
  ControlHarness h;
};

// Saves the whole project into a memory stream and loads it into a new TProject, which
// ProjectScope makes current during the checks. For each block in aggregates 1 to 5, the test
// compares type, name, references and trust modes. It compares each own field whose access kind
// has akSavedSU: strings by text, other fields byte by byte over DataTypeSize.
TEST_F(SampleProject, SavesAndLoadsBackEveryBlock) {
  TQVMemStream s;
  SaveProjectStream(h.prj, s);
  TProject loaded;
  s.Seek(0);
  LoadProjectStream(loaded, s);
  ProjectScope scope(&loaded);
  TDevice* dev = loaded.Devices[1];
  ASSERT_NE(dev, nullptr);
  int blocks = 0, values = 0;
  for (int a = 1; a <= 5; ++a) {
    TAgr* was = h.dev->Agrs[a];
    TAgr* now = dev->Agrs[a];
    ASSERT_NE(now, nullptr) << a;
    EXPECT_EQ(typeid(*now), typeid(*was));
    ASSERT_EQ(now->Count(), was->Count());
    for (int p = 1; p <= was->Count(); ++p) {
      TFB* w = was->FBAt(p);
      TFB* n = now->FBAt(p);
      SCOPED_TRACE(w->Name);
      ASSERT_NE(n, nullptr);
      ++blocks;
      EXPECT_EQ(typeid(*n), typeid(*w));
      EXPECT_EQ(n->Name, w->Name);
      EXPECT_EQ(n->Refs, w->Refs);
      EXPECT_EQ(n->TrustModes, w->TrustModes);
      ASSERT_EQ(n->OwnFieldCount, w->OwnFieldCount);
      for (int i = 1; i <= w->OwnFieldCount; ++i) {
        const TFieldInfoFull* d = w->FieldInfoByIndex(i);
        SCOPED_TRACE(d->Name);
        if (!(AccessKindFlags(d->AccessKind) & akSavedSU)) continue;
        ++values;
        if (d->DataType == dtString)
          EXPECT_EQ(StrView(*static_cast<uint32_t*>(n->FieldByIndex(i))),
                    StrView(*static_cast<uint32_t*>(w->FieldByIndex(i))));
        else
          EXPECT_EQ(std::memcmp(n->FieldByIndex(i), w->FieldByIndex(i), size_t(DataTypeSize(d->DataType))),
                    0);
      }
    }
  }
  // These lower bounds prove that the loops really visited the blocks and saved fields, rather
  // than passing after finding almost nothing.
  EXPECT_GE(blocks, 25);
  EXPECT_GT(values, 80);
  // Extra data such as comments, Inv flags and menu items lies outside the field loop. It is
  // checked here on blocks found by name in aggregate 1.
  auto* orB = static_cast<TFBOR*>(dev->Agrs[1]->FindFBByName("Or"));
  ASSERT_NE(orB, nullptr);
  EXPECT_EQ(orB->Entries[2].Comment, "Уровень 'макс'");
  EXPECT_EQ(orB->Entries[2].Inv, 1);
  auto* menu = static_cast<TFBCommonMenu*>(dev->Agrs[1]->FindFBByName("Menu"));
  EXPECT_EQ(menu->JoinedItems(), "Раз;Два");
  auto* gm = static_cast<TGroupMode*>(dev->Agrs[1]->FindFBByName("GM"));
  EXPECT_EQ(gm->Entries[1].Inv, 1);
  auto* data = static_cast<TFBDataInp*>(dev->Agrs[1]->FindFBByName("Data"));
  EXPECT_EQ(data->DataType, dtString);
  EXPECT_EQ(data->FieldInfoByIndex(2)->DataType, dtString);
}

}  // namespace
}  // namespace blocks_test
