#include "kolt/files/fbrecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/real48.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/recordblocks.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kolt_rec {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Real48Of(float v) {
  uint8_t r[6];
  SingleToReal48(v, r);
  return Bytes(r, r + 6);
}

TEST(Real48, ConvertsTheTable) {
  struct Case {
    float v;
    Bytes bytes;
  } cases[] = {
      {0.0f, {0, 0, 0, 0, 0, 0}},
      {1.0f, {0x81, 0, 0, 0, 0, 0}},
      {-1.0f, {0x81, 0, 0, 0, 0, 0x80}},
      {0.1f, {0x7D, 0x00, 0x00, 0xCD, 0xCC, 0x4C}},  // 0x3DCCCCCD: fraction shifted up 16 bits
      {-2.5f, {0x82, 0, 0, 0, 0, 0xA0}},
      {1e-40f, {0, 0, 0, 0, 0, 0}},  // below the smallest 6-byte real
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Real48Of(c.v), c.bytes) << c.v;
    EXPECT_EQ(Real48ToSingle(c.bytes.data()), c.v == 1e-40f ? 0.0f : c.v) << c.v;
  }
  // 1e38 has exponent 126: the last the format has; it survives exactly.
  const Bytes big = Real48Of(1e38f);
  EXPECT_EQ(big[0], 255);
  EXPECT_EQ(Real48ToSingle(big.data()), 1e38f);
  EXPECT_THROW(Real48Of(3e38f), vante::EIntOverflow);
  EXPECT_THROW(Real48Of(std::numeric_limits<float>::infinity()), vante::EIntOverflow);
  EXPECT_THROW(Real48Of(std::nanf("")), vante::EIntOverflow);
  // A subnormal single above 2^-128 still fits.
  const float tiny = std::ldexp(1.0f, -127);
  EXPECT_EQ(Real48ToSingle(Real48Of(tiny).data()), tiny);
}

TEST(Real48, RoundsToNearestSingle) {
  // 1 + 2^-24 + 2^-30: past the midpoint of two singles, so it rounds up to 1 + 2^-23.
  uint64_t frac = (uint64_t(1) << (39 - 24)) | (uint64_t(1) << (39 - 30));
  uint8_t r[6] = {0x81};
  for (int k = 1; k <= 5; ++k) r[k] = uint8_t(frac >> (8 * (k - 1)));
  EXPECT_EQ(Real48ToSingle(r), 1.0f + std::ldexp(1.0f, -23));
  // Just below the midpoint rounds down.
  frac = (uint64_t(1) << (39 - 24)) - 1;
  for (int k = 1; k <= 5; ++k) r[k] = uint8_t(frac >> (8 * (k - 1)));
  EXPECT_EQ(Real48ToSingle(r), 1.0f);
}

TEST(RecordValues, StoreClampedSaturates) {
  uint8_t b = 0;
  uint16_t w = 7;
  int16_t sm = 0;
  int32_t i = 0;
  StoreClamped(300, dtByte, &b);
  EXPECT_EQ(b, 255);
  StoreClamped(-5, dtWord, &w);
  EXPECT_EQ(w, 0);
  StoreClamped(40000, dtSmallint, &sm);
  EXPECT_EQ(sm, 32767);
  StoreClamped(-40000, dtSmallint, &sm);
  EXPECT_EQ(sm, -32768);
  StoreClamped(-7, dtInteger, &i);
  EXPECT_EQ(i, -7);
  EXPECT_THROW(StoreClamped(1, dtReal, &i), vante::EAssertionFailed);
}

TEST(RecordValues, ValueToText) {
  uint8_t t = 1;
  int16_t sm = -12;
  float f = 2.5f;
  FbString s = FbString::FromUtf8("д'Артаньян");
  uint32_t h = s.Handle();
  EXPECT_EQ(ValueToText(nullptr, dtNone), "<None>");
  EXPECT_EQ(ValueToText(&t, dtBoolean), "TRUE");
  EXPECT_EQ(ValueToText(&sm, dtSmallint), "-12");
  EXPECT_EQ(ValueToText(&f, dtReal), "2.500");
  EXPECT_EQ(ValueToText(&h, dtString), "'д''Артаньян'");
  EXPECT_THROW(ValueToText(&h, dtBlock), vante::EAssertionFailed);
}

class RecordTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterRecordTypes();
    scope_ = std::make_unique<ProjectScope>(&prj);
    Builder b(prj);
    d1 = b.Device(1, "Dev1");
    d2 = b.Device(2, "Dev2");
    a1 = b.Agr(d1, 1, "Agr1", 4);
    cnt = b.Block<TCounterFB>(d1, 1, 1, "Cnt", kCounterSub);
    val = b.Block<TValuesFB>(d1, 1, 2, "Val", kValuesSub);
    a2 = b.Agr(d2, 1, "Far", 2);
    far = b.Block<TCounterFB>(d2, 1, 1, "FarCnt", kCounterSub);
    LastAgrNumber = 0;
  }
  void TearDown() override {
    prj.Clear();
    scope_.reset();
    ResetKernelState();
  }

  TProject prj;
  TDevice *d1 = nullptr, *d2 = nullptr;
  TAgr *a1 = nullptr, *a2 = nullptr;
  TCounterFB *cnt = nullptr, *far = nullptr;
  TValuesFB* val = nullptr;

private:
  std::unique_ptr<ProjectScope> scope_;
};

constexpr uint32_t kPrj = 0x1517A9 | sfKindMark;
constexpr uint32_t kLow = 0x40300 | sfKindMark;

TEST_F(RecordTest, HeadersUse254AfterTheAggregateRecord) {
  TQVMemStream s;
  SaveFbRecord(s, d1, d1, kPrj);
  const uint32_t agrAt = s.Position();
  SaveFbRecord(s, a1, d1, kPrj);
  const uint32_t cntAt = s.Position();
  SaveFbRecord(s, cnt, d1, kPrj);
  const uint32_t valAt = s.Position();
  SaveFbRecord(s, val, d1, kPrj);
  const uint8_t* p = s.Data();
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[agrAt], 1);
  EXPECT_EQ(p[agrAt + 1] | p[agrAt + 2] << 8, 0);
  EXPECT_EQ(p[cntAt], 254);
  EXPECT_EQ(p[cntAt + 1], 1);
  EXPECT_EQ(p[valAt], 254);
  EXPECT_EQ(p[valAt + 1], 2);
  EXPECT_EQ(p[valAt + 3], 0);
  EXPECT_EQ(LastAgrNumber, 1);
}

TEST_F(RecordTest, FieldsWithoutTheStreamBitAreNeitherWrittenNorApplied) {
  cnt->Setpoint = 17;
  cnt->Count = 99;  // a status: not in project files
  TQVMemStream s;
  SaveFbValues(s, cnt, d1, kPrj | sfValuesPass);
  s.Seek(0);
  // Reference count, two references with slot and full names, then the field count.
  s.Skip(1);
  for (int i = 0; i < 2; ++i) {
    s.Skip(4);
    ReadString(s);
    ReadString(s);
  }
  EXPECT_EQ(s.ReadByteValue(), 1);  // Setpoint alone
  EXPECT_EQ(s.ReadByteValue(), 2);
  EXPECT_EQ(ReadString(s), "Setpoint");
  EXPECT_EQ(s.ReadByteValue(), dtInteger);
  EXPECT_EQ(int32_t(s.ReadDword()), 17);
  EXPECT_EQ(s.ReadByteValue(), cnt->OwnFieldCount);  // field states follow

  // A crafted body that carries the status and a mistyped setpoint: both are skipped, the Boolean after
  // them is applied.
  TQVMemStream in;
  in.WriteByte(0);  // no references
  in.WriteByte(3);
  in.WriteByte(3);
  WriteString(in, "Count");
  in.WriteByte(dtInteger);
  in.WriteDword(5);
  in.WriteByte(2);
  WriteString(in, "Setpoint");
  in.WriteByte(dtWord);
  in.WriteWord(77);
  in.WriteByte(4);
  WriteString(in, "Flag");
  in.WriteByte(dtBoolean);
  in.WriteByte(1);
  in.WriteByte(0);  // no field states
  in.Seek(0);
  LoadFbValues(in, d1, cnt, kPrj | sfValuesPass);
  EXPECT_EQ(cnt->Count, 99);
  EXPECT_EQ(cnt->Setpoint, 17);
  EXPECT_EQ(in.Position(), in.Size());

  in.Seek(0);
  LoadFbValues(in, d1, val, kPrj | sfValuesPass);
  EXPECT_EQ(val->Flag, 1);
}

