// The UDP command channel: golden datagrams, what a MASTER answers and to whom, SLAVE and client
// requests, announcements and priority arbitration, on loopback with a hand-driven clock.
#include "kest/exchange/command_channel.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "kest/golden.h"
#include "kest/net_fixture.h"
#include "kest/server_fixture.h"
#include "settings/server_config.h"
#include "settings/store.h"
#include "vante/codepage.h"

namespace kest_test {
namespace {

using kest::CmdClass;
using kest::TServerRecord;

// Builds the record that the tests encode. The project is converted from UTF-8 to Windows-1251
// because the golden marks describe a 32-byte Windows-1251 project field. Tests that need the
// fixture's base port pass it explicitly.
TServerRecord Record(const char* host, uint8_t kind, uint8_t priority, int32_t port = 19020,
                     const char* project = "Цех1") {
  TServerRecord r;
  r.Port = port;
  r.Host = host;
  r.Kind = kind;
  r.Priority = priority;
  r.Project = vante::Utf8ToCp1251(project);
  return r;
}

// One mark list serves all three golden files because request, reply and announcement share a
// layout and differ only in field values. The 6 bytes before the record plus the 55-byte record
// make 61 bytes, the length the listener later reads.
TEST(CommandDatagram, GoldenBytes) {
  const auto request = kest::EncodeDatagram(kest::kCmdRequest, true, Record("SRV-A", kest::kCmdKindSlave, 0));
  const std::vector<Mark> marks = {{0, "command, reply wanted, record size 55"},
                                   {6, "port"},
                                   {10, "host: length, 15 characters (unused 0)"},
                                   {26, "kind, priority"},
                                   {28, "project: length, 32 bytes Windows-1251 (unused 0)"}};
  ExpectGolden("datagram_request.bin", Bytes(request.begin(), request.end()), marks);
  // This differs from the request only in the cleared reply-wanted flag and in the record, a
  // MASTER of priority 1.
  const auto reply = kest::EncodeDatagram(kest::kCmdRequest, false, Record("SRV-B", kest::kCmdKindMaster, 1));
  ExpectGolden("datagram_reply.bin", Bytes(reply.begin(), reply.end()), marks);
  const auto announce =
      kest::EncodeDatagram(kest::kCmdAnnounce, false, Record("SRV-B", kest::kCmdKindMaster, 1));
  ExpectGolden("datagram_announce.bin", Bytes(announce.begin(), announce.end()), marks);

  kest::TDatagram d;
  // The round trip shows that the request code is 1 and that a SLAVE record decodes with kind 2.
  ASSERT_EQ(kest::DecodeDatagram(request.data(), request.size(), d), kest::DatagramCheck::Ok);
  EXPECT_EQ(d.Command, 1);
  EXPECT_TRUE(d.ReplyWanted);
  EXPECT_EQ(d.Record.Host, "SRV-A");
  EXPECT_EQ(d.Record.Project,
            "\xD6\xE5\xF5"
            "1");  // "Цех1" in Windows-1251
  EXPECT_EQ(d.Record.Kind, 2);
}

// Each case overwrites one byte of a valid announcement and expects that specific refusal. The
// host "SRV-1_X" shows that digits, dashes and underscores are accepted host characters.
TEST(CommandDatagram, MalformedOnesAreRefused) {
  const auto good = kest::EncodeDatagram(kest::kCmdAnnounce, false, Record("SRV-1_X", 3, 0));
  using C = kest::DatagramCheck;
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    C expect;
  };
  // Offsets follow the golden layout: 0 is the command, 2 the size field, 10 the host length, 11
  // to 25 the host characters, 26 the kind, 27 the priority and 28 the project length. Host
  // lengths 0 and 16 are both refused, so a host has 1 to 15 characters.
  const Case cases[] = {
      {"size field 54", 2, 54, C::BadSize},
      {"command 2", 0, 2, C::BadCommand},
      {"command 0", 0, 0, C::BadCommand},
      {"kind 4", 26, 4, C::BadKind},
      {"priority 2", 27, 2, C::BadPriority},
      {"host length 16", 10, 16, C::BadHost},
      {"host length 0", 10, 0, C::BadHost},
      {"lower-case host", 11, 's', C::BadHost},
      {"a backslash in the host", 12, '\\', C::BadHost},
      {"a dot in the host", 13, '.', C::BadHost},
      {"project length 33", 28, 33, C::BadProject},
  };
  kest::TDatagram d;
  EXPECT_EQ(kest::DecodeDatagram(good.data(), good.size(), d), C::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so only one field is ever wrong at a time.
    auto bad = good;
    bad[c.at] = c.value;
    EXPECT_EQ(kest::DecodeDatagram(bad.data(), bad.size(), d), c.expect);
  }
  // Both 60 bytes and 62 bytes are refused as BadLength, so a datagram must be exactly 61 bytes.
  EXPECT_EQ(kest::DecodeDatagram(good.data(), 60, d), C::BadLength);
  Bytes longer(good.begin(), good.end());
  longer.push_back(0);
  EXPECT_EQ(kest::DecodeDatagram(longer.data(), longer.size(), d), C::BadLength);
}

// TearDown frees the process-wide command server because InitializeCmdServer in one test would
// otherwise leave it to the next.
class CommandChannel : public ServerFixture {
protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // Listening ports derive from this base: a MASTER listens on base+1 and a SLAVE on base+2, as
    // the tests check.
    base = FreeUdpBase();
  }
  void TearDown() override {
    kest::FreeCmdServer();
    ServerFixture::TearDown();
  }
  // The clock is manual, so time-based behaviour such as the one-line-a-minute log limit and
  // request time-outs moves only when a test advances it. Sleep records durations instead of
  // waiting, and StorePriority records each profile write under the object's host name.
  kest::CommandOptions Options(uint32_t self, const std::string& host, const std::string& partner,
                               const std::string& allowed = "", bool priority = false) {
    kest::CommandOptions o;
    o.Clock = clock.Fn();
    // The lock is taken because these callbacks may run on a listener thread while the test reads
    // the vectors.
    o.Sleep = [this](int ms) {
      std::lock_guard<std::mutex> g(lock);
      sleeps.push_back(ms);
    };
    o.BasePort = base;
    o.BindAddress = self;
    o.Admission = kest::PeerAdmission::FromProfile(partner, allowed);
    o.HostName = host;
    o.ProjectName = "Цех1";
    o.Priority = priority;
    // The host is captured by value, so each object's writes are filed under its own name after
    // Options has returned.
    o.StorePriority = [this, host](bool v) {
      std::lock_guard<std::mutex> g(lock);
      stored[host].push_back(v);
    };
    return o;
  }
  // Returns a copy taken under the lock, so the caller never reads the map while a callback writes
  // it.
  std::vector<bool> Stored(const std::string& host) {
    std::lock_guard<std::mutex> g(lock);
    return stored[host];
  }
  // Datagrams that arrive until 200 ms pass without one.
  static int Replies(ScriptedUdp& u, std::vector<kest::TDatagram>* out = nullptr) {
    int n = 0;
    while (auto b = u.Receive(200)) {
      kest::TDatagram d;
      // Every datagram received must decode cleanly; one that does not fails the test but is still
      // counted.
      EXPECT_EQ(kest::DecodeDatagram(b->data(), b->size(), d), kest::DatagramCheck::Ok);
      if (out) out->push_back(d);
      ++n;
    }
    return n;
  }

