// The block data cache: the tag list every program builds, the MASTER's answers to a scripted peer on
// loopback, the client's application of value frames, the writes and the timers on the hand clock.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "kest/cache/server_data_cache.h"
#include "kest/exchange/command_channel.h"
#include "kest/exchange/fields_buffer.h"
#include "kest/golden.h"
#include "kest/net_fixture.h"
#include "kest/peer_process.h"
#include "kest/server/project_loading.h"
#include "kest/server/server_globals.h"
#include "kest/server_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/project_lock.h"
#include "settings/server_config.h"
#include "settings/store.h"
#include "support/golden.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace kest_test {
namespace {

namespace fs = std::filesystem;
using kest::TFieldsDataBuff;
using kest::TTCPServerDataCache;
using kest::TValueKey;

// Command codes of the exchange frames used below: project file, update, readiness announcement,
// snapshot and write.
constexpr int32_t kProject = 1, kUpdate = 4, kReady = 5, kCut = 6, kWrite = 7;

// Field flags of the fixture: Cnt.Setpoint archived and sent up, Cnt.Count sent up, Val.Real archived
// only, Val.Text and Val.Flag sent up, FeedCnt's command and setpoint sent up.
void FlagFields(kolt_rec::Fixture& f) {
  // Field numbers start at 1 and FieldStates is indexed from 0, hence field - 1.
  auto flag = [](kolt::TFB* fb, int field, uint8_t archive, uint8_t sendUp) {
    fb->FieldStates[size_t(field - 1)].Archive = archive;
    fb->FieldStates[size_t(field - 1)].SendUp = sendUp;
  };
  // All flags on the five blocks are cleared first, so only the fields flagged below become
  // archived or sent up, whatever BuildFixture set.
  for (kolt::TFB* fb :
       {static_cast<kolt::TFB*>(f.cnt), static_cast<kolt::TFB*>(f.val), static_cast<kolt::TFB*>(f.feedCnt),
        static_cast<kolt::TFB*>(f.rcnt), static_cast<kolt::TFB*>(f.suOnly)})
    for (auto& s : fb->FieldStates) s.Archive = s.SendUp = 0;
  flag(f.cnt, 2, 1, 1);
  flag(f.cnt, 3, 0, 1);
  flag(f.val, 1, 1, 0);
  flag(f.val, 2, 0, 1);
  flag(f.val, 4, 0, 1);
  flag(f.feedCnt, 1, 0, 1);
  flag(f.feedCnt, 2, 0, 1);
}

// Each test saves the fixture project, loads it as the main project, and configures a MASTER on
// host A at a free base port, with B as partner and C as the allowed peer. The hand clock drives
// the cache's timers.
class DataCache : public ServerFixture {
protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The base port comes from FreeUdpBase; the UDP command channel uses base + 1, as the tests
    // that send datagrams show.
    base = FreeUdpBase();
    settings::WritePartnerPort(section, base);
    settings::WritePartnerAddres(section, Ip(HostB()));
    settings::WriteBindAddress(section, Ip(HostA()));
    settings::WriteAllowedPeers(section, Ip(HostC()));
    // Replication clears withCounted in its constructor so SetUp saves the plain fixture, which
    // the peer programs can load.
    file = withCounted ? SaveFixture("plant.qvp", FlagFields) : SavePlain("plant.qvp", FlagFields);
    settings::WritePrjFileName(section, file);
    ASSERT_TRUE(settings::ReadServerSettings());
    ASSERT_TRUE(kest::LoadMainProject(true, false)) << LogText();
    kolt::SelectMainProject();  // the server's window thread runs on the main project
  }
  void TearDown() override {
    // The cache goes first, so its exchange is gone before the command server and kernel state are
    // reset. FreeCmdServer lets the next test's MASTER bind its own ports.
    cache.reset();
    kest::FreeCmdServer();  // the next test's MASTER listens on its own ports
    // Master sets ProjectRunning to 1; it is cleared here so the next test starts with no project
    // running.
    kolt::ProjectRunning = 0;
    kolt::ResetKernelState();
    ServerFixture::TearDown();
  }
  TTCPServerDataCache& Make() {
    kest::ClientCacheOptions o;
    // With the hand clock the cache's timeouts and minute counters move only when a test calls
    // clock.Advance.
    o.Clock = clock.Fn();
    cache = std::make_unique<TTCPServerDataCache>(o);
    return *cache;
  }
  // Linear search by full path. When the path is missing it records a non-fatal failure and
  // returns -1, so the test goes on to report its other checks.
  int IndexOf(const std::string& path, common::TCustomDataCache* of = nullptr) {
    if (of == nullptr) of = cache.get();
    for (int i = 0; i < of->Count(); ++i)
      if (of->Tags(i)->GetPath() == path) return i;
    ADD_FAILURE() << "no tag " << path;
    return -1;
  }
  kolt::TFB* Block(const std::string& name) { return MainProject().FindFBByName(name); }
  // The tag list, one line per tag.
  std::string TagList() {
    // Each line holds the index, GlobalId, field index, both data types, flags, category, access
    // kind, rights and path, so any shift of an index or flag changes the text compared with the
    // golden file.
    std::ostringstream s;
    for (int i = 0; i < cache->Count(); ++i) {
      const common::TCustomTag* tag = cache->Tags(i);
      const kest::TTagDesc& d = cache->Desc(i);
      s << i << " " << d.GlobalId << " " << int(d.FldInd) << " " << int(d.DataType) << " "
        << int(tag->DataType()) << " flags " << int(d.Flags) << " cat " << int(d.Category) << " kind "
        << int(d.AccessKind) << " rights " << tag->Access << " " << tag->GetPath() << "\n";
    }
    return s.str();
  }

  // A MASTER serving on A with its tags built.
  TTCPServerDataCache& Master() {
    TTCPServerDataCache& c = Make();
    // The tag tree is built before the server starts. Because this returns a reference, failures
    // are EXPECTs rather than ASSERTs.
    EXPECT_TRUE(c.BuildTagTree()) << LogText();
    EXPECT_TRUE(c.InitializeMasterServer()) << LogText();
    kolt::ProjectRunning = 1;
    return c;
  }
  // A workstation of the kind, connected and announced ready when asked.
  std::unique_ptr<ScriptedPeer> Peer(uint32_t from, uint8_t kind, bool ready) {
    // Connects from address from to A at the base port. When ready is set it sends a readiness
    // frame whose one byte is the kind and waits for the readiness answer. Unannounced peers are
    // what the refusal tests need.
    auto p = std::make_unique<ScriptedPeer>();
    EXPECT_TRUE(p->Connect(from, HostA(), base));
    if (ready) {
      EXPECT_TRUE(p->SendFrame(kReady, {kind}));
      auto answer = p->Read();
      EXPECT_TRUE(answer && answer->header.Command == kReady);
    }
    return p;
  }

  // The fixture without the counting block, whose type only this test program knows.
  // With extra, one more counter in Dev1.Feed makes it another project.
  std::string SavePlain(const std::string& name, const std::function<void(kolt_rec::Fixture&)>& edit,
                        bool extra = false) {
    // The project is built in a private TProject under its own ProjectScope, so the loaded main
    // project is untouched. The project is cleared after saving.
    TProject prj;
    ProjectScope scope(&prj);
    kolt_rec::Fixture f = kolt_rec::BuildFixture(prj);
    edit(f);
    if (extra)
      kolt_test::Builder(prj).Block<kolt_rec::TCounterFB>(f.d1, 2, 2, "Extra", kolt_rec::kCounterSub);
    const std::string path = PathOf(name);
    SaveProjectFile(prj, path);
    prj.Clear();
    return path;
  }

  bool withCounted = true;
  ManualClock clock;
  uint16_t base = 0;
  std::string file;
  std::unique_ptr<TTCPServerDataCache> cache;
};

Bytes Image(TFieldsDataBuff& b) {
  // Pack lays the records and strings out as the wire image; Size gives its length, so the copy is
  // the exact payload of a frame.
  const uint8_t* p = b.Pack();
  return Bytes(p, p + b.Size());
}