TEST_F(RecordTest, FieldCountEqualsEntriesWrittenInALowerLevelFile) {
  val->Real = 0.1f;
  TQVMemStream s;
  // Lower-level files carry fields with access-kind bit 17: all four here.
  SaveFbValues(s, val, d1, kLow | sfValuesPass | sfReal48);
  s.Seek(0);
  EXPECT_EQ(s.ReadByteValue(), 0);  // no references
  EXPECT_EQ(s.ReadByteValue(), 4);
  EXPECT_EQ(s.ReadByteValue(), 1);
  uint8_t r[6];
  s.Read(r, 6);  // a 6-byte real with bit 4
  EXPECT_EQ(Real48ToSingle(r), 0.1f);
  EXPECT_EQ(s.ReadByteValue(), 2);
  EXPECT_EQ(s.ReadWordValue(), 0);  // the empty string
  EXPECT_EQ(s.ReadByteValue(), 3);
  EXPECT_EQ(s.ReadDword(), 0u);  // no target
  EXPECT_EQ(s.ReadByteValue(), 4);
  s.Skip(1);
  EXPECT_EQ(s.Position(), s.Size());  // no names, no field states

  TQVMemStream s4;
  SaveFbValues(s4, val, d1, kLow | sfValuesPass);
  EXPECT_EQ(s4.Size() + 2, s.Size());  // the single takes 4 bytes
}

