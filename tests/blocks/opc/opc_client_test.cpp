// The OPC client against the simulated server: hosts, connecting and losing a server, items, values,
// callbacks a faulty server could send, and browsing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blocks/opc/opc_fixture.h"
#include "blocks/opc/opcdaclient.h"
#include "blocks/opc/qvopcproperties.h"
#include "platform/registry.h"
#include "vante/exceptions.h"

namespace opc_test {
namespace {

using namespace blocks::opc;

// Reads the first four bytes of the item's client buffer as an int32 through memcpy, which avoids
// alignment and aliasing trouble; the tests use it to see the value last stored for an I4 item.
int32_t ClientInt(const TOPCDAItem* it) {
  int32_t v;
  std::memcpy(&v, it->Client.Bytes, 4);
  return v;
}

// One client, one server, one group with the items asked for (requested as given), connected.
class OpcClientFixture : public ::testing::Test {
protected:
  // The registered factory captures its own copy of the shared pointer, so every connect on host
  // "." gets this same simulated server and keeps it alive. UpdateRate 10 equals one 10 ms
  // hand-clock step, which the tests below advance to make a report due.
  OpcClientFixture() : sim(SimServer::Create(ParseAddressSpace(kPlantSpace))), client("Harnit", "Test") {
    auto s = sim;
    RegisterServerBackend(".", kSimProgId, [s] { return s; });
    server = new TServerMgr(".", &client, kSimProgId);
    client.AddServer(server);
    group = new TGroupMgr("G", server);
    group->UpdateRate = 10;
    client.AddGroup(server, group);
  }
  // Deactivation runs while the backend for "." is still registered; ClearServerBackends
  // afterwards leaves no factory behind for the next test.
  ~OpcClientFixture() override {
    client.Activate(false);
    ClearServerBackends();
  }
  // Builds an active definition requesting type vt, creates the item on the fixture's group and
  // adds it; a negative AddItem result fails the test, but the item is still returned.
  TOPCDAItem* Item(const std::string& id, uint16_t vt) {
    TOPCItemDef def;
    def.ItemID = id;
    def.Active = 1;
    def.RequestedDataType = vt;
    auto* it = new TOPCDAItem(id, def, group);
    EXPECT_GE(client.AddItem(group, it), 0);
    return it;
  }
  // Declared first, so the hand time source and the log hook are in place before the server and
  // client are built; members are destroyed in reverse order, so both outlive the client.
  HandClock clock;
  LogCatcher log;
  std::shared_ptr<SimServer> sim;
  TOPCDAClient client;
  TServerMgr* server = nullptr;
  TGroupMgr* group = nullptr;
};

// The empty host and "." both count as local, while an unregistered remote host throws. The far
// manager's Connect fails with REGDB_E_CLASSNOTREG until a backend exists for it. That backend is
// registered as "PLANT-A" while the manager names "plant-a", so host names match regardless of
// case.
TEST_F(OpcClientFixture, LocalHostsAndRegisteredRemoteHosts) {
  EXPECT_NE(CreateServerObject(".", kSimProgId), nullptr);
  EXPECT_NE(CreateServerObject("", kSimProgId), nullptr);
  EXPECT_THROW(CreateServerObject("plant-a", kSimProgId), EOleSysError);
  TServerMgr far("plant-a", &client, kSimProgId);
  EXPECT_FALSE(far.Connect());
  EXPECT_EQ(far.LastError, REGDB_E_CLASSNOTREG);
  auto s = sim;
  RegisterServerBackend("PLANT-A", kSimProgId, [s] { return s; });
  EXPECT_TRUE(far.Connect());
  EXPECT_EQ(far.Status.VendorInfo, "Имитатор OPC");
}

// The refusal is given as "plant.temp" for the item added as "Plant.Temp", so refusals match
// regardless of case. Plant.None is absent from kPlantSpace and gets OPC_E_UNKNOWNITEMID, which
// differs from the refused item's OPC_E_INVALIDITEMID.
TEST_F(OpcClientFixture, ValuesArriveAndARefusedItemKeepsItsError) {
  TOPCDAItem* level = Item("Plant.Level", VT_I4);
  TOPCDAItem* refused = Item("Plant.Temp", VT_R4);
  TOPCDAItem* missing = Item("Plant.None", VT_I4);
  sim->RefuseItem("plant.temp");
  client.Activate(true);
  EXPECT_TRUE(group->Created);
  EXPECT_TRUE(level->Created);
  EXPECT_FALSE(refused->Created);
  EXPECT_EQ(refused->LastError, OPC_E_INVALIDITEMID);
  EXPECT_EQ(missing->LastError, OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(level->Def.CanonicalDataType, VT_I4);
  EXPECT_EQ(level->Def.AccessRights, OPC_READABLE);
  ASSERT_EQ(group->SetActiveState(nullptr, true), S_OK);
  // With the group active, 10 ms (its UpdateRate) makes a report due and Flush delivers it, so
  // level reads kPlantSpace's 7.
  HandClock::Advance(10);
  sim->Flush();
  // The item's fields are read under the group's tag lock, taken before the checks and released
  // after them.
  group->LockTags();
  EXPECT_EQ(ClientInt(level), 7);
  EXPECT_EQ(level->Def.Quality, OPC_QUALITY_GOOD);
  EXPECT_FALSE(level->Transferred);
  group->UnlockTags();
  EXPECT_EQ(refused->LastError, OPC_E_INVALIDITEMID);
}

// The loss is detected on the 5000 ms boundary: 4999 ms after the server goes silent
// CheckConnection still answers true. One more millisecond makes it fail, clear Connected and log
// the loss exactly once.
TEST_F(OpcClientFixture, ALostServerIsFoundWithinOneStatusPeriod) {
  Item("Plant.Level", VT_I4);
  client.Activate(true);
  ASSERT_TRUE(server->Connected);
  sim->Lost = true;
  HandClock::Advance(4999);
  EXPECT_TRUE(server->CheckConnection());
  HandClock::Advance(1);
  EXPECT_FALSE(server->CheckConnection());
  EXPECT_FALSE(server->Connected);
  // The C++ literal holds two backslashes, so the logged name is the host, two backslash
  // characters, then the ProgID.
  EXPECT_EQ(log.Count("Потеряно соединение с ОРС-сервером (.\\\\Sim.OPC.1)."), 1);
  // Reconnecting is the caller's: back once the server answers.
  sim->Lost = false;
  // A deactivate and activate pair rebuilds the connection, and the group is created again on the
  // same server object.
  client.Activate(false);
  client.Activate(true);
  EXPECT_TRUE(server->Connected);
  EXPECT_TRUE(group->Created);
}

// The callback answers a transaction the group opened with AddTransaction and carries E_FAIL in
// the second result. The item's value stays 0, but it is marked Transferred and the transaction is
// removed. The same states with transaction 0 and S_OK are then applied, so level reads 99.
TEST_F(OpcClientFixture, AFailedMasterErrorChangesNothingButEndsTheTransaction) {
  TOPCDAItem* level = Item("Plant.Level", VT_I4);
  client.Activate(true);
  const uint32_t tid = group->AddTransaction();
  const uint32_t handles[] = {uint32_t(level->Index)};
  const Variant values[] = {Variant::I4(99)};
  const uint16_t qualities[] = {OPC_QUALITY_GOOD};
  const FileTime stamps[] = {1};
  const HRESULT errors[] = {S_OK};
  // ItemStates takes a count and parallel arrays, here for one item addressed by its Index as
  // client handle.
  ItemStates states{1, handles, values, qualities, stamps, errors};
  server->Callback()->OnDataChange(tid, uint32_t(group->Index), S_OK, E_FAIL, states);
  EXPECT_EQ(ClientInt(level), 0);
  EXPECT_TRUE(level->Transferred);
  EXPECT_EQ(group->PendingTransactions(), 0);
  server->Callback()->OnDataChange(0, uint32_t(group->Index), S_OK, S_OK, states);
  EXPECT_EQ(ClientInt(level), 99);
}

TEST_F(OpcClientFixture, FaultyCallbacksAreIgnoredAndLoggedOncePerGroup) {
  TOPCDAItem* level = Item("Plant.Level", VT_I4);
  TOPCDAItem* name = Item("Plant.Name", VT_BSTR);
  client.Activate(true);
  // The server's first report of the items' values is in before the faulty ones come.
  sim->Flush();
  ASSERT_EQ(ClientInt(level), 7);
  const std::string nameBefore = name->Client.Str;
  ASSERT_FALSE(nameBefore.empty());
  // One character past kMaxOpcString, so this string is rejected for the BSTR item.
  const std::string tooLong(kMaxOpcString + 1, 'x');
  // 777 is a handle no item has; the other two are the items' own Index values.
  const uint32_t handles[] = {777, uint32_t(name->Index), uint32_t(level->Index)};
  const Variant values[] = {Variant::I4(1), Variant::Str(tooLong), Variant::I4(5)};
  const uint16_t qualities[] = {192, 192, 192};
  const FileTime stamps[] = {1, 1, 1};
  const HRESULT errors[] = {S_OK, S_OK, S_OK};
  auto cb = server->Callback();
  // A count beyond the arrays: the whole pass goes.
  cb->OnDataChange(0, uint32_t(group->Index), S_OK, S_OK,
                   ItemStates{4, handles, values, qualities, stamps, errors});
  // Level stays 7: a count of 4 over arrays of 3 rejects the whole callback, including the valid
  // third entry.
  EXPECT_EQ(ClientInt(level), 7);
  // An unknown handle and an over-long string: skipped, the rest taken.
  cb->OnDataChange(0, uint32_t(group->Index), S_OK, S_OK,
                   ItemStates{3, handles, values, qualities, stamps, errors});
  // Level takes 5 while the name keeps its earlier text, so each bad entry is dropped alone.
  EXPECT_EQ(ClientInt(level), 5);
  EXPECT_EQ(name->Client.Str, nameBefore);
  // An unknown group is no group's business; write results are checked alike.
  EXPECT_EQ(cb->OnDataChange(0, 55, S_OK, S_OK, ItemStates{3, handles, values, qualities, stamps, errors}),
            S_OK);
  EXPECT_EQ(cb->OnWriteComplete(0, uint32_t(group->Index), S_OK, WriteResults{3, handles, errors}), S_OK);
  // Several callbacks were rejected above, yet a single line is counted for this group.
  EXPECT_EQ(log.Count("недопустимые данные"), 1);
  // The server's own switch: a handle no item has, beside good values.
  sim->UnknownHandles = true;
  // This time the faulty handle comes from the simulator's own report rather than a hand-built
  // callback. After 20 ms, two update periods, the report still brings level's new value 8.
  ASSERT_EQ(group->SetActiveState(nullptr, true), S_OK);
  sim->SetValue("Plant.Level", Variant::I4(8));
  HandClock::Advance(20);
  sim->Flush();
  group->LockTags();
  EXPECT_EQ(ClientInt(level), 8);
  group->UnlockTags();
}

TEST_F(OpcClientFixture, ValueConversionsAndWritePending) {
  TOPCDAItem* level = Item("Plant.Level", VT_I4);
  TOPCDAItem* name = Item("Plant.Name", VT_BSTR);
  TOPCDAItem* byte = Item("Plant.Byte", VT_UI1);
  // Fills the buffer with 5s first, so the zero results below show StoreVariant writes zeros
  // rather than leaving old bytes.
  std::memset(level->Client.Bytes, 5, 4);
  level->StoreVariant(Variant::Str(""));
  EXPECT_EQ(ClientInt(level), 0);  // an empty text for a number zero-fills
  level->StoreVariant(Variant::Str("12"));
  EXPECT_EQ(ClientInt(level), 12);
  level->StoreVariant(Variant::Str("abc"));
  EXPECT_EQ(ClientInt(level), 0);  // does not convert: zero-filled
  level->StoreVariant(Variant::R8(1e12));
  EXPECT_EQ(ClientInt(level), 0);  // out of range likewise
  name->StoreVariant(Variant::Str("печь"));
  EXPECT_EQ(name->Client.Str, "\xEF\xE5\xF7\xFC");  // CP1251 in the buffer
  // ValueToVariant reads the Written buffer, not Client; CP1251 bytes placed there come back as
  // UTF-8 text.
  name->Written.Str = "\xEF\xE5\xF7\xFC";
  EXPECT_EQ(name->ValueToVariant().str, "печь");
  // 200 fits an unsigned byte and is stored unchanged.
  byte->StoreVariant(Variant::I4(200));
  EXPECT_EQ(byte->Client.Bytes[0], 200);
  byte->Written.Bytes[0] = 7;
  EXPECT_EQ(byte->ValueToVariant().ui1, 7);
  // A write-pending flag older than the group's time-out reads cleared.
  level->SetWritePending(true);
  // The time-out here is 10000 ms: at 9999 ms the flag still holds, and at 10000 it reads cleared.
  HandClock::Advance(9999);
  EXPECT_TRUE(level->WritePending());
  HandClock::Advance(1);
  EXPECT_FALSE(level->WritePending());
  // VT_DISPATCH is not a type an item can hold, so construction fails an assertion.
  TOPCItemDef odd;
  odd.RequestedDataType = VT_DISPATCH;
  EXPECT_THROW(TOPCDAItem("x", odd, group), vante::EAssertionFailed);
}

TEST_F(OpcClientFixture, WritesCompleteAndCancel) {
  TOPCDAItem* cmd = Item("Plant.Cmd", VT_I4);
  client.Activate(true);
  int32_t v = 42;
  std::memcpy(cmd->Written.Bytes, &v, 4);
  cmd->SetWritePending(true);
  // The simulator delays write completion by 100 ms. Right after AsyncWrite one transaction is
  // pending. Only after the delay and a Flush does the server hold 42, the flag clear and no
  // transaction remain.
  sim->WriteDelayMs = 100;
  ASSERT_EQ(group->AsyncWrite(), S_OK);
  EXPECT_EQ(group->PendingTransactions(), 1);
  HandClock::Advance(100);
  sim->Flush();
  EXPECT_EQ(sim->Value("Plant.Cmd").i4, 42);
  EXPECT_FALSE(cmd->WritePending());
  EXPECT_EQ(group->PendingTransactions(), 0);
  // A cancelled write never lands.
  v = 43;
  std::memcpy(cmd->Written.Bytes, &v, 4);
  cmd->SetWritePending(true);
  ASSERT_EQ(group->AsyncWrite(), S_OK);
  // CancelAll removes the transaction at once; even after 200 ms, twice the write delay, the
  // server still holds 42.
  group->CancelAll();
  EXPECT_EQ(group->PendingTransactions(), 0);
  HandClock::Advance(200);
  sim->Flush();
  EXPECT_EQ(sim->Value("Plant.Cmd").i4, 42);
  // No items to write: nothing to do.
  cmd->SetWritePending(false);
  EXPECT_EQ(group->AsyncWrite(), S_FALSE);
}

// The flat space lists leaves in file order with no branches. The integer write filter drops B, an
// I4 that is read-only, and keeps C. The single read filter keeps A, the only R4, even though A is
// also writable.
TEST(OpcBrowse, FlatAndHierarchicalWithAndWithoutAFieldsFilter) {
  auto flat =
      SimServer::Create(ParseAddressSpace("B I4 R 1 192\nA R4 RW 1 192\nC I4 RW 2 192\nD BSTR R x 192\n"));
  std::vector<std::string> branches, leaves;
  BrowseServer(*flat, branches, leaves, nullptr);
  EXPECT_TRUE(branches.empty());
  EXPECT_EQ(leaves, (std::vector<std::string>{"B", "A", "C", "D"}));
  kolt::TRefInfo intWrite{10, "x", "", 0, 0, 7, nullptr};  // integer field, "Обязательная RW"
  leaves.clear();
  BrowseServer(*flat, branches, leaves, &intWrite);
  EXPECT_EQ(leaves, (std::vector<std::string>{"C"}));
  kolt::TRefInfo realRead{11, "x", "", 0, 0, 3, nullptr};  // single field, "Обязательная RO"
  leaves.clear();
  BrowseServer(*flat, branches, leaves, &realRead);
  EXPECT_EQ(leaves, (std::vector<std::string>{"A"}));

  // The hierarchical space returns branches as full dotted paths, nested ones included, and leaves
  // as sorted full IDs. Top has no dot and appears as a plain leaf.
  auto tree =
      SimServer::Create(ParseAddressSpace("organization hierarchical\nKiln.Temp R4 R 1 192\nKiln.Fan.On BOOL "
                                          "RW false 192\nMill.Load I4 R 3 192\nTop I4 R 1 "
                                          "192\n"));
  branches.clear();
  leaves.clear();
  BrowseServer(*tree, branches, leaves, nullptr);
  EXPECT_EQ(branches, (std::vector<std::string>{"Kiln", "Kiln.Fan", "Mill"}));
  EXPECT_EQ(leaves, (std::vector<std::string>{"Kiln.Fan.On", "Kiln.Temp", "Mill.Load", "Top"}));
  kolt::TRefInfo boolRead{6, "x", "", 0, 0, 3, nullptr};
  branches.clear();
  leaves.clear();
  // Under a bool read filter only Kiln.Fan.On remains among the leaves.
  BrowseServer(*tree, branches, leaves, &boolRead);
  EXPECT_EQ(leaves, (std::vector<std::string>{"Kiln.Fan.On"}));
  // Item properties 1-6 of a leaf.
  const auto props = GetItemProperties(tree->ItemProperties().get(), "Kiln.Temp");
  // The six standard properties come back in order, so index 4 is property 5, the access rights,
  // shown as "Read".
  ASSERT_EQ(props.size(), 6u);
  EXPECT_EQ(CanonicalTypeOf(props), VT_R4);
  EXPECT_EQ(PropertyValueText(props[4]), "Read");
  EXPECT_TRUE(GetItemProperties(tree->ItemProperties().get(), "Kiln.None").empty());
  // With browsing switched off on the server, BrowseServer throws instead of returning empty
  // lists.
  tree->NoBrowser = true;
  EXPECT_THROW(BrowseServer(*tree, branches, leaves, nullptr), EOleSysError);
}

}  // namespace
}  // namespace opc_test

namespace opc_test {
namespace {

// A registry root and a folder of its own for the test.
class OpcConfigFolders : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "opc_cfg_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so temp_ gets the directory actually created.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    temp_ = tmpl;
    // Any existing KEST_REGISTRY_DIR is kept for TearDown; the registry is then pointed at a hives
    // folder inside the temporary directory.
    if (const char* old = std::getenv("KEST_REGISTRY_DIR")) saved_ = old;
    setenv("KEST_REGISTRY_DIR", (temp_ + "/hives").c_str(), 1);
  }
  void TearDown() override {
    // The variable is unset when no earlier value was saved, including an empty one; otherwise the
    // saved value is restored.
    if (saved_.empty())
      unsetenv("KEST_REGISTRY_DIR");
    else
      setenv("KEST_REGISTRY_DIR", saved_.c_str(), 1);
    std::filesystem::remove_all(temp_);
    ClearServerBackends();
  }
  std::string temp_, saved_;
};

// Group key Kiln sits under the client's ProgID key. Item Temp names its ID through an ItemID
// value, while Plant.Level uses its key name. Item 0 is the Plant.Level key and item 1 the Temp
// key.
TEST_F(OpcConfigFolders, TheClientConfigurationComesFromTheRegistry) {
  auto root = platform::RegistryKey::Create(platform::Hive::LocalMachine,
                                            "SOFTWARE\\Harnit\\OPC\\Clients\\KOLT_OPC_Client\\Sim.OPC.1");
  auto g = root.CreateSubKey("Kiln");
  g.WriteDword("RequestedUpdateRate", 250);
  g.WriteDword("Active", 0);
  g.CreateSubKey("Temp").WriteString("ItemID", "Plant.Temp");
  g.CreateSubKey("Plant.Level").WriteDword("RequestedDataType", VT_I4);
  TOPCDAClient client("Harnit", "KOLT_OPC_Client");
  ASSERT_TRUE(client.LoadFromRegistry());
  ASSERT_EQ(client.ServerCount(), 1);
  TServerMgr* s = client.Server(0);
  EXPECT_EQ(s->ProgID, "Sim.OPC.1");
  EXPECT_EQ(s->Host, ".");
  ASSERT_EQ(s->GroupCount(), 1);
  TGroupMgr* grp = s->Group(0);
  EXPECT_EQ(grp->UpdateRate, 250);
  EXPECT_FALSE(grp->Active);
  ASSERT_EQ(grp->ItemCount(), 2);
  EXPECT_EQ(grp->Item(0)->Def.ItemID, "Plant.Level");  // the key name by default
  EXPECT_EQ(grp->Item(0)->Def.RequestedDataType, VT_I4);
  EXPECT_EQ(grp->Item(1)->Def.ItemID, "Plant.Temp");
  // Temp's key stores no access rights, yet it loads with 3.
  EXPECT_EQ(grp->Item(1)->Def.AccessRights, 3u);
  // A requested type the client cannot hold: that load fails, logged.
  g.CreateSubKey("Odd").WriteDword("RequestedDataType", VT_DISPATCH);
  LogCatcher log;
  TOPCDAClient again("Harnit", "KOLT_OPC_Client");
  EXPECT_FALSE(again.LoadFromRegistry());
  EXPECT_EQ(log.Count("TOPCDAClient.LoadFromRegistry: "), 1);
}

TEST_F(OpcConfigFolders, SimulatedServersAreTheFilesOfTheFolder) {
  LogCatcher log;
  // A missing folder registers nothing and logs once.
  EXPECT_EQ(RegisterSimulatedServers(temp_ + "/none"), 0);
  EXPECT_EQ(log.Count("Папка имитаторов OPC-серверов"), 1);
  std::filesystem::create_directories(temp_ + "/sim");
  std::ofstream(temp_ + "/sim/Good.Server.1.txt") << "A I4 R 1 192\n";
  std::ofstream(temp_ + "/sim/Bad.Server.txt") << "A I9 R 1 192\n";
  std::ofstream(temp_ + "/sim/notes.md") << "not a server\n";
  // Only .txt files are read. Good.Server.1 loads, Bad.Server fails on type I9 and is logged, and
  // notes.md is ignored. The ProgID is the file name without .txt and matches regardless of case.
  EXPECT_EQ(RegisterSimulatedServers(temp_ + "/sim"), 1);
  EXPECT_EQ(log.Count("Имитатор OPC-сервера Bad.Server не загружен"), 1);
  EXPECT_EQ(ServerProgIds("."), (std::vector<std::string>{"Good.Server.1"}));
  auto a = CreateServerObject(".", "good.server.1");
  auto b = CreateServerObject("", "Good.Server.1");
  EXPECT_EQ(a, b);  // one server for every client of the program
  // The folder setting.
  platform::RegistryKey::Create(platform::Hive::LocalMachine, "Software\\Harnit\\QV\\OPC")
      .WriteString("SimulatedServers", temp_ + "/sim");
  EXPECT_EQ(SimulatedServersFolder(), temp_ + "/sim");
}

}  // namespace
}  // namespace opc_test