// A write of one value to the tag, keyed by the cache's own description.
template <typename T>
void AddValue(TFieldsDataBuff& b, const kest::TTagDesc& d, T value) {
  // The key comes from the cache's own description, so GlobalId, FldInd and TagIndex match what
  // the receiver checks. The time stamp is fixed so images repeat.
  b.AddValue(&value, d.Key(), 45000.25, d.DataType);
}

// ---- the tag list

TEST_F(DataCache, TheTagListIsTheSameForEveryLoadAndMatchesTheGoldenList) {
  Make();
  ASSERT_TRUE(cache->BuildTagTree()) << LogText();
  const std::string first = TagList();
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/kest/tag_list.txt", first);

  // ClearCache must empty the list before the project is loaded again, so the second build starts
  // from nothing.
  cache->ClearCache();
  EXPECT_EQ(cache->Count(), 0);
  ASSERT_TRUE(kest::LoadMainProject(true, true));
  ASSERT_TRUE(cache->BuildTagTree());
  EXPECT_EQ(TagList(), first) << "a second load gives the same indexes";
}

TEST_F(DataCache, TagFlagsRightsAndTheSystemTags) {
  Make();
  ASSERT_TRUE(cache->BuildTagTree()) << LogText();
  const char* names[] = {"SavePrj", "SimPrj", "SecureMode", "HangMainLoop", "MasterDbName", "SlaveDbName"};
  // The system tags occupy the first kSystemTagCount indexes, in the order of names.
  for (int i = 0; i < kest::kSystemTagCount; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(cache->Tags(i)->GetPath(), std::string("SYSTEM.") + names[i]);
    EXPECT_EQ(cache->Desc(i).Category, kest::kSystemCategory);
    EXPECT_EQ(cache->Desc(i).Flags, kest::kTagSentUp);
    // SavePrj, SecureMode, and every index from MasterDbName onward (MasterDbName and SlaveDbName)
    // are writable; SimPrj and HangMainLoop are not.
    const bool writable = i == kest::kSysSavePrj || i == kest::kSysSecureMode || i >= kest::kSysMasterDbName;
    EXPECT_EQ((cache->Tags(i)->Access & kest::kRightWrite) != 0, writable);
  }
  struct Case {
    const char* path;
    uint8_t flags;
    bool writable;
  } cases[] = {
      {"Dev1.Mill.Cnt.Setpoint", 14, true},  // archived and sent up; access kind 10 has bit 6
      {"Dev1.Mill.Cnt.Count", 4, false},     // kind 14: a status
      {"Dev1.Mill.Val.Real", 2, true},
      {"Dev1.Mill.Val.Text", 4, false},  // kind 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int i = IndexOf(c.path);
    ASSERT_GE(i, 0);
    EXPECT_EQ(cache->Desc(i).Flags, c.flags);
    EXPECT_EQ((cache->Tags(i)->Access & kest::kRightWrite) != 0, c.writable);
  }
  // Val.Target has no flag, and RCnt was cleared entirely, so neither yields a tag.
  for (const char* absent : {"Dev1.Mill.Val.Target", "Dev2.Remote.RCnt.Setpoint"})
    for (int i = 0; i < cache->Count(); ++i) EXPECT_NE(cache->Tags(i)->GetPath(), absent);
}

TEST_F(DataCache, ABuildWithoutAProjectFailsAndLeavesNoTag) {
  // With the main project emptied, the build fails, leaves the list empty and logs one level-4
  // line.
  kest::CleanProject(&MainProject());
  Make();
  EXPECT_FALSE(cache->BuildTagTree());
  EXPECT_EQ(cache->Count(), 0);
  EXPECT_EQ(CountLines(4, "Не загружен проект."), 1) << LogText();
}

// ---- the MASTER and a scripted peer

TEST_F(DataCache, MasterSendsTheProjectFileAndTheSnapshot) {
  Master();
  auto ws = Peer(HostC(), 2, false);
  // A project request whose kind byte is 2 is answered with the whole project stream, compared
  // byte for byte with a fresh SaveProjectStream of the main project.
  ASSERT_TRUE(ws->SendFrame(kProject, {2}));
  auto project = ws->Read();
  ASSERT_TRUE(project);
  EXPECT_EQ(project->header.Command, kProject);
  kolt::TQVMemStream expected;
  kolt::SaveProjectStream(MainProject(), expected);
  EXPECT_EQ(project->payload, Bytes(expected.Data(), expected.Data() + expected.Size()));

  // A snapshot to a peer that never announced itself; later changes never reach it.
  ASSERT_TRUE(ws->SendFrame(kCut));
  auto cut = ws->Read();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->header.Command, kCut);
  TFieldsDataBuff b;
  ASSERT_TRUE(b.Unpack(cut->payload.data(), cut->payload.size()));
  // A snapshot carries one record per tag, so its record count equals the cache's tag count.
  EXPECT_EQ(b.Count(), cache->Count());
  static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"))->Count = 77;
  cache->UpdatePass();
  EXPECT_FALSE(ws->Read(300)) << "no 4 or 7 to a peer that is not ready";
}

TEST_F(DataCache, AReadyWorkstationGetsOneUpdatePerPassWithTheChanges) {
  Master();
  auto ws = Peer(HostC(), 2, true);
  auto polling = Peer(HostC(), 3, true);
  auto* cnt = static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"));
  cnt->Count = 77;
  {
    // RefChanged is called under the project lock, marking reference 1 of the counter as changed
    // for the next pass.
    kolt::ProjectLockGuard lock;
    MainProject().RefChanged(cnt, 1);
  }
  cache->UpdatePass();
  auto update = ws->Read();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->header.Command, kUpdate);
  TFieldsDataBuff b;
  ASSERT_TRUE(b.Unpack(update->payload.data(), update->payload.size()));
  // One reference record for reference 1 of the counter and one value record for Count, keyed by
  // its tag index.
  ASSERT_EQ(b.Count(), 2) << "the reference and the changed field";
  bool sawRef = false, sawCount = false;
  for (int i = 0; i < b.Count(); ++i) {
    const auto r = b.Record(i);
    if (r.IsReference()) sawRef = r.GlobalId == cnt->GlobalId && r.FldInd == 1;
    if (!r.IsReference()) sawCount = r.TagIndex == IndexOf("Dev1.Mill.Cnt.Count") && r.AsInteger() == 77;
  }
  EXPECT_TRUE(sawRef && sawCount);
  cache->UpdatePass();
  // A pass with no change sends no frame, so the 200 ms read times out.
  EXPECT_FALSE(ws->Read(200)) << "nothing changed, nothing sent";
  EXPECT_FALSE(polling->Read(200)) << "kind 3 polls: no updates";
}

TEST_F(DataCache, AWriteFromAReadyPeerIsAppliedAndEchoedToEveryReadyPeer) {
  Master();
  // The writer and other are announced, as kinds 2 and 3; idle is connected but never announced.
  auto writer = Peer(HostC(), 2, true);
  auto other = Peer(HostC(), 3, true);
  auto idle = Peer(HostC(), 2, false);
  TFieldsDataBuff b;
  AddValue<uint8_t>(b, cache->Desc(kest::kSysSavePrj), 1);
  const int setpoint = IndexOf("Dev1.Mill.Cnt.Setpoint");
  AddValue<int32_t>(b, cache->Desc(setpoint), 555);
  ASSERT_TRUE(writer->SendFrame(kWrite, Image(b)));
  // Both announced peers get the echo, the writer included, and it carries the same two records.
  for (ScriptedPeer* p : {writer.get(), other.get()}) {
    auto echo = p->Read();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->header.Command, kWrite);
    TFieldsDataBuff e;
    ASSERT_TRUE(e.Unpack(echo->payload.data(), echo->payload.size()));
    EXPECT_EQ(e.Count(), 2);
  }
  EXPECT_FALSE(idle->Read(200));
  // Writing SavePrj raises SaveRequest, and the setpoint lands in the block, so both records were
  // applied.
  EXPECT_EQ(kolt::SaveRequest.load(), 1);
  EXPECT_EQ(static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"))->Setpoint, 555);
}