TEST_F(RecordTest, LowerLevelReferencesAreNormalised) {
  cnt->Ref(1) = PackRef(kRefByGlobalId, far->GlobalId, 2);  // another controller
  cnt->Ref(2) = PackRef(1, 2, 4);                           // requirement kind 4: middle level only
  auto* c2 = Builder(prj).Block<TCounterFB>(d1, 1, 3, "C2", kCounterSub);
  c2->Ref(1) = PackRef(kRefByGlobalId, val->GlobalId, 4);  // same controller: local form
  c2->Ref(2) = PackRef(kRefByGlobalId, d1->GlobalId, 2);   // requirement kind 4 wins over the normalising

  auto refsOf = [&](TFB* fb, uint32_t flags) {
    TQVMemStream s;
    SaveFbValues(s, fb, d1, flags | sfValuesPass);
    s.Seek(0);
    std::vector<uint32_t> out;
    const int n = s.ReadByteValue();
    for (int i = 0; i < n; ++i) out.push_back(s.ReadDword());
    return out;
  };
  EXPECT_EQ(refsOf(cnt, kLow), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(refsOf(c2, kLow), (std::vector<uint32_t>{PackRef(254, 2, 4), 0}));
  // With sfOwnAgr the own aggregate number stays.
  EXPECT_EQ(refsOf(c2, kLow | sfOwnAgr), (std::vector<uint32_t>{PackRef(1, 2, 4), 0}));
  // A reference to the controller itself becomes 255.
  c2->Ref(2) = 0;
  c2->Ref(1) = PackRef(kRefByGlobalId, d1->GlobalId, 4);
  EXPECT_EQ(refsOf(c2, kLow), (std::vector<uint32_t>{PackRef(255, 0, 4), 0}));
}

TEST_F(RecordTest, ReferencesReslotByNameTheLastEqualNameWinning) {
  auto* tw = Builder(prj).Block<TTwinFB>(d1, 1, 3, "Tw", kTwinSub);
  TQVMemStream in;
  in.WriteByte(3);
  in.WriteDword(PackRef(254, 1, 2));
  WriteString(in, "Y");  // slot 1 in the file, slot 3 in the type
  in.WriteDword(PackRef(1, 2, 1));
  WriteString(in, "X");  // slot 2 in the file: the name of slots 1 and 2 -> unchanged (it matches slot 2)
  in.WriteDword(PackRef(255, 0, 1));
  WriteString(in, "X");  // slot 3 in the file: the last slot named X ignoring case is 2
  in.WriteByte(0);
  in.WriteByte(0);
  in.Seek(0);
  LoadFbValues(in, d1, tw, sfMiddleLevel | sfSlotNames | sfValuesPass);
  EXPECT_EQ(tw->Ref(3), PackRef(1, 1, 2));  // 254 became the own aggregate
  EXPECT_EQ(tw->Ref(2), PackRef(255, 0, 1));
  EXPECT_EQ(tw->Ref(1), 0u);
}

TEST_F(RecordTest, FullNamesRefindAMovedTarget) {
  cnt->Ref(1) = PackRef(1, 2, 4);  // Val.Flag
  TQVMemStream s;
  SaveFbValues(s, cnt, d1, kPrj | sfValuesPass);
  // Val moves from position 2 to 4 before the file is read again.
  TFB* moved = a1->TakeFB(2);
  moved->FBIndex = 4;
  a1->PutFB(moved);
  s.Seek(0);
  LoadFbValues(s, d1, cnt, kPrj | sfValuesPass);
  EXPECT_EQ(cnt->Ref(1), PackRef(1, 4, 4));
  EXPECT_EQ(RefFullName(d1, cnt->Ref(1)), "Dev1.Agr1.Val.Flag");
}

TEST_F(RecordTest, FieldStatesTravelWithOverrides) {
  // Setpoint (kind 10) defaults: archive 1, send-up 1, level 0. The user cleared archive and raised
  // the level.
  cnt->FieldStates[1].Archive = 0;
  cnt->FieldStates[1].UserLevel = 3;
  TQVMemStream s;
  SaveFbValues(s, cnt, d1, kPrj | sfValuesPass);
  cnt->InitAllFieldStates();
  s.Seek(0);
  LoadFbValues(s, d1, cnt, kPrj | sfValuesPass);
  EXPECT_EQ(cnt->FieldStates[1].Archive, 0);
  EXPECT_EQ(cnt->FieldStates[1].SendUp, 1);
  EXPECT_EQ(cnt->FieldStates[1].UserLevel, 3);
  EXPECT_EQ(cnt->FieldStates[1].Override & 7, 1 | 4);
  // Count (kind 14) is not editable: a level in the file is ignored.
  TQVMemStream st;
  st.WriteByte(0);
  st.WriteByte(1);
  st.WriteByte(0);
  st.WriteByte(4);
  st.Seek(0);
  TFieldState def = cnt->MakeFieldState(14);
  TFieldState got = def;
  ReadFieldState(st, got, sfPermits, 14);
  EXPECT_EQ(got.UserLevel, def.UserLevel);
  EXPECT_EQ(got.Override & 4, 0);
}

TEST_F(RecordTest, TypedValuesOfStringsAndBlocks) {
  StrSet(val->Text, vante::Utf8ToCp1251("Печь №2"));
  val->Target = platform::ToGuest(far);
  TQVMemStream s;
  WriteTypedValue(s, dtString, &val->Text, 0);
  WriteTypedValue(s, dtBlock, &val->Target, 0);
  ASSERT_EQ(s.Size(), 2u + 7u + 4u);  // Windows-1251 bytes, then the GlobalId as a dword
  EXPECT_EQ(s.Data()[2], 0xCF);       // "П"
  uint32_t id;
  std::memcpy(&id, s.Data() + 9, 4);
  EXPECT_EQ(id, far->GlobalId);
  uint32_t text = 0, block = 0;
  s.Seek(0);
  ReadTypedValue(s, dtString, &text, 0);
  ReadTypedValue(s, dtBlock, &block, 0);
  EXPECT_EQ(StrView(text), StrView(val->Text));
  EXPECT_EQ(block, platform::ToGuest(far));
  StrClear(text);
  // A GlobalId that finds nothing reads as nil.
  TQVMemStream g;
  g.WriteDword(60000);
  g.Seek(0);
  ReadTypedValue(g, dtBlock, &block, 0);
  EXPECT_EQ(block, 0u);
  EXPECT_EQ(TypedValueSize(dtReal, sfReal48), 6);
  EXPECT_THROW(TypedValueSize(9, 0), vante::EAssertionFailed);
}

TEST_F(RecordTest, StructureAndValuesRoundTripIntoAFreshController) {
  cnt->Setpoint = 42;
  cnt->Comment = "Счётчик партий";
  cnt->TrustModes = 0x8;  // reference 2 by the constant zero
  cnt->PermitBits = 0x1;
  cnt->Flags |= fbOnlySU;
  cnt->Ref(1) = PackRef(1, 2, 4);
  StrSet(val->Text, vante::Utf8ToCp1251("строка"));
  val->Target = platform::ToGuest(far);
  TQVMemStream s;
  for (uint32_t pass : {0u, sfValuesPass}) {
    LastAgrNumber = 0;
    SaveFbRecord(s, d1, d1, kPrj | pass);
    SaveFbRecord(s, a1, d1, kPrj | pass);
    SaveFbRecord(s, cnt, d1, kPrj | pass);
    SaveFbRecord(s, val, d1, kPrj | pass);
  }
  const uint32_t end = s.Position();

  TProject fresh;
  ProjectScope scope(&fresh);
  auto* dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), 7, 0, 0));
  fresh.AddDevice(dev);
  // The other controller must exist for the type-8 value to find its target.
  auto* other = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 2, 0), 7, 0, 0));
  fresh.AddDevice(other);
  Builder(fresh).Agr(other, 1, "Far", 2);
  TFB* farCopy = Builder(fresh).Block<TCounterFB>(other, 1, 1, "FarCnt", kCounterSub);
  farCopy->GlobalId = far->GlobalId;
  farCopy->AssignGlobalId();
  s.Seek(0);
  for (uint32_t pass : {0u, sfValuesPass}) {
    LastAgrNumber = 0;
    for (int r = 0; r < 4; ++r) LoadFbRecord(s, dev, kPrj | pass);
  }
  EXPECT_EQ(s.Position(), end);
  ASSERT_NE(dev->Agrs[1], nullptr);
  EXPECT_EQ(dev->Agrs[1]->Name, "Agr1");
  EXPECT_EQ(dev->Agrs[1]->Count(), 4);
  auto* c = dynamic_cast<TCounterFB*>(dev->Agrs[1]->FBAt(1));
  auto* v = dynamic_cast<TValuesFB*>(dev->Agrs[1]->FBAt(2));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(c->Name, "Cnt");
  EXPECT_EQ(c->Comment, "Счётчик партий");
  EXPECT_EQ(c->GlobalId, cnt->GlobalId);
  EXPECT_EQ(c->Setpoint, 42);
  EXPECT_EQ(c->TrustModes, 0x8u);
  EXPECT_EQ(static_cast<const void*>(c->Gate), static_cast<const void*>(ConstZeroDword()));
  EXPECT_EQ(c->PermitBits, 0x1);
  EXPECT_TRUE(c->Flags & fbOnlySU);
  EXPECT_EQ(c->Ref(1), PackRef(1, 2, 4));
  EXPECT_EQ(c->In, &v->Flag);  // resolved as its values record was read
  EXPECT_EQ(StrView(v->Text), StrView(val->Text));
  EXPECT_EQ(v->Target, platform::ToGuest(other->Agrs[1]->FBAt(1)));
  fresh.Clear();
}

