// The OPC texts and type tables, the server list, and the address-space file of the simulated server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/opc/opc_fixture.h"
#include "blocks/opc/opc_sim.h"
#include "blocks/opc/qvopcproperties.h"
#include "vante/exceptions.h"

namespace opc_test {
namespace {

using namespace blocks::opc;

// The low bits add a limit suffix to the text of the rest: 193 is 192's text plus "Limit Low", and
// 1 is 0's text plus "Limit Low". A status with no name of its own is printed in hex, so 150 shows
// its upper part as $94 (148), followed by "Limit High" for the remaining 2.
TEST(OpcTexts, QualityTexts) {
  const std::pair<uint16_t, const char*> rows[] = {{0, "Bad"},
                                                   {4, "Config error"},
                                                   {8, "Not connected"},
                                                   {27, "Comm failure, Limit Const"},
                                                   {28, "Out of service"},
                                                   {64, "Uncertain"},
                                                   {68, "Last usable"},
                                                   {80, "Sensor cal"},
                                                   {88, "sub normal"},
                                                   {192, "Good"},
                                                   {193, "Good, Limit Low"},
                                                   {216, "Local override"},
                                                   {150, "Status=$94, Limit High"},
                                                   {1, "Bad, Limit Low"}};
  for (auto [q, text] : rows) EXPECT_EQ(QualityText(q), text) << q;
}

TEST(OpcTexts, AccessRightsAndVariantTypeNames) {
  EXPECT_EQ(AccessRightsText(0), "None");
  EXPECT_EQ(AccessRightsText(1), "Read");
  EXPECT_EQ(AccessRightsText(2), "Write");
  EXPECT_EQ(AccessRightsText(3), "Read / Write");
  EXPECT_EQ(AccessRightsText(7), "7");
  EXPECT_EQ(VariantTypeName(VT_EMPTY), "VT_EMPTY");
  EXPECT_EQ(VariantTypeName(15), "???");
  EXPECT_EQ(VariantTypeName(VT_LPWSTR), "VT_LPWSTR");
  EXPECT_EQ(VariantTypeName(32), "32");
  EXPECT_EQ(VariantTypeName(8200), "8200");
}

// The property id decides how the value is read. Id 1 holds a variant type and prints as its name,
// id 3 as a quality text, id 5 as access rights, and id 6 as a number with a milliseconds unit.
// Booleans print as "True", and strings pass through unchanged.
TEST(OpcTexts, PropertyValueTexts) {
  EXPECT_EQ(PropertyValueText({1, "", VT_I2, Variant::I2(VT_R4), S_OK}), "VT_R4");
  EXPECT_EQ(PropertyValueText({3, "", VT_I2, Variant::I2(193), S_OK}), "Good, Limit Low");
  EXPECT_EQ(PropertyValueText({5, "", VT_I4, Variant::I4(3), S_OK}), "Read / Write");
  EXPECT_EQ(PropertyValueText({6, "", VT_R4, Variant::R4(10), S_OK}), "10 мсек");
  EXPECT_EQ(PropertyValueText({2, "", VT_BOOL, Variant::Bool(true), S_OK}), "True");
  EXPECT_EQ(PropertyValueText({2, "", VT_BSTR, Variant::Str("печь"), S_OK}), "печь");
}

// Unknown, null and date types fall into class 0, and VT_EMPTY is 12. The integer types of 32 and
// 64 bits, signed or unsigned, all share class 5.
TEST(OpcTypes, TypeClassesAndMatches) {
  const std::pair<uint16_t, int> classes[] = {
      {VT_BOOL, 1}, {VT_I1, 2},    {VT_UI1, 2},    {VT_UI2, 3},    {VT_I2, 4},   {VT_I4, 5},   {VT_UI4, 5},
      {VT_I8, 5},   {VT_UI8, 5},   {VT_INT, 5},    {VT_UINT, 5},   {VT_R4, 6},   {VT_R8, 6},   {VT_CY, 6},
      {VT_BSTR, 7}, {VT_LPSTR, 7}, {VT_LPWSTR, 7}, {VT_EMPTY, 12}, {VT_NULL, 0}, {VT_DATE, 0}, {99, 0}};
  for (auto [vt, cls] : classes) EXPECT_EQ(TypeClass(vt), cls) << vt;
  // field data type, variant type, matches
  const std::tuple<int, uint16_t, bool> matches[] = {
      {kolt::dtBoolean, VT_BOOL, true}, {kolt::dtBoolean, VT_I4, false},  {kolt::dtByte, VT_I1, true},
      {kolt::dtWord, VT_UI2, true},     {kolt::dtWord, VT_I2, false},     {kolt::dtSmallint, VT_I2, true},
      {kolt::dtInteger, VT_UI4, true},  {kolt::dtInteger, VT_R4, false},  {kolt::dtReal, VT_R8, true},
      {kolt::dtReal, VT_CY, true},      {kolt::dtString, VT_LPSTR, true}, {kolt::dtString, VT_I4, false},
      {kolt::dtNone, VT_NULL, true}};
  // Every accepted pair pairs the field type with a variant type from one class in the table
  // above. For example, dtWord takes VT_UI2 (class 3) but not VT_I2 (class 4), and dtReal takes
  // VT_CY as well as VT_R8 (class 6).
  for (auto [dt, vt, ok] : matches) EXPECT_EQ(TypeMatches(dt, vt), ok) << dt << " " << vt;
  EXPECT_EQ(FieldVariantType(kolt::dtByte), VT_UI1);
  EXPECT_EQ(FieldVariantType(kolt::dtBlock), VT_NULL);
}

TEST(OpcTypes, CanonicalTypeOf) {
  // Builds a property with the given id and value, taking its type from the value, plus an
  // optional error code.
  auto prop = [](uint32_t id, Variant v, HRESULT e = S_OK) { return ItemProperty{id, "", v.vt, v, e}; };
  // When property 1 holds a type code, that code is the result, whatever property 2 holds.
  EXPECT_EQ(CanonicalTypeOf({prop(1, Variant::I2(VT_I4)), prop(2, Variant::R8(1))}), VT_I4);
  // A textual type name in property 1 maps to a type; the two cases here are "double" and "Float".
  EXPECT_EQ(CanonicalTypeOf({prop(1, Variant::Str("double"))}), VT_R8);
  EXPECT_EQ(CanonicalTypeOf({prop(1, Variant::Str("Float"))}), VT_R4);
  // A value in property 2 outweighs a textual name in property 1, so VT_I2 wins over "Float".
  EXPECT_EQ(CanonicalTypeOf({prop(1, Variant::Str("Float")), prop(2, Variant::I2(1))}), VT_I2);
  EXPECT_EQ(CanonicalTypeOf({prop(1, Variant::Str("complex"))}), VT_NULL);
  // Property 1 carries an error, so its type code is skipped and property 2's VT_BOOL is taken.
  EXPECT_EQ(CanonicalTypeOf({prop(1, Variant::I2(VT_I4), E_FAIL), prop(2, Variant::Bool(true))}), VT_BOOL);
  // An empty list gives 1, which is VT_NULL in the COM numbering.
  EXPECT_EQ(CanonicalTypeOf({}), 1);
}

TEST(OpcServerList, LocalHostsAndSuffixesPerHostCached) {
  HandClock clock;
  blocks_test::ControlHarness h;  // hand ticks
  // The factories return null because only the registered names are listed here; no server is
  // created.
  RegisterServerBackend(".", "Sim.OPC.1", [] { return nullptr; });
  RegisterServerBackend(".", "Sim.OPC.2", [] { return nullptr; });
  RegisterServerBackend(".", "Other.Srv", [] { return nullptr; });
  RegisterServerBackend("plant-a", "Far.Away.3", [] { return nullptr; });
  std::vector<std::string> local, empty, far;
  ListOpcServers(".", local);
  ListOpcServers("", empty);
  ListOpcServers("plant-a", far);
  EXPECT_EQ(local, (std::vector<std::string>{"<Не выбрано>", "Sim.OPC", "Other.Srv"}));
  EXPECT_EQ(empty, local);
  EXPECT_EQ(far, (std::vector<std::string>{"<Не выбрано>", "Far.Away"}));
  // Cached for 6,000 ticks per host.
  RegisterServerBackend(".", "Late.One", [] { return nullptr; });
  // 5999 ticks is still inside the cache, so the late registration stays unseen. One more tick
  // expires the cache and the list is read again.
  h.Scan(5999);
  ListOpcServers(".", local);
  EXPECT_EQ(local.size(), 3u);
  h.Scan(1);
  ListOpcServers(".", local);
  EXPECT_EQ(local.back(), "Late.One");
  // Both registries are process-wide, so they are cleared to keep them from leaking into later
  // tests.
  ClearServerBackends();
  ClearServerListCache();
}

// A key splits at the backslash into host and ProgID. With no backslash, or with nothing before
// it, the host is the local ".".
TEST(OpcServerList, ServerKeys) {
  EXPECT_EQ(ServerHost(".\\Sim.OPC.1"), ".");
  EXPECT_EQ(ServerProgID(".\\Sim.OPC.1"), "Sim.OPC.1");
  EXPECT_EQ(ServerHost("plant-a\\X"), "plant-a");
  EXPECT_EQ(ServerHost("Sim.OPC"), ".");
  EXPECT_EQ(ServerProgID("Sim.OPC"), "Sim.OPC");
  EXPECT_EQ(ServerHost("\\X"), ".");
}

// Each item line reads: name, type, rights, value, quality, then an optional rule with its
// arguments and an optional range. Comment lines and blank lines are skipped.
TEST(OpcAddressSpace, ReadsItemsRulesAndOrganization) {
  const SimAddressSpace s = ParseAddressSpace(
      "organization hierarchical\n"
      "# comment\n"
      "\n"
      "A.B.Temp R4 R 1.5 192 ramp 100 0.5 range 0 100\n"
      "A.Run BOOL RW true 216 toggle 50\n"
      "Name BSTR W \"say \"\"hi\"\"\" 0\n");
  ASSERT_EQ(s.Items.size(), 3u);
  EXPECT_TRUE(s.Hierarchical);
  EXPECT_EQ(s.Items[0].Type, VT_R4);
  EXPECT_EQ(s.Items[0].Rule, 1);
  EXPECT_DOUBLE_EQ(s.Items[0].Step, 0.5);
  EXPECT_TRUE(s.Items[0].HasRange);
  // "RW" gives rights 3. A true Boolean is stored as -1, and doubled quotes inside a quoted string
  // stand for one quote.
  EXPECT_EQ(s.Items[1].Rights, 3u);
  EXPECT_EQ(s.Items[1].Value.boolVal, -1);
  EXPECT_EQ(s.Items[1].Quality, 216);
  EXPECT_EQ(s.Items[2].Value.str, "say \"hi\"");
  EXPECT_EQ(s.Items[2].Rights, OPC_WRITEABLE);
}

// Each bad line must be refused with an error that names the cause. The duplicate case shows that
// names are compared regardless of case ("X" and "x"), and an organization line is accepted only
// as the first line.
TEST(OpcAddressSpace, RefusesBadLinesNamingThem) {
  const std::pair<const char*, const char*> bad[] = {
      {"X R4 R 1", "строка 1"},
      {"X R9 R 1 192", "неизвестный тип"},
      {"X R4 RX 1 192", "доступ"},
      {"X I2 R 99999 192", "значение"},
      {"X I2 R 1 256", "качество"},
      {"X I2 R 1 192 ramp 0 1", "период"},
      {"X BSTR R a 192 ramp 10 1", "ramp"},
      {"X I2 R 1 192 range 5 5", "диапазона"},
      {"X I2 R 1 192 spin", "лишнее"},
      {"X I2 R 1 192\nx I2 R 1 192", "строка 2: имя повторяется"},
      {"X BSTR R \"open 192", "кавычки"},
      {"X I2 R 1 192\norganization flat", "первой"},
      {"organization hierarchical\nA..B I2 R 1 192", "пустая ветвь"},
  };
  for (auto [text, why] : bad) {
    try {
      ParseAddressSpace(text);
      // Reached only when the parse accepted the bad text.
      ADD_FAILURE() << text;
    } catch (const vante::EZul& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

// A ramp of 100 ms with step 2 gives 2 whole periods in 250 ms, which is 4, and 3 periods in 300
// ms, which is 6. A toggle of 50 ms flips 5 times in 250 ms, ending true, and 6 times in 300 ms,
// ending false.
TEST(OpcAddressSpace, RampsAndTogglesFollowTheClock) {
  HandClock clock;
  auto sim = SimServer::Create(ParseAddressSpace("R I4 R 0 192 ramp 100 2\nT BOOL R false 192 toggle 50\n"));
  HandClock::Advance(250);
  // Flush applies the rules up to the hand clock's current time.
  sim->Flush();
  EXPECT_EQ(sim->Value("R").i4, 4);
  EXPECT_EQ(sim->Value("T").boolVal, -1);  // five periods: flipped
  HandClock::Advance(50);
  sim->Flush();
  EXPECT_EQ(sim->Value("R").i4, 6);
  EXPECT_EQ(sim->Value("T").boolVal, 0);
}

}  // namespace
}  // namespace opc_test