TEST_F(DataCache, RefusedWritesAreLoggedAndNeverEchoed) {
  Master();
  auto ws = Peer(HostC(), 2, true);
  const kest::TTagDesc& count = cache->Desc(IndexOf("Dev1.Mill.Cnt.Count"));
  const kest::TTagDesc& setpoint = cache->Desc(IndexOf("Dev1.Mill.Cnt.Setpoint"));
  const kest::TTagDesc& name = cache->Desc(kest::kSysMasterDbName);
  struct Case {
    const char* what;
    std::function<void(TFieldsDataBuff&)> fill;
  } cases[] = {
      {"read-only field", [&](TFieldsDataBuff& b) { AddValue<int32_t>(b, count, 1); }},
      {"TagIndex out of range",
       [&](TFieldsDataBuff& b) {
         int32_t v = 1;
         // Tag index 100000 lies past the end of the list.
         b.AddValue(&v, TValueKey{setpoint.GlobalId, setpoint.FldInd, 100000}, 0, kolt::dtInteger);
       }},
      {"key mismatch",
       [&](TFieldsDataBuff& b) {
         int32_t v = 1;
         // Field 3 with the setpoint's tag index: the key no longer matches the description at
         // that index.
         b.AddValue(&v, TValueKey{setpoint.GlobalId, 3, setpoint.TagIndex}, 0, kolt::dtInteger);
       }},
      {"SecureMode 9",
       [&](TFieldsDataBuff& b) { AddValue<uint8_t>(b, cache->Desc(kest::kSysSecureMode), 9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFieldsDataBuff b;
    c.fill(b);
    // Each refusal adds exactly one level-4 line, counted relative to the lines already logged so
    // the cases do not interfere.
    const int before = CountLines(4, "Ошибка записи тэга");
    ASSERT_TRUE(ws->SendFrame(kWrite, Image(b)));
    EXPECT_FALSE(ws->Read(300));
    EXPECT_TRUE(WaitFor([&] { return CountLines(4, "Ошибка записи тэга") == before + 1; })) << LogText();
  }
  // A string line beyond the string block: the record's line number is patched in the image.
  {
    TFieldsDataBuff b;
    const kolt::FbString text("x");
    const uint32_t h = text.Handle();
    b.AddValue(&h, name.Key(), 0, kolt::dtString);
    Bytes image = Image(b);
    image[8 + 15] = 5;
    ASSERT_TRUE(ws->SendFrame(kWrite, image));
    EXPECT_FALSE(ws->Read(300));
  }
  // SecureMode 9 was refused, so AccessLevel keeps 0; the read-only Count was not written either.
  EXPECT_EQ(kolt::AccessLevel.load(), 0);
  EXPECT_EQ(static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"))->Count, 0);

  // From a connection that never announced itself: refused whole.
  auto stranger = Peer(HostC(), 2, false);
  // A write from an unannounced connection is refused before any record is looked at. It is not
  // echoed to anyone, it logs one level-3 line, and Setpoint stays at 42.
  TFieldsDataBuff b;
  AddValue<int32_t>(b, setpoint, 9);
  ASSERT_TRUE(stranger->SendFrame(kWrite, Image(b)));
  EXPECT_FALSE(stranger->Read(300));
  EXPECT_FALSE(ws->Read(100));
  EXPECT_TRUE(WaitFor([&] { return CountLines(3, "не известившего о готовности") == 1; })) << LogText();
  EXPECT_EQ(static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"))->Setpoint, 42);
}

TEST_F(DataCache, AWriteStopsAtAnUnknownBlockAndEchoesWhatWasApplied) {
  Master();
  auto ws = Peer(HostC(), 2, true);
  const kest::TTagDesc& setpoint = cache->Desc(IndexOf("Dev1.Mill.Cnt.Setpoint"));
  TFieldsDataBuff b;
  AddValue<int32_t>(b, setpoint, 7);
  // Slot 1 of block 999, which the project lacks; the two value records around it show where
  // application stops.
  const uint32_t ref = 0;
  b.AddRef(&ref, 1, 999);
  AddValue<uint8_t>(b, cache->Desc(kest::kSysSavePrj), 1);
  ASSERT_TRUE(ws->SendFrame(kWrite, Image(b)));
  auto echo = ws->Read();
  ASSERT_TRUE(echo);
  TFieldsDataBuff e;
  ASSERT_TRUE(e.Unpack(echo->payload.data(), echo->payload.size()));
  // The echo carries only what was applied before the unknown block: the setpoint 7.
  ASSERT_EQ(e.Count(), 1);
  EXPECT_EQ(e.Record(0).AsInteger(), 7);
  // SavePrj follows the unknown block, so SaveRequest staying 0 shows the rest of the frame was
  // dropped.
  EXPECT_EQ(kolt::SaveRequest.load(), 0) << "records after the unknown block are not applied";
  EXPECT_EQ(CountLines(4, "Не найден ФБ (FBId = 999 )"), 1);
}

TEST_F(DataCache, FramesAPeerMustNotSendCloseItsConnection) {
  Master();
  struct Case {
    const char* what;
    int32_t command;
    Bytes payload;
  } cases[] = {
      {"kind of two bytes", kReady, {2, 2}}, {"kind 4", kReady, {4}}, {"kind 0", kReady, {0}},
      {"project kind 9", kProject, {9}},     {"command 2", 2, {}},
  };
  // Each case uses a fresh unannounced peer, and every one of these frames must close its
  // connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = Peer(HostC(), 0, false);
    ASSERT_TRUE(p->SendFrame(c.command, c.payload));
    EXPECT_TRUE(p->WaitClosed());
  }
  // Refusals are logged once a minute per address and kind. Kinds 4, 0 and 9 fall under one kind
  // and share a line, so three disconnect lines in all: two-byte kind, bad kind, unknown command.
  EXPECT_EQ(CountLines(3, "команда 5 с данными длиной 2 от узла " + Ip(HostC()) + ": соединение разорвано."),
            1)
      << "refusals are logged once a minute per address and kind:\n"
      << LogText();
  EXPECT_EQ(CountLines(3, "неверный тип клиента (4)"), 1) << "kinds 4, 0 and 9 are one kind of refusal";
  EXPECT_EQ(CountLines(3, "неизвестная команда (Command = 2)"), 1);
  EXPECT_EQ(CountLines(3, "соединение разорвано"), 3);
}

// A workstation's reference write replaces a block's reference only when the target exists and is
// what the slot reads there; anything else is refused by block and reference and never echoed.
TEST_F(DataCache, AReferenceWriteIsAppliedOnlyWhenItsTargetFitsTheSlot) {
  Master();
  auto ws = Peer(HostC(), 2, true);
  kolt::TFB* cnt = Block("Dev1.Mill.Cnt");
  kolt::TFB* feed = Block("Dev1.Feed.FeedCnt");
  const uint16_t val = Block("Dev1.Mill.Val")->GlobalId;
  // Both counters read Booleans through their references 1 and 2 (Val.Flag is field 4, Val.Real 1).
  struct Row {
    const char* what;
    kolt::TFB* block;
    int number;
    uint32_t ref;
    const char* refusal;  // nullptr: applied and echoed
  } rows[] = {
      {"a Boolean by GlobalId", feed, 1, kolt::PackRef(kolt::kRefByGlobalId, val, 4), nullptr},
      {"a Boolean of the own controller", cnt, 2, kolt::PackRef(kolt::kRefByGlobalId, val, 4), nullptr},
      {"no such block", cnt, 1, 0xDEADBEEF, "ФБ, на который она указывает, в проекте нет"},
      {"aggregate 9, position 500, field 200", cnt, 1, kolt::PackRef(9, 500, 200),
       "ФБ, на который она указывает, в проекте нет"},
      {"a slot past the block's count", cnt, 3, kolt::PackRef(1, 2, 4), "у ФБ 2 ссылок"},
      {"a field past the target's count", cnt, 1, kolt::PackRef(1, 2, 200),
       "у ФБ Dev1.Mill.Val нет поля 200"},
      {"a real where a Boolean is read", cnt, 1, kolt::PackRef(1, 2, 1), "поле типа"},
      {"a block where a field is read", cnt, 1, kolt::PackRef(1, 2, 0), "указан ФБ"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The old value is read only when the slot exists; a slot past the block's count has nothing
    // to compare.
    const uint32_t before = r.number <= r.block->RefCount() ? r.block->Ref(r.number) : 0;
    TFieldsDataBuff b;
    // AddRef takes the reference, the slot number and the GlobalId of the block that owns the
    // slot.
    b.AddRef(&r.ref, uint8_t(r.number), r.block->GlobalId);
    ASSERT_TRUE(ws->SendFrame(kWrite, Image(b)));
    if (r.refusal == nullptr) {
      auto echo = ws->Read();
      ASSERT_TRUE(echo);
      TFieldsDataBuff e;
      ASSERT_TRUE(e.Unpack(echo->payload.data(), echo->payload.size()));
      ASSERT_EQ(e.Count(), 1);
      EXPECT_TRUE(e.Record(0).IsReference());
      EXPECT_EQ(e.Record(0).AsReference(), r.ref);
      // An applied reference replaces the slot's value with exactly the value sent.
      EXPECT_EQ(r.block->Ref(r.number), r.ref);
      continue;
    }
    EXPECT_FALSE(ws->Read(300)) << "a refused reference is not echoed";
    // The refusal line names the block's full name and the slot number, followed by the reason
    // from the row.
    const std::string line = "Ошибка записи тэга (" + MainProject().GetFullFBName(r.block) + ", ссылка " +
                             std::to_string(r.number) + "): ";
    EXPECT_TRUE(WaitFor([&] { return CountLines(4, line + r.refusal) == 1; })) << LogText();
    // A refused write must leave an existing slot as it was.
    if (r.number <= r.block->RefCount()) {
      EXPECT_EQ(r.block->Ref(r.number), before);
    }
  }
}

// Without a partner (TwoServers off) the MASTER serves workstations only: the partner presenting
// itself as SLAVE is closed, and neither its request nor its announcement counts.
TEST_F(DataCache, ASingleServerTakesNoSlaveAndAnswersNoPartner) {
  Master();
  // Both a project request and a readiness announcement from B as SLAVE are closed. The single log
  // line shows the repeat falls under the once-a-minute rule.
  for (int32_t command : {kProject, kReady}) {
    SCOPED_TRACE(command);
    ScriptedPeer partner;
    ASSERT_TRUE(partner.Connect(HostB(), HostA(), base));
    ASSERT_TRUE(partner.SendFrame(command, {kest::kPeerSlave}));
    EXPECT_TRUE(partner.WaitClosed());
  }
  EXPECT_FALSE(cache->SlaveConnected());
  EXPECT_EQ(CountLines(3,
                       "SLAVE-сервер не принимается: сервер работает без партнера (значение профиля "
                       "TwoServers = 0) от узла " +
                           Ip(HostB())),
            1)
      << LogText();

  // A command-channel record from host with the given kind, aimed at the base port, naming the
  // project in code page 1251.
  auto record = [&](const char* host, uint8_t kind) {
    kest::TServerRecord r;
    r.Port = base;
    r.Host = host;
    r.Kind = kind;
    r.Project = vante::Utf8ToCp1251("Цех1");
    return r;
  };
  ScriptedUdp partner(HostB()), ws(HostC());
  // B's request and B's announcement go to the UDP command channel on base + 1. Only C's request
  // is answered.
  partner.Send(HostA(), uint16_t(base + 1),
               kest::EncodeDatagram(kest::kCmdRequest, true, record("SRV-B", 2)));
  partner.Send(HostA(), uint16_t(base + 1),
               kest::EncodeDatagram(kest::kCmdAnnounce, false, record("SRV-B", 3)));
  ws.Send(HostA(), uint16_t(base + 1), kest::EncodeDatagram(kest::kCmdRequest, true, record("WS1", 1)));
  EXPECT_TRUE(ws.Receive(5000)) << "a workstation's request is answered";
  EXPECT_FALSE(partner.Receive(300)) << "a SLAVE's is not";
  EXPECT_TRUE(WaitFor([&] {
    return CountLines(3, "Командный канал: запрос SLAVE-сервера от " + Ip(HostB()) + " не принимается") ==
               1 &&
           CountLines(3, "Командный канал: объявление сервера от " + Ip(HostB()) + " не принимается") == 1;
  })) << LogText();
  // B's refused announcement must not be taken as another MASTER being seen.
  EXPECT_FALSE(kest::CmdServer()->AnotherMasterSeen());
}

// Peers that try to wear the MASTER down. Whatever each of them does, the partner connects after it
// and takes the next update, another workstation is served, memory stays bounded and the refusal
// comes once.
TEST_F(DataCache, HostilePeersLeaveThePartnerAndAnotherWorkstationServed) {
  // Widening the allowed peers to the loopback /24 admits the attack addresses. TwoServers on lets
  // B connect as SLAVE in each round.
  settings::WriteAllowedPeers(section, Ip(LoopbackHost(0)) + "/24");
  settings::WriteTwoServers(section, true);
  ASSERT_TRUE(settings::ReadServerSettings());
  Master();
  kest::TTCPExchange& x = cache->Exchange();
  kolt::TFB* cnt = Block("Dev1.Mill.Cnt");
  const uint32_t ref1 = cnt->Ref(1);
  // Counts connected peers from addr, or from every address when addr is 0.
  const auto alive = [&](uint32_t addr) {
    int n = 0;
    for (const auto& p : x.Peers()) n += p->Connected() && (addr == 0 || p->PeerAddress() == addr);
    return n;
  };
  std::vector<std::unique_ptr<ScriptedPeer>> held;
  const auto open = [&](uint32_t addr, int n) {
    for (int i = 0; i < n; ++i) {
      held.push_back(std::make_unique<ScriptedPeer>());
      EXPECT_TRUE(held.back()->Connect(addr, HostA(), base));
    }
  };
  // Resident size: the second field of /proc/self/statm, in pages, times the page size.
  const auto resident = [] {
    long pages = 0, rss = 0;
    std::ifstream("/proc/self/statm") >> pages >> rss;
    return int64_t(rss) * sysconf(_SC_PAGESIZE);
  };
  const auto lines = [&](const std::string& text) { return CountLines(3, text) + CountLines(4, text); };
  const uint32_t one = LoopbackHost(20), announcer = LoopbackHost(40), writer = LoopbackHost(50);
  struct Row {
    const char* what;
    std::function<void()> attack;
    std::string line;  // the refusal, once
    bool placesFull;   // the workstation's place is free only once the idle ones are closed
  };
  const Row rows[] = {
      {"64 idle connections from one address",
       [&] {
         open(one, 64);
         // Of 64 connections from one address only 8 stay, the per-address limit.
         EXPECT_TRUE(WaitFor([&] { return alive(one) == 8 && x.Peers().size() == 8; }));
       },
       "Обмен TCP: соединение с узлом " + Ip(one) +
           " закрыто: уже 8 соединений с этого адреса (значение профиля MaxConnectionsPerAddress).",
       false},
      {"eight idle connections from each of eight addresses",
       [&] {
         for (uint8_t h = 30; h < 38; ++h) open(LoopbackHost(h), 8);
         // 64 connections from eight addresses leave 63, the overall limit; the last address gets
         // the refusal.
         EXPECT_TRUE(WaitFor([&] { return alive(0) == 63; }));
       },
       "Обмен TCP: соединение с узлом " + Ip(LoopbackHost(37)) + " закрыто: уже 63 соединений.", true},
      {"headers announcing 64 MiB, then silence",
       [&] {
         const int64_t before = resident();
         Bytes header(kest::kFrameHeaderSize);
         // A header announcing the largest payload with nothing after it. Each connection receives
         // exactly the 20 header bytes, and resident memory grows by less than 64 MiB, so no
         // buffer is sized from the announced length.
         kest::EncodeFrameHeader(kProject, kest::kMaxFramePayload, 45000.5, header.data());
         open(announcer, 8);
         for (size_t i = held.size() - 8; i < held.size(); ++i) EXPECT_TRUE(held[i]->Send(header));
         EXPECT_TRUE(WaitFor([&] {
           int read = 0;
           for (const auto& p : x.Peers()) read += p->PeerAddress() == announcer && p->ReceivedBytes() == 20;
           return read == 8;
         }));
         EXPECT_LT(resident() - before, int64_t(64) << 20) << "memory follows the bytes received";
       },
       "Истек тайм-аут ожидания пинга от клиента (IP: " + Ip(announcer) + ").", false},
      {"reference writes that rewire a block",
       [&] {
         auto w = Peer(writer, 2, true);
         for (int i = 0; i < 20; ++i) {
           TFieldsDataBuff b;
           // Every frame carries two references that fit no target. Twenty frames produce no echo,
           // leave reference 1 as it was, and still give a single log line.
           for (uint32_t ref : {0xDEADBEEFu, kolt::PackRef(9, 500, 200)}) b.AddRef(&ref, 1, cnt->GlobalId);
           ASSERT_TRUE(w->SendFrame(kWrite, Image(b)));
         }
         EXPECT_FALSE(w->Read(300)) << "nothing applied, nothing echoed";
         EXPECT_EQ(cnt->Ref(1), ref1);
       },
       "Ошибка записи тэга (Dev1.Mill.Cnt, ссылка 1)", false},
  };
  int round = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const int before = lines(r.line);
    r.attack();
    // A fatal failure inside the attack lambda does not return from the test, so it is checked
    // here.
    if (HasFatalFailure()) return;
    {
      ScriptedPeer partner;
      ASSERT_TRUE(partner.Connect(HostB(), HostA(), base));
      ASSERT_TRUE(partner.SendFrame(kReady, {kest::kPeerSlave}));
      auto ready = partner.Read();
      ASSERT_TRUE(ready && ready->header.Command == kReady) << LogText();
      // A Count that differs in every round gives UpdatePass a change to send to the partner.
      static_cast<kolt_rec::TCounterFB*>(cnt)->Count = 1000 + ++round;
      cache->UpdatePass();
      auto update = partner.Read();
      ASSERT_TRUE(update);
      EXPECT_EQ(update->header.Command, kUpdate);
      TFieldsDataBuff u;
      ASSERT_TRUE(u.Unpack(update->payload.data(), update->payload.size()));
      EXPECT_GE(u.Count(), 1);
      // The update must not carry a reference record, so none of the attacks rewired a block.
      for (int i = 0; i < u.Count(); ++i) EXPECT_FALSE(u.Record(i).IsReference()) << "no rewired reference";
    }
    // Connections that never sent a whole frame are closed after 10 s.
    if (r.placesFull) {
      // The idle connections never sent a whole frame; 10 s on the hand clock closes them and
      // frees the place the workstation needs.
      clock.Advance(10000);
      ASSERT_TRUE(WaitFor([&] { return alive(0) == 0; })) << alive(0);
    }
    {
      auto ws = Peer(HostD(), 2, true);
      ASSERT_TRUE(ws->SendFrame(kest::kCmdPing));
      auto pong = ws->Read();
      ASSERT_TRUE(pong);
      EXPECT_EQ(pong->header.Command, kest::kCmdPing);
    }
    // Another 10 s closes everything still open, so the next round starts with no peer connected.
    clock.Advance(10000);
    ASSERT_TRUE(WaitFor([&] { return alive(0) == 0; })) << alive(0);
    held.clear();
    // Each attack's refusal must appear exactly once, however often it was provoked.
    EXPECT_TRUE(WaitFor([&] { return lines(r.line) == before + 1; })) << LogText();
  }
}

// What one admitted address can repeat comes to one line of each kind a minute, then one with the
// count of what it stood for.
TEST_F(DataCache, ABurstFromOneAddressLogsOneLineOfEachKindWithItsCount) {
  Master();
  const std::string ip = Ip(HostC());
  // Twenty announced workstations; each temporary peer is closed at the end of its statement.
  for (int i = 0; i < 20; ++i) Peer(HostC(), 2, true);
  for (int i = 0; i < 10; ++i) {
    ScriptedPeer p;
    ASSERT_TRUE(p.Connect(HostC(), HostA(), base));
  }
  Bytes flipped = Frame(kest::kCmdPing);
  // Flipping one header byte gives a frame of bad format. The other ten frames carry unknown codes
  // 22 to 31, so the first line names 22 and the counted line names the last, 31.
  flipped[2] ^= 0x01;
  for (int i = 0; i < 20; ++i) {
    ScriptedPeer p;
    ASSERT_TRUE(p.Connect(HostC(), HostA(), base));
    ASSERT_TRUE(p.Send(i < 10 ? flipped : Frame(12 + i)));
    EXPECT_TRUE(p.WaitClosed());
  }
  kest::TServerRecord request;
  request.Port = base;
  request.Host = "WS1";
  request.Kind = kest::kCmdKindClient;
  request.Project = vante::Utf8ToCp1251("Цех1");
  ScriptedUdp u(HostC());
  // Each of the 20 UDP requests must be answered, even though only one is logged.
  for (int i = 0; i < 20; ++i) {
    u.Send(HostA(), uint16_t(base + 1), kest::EncodeDatagram(kest::kCmdRequest, true, request));
    ASSERT_TRUE(u.Receive(5000)) << "every request is answered";
  }
  // All connections must be closed before the lines are counted.
  ASSERT_TRUE(WaitFor([&] { return cache->Exchange().Peers().empty(); }));
  struct Row {
    int level;
    std::string line;     // the first line
    std::string counted;  // the line a minute later; empty: none
  };
  const std::string ready = "Установлено соединение с АРМом (IP: " + ip + ").";
  const std::string ws = "Разорвано соединение с АРМом (IP: " + ip + ").";
  const std::string client = "Разорвано соединение с клиентом (IP: " + ip + ").";
  // The counted lines add up the repeats: 19 more readiness and workstation-disconnect lines, and
  // 29 client disconnects (10 silent connections plus 20 bad frames).
  const Row rows[] = {
      {2, ready, ready + " За минуту ещё 19 таких же."},
      {3, ws, ws + " За минуту ещё 19 таких же."},
      {3, client, client + " За минуту ещё 29 таких же."},
      {4, "Неверный формат команды. Узел " + ip + ", соединение разорвано.",
       "Неверный формат команды. Узел " + ip + ", соединение разорвано. За минуту ещё 9 таких же."},
      {4, "Неверный код команды (22). Узел " + ip,
       "Неверный код команды (31). Узел " + ip + ", соединение разорвано. За минуту ещё 9 таких же."},
      // The command channel counts on the real clock: its minute is not waited for here.
      {2, "Получен запрос от клиента (Host: WS1; IP: " + ip + "; Port: ", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(CountLines(r.level, r.line), 1) << r.line << "\n" << LogText();
  // Only one line per kind appears in the first minute: one workstation line and one client line.
  EXPECT_EQ(CountLines(3, "Разорвано соединение с"), 2) << "a connection that never said its kind is no АРМ";
  clock.Advance(60000);
  for (const Row& r : rows) {
    if (r.counted.empty()) continue;
    EXPECT_TRUE(WaitFor([&] { return CountLines(r.level, r.counted) == 1; })) << r.counted << "\n"
                                                                              << LogText();
  }
}

// The base port held by another program: the MASTER does not start, says why once a minute, and
// starts nothing it would have to undo, so a retry costs no save of the project.
TEST_F(DataCache, ATakenBasePortIsSaidOnceAMinuteAndNothingIsStarted) {
  Make();
  ASSERT_TRUE(cache->BuildTagTree());
  // The project file's write time shows whether a failed start saved anything.
  const auto written = fs::last_write_time(file);
  const std::string line =
      "Базовый порт " + std::to_string(base) + " (значение профиля PartnerPort) занят другой программой";
  {
    platform::TcpListener other;
    ASSERT_TRUE(other.Listen(HostA(), base));
    // Twenty tries while the TCP port is held log one line, leave the dispatcher and role at 0,
    // and do not touch the project file.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(cache->InitializeMasterServer());
    EXPECT_EQ(cache->Exchange().GetDispatcherMode(), 0);
    EXPECT_EQ(cache->Role.load(), 0);
    EXPECT_EQ(CountLines(4, line), 1) << LogText();
    EXPECT_EQ(CountLines(4, "Mode"), 0) << "no assertion text";
    EXPECT_EQ(fs::last_write_time(file), written) << "a failed try saves nothing";
    // A minute later the 21st try logs again, and the counted line reports the 19 suppressed
    // tries.
    clock.Advance(60000);
    EXPECT_FALSE(cache->InitializeMasterServer());
    EXPECT_EQ(CountLines(4, line), 2);
    EXPECT_EQ(CountLines(4, "PartnerPort. За минуту ещё 19 таких же."), 1) << LogText();
  }
  {
    platform::UdpSocket other;
    ASSERT_TRUE(other.Open() && other.Bind(HostA(), uint16_t(base + 1)));
    EXPECT_FALSE(cache->InitializeMasterServer());
    // With the UDP port held the start fails after the TCP port was taken, so dispatcher mode back
    // at 0 shows the TCP port released.
    EXPECT_EQ(cache->Exchange().GetDispatcherMode(), 0) << "the TCP port is let go again";
    EXPECT_EQ(CountLines(4, "Командный канал: порт UDP " + std::to_string(base + 1) +
                                " (значение профиля PartnerPort + 1) занят другой программой"),
              1)
        << LogText();
  }
  // Once both ports are free the same cache starts, with dispatcher mode 3.
  EXPECT_TRUE(cache->InitializeMasterServer()) << LogText();
  EXPECT_EQ(cache->Exchange().GetDispatcherMode(), 3);
}

// ---- golden images

std::vector<Mark> ImageMarks(const Bytes& image) {
  TFieldsDataBuff b;
  EXPECT_TRUE(b.Unpack(image.data(), image.size()));
  // The image starts with an 8-byte head: record count and string block length. Records of
  // kValueRecordSize bytes follow; with 3 records the strings start at 8 + 3 × kValueRecordSize.
  std::vector<Mark> marks{{0, "record count, string block length"}};
  for (int i = 0; i < b.Count(); ++i) {
    const auto r = b.Record(i);
    marks.push_back({8 + size_t(i) * kest::kValueRecordSize,
                     "GlobalId " + std::to_string(r.GlobalId) + ", FldInd " + std::to_string(r.FldInd) +
                         ", TagIndex " + std::to_string(r.TagIndex) + ", time stamp, value"});
  }
  if (b.Strings().Count() > 0) marks.push_back({8 + size_t(b.Count()) * kest::kValueRecordSize, "strings"});
  return marks;
}

TEST_F(DataCache, SnapshotAndUpdateImagesMatchTheGoldenFiles) {
  // The scan time is pinned, so the time stamps in both images are the same on every run.
  std::atomic_ref<double>(kolt::ScanDateTime).store(45001.25);
  Master();
  auto ws = Peer(HostC(), 2, true);
  ASSERT_TRUE(ws->SendFrame(kCut));
  auto cut = ws->Read();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->header.Command, kCut);
  ExpectGolden("snapshot_image.bin", cut->payload, ImageMarks(cut->payload));

  std::atomic_ref<double>(kolt::ScanDateTime).store(45001.5);
  static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"))->Count = 77;
  {
    kolt::ProjectLockGuard lock;
    // The string field is changed under the project lock.
    kolt::StrSet(static_cast<kolt_rec::TValuesFB*>(Block("Dev1.Mill.Val"))->Text,
                 vante::Utf8ToCp1251("Новый"));
  }
  cache->UpdatePass();
  auto update = ws->Read();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->header.Command, kUpdate);
  ExpectGolden("update_image.bin", update->payload, ImageMarks(update->payload));
}

// ---- the client side

// A SLAVE takes a command field of kinds 7, 8 and 22 and runs the block's command handling as the
// MASTER did; a field of kind 19 is taken without a command.
TEST_F(DataCache, ASlaveRunsTheCommandOfAReplicatedCommandField) {
  Make();
  ASSERT_TRUE(cache->BuildTagTree());
  auto* feedCnt = static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Feed.FeedCnt"));
  ASSERT_NE(feedCnt, nullptr);
  const kest::TTagDesc& command = cache->Desc(IndexOf("Dev1.Feed.FeedCnt.Command"));
  // The field descriptor is shared by every counter block, so its access kind is changed per case
  // and restored by ScopeExit even if an assertion ends the test.
  kolt::TFieldInfoFull& info = kolt_rec::TCounterFB::Fields()[1];
  const uint8_t kind = info.AccessKind;
  vante::ScopeExit restore([&] { info.AccessKind = kind; });
  struct Case {
    uint8_t kind;
    bool commandRuns;
  } cases[] = {{7, true}, {8, true}, {22, true}, {19, false}};
  // Each case writes the next value, 11, 12 and so on, so a stale Command can't pass the check.
  int32_t value = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    info.AccessKind = c.kind;
    const int runsBefore = feedCnt->commandsRun;
    TFieldsDataBuff b;
    AddValue<int32_t>(b, command, ++value);
    const Bytes image = Image(b);
    // The third argument true applies the image the way a SLAVE does.
    ASSERT_TRUE(cache->ApplyImage(image.data(), image.size(), true));
    EXPECT_EQ(feedCnt->Command, value);
    EXPECT_EQ(feedCnt->commandsRun - runsBefore, c.commandRuns ? 1 : 0);
  }
}

TEST_F(DataCache, AppliedFramesAndWhereTheirApplicationEnds) {
  Make();
  // Before any tag exists an update is dropped and the call reports false.
  EXPECT_FALSE(cache->ClientCommand(kUpdate, nullptr, 0)) << "no tags yet: dropped";
  ASSERT_TRUE(cache->BuildTagTree());
  auto* cnt = static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"));
  const kest::TTagDesc& count = cache->Desc(IndexOf("Dev1.Mill.Cnt.Count"));
  const kest::TTagDesc& setpoint = cache->Desc(IndexOf("Dev1.Mill.Cnt.Setpoint"));
  {
    TFieldsDataBuff b;
    AddValue<int32_t>(b, count, 5);
    AddValue<int32_t>(b, setpoint, 6);
    const Bytes image = Image(b);
    ASSERT_TRUE(cache->ApplyImage(image.data(), image.size(), true));
    // Applied as SLAVE, the status Count is skipped and the setpoint taken; applied as
    // workstation, both are taken.
    EXPECT_EQ(cnt->Count, 0) << "a SLAVE keeps the status its own middle level computes";
    EXPECT_EQ(cnt->Setpoint, 6);
    ASSERT_TRUE(cache->ApplyImage(image.data(), image.size(), false));
    EXPECT_EQ(cnt->Count, 5) << "a workstation takes every value";
  }
  struct Case {
    const char* what;
    int32_t tagIndex;
    const char* line;
  } cases[] = {{"TagIndex -5", -5, "TagIndex = -5"}, {"beyond the list", 100000, "TagIndex = 100000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFieldsDataBuff b;
    AddValue<int32_t>(b, setpoint, 8);
    int32_t v = 9;
    // A record with a bad tag index sits between two good ones. The first (8) stays applied, the
    // third (10) is never reached, the call reports false, and the index appears in the log.
    b.AddValue(&v, TValueKey{setpoint.GlobalId, setpoint.FldInd, c.tagIndex}, 0, kolt::dtInteger);
    AddValue<int32_t>(b, setpoint, 10);
    const Bytes image = Image(b);
    EXPECT_FALSE(cache->ApplyImage(image.data(), image.size(), false));
    EXPECT_EQ(cnt->Setpoint, 8) << "earlier records stay applied, later ones are not";
    EXPECT_EQ(CountLines(4, c.line), 1) << LogText();
  }
  TFieldsDataBuff b;
  const kolt::FbString text("abc");
  const uint32_t h = text.Handle();
  b.AddValue(&h, cache->Desc(kest::kSysMasterDbName).Key(), 0, kolt::dtString);
  Bytes image = Image(b);
  // The string reference is patched to point past the string block, so application fails with its
  // own log line.
  image[8 + 15] = 3;
  EXPECT_FALSE(cache->ApplyImage(image.data(), image.size(), false));
  EXPECT_EQ(CountLines(4, "вне блока строк"), 1);
}

TEST_F(DataCache, TheMessageListKeepsTheNewestThousand) {
  kest::TMessList list;
  for (int i = 0; i < 1001; ++i) {
    kest::TMessInfo m;
    m.TimeStamp = i;
    list.Add(m);
  }
  ASSERT_EQ(list.Count(), 1000u);
  // After 1001 adds the list holds 1000 entries, and the oldest (TimeStamp 0) was dropped.
  EXPECT_EQ(list.Entries().front().TimeStamp, 1);
}

TEST_F(DataCache, WritesRefuseReadOnlyTagsAndWaitsUnderALock) {
  Make();
  ASSERT_TRUE(cache->BuildTagTree());
  const int32_t v = 1;
  // A read-only tag is refused with a level-3 line naming it; a writable one is queued as one
  // outgoing write.
  EXPECT_FALSE(cache->WriteData(IndexOf("Dev1.Mill.Cnt.Count"), &v, false));
  EXPECT_EQ(CountLines(3, "Dev1.Mill.Cnt.Count"), 1) << LogText();
  EXPECT_TRUE(cache->WriteData(IndexOf("Dev1.Mill.Cnt.Setpoint"), &v, false));
  EXPECT_EQ(cache->OutgoingCount(), 1);
  EXPECT_FALSE(cache->WriteRef(256, &v, false, 1));
  {
    kolt::ProjectLockGuard lock;
    // Writing with a wait while holding the project lock raises an assertion instead of waiting.
    EXPECT_THROW(cache->WriteData(kest::kSysSavePrj, &v, true), vante::EAssertionFailed);
  }
  auto* cnt = Block("Dev1.Mill.Cnt");
  // The same block as working and reference copy has no differences, so nothing is sent and the
  // result is false.
  EXPECT_FALSE(cache->WriteBack(false, cnt, cnt, cnt)) << "nothing changed, nothing sent";
}

// The write-back hook of a client against a scripted MASTER on A: the edits of a block (its
// working copy against the reference copy) go out as one command 7 and wait for its echo.
TEST_F(DataCache, TheWriteBackHookSendsOneWriteAndWaitsForItsEcho) {
  kest::ClientCacheOptions o;
  o.Clock = clock.Fn();
  kest::ExchangeOptions x;
  x.BindAddress = HostC();
  o.Exchange = x;
  o.Port = base;
  // The client connects to A at the base port from C. The test listens there itself and accepts
  // the connection as a scripted MASTER.
  o.Host = Ip(HostA());
  auto client = std::make_unique<kest::TClientDataCache>(o);
  ASSERT_TRUE(client->BuildTagTree());
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen(HostA(), base));
  client->Exchange().SetDispatcherMode(1);
  ASSERT_EQ(client->Exchange().GetDispatcherMode(), 1) << LogText();
  ScriptedPeer master;
  ASSERT_EQ(listener.WaitAcceptable(5000), platform::WaitResult::Ready);
  ASSERT_TRUE(listener.Accept(master.conn));

  // Two blocks of the counter's type stand for the working and the reference copy.
  kolt::TFB* cnt = Block("Dev1.Mill.Cnt");
  kolt::TFB* work = Block("Dev1.Feed.FeedCnt");  // Setpoint 3, reference 1 set
  kolt::TFB* ref = Block("Dev1.Mill.SuOnly");    // Setpoint 0, no references
  std::optional<ReceivedFrame> got;
  std::thread script([&] {
    // The script skips frames until a write arrives, then echoes its payload back as a MASTER
    // would.
    for (got = master.Read(); got && got->header.Command != kWrite;) got = master.Read();
    if (got) master.SendFrame(kWrite, got->payload);
  });
  // WriteBack compares the working copy with the reference copy and writes the differences to cnt.
  // Here that is Setpoint 3 against 0 and reference 1, sent in one frame.
  EXPECT_TRUE(client->WriteBack(false, cnt, work, ref)) << LogText();
  script.join();
  ASSERT_TRUE(got);
  TFieldsDataBuff b;
  ASSERT_TRUE(b.Unpack(got->payload.data(), got->payload.size()));
  ASSERT_EQ(b.Count(), 2) << "the changed setpoint and the changed reference, in one command";
  EXPECT_EQ(b.Record(0).TagIndex, IndexOf("Dev1.Mill.Cnt.Setpoint", client.get()));
  EXPECT_EQ(b.Record(0).AsInteger(), 3);
  EXPECT_TRUE(b.Record(1).IsReference());
  EXPECT_EQ(b.Record(1).GlobalId, cnt->GlobalId);
  EXPECT_EQ(b.Record(1).FldInd, 1);
  EXPECT_EQ(static_cast<kolt_rec::TCounterFB*>(cnt)->Setpoint, 3) << "the echo is applied";

  // No echo: 3000 ms on the hand clock end the wait.
  std::atomic<bool> sent{false};
  // This script reads the write and never answers, so the client's wait can end only by timeout.
  std::thread silent([&] {
    auto frame = master.Read();
    sent = frame && frame->header.Command == kWrite;
  });
  static_cast<kolt_rec::TCounterFB*>(work)->Setpoint = 4;
  auto result = std::async(std::launch::async, [&] { return client->WriteBack(false, cnt, work, ref); });
  silent.join();
  ASSERT_TRUE(sent);
  // At 2999 ms the call is still waiting; the 3000th ms ends it with false and one level-4 line.
  clock.Advance(2999);
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  clock.Advance(1);
  EXPECT_FALSE(result.get());
  EXPECT_EQ(CountLines(4, "Ошибка записи тэга (Dev1.Mill.Cnt)"), 1) << LogText();

  kolt::ProjectLockGuard lock;
  // Waiting for an echo while holding the project lock raises an assertion.
  EXPECT_THROW(client->WriteBack(false, cnt, work, ref), vante::EAssertionFailed);
}

// ---- timers on the hand clock

TEST_F(DataCache, TheWatchdogFlagIsSetEveryThreeSecondsUntilTheMainLoopClearsIt) {
  Master();
  cache->UpdatePass();
  EXPECT_EQ(kest::HangMainLoop.load(), 0);
  // After more than 3000 ms a pass sets HangMainLoop; the next pass shows it in the system tag.
  clock.Advance(3001);
  cache->UpdatePass();
  EXPECT_EQ(kest::HangMainLoop.load(), 1);
  cache->UpdatePass();
  EXPECT_EQ(cache->Tags(kest::kSysHangMainLoop)->GetVariant(), common::TagVariant(true));
  kest::HangMainLoop = 0;  // a main-loop pass
  // Only 1000 ms after the main loop cleared it, the flag stays clear.
  clock.Advance(1000);
  cache->UpdatePass();
  EXPECT_EQ(kest::HangMainLoop.load(), 0);
  // 999 gives 5000 and 1000 gives 10000, so the step lies between these two arguments.
  EXPECT_EQ(kest::CutWaitMs(999), 5000);
  EXPECT_EQ(kest::CutWaitMs(1000), 10000);
}

// ---- storing a received project

TEST_F(DataCache, AReceivedProjectIsStoredKeepingTheOldFileAsBak) {
  Make();
  kolt::TQVMemStream image;
  kolt::SaveProjectStream(MainProject(), image);
  const Bytes old = kolt_rec::ReadFileBytes(file);
  // An older .bak exists, so the test shows it is replaced by the previous project file.
  std::ofstream(kolt::ChangeFileExt(file, ".bak")) << "older";
  // The received image becomes the project file and the main project is loaded from it, with its
  // two devices; no .TMP file is left behind.
  ASSERT_TRUE(cache->LoadProject(image.Data(), image.Size())) << LogText();
  EXPECT_EQ(kolt_rec::ReadFileBytes(kolt::ChangeFileExt(file, ".bak")), old);
  EXPECT_EQ(kolt_rec::ReadFileBytes(file), Bytes(image.Data(), image.Data() + image.Size()));
  EXPECT_FALSE(fs::exists(kolt::ChangeFileExt(file, ".TMP")));
  EXPECT_EQ(MainProject().DeviceCount(), 2);
}

// ---- peer programs: a SLAVE on B and workstations on C

class Replication : public DataCache {
protected:
  // Set in the constructor because SetUp reads withCounted to choose which fixture to save.
  Replication() { withCounted = false; }
  void SetUp() override {
    DataCache::SetUp();
    // A workstation connects to the host its MASTER names; the peer program resolves this one.
    localName = "MASTERHOST";
    // The SLAVE is the partner server's.
    settings::WriteTwoServers(section, true);
    ASSERT_TRUE(settings::ReadServerSettings());
  }
  // A peer of the role on the address, with a copy of the MASTER's project file or "-" for none.
  // With alarm, the peer's Values.Flag is an alarm field, as AlarmField makes it here.
  std::unique_ptr<PeerProcess> Run(const std::string& role, const std::string& self,
                                   const std::string& project, bool alarm = false) {
    // The peer runs with its role, its own address, the MASTER's address and base port, and a
    // project path. Each role has its own registry file.
    const std::string registry = PathOf("registry-" + role);
    std::vector<std::string> args{role, self, Ip(HostA()), std::to_string(base), project};
    if (alarm) args.push_back("alarm");
    return std::make_unique<PeerProcess>(args, registry);
  }
  // The peer's alarm message list: "<GlobalId>.<FldInd> <block> <owner> <value>" per entry.
  static std::vector<std::string> Messages(PeerProcess& peer, const std::string& tag) {
    // Output accumulates across queries, so each query carries a tag and only lines with that tag
    // are collected. The final "messages <tag> " line marks the end of the list.
    peer.Send("messages " + tag);
    EXPECT_TRUE(peer.WaitLine("messages " + tag + " ")) << peer.Output();
    std::vector<std::string> entries;
    std::istringstream out(peer.Output());
    const std::string start = "message " + tag + " ";
    for (std::string line; std::getline(out, line);)
      if (line.rfind(start, 0) == 0) entries.push_back(line.substr(start.size()));
    return entries;
  }
  std::string CopyOfProject(const std::string& name) {
    const std::string copy = PathOf(name);
    // The SLAVE gets a byte copy of the MASTER's file, so both projects match.
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    return copy;
  }
};

TEST_F(Replication, TheSlaveConnectsAndFollowsTheMaster) {
  Master();
  auto slave = Run("slave", Ip(HostB()), CopyOfProject("slave.qvp"));
  ASSERT_TRUE(slave->WaitLine("role 2")) << slave->Output() << LogText();
  EXPECT_TRUE(WaitFor([&] { return cache->SlaveConnected(); }));
  // "applied" lines before any change can come only from the snapshot.
  EXPECT_GT(slave->Count("applied "), 0) << "the snapshot was applied";

  static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"))->Setpoint = 321;
  cache->UpdatePass();
  EXPECT_TRUE(slave->WaitLine("applied Dev1.Mill.Cnt.Setpoint 321")) << slave->Output();
  slave->Send("get Dev1.Mill.Cnt.Setpoint");
  EXPECT_TRUE(slave->WaitLine("value Dev1.Mill.Cnt.Setpoint 321"));

  // The MASTER goes away: the SLAVE says so once.
  cache.reset();
  EXPECT_TRUE(slave->WaitLine("log 3 Потеряно соединение с MASTER-сервером")) << slave->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(slave->Count("log 3 Потеряно соединение с MASTER-сервером"), 1);
}

TEST_F(Replication, AWorkstationsWriteIsEchoedToItAndHeldByTheSlave) {
  Master();
  auto slave = Run("slave", Ip(HostB()), CopyOfProject("slave.qvp"));
  ASSERT_TRUE(slave->WaitLine("role 2")) << slave->Output() << LogText();
  auto ws = Run("ws2", Ip(HostC()), "-");
  ASSERT_TRUE(ws->WaitLine("role 1", 20000)) << ws->Output() << LogText();

  ws->Send("write Dev1.Mill.Cnt.Setpoint 444");
  ASSERT_TRUE(ws->WaitLine("write ok")) << ws->Output() << LogText();
  // The writing workstation receives its own echo, and the SLAVE takes the value too.
  EXPECT_TRUE(ws->WaitLine("applied Dev1.Mill.Cnt.Setpoint 444")) << "the writer gets the echo too";
  EXPECT_TRUE(slave->WaitLine("applied Dev1.Mill.Cnt.Setpoint 444")) << slave->Output();
  EXPECT_EQ(static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"))->Setpoint, 444);

  ws->Send("write Dev1.Mill.Cnt.Count 1");
  // The workstation refuses the read-only tag itself, as WriteData does, so nothing goes out.
  EXPECT_TRUE(ws->WaitLine("write failed")) << "a read-only tag is never sent";
}

// Values.Flag made an alarm (kind 17) on both sides: its changes in the MASTER's update frames become
// entries of a workstation's message list; a SLAVE keeps the alarms its own middle level raises.
TEST_F(Replication, AlarmFieldsReachAWorkstationsMessageListAndTheSlaveKeepsItsOwn) {
  kolt::TFieldInfoFull& flag = kolt_rec::TValuesFB::Fields()[4];
  const uint8_t kind = flag.AccessKind;
  vante::ScopeExit restore([&] { flag.AccessKind = kind; });
  flag.AccessKind = 17;
  Master();
  // Category 0 marks the alarm field in the MASTER's list.
  ASSERT_EQ(cache->Desc(IndexOf("Dev1.Mill.Val.Flag")).Category, 0) << "an alarm field";
  auto slave = Run("slave", Ip(HostB()), CopyOfProject("slave.qvp"), true);
  ASSERT_TRUE(slave->WaitLine("role 2")) << slave->Output() << LogText();
  auto ws = Run("ws2", Ip(HostC()), "-", true);
  ASSERT_TRUE(ws->WaitLine("role 1", 20000)) << ws->Output() << LogText();
  // The entries before the change, so only the ones the test causes are compared.
  const std::vector<std::string> before = Messages(*ws, "before");

  auto* val = static_cast<kolt_rec::TValuesFB*>(Block("Dev1.Mill.Val"));
  auto* cnt = static_cast<kolt_rec::TCounterFB*>(Block("Dev1.Mill.Cnt"));
  ASSERT_EQ(val->Flag, 1) << "the fixture's alarm is raised";
  val->Flag = 0;
  cache->UpdatePass();
  ASSERT_TRUE(ws->WaitLine("applied Dev1.Mill.Val.Flag 0")) << ws->Output();
  // Counting earlier Flag-1 lines lets the wait below see exactly one more.
  const int raised = ws->Count("applied Dev1.Mill.Val.Flag 1");
  val->Flag = 1;
  cnt->Count = 5;     // sent up, not an alarm
  cnt->Setpoint = 6;  // what the SLAVE takes
  cache->UpdatePass();
  ASSERT_TRUE(ws->WaitLine("applied Dev1.Mill.Cnt.Count 5")) << ws->Output();
  ASSERT_TRUE(WaitFor([&] { return ws->Count("applied Dev1.Mill.Val.Flag 1") == raised + 1; }))
      << ws->Output();
  cache->UpdatePass();  // nothing changed: no frame, no entry

  std::vector<std::string> expected = before;
  // Each entry reads GlobalId and field 4, the block and its owner, then the value, for the drop
  // to 0 and the rise to 1.
  const std::string entry = std::to_string(val->GlobalId) + ".4 Val Mill ";
  expected.push_back(entry + "0");
  expected.push_back(entry + "1");
  EXPECT_EQ(Messages(*ws, "after"), expected) << "one entry per change of the alarm field, in order";

  ASSERT_TRUE(slave->WaitLine("applied Dev1.Mill.Cnt.Setpoint 6")) << slave->Output();
  // The SLAVE takes the setpoint but no alarm value, and its message list stays empty.
  EXPECT_EQ(slave->Count("applied Dev1.Mill.Val.Flag"), 0) << slave->Output();
  EXPECT_TRUE(Messages(*slave, "slave").empty());
}

TEST_F(Replication, ASlaveWithAnotherProjectIsNotAccepted) {
  Master();
  const std::string other = SavePlain("other.qvp", FlagFields, true);
  auto slave = Run("slave", Ip(HostB()), other);
  // The project from SavePlain with an extra counter differs from the MASTER's. The SLAVE fails
  // with one level-5 line and never reports a role.
  ASSERT_TRUE(slave->WaitLine("failed", 20000)) << slave->Output();
  EXPECT_EQ(slave->Count("log 5 От ОСНОВНОГО сервера получен проект несовместимый"), 1) << slave->Output();
  EXPECT_EQ(slave->Count("role"), 0);
}

}  // namespace
}  // namespace kest_test