TEST_F(RecordTest, AFailedRecordIsReportedAndEndsTheLoadOutsideTheDesigner) {
  std::vector<std::string> shown;
  Hooks().OnShowError = [&](const std::string& t) { shown.push_back(t); };
  TQVMemStream s;
  s.WriteByte(254);
  s.WriteWord(3);
  s.WriteByte(0);
  s.WriteWord(kCat);
  s.WriteWord(999);  // no such type
  s.WriteWord(0);
  s.WriteWord(0);
  s.WriteWord(0);
  WriteEmptyString(s);
  s.WriteWord(0);
  s.WriteByte(0);
  WriteString(s, "Чужой");
  WriteString(s, "");
  s.WriteDword(0);  // trust modes
  s.WriteWord(0);   // permit bits
  s.Seek(0);
  LastAgrNumber = 1;
  ProgramKind = 2;
  EXPECT_THROW(LoadFbRecord(s, d1, 0x1517A9), vante::EAbort);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("На первом проходе не удалось загрузить ФБ 1.3.0 из-за ошибки:\r\n<", 0), 0u)
      << shown[0];
  EXPECT_EQ(a1->FBAt(3), nullptr);

  // The designer goes on: type data that does not start with 255 is none, so the record is skipped
  // whole (here to the end of the stream).
  ProgramKind = 1;
  s.Seek(0);
  const uint32_t end = s.Size();
  EXPECT_NO_THROW(LoadFbRecord(s, d1, 0x1517A9));
  EXPECT_EQ(s.Position(), end);
  EXPECT_EQ(shown.size(), 2u);
  Hooks().OnShowError = nullptr;
}