  ManualClock clock;
  uint16_t base = 0;
  std::mutex lock;
  std::vector<int> sleeps;
  std::map<std::string, std::vector<bool>> stored;
};

// The MASTER on A has B as its partner and admits C. Each case sends one reply-wanted datagram
// from the given address to base+1 and checks whether it was answered.
TEST_F(CommandChannel, WhatAMasterAnswersAndToWhom) {
  auto master = kest::CreateCmdObject(CmdClass::Master, Options(HostA(), "SRV-A", Ip(HostB()), Ip(HostC())));
  ASSERT_TRUE(master->SetActive(true));
  EXPECT_EQ(master->ListenPort(), base + 1);
  const uint16_t to = uint16_t(base + 1);
  struct Case {
    const char* what;
    uint32_t from;
    uint8_t command;
    TServerRecord record;
    bool answered;
  };
  // The rules these rows pin down: a client (kind 1) is answered from an admitted address; a SLAVE
  // (kind 2) is answered only from the partner; projects compare without regard to case; the
  // record's port must equal the base. Neither a MASTER's request nor an announcement is answered.
  const Case cases[] = {
      {"a client from an admitted address", HostC(), 1, Record("WS1", 1, 0, base), true},
      {"a client from elsewhere", HostD(), 1, Record("WS2", 1, 0, base), false},
      {"a SLAVE from the partner", HostB(), 1, Record("SRV-B", 2, 0, base), true},
      {"a SLAVE from a workstation's address", HostC(), 1, Record("SRV-X", 2, 0, base), false},
      {"another project", HostC(), 1, Record("WS1", 1, 0, base, "Цех2"), false},
      {"the project in other case", HostC(), 1, Record("WS1", 1, 0, base, "ЦЕХ1"), true},
      {"another base port", HostC(), 1, Record("WS1", 1, 0, base + 10), false},
      {"a MASTER asking", HostB(), 1, Record("SRV-B", 3, 0, base), false},
      {"an announcement", HostB(), 4, Record("SRV-B", 2, 0, base), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedUdp u(c.from);
    u.Send(HostA(), to, kest::EncodeDatagram(c.command, true, c.record));
    std::vector<kest::TDatagram> got;
    uint32_t replyFrom = 0;
    // An answer comes from A as command 1 with reply-wanted cleared, and carries the MASTER's own
    // record of kind 3.
    if (c.answered) {
      auto b = u.Receive(5000, &replyFrom);
      ASSERT_TRUE(b) << LogText();
      kest::TDatagram d;
      ASSERT_EQ(kest::DecodeDatagram(b->data(), b->size(), d), kest::DatagramCheck::Ok);
      EXPECT_EQ(replyFrom, HostA());
      EXPECT_EQ(d.Command, 1);
      EXPECT_FALSE(d.ReplyWanted);
      EXPECT_EQ(d.Record.Host, "SRV-A");
      EXPECT_EQ(d.Record.Kind, 3);
    }
    // No second datagram may follow, so each request gets at most one reply.
    EXPECT_EQ(Replies(u), 0);
  }
  // C's two client requests were both answered but produce one log line, because the manual clock
  // never advanced between them.
  EXPECT_EQ(CountLines(2, "Получен запрос от клиента (Host: WS1; IP: " + Ip(HostC()) + "; Port: "), 1)
      << "both answered, one line a minute per address:\n"
      << LogText();
  EXPECT_EQ(CountLines(2, "Получен запрос от SLAVE-сервера (Host: SRV-B; IP: " + Ip(HostB()) + ";"), 1);
  // Level-3 lines record refusals: D, which is neither partner nor admitted, appears once.
  EXPECT_EQ(CountLines(3, "Командный канал: отклонен узел " + Ip(HostD())), 1);
  EXPECT_EQ(CountLines(3, "AllowedPeers"), 1);
  // C is admitted as a client, but a SLAVE's request counts from the partner alone: the line says so.
  EXPECT_EQ(CountLines(3, "Командный канал: отклонен узел " + Ip(HostC()) +
                              " (не партнер; это сообщение принимается только от партнера)."),
            1);
  // The SLAVE's record is kept with the opposite of this server's priority.
  const TServerRecord received = master->Received();
  EXPECT_EQ(received.Host, "SRV-B");
  EXPECT_EQ(received.Priority, 1);
  // A SLAVE's request does not count as another MASTER.
  EXPECT_FALSE(master->AnotherMasterSeen());
}

TEST_F(CommandChannel, MalformedDatagramsAreDroppedWithOneLineAMinute) {
  auto master = kest::CreateCmdObject(CmdClass::Master, Options(HostA(), "SRV-A", Ip(HostB()), Ip(HostC())));
  ASSERT_TRUE(master->SetActive(true));
  ScriptedUdp u(HostC());
  const auto good = kest::EncodeDatagram(1, true, Record("WS1", 1, 0, base));
  // Two truncated datagrams of 60 and 10 bytes are sent before a valid one. The reply to the valid
  // one shows the listener survived, and both drops from C share one log line within the minute.
  u.Send(HostA(), uint16_t(base + 1), Bytes(good.begin(), good.begin() + 60));
  u.Send(HostA(), uint16_t(base + 1), Bytes(good.begin(), good.begin() + 10));
  u.Send(HostA(), uint16_t(base + 1), good);
  ASSERT_TRUE(u.Receive(5000)) << "the listener goes on";
  EXPECT_EQ(CountLines(1, "Командный канал: отброшена датаграмма от " + Ip(HostC()) + " (длина)."), 1);
  // After 60000 ms on the manual clock the limiter lets a second drop line through, making 2 in
  // total.
  clock.Advance(60000);
  u.Send(HostA(), uint16_t(base + 1), Bytes(good.begin(), good.begin() + 60));
  u.Send(HostA(), uint16_t(base + 1), good);
  ASSERT_TRUE(u.Receive(5000));
  EXPECT_EQ(CountLines(1, "Командный канал: отброшена датаграмма"), 2);
}

TEST_F(CommandChannel, ASlaveFindsItsMasterAndRefusesAnotherProjects) {
  // This MASTER starts with priority true, so the SLAVE's record is kept with priority 0.
  auto master = kest::CreateCmdObject(CmdClass::Master, Options(HostA(), "SRV-A", Ip(HostB()), "", true));
  ASSERT_TRUE(master->SetActive(true));
  auto slave = kest::CreateCmdObject(CmdClass::Slave, Options(HostB(), "SRV-B", Ip(HostA())));
  ASSERT_TRUE(slave->SetActive(true)) << "a SLAVE listens on B+2 beside the MASTER's B+1";
  EXPECT_EQ(slave->ListenPort(), base + 2);

  std::atomic<bool> done{false};
  bool found = false;
  // Request blocks until it gets a reply or times out, so it runs on its own thread while the
  // MASTER answers.
  std::thread ask([&] {
    found = slave->Request(1000);
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  ask.join();
  EXPECT_TRUE(found) << LogText();
  EXPECT_EQ(slave->Received().Host, "SRV-A");
  // The share path is built from the MASTER's host name, here \\SRV-A\Kest\.
  EXPECT_EQ(slave->MasterSharePath(), "\\\\SRV-A\\Kest\\");
  EXPECT_EQ(master->Received().Host, "SRV-B");
  EXPECT_EQ(master->Received().Priority, 0) << "the opposite of the MASTER's priority";

  // Destroying the first MASTER frees base+1 on A, so the other project's MASTER can bind the same
  // address and port.
  master.reset();
  auto o = Options(HostA(), "SRV-C", Ip(HostB()));
  o.ProjectName = "Склад";
  auto other = kest::CreateCmdObject(CmdClass::Master, o);
  ASSERT_TRUE(other->SetActive(true));
  // The other project's MASTER ignores the request: no reply within the time-out.
  done = false;
  std::thread again([&] {
    found = slave->Request(1000);
    done = true;
  });
  // A short real-time wait first confirms that the request is still blocked before the manual
  // clock moves.
  EXPECT_FALSE(WaitFor([&] { return done.load(); }, 100));
  // The clock moves only here; steps until the request has seen its time-out pass.
  for (int i = 0; i < 20 && !done; ++i) {
    clock.Advance(1000);
    WaitFor([&] { return done.load(); }, 500);
  }
  ASSERT_TRUE(done.load());
  again.join();
  EXPECT_FALSE(found);

  // A reply of another project is refused and clears what was found.
  EXPECT_FALSE(slave->AcceptReply(Record("SRV-C", 3, 0, base, "Склад")));
  EXPECT_EQ(slave->Received().Port, -1);
  EXPECT_EQ(slave->MasterSharePath(), "");
}

TEST_F(CommandChannel, AnAwaitedReplyMustComeFromWhereTheRequestWent) {
  auto slave = kest::CreateCmdObject(CmdClass::Slave, Options(HostB(), "SRV-B", Ip(HostA())));
  ScriptedUdp forger(HostC());
  // A plain socket stands in for the MASTER at A on base+1, so the test sees the request and the
  // SLAVE's source port.
  platform::UdpSocket listen;
  ASSERT_TRUE(listen.Open() && listen.Bind(HostA(), uint16_t(base + 1)));
  std::atomic<bool> done{false};
  bool found = false;
  std::thread ask([&] {
    found = slave->Request(1000);
    done = true;
  });
  ASSERT_EQ(listen.WaitReadable(5000), platform::WaitResult::Ready);
  uint8_t buf[128];
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(listen.Receive(buf, sizeof buf, from, fromPort), 61);
  EXPECT_EQ(from, HostB());
  // A reply from C, claiming host EVIL, reaches the SLAVE's port before the real one. The result
  // shows the SLAVE ignores replies not sent from the address it asked.
  forger.Send(HostB(), fromPort, kest::EncodeDatagram(1, false, Record("EVIL", 3, 0, base)));
  const auto real = kest::EncodeDatagram(1, false, Record("SRV-A", 3, 0, base));
  ASSERT_EQ(listen.SendTo(HostB(), fromPort, real.data(), real.size()), 61);
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  ask.join();
  EXPECT_TRUE(found);
  EXPECT_EQ(slave->Received().Host, "SRV-A");
}

TEST_F(CommandChannel, AWorkstationBroadcastsAndAMasterOnItsOwnComputerIsLocalhost) {
  // The MASTER is bound with address 0 and admits "*", which is logged once.
  auto master = kest::CreateCmdObject(CmdClass::Master, Options(0, "PLANT1", Ip(HostB()), "*"));
  ASSERT_TRUE(master->SetActive(true));
  EXPECT_EQ(CountLines(3, "AllowedPeers = '*'"), 1);
  auto client = kest::CreateCmdObject(CmdClass::Client, Options(0, "plant1", "", ""));
  EXPECT_FALSE(client->Announce()) << "workstations do not announce";
  // Host "plant1" matches the MASTER's "PLANT1" without regard to case, so the MASTER is reported
  // as LOCALHOST with no share path. The client on WS7 instead gets PLANT1 and \\PLANT1\Kest\.
  EXPECT_TRUE(client->Request(2000)) << LogText();
  EXPECT_EQ(client->Received().Host, "LOCALHOST");
  EXPECT_EQ(client->MasterSharePath(), "");

  auto elsewhere = kest::CreateCmdObject(CmdClass::Client, Options(0, "WS7", "", ""));
  EXPECT_TRUE(elsewhere->Request(2000));
  EXPECT_EQ(elsewhere->Received().Host, "PLANT1");
  EXPECT_EQ(elsewhere->MasterSharePath(), "\\\\PLANT1\\Kest\\");
}

TEST_F(CommandChannel, ArbitrationRules) {
  struct Case {
    const char* what;
    const char* own;
    bool ownPriority;
    TServerRecord other;
    uint8_t expect;
    std::vector<bool> stored;
  };
  // When both priorities are 0 and the other is a MASTER, the name that sorts later takes priority
  // 1 and stores true. When both are 1, this side drops to 0 and stores false. Unequal priorities,
  // equal names or a client's record leave priority 0 and store nothing.
  const Case cases[] = {
      {"both 0: the name that sorts last wins", "SRV-B", false, Record("SRV-A", 3, 0), 1, {true}},
      {"both 0: the other wins", "SRV-A", false, Record("SRV-B", 3, 0), 0, {}},
      {"both 1: the first loses the flag", "SRV-A", true, Record("SRV-B", 2, 1), 0, {false}},
      {"unequal priorities", "SRV-B", false, Record("SRV-A", 3, 1), 0, {}},
      {"equal names", "SRV-A", false, Record("SRV-A", 3, 0), 0, {}},
      {"a client's record", "SRV-B", false, Record("SRV-A", 1, 0), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The map is emptied per case, so each case compares only its own writes.
    stored.clear();
    auto cmd =
        kest::CreateCmdObject(CmdClass::Master, Options(HostA(), c.own, Ip(HostB()), "", c.ownPriority));
    EXPECT_EQ(cmd->ArbitratePriority(c.other), c.expect);
    EXPECT_EQ(cmd->Own().Priority, c.expect);
    EXPECT_EQ(Stored(c.own), c.stored);
  }
}

// A announces to B with both at priority 0; SRV-B sorts last, so B takes priority 1 and stores
// true. When B then announces with 1, the priorities are unequal, so A stays 0 and stores nothing.
TEST_F(CommandChannel, TwoMastersAnnounceAndExactlyOneEndsPriority) {
  auto a = kest::CreateCmdObject(CmdClass::Master, Options(HostA(), "SRV-A", Ip(HostB())));
  auto b = kest::CreateCmdObject(CmdClass::Master, Options(HostB(), "SRV-B", Ip(HostA())));
  ASSERT_TRUE(a->SetActive(true));
  ASSERT_TRUE(b->SetActive(true)) << "the same ports on the other address";
  EXPECT_TRUE(a->Announce());
  ASSERT_TRUE(WaitFor([&] { return b->AnotherMasterSeen(); }));
  EXPECT_EQ(b->Own().Priority, 1);
  EXPECT_EQ(Stored("SRV-B"), std::vector<bool>{true}) << "the change is written to the profile";
  EXPECT_TRUE(b->Announce());
  ASSERT_TRUE(WaitFor([&] { return a->AnotherMasterSeen(); }));
  EXPECT_EQ(a->Own().Priority, 0);
  EXPECT_TRUE(Stored("SRV-A").empty());
  EXPECT_TRUE(sleeps.empty()) << "announcing never sleeps";

  // A SLAVE's announcement never counts as another MASTER; a stranger's is refused.
  b->ClearAnotherMasterSeen();
  auto slave = kest::CreateCmdObject(CmdClass::Slave, Options(HostA(), "SRV-A", Ip(HostB())));
  ScriptedUdp stranger(HostC());
  stranger.Send(HostB(), uint16_t(base + 1), kest::EncodeDatagram(4, false, Record("SRV-C", 3, 0, base)));
  EXPECT_TRUE(slave->Announce());
  ScriptedUdp probe(HostA());
  probe.Send(HostB(), uint16_t(base + 1), kest::EncodeDatagram(1, true, Record("SRV-A", 2, 0, base)));
  ASSERT_TRUE(probe.Receive(5000)) << "the listener handled what came before";
  EXPECT_FALSE(b->AnotherMasterSeen());
  EXPECT_EQ(CountLines(3, "Командный канал: отклонен узел " + Ip(HostC())), 1);
}

TEST_F(CommandChannel, AnnounceNeverWaitsWhileAFailedRequestPacesItsCaller) {
  // The partner name does not resolve. Announce fails at once with no sleep; Request fails and
  // sleeps its 1000 ms time-out once so a looping caller is paced.
  auto slave = kest::CreateCmdObject(CmdClass::Slave, Options(HostB(), "SRV-B", "no-such-partner"));
  EXPECT_FALSE(slave->Announce());
  EXPECT_TRUE(sleeps.empty());
  EXPECT_FALSE(slave->Request(1000));
  EXPECT_EQ(sleeps, std::vector<int>{1000});
  auto master = kest::CreateCmdObject(CmdClass::Master, Options(HostA(), "SRV-A", Ip(HostB())));
  EXPECT_TRUE(master->Announce()) << "nobody listens: sent all the same, at once";
  // A MASTER's Request returns false without sleeping, so the sleep count stays at one.
  EXPECT_FALSE(master->Request(1000)) << "a MASTER asks nobody";
  EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(CommandChannel, TheProcessObjectFollowsTheRoleAndTheProfile) {
  // The profile is written and then read back before InitializeCmdServer. The process object takes
  // the local name in upper case, the project and the partner base port.
  localName = "plant7";
  settings::WritePartnerPort(section, base);
  settings::WritePartnerAddres(section, Ip(HostB()));
  settings::WriteBindAddress(section, Ip(HostA()));
  settings::WriteTwoServers(section, true);
  ASSERT_TRUE(settings::ReadServerSettings());
  EXPECT_TRUE(kest::InitializeCmdServer(CmdClass::Master));
  auto first = kest::CmdServer();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->IsActive());
  EXPECT_EQ(first->Own().Host, "PLANT7");
  EXPECT_EQ(first->Own().Project, vante::Utf8ToCp1251("Цех1"));
  EXPECT_EQ(first->BasePort(), base);
  // Initializing again with the same class returns true and keeps the same object.
  EXPECT_TRUE(kest::InitializeCmdServer(CmdClass::Master));
  EXPECT_EQ(kest::CmdServer(), first) << "kept while the class stays";

  // A SLAVE on the partner address requests; the MASTER arbitrates and stores its priority.
  auto slave = kest::CreateCmdObject(CmdClass::Slave, Options(HostB(), "PLANT9", Ip(HostA())));
  std::atomic<bool> done{false};
  std::thread ask([&] {
    EXPECT_TRUE(slave->Request(1000));
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done.load(); })) << LogText();
  ask.join();
  EXPECT_EQ(first->Own().Priority, 0) << "PLANT7 sorts before PLANT9";
  // PLANT7 sorts after PLANT3 with both at 0, so it takes priority 1. That is stored in the
  // IsPriorityServer flag and in the profile.
  first->ArbitratePriority(Record("PLANT3", 2, 0));
  EXPECT_TRUE(settings::IsPriorityServer.load());
  EXPECT_TRUE(settings::ReadIsPriorityServer(section)) << "written to the profile";

  // Changing the class replaces the object and deactivates the old one; the new SLAVE listens on
  // base+2.
  EXPECT_TRUE(kest::InitializeCmdServer(CmdClass::Slave));
  EXPECT_NE(kest::CmdServer(), first);
  EXPECT_FALSE(first->IsActive()) << "the old listener ended first";
  EXPECT_EQ(kest::CmdServer()->ListenPort(), base + 2);
  // The first switch to Client returns false and a repeat returns true, and the client's object
  // stays inactive.
  EXPECT_FALSE(kest::InitializeCmdServer(CmdClass::Client)) << "a client was not one before";
  EXPECT_TRUE(kest::InitializeCmdServer(CmdClass::Client));
  EXPECT_FALSE(kest::CmdServer()->IsActive()) << "a client's listener is never started";
  EXPECT_EQ(kest::MasterSharePath(), "");
}

}  // namespace
}  // namespace kest_test