TEST_F(RecordTest, TheDesignerSkipsAFailedRecordWhoseTypeDataIsMeasured) {
  std::vector<std::string> shown;
  Hooks().OnShowError = [&](const std::string& t) { shown.push_back(t); };
  auto* td = Builder(prj).Block<TTypeDataFB>(d1, 1, 3, "Td", kTypeDataSub);
  td->Tag = "сбой";  // its LoadTypeData refuses this
  TQVMemStream s;
  LastAgrNumber = 0;
  SaveFbRecord(s, a1, d1, 0x1517A9);
  SaveFbRecord(s, td, d1, 0x1517A9);
  SaveFbRecord(s, cnt, d1, 0x1517A9);
  const uint32_t end = s.Position();

  TProject fresh;
  ProjectScope scope(&fresh);
  auto* dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), 7, 0, 0));
  fresh.AddDevice(dev);
  ProgramKind = 1;
  s.Seek(0);
  LastAgrNumber = 0;
  for (int r = 0; r < 3; ++r) LoadFbRecord(s, dev, 0x1517A9);
  EXPECT_EQ(s.Position(), end);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("На первом проходе не удалось загрузить"), std::string::npos);
  EXPECT_NE(dev->Agrs[1]->FBAt(1), nullptr);  // the record after the failed one

  // Elsewhere the same failure ends the load.
  ProgramKind = 2;
  s.Seek(0);
  LastAgrNumber = 0;
  LoadFbRecord(s, dev, 0x1517A9);
  EXPECT_THROW(LoadFbRecord(s, dev, 0x1517A9), vante::EAbort);
  fresh.Clear();
  Hooks().OnShowError = nullptr;
}

}  // namespace
}  // namespace kolt_rec

namespace kolt_rec {
namespace {

TEST_F(RecordTest, GroupsElementOfABlockAndOfAnAggregate) {
  a1->Groups = {"<Остальные ФБ>", "Приводы"};
  cnt->Category = 1;
  TQVMemStream s;
  SaveAgrGroups(s, cnt);  // a block: its category byte alone
  EXPECT_EQ(s.Size(), 1u);
  SaveAgrGroups(s, a1);
  s.Seek(0);
  EXPECT_EQ(s.ReadByteValue(), 1);
  EXPECT_EQ(s.ReadByteValue(), 0);
  EXPECT_EQ(s.ReadByteValue(), 2);
  EXPECT_EQ(ReadString(s), "<Остальные ФБ>");
  EXPECT_EQ(ReadString(s), "Приводы");
  EXPECT_EQ(s.Position(), s.Size());
  // Read back: the block its category, the aggregate its names.
  s.Seek(0);
  a2->Groups = {"x"};
  LoadAgrGroups(s, val);
  EXPECT_EQ(s.Position(), 1u);
  EXPECT_EQ(val->Category, 1);
  LoadAgrGroups(s, a2);
  EXPECT_EQ(a2->Groups, a1->Groups);
  EXPECT_EQ(s.Position(), s.Size());
  // More than 255 names do not fit the count byte.
  a1->Groups.assign(256, "g");
  TQVMemStream big;
  EXPECT_THROW(SaveAgrGroups(big, a1), vante::EAssertionFailed);
}

}  // namespace
}  // namespace kolt_rec
