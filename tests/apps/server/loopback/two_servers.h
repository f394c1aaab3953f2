// The two-server loopback fixture: two real server programs on loopback addresses of their own
// (127.0.N.2, priority, and 127.0.N.3), with the same ports, and a workstation peer on 127.0.N.4.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "apps/server/server_app.h"
#include "calc/blocks/data_container.h"
#include "kest/archive/arc_file.h"
#include "kest/peer_process.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/qvproject.h"
#include "platform/hostlookup.h"
#include "platform/tcpsocket.h"
#include "platform/udpsocket.h"
#include "platform/wakeevent.h"
#include "vante/codepage.h"

namespace loopback {

namespace fs = std::filesystem;

// The output lines the tests count to follow each server's role changes.
inline constexpr const char* kMaster = "MASTER-сервер успешно инициализирован.";
inline constexpr const char* kSlave = "SLAVE-сервер успешно инициализирован.";
// The data container's path in the demonstration project, used as the prefix of every workstation
// write.
inline constexpr const char* kBlock = "DEMO.Pulses.Values";

// A server program run from its folder; its standard error is read for its states. Killed when the
// test ends, whatever happened.
class ServerProgram {
public:
  // Each program runs from its own folder, which is also its working directory, so each server
  // reads its own demo.qvp. Through env it also reads its own registry.
  ServerProgram(const fs::path& folder, const QProcessEnvironment& env) {
    p_.setProcessEnvironment(env);
    p_.setWorkingDirectory(QString::fromStdString(folder.string()));
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.start(QString::fromStdString((folder / "kestgui7").string()), {});
  }
  ~ServerProgram() { Kill(); }
  ServerProgram(const ServerProgram&) = delete;
  ServerProgram& operator=(const ServerProgram&) = delete;

  // Until the output holds the text n times or the time is up (real time: the programs run on it).
  bool WaitFor(const std::string& text, int n = 1, int ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Count(text) < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
              .count();
      // Stops early once the deadline passes or the process has exited, since no more output can
      // come; a last Count decides the result.
      if (left <= 0 || p_.state() == QProcess::NotRunning) return Count(text) >= n;
      // Waits at most 200 ms at a time, so the deadline and the process state are checked often.
      p_.waitForReadyRead(int(std::min<long long>(left, 200)));
    }
    return true;
  }
  int Count(const std::string& text) {
    int n = 0;
    // Output() first pulls in pending output. Each later search starts one character after the
    // previous match, so overlapping occurrences count too.
    for (size_t at = Output().find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
    return n;
  }
  void Kill() {
    // A finished program is left alone. Otherwise it gets SIGKILL and a wait of up to 10 s, and a
    // last read keeps its final output.
    if (p_.state() == QProcess::NotRunning) return;
    p_.kill();
    p_.waitForFinished(10000);
    Output();
  }
  // SIGTERM and the exit status; -1 when it did not end in time or crashed.
  int Terminate() {
    p_.terminate();
    if (!p_.waitForFinished(30000) || p_.exitStatus() != QProcess::NormalExit) return -1;
    Output();
    return p_.exitCode();
  }
  const std::string& Output() {
    // Appends whatever the process wrote since the previous call. Every count and wait goes
    // through here, so out_ holds the whole output.
    out_ += p_.readAll().toStdString();
    return out_;
  }

private:
  QProcess p_;
  std::string out_;
};

// Runs kestreg with KEST_REGISTRY_DIR set to the target folder and each fragment as an argument.
// Running past 30 s or a nonzero exit fails the test with the tool's standard error. The ASSERTs
// return from Import only.
inline void Import(const fs::path& registry, const std::vector<fs::path>& fragments) {
  QProcess importer;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KEST_REGISTRY_DIR", QString::fromStdString(registry.string()));
  importer.setProcessEnvironment(env);
  QStringList args;
  for (const fs::path& f : fragments) args << QString::fromStdString(f.string());
  importer.start(QString(KEST_SERVER_DIR) + "/kestreg", args);
  ASSERT_TRUE(importer.waitForFinished(30000));
  ASSERT_EQ(importer.exitCode(), 0) << importer.readAllStandardError().toStdString();
}

// For example, net 42 and host 3 give 127.0.42.3.
inline std::string Address(int net, int host) {
  return "127.0." + std::to_string(net) + "." + std::to_string(host);
}

// A base port whose TCP port and UDP ports +1 to +3 are free on both server addresses.
inline uint16_t FreePorts(uint32_t a, uint32_t b) {
  // Tries up to 200 random bases from 20000 to 49999. For each base, both addresses must accept a
  // TCP listener on it and UDP binds on base+1 to base+3.
  std::mt19937 rng(std::random_device{}());
  for (int tries = 0; tries < 200; ++tries) {
    const auto base = uint16_t(20000 + rng() % 30000);
    bool free = true;
    for (uint32_t addr : {a, b}) {
      platform::TcpListener l;
      free = free && l.Listen(addr, base);
      for (int k = 1; k <= 3 && free; ++k) {
        platform::UdpSocket s;
        free = s.Open() && s.Bind(addr, uint16_t(base + k));
      }
    }
    if (free) return base;
  }
  // Returns 0 when every try failed; SetUp asserts on that.
  ADD_FAILURE() << "no free ports";
  return 0;
}

// One write of the workstation: the field and the text it writes, and the bytes an hour record of
// that value holds.
struct Write {
  std::string field;
  std::string text;
  std::vector<uint8_t> bytes;
};

template <class T>
std::vector<uint8_t> Le(T v) {
  // Copies the object representation of v, so Le<int16_t>(-301) gives two bytes and Le<int32_t>
  // four.
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

inline std::vector<uint8_t> Str(const std::string& utf8) {
  const std::string cp = vante::Utf8ToCp1251(utf8);
  // Every byte starts as the length; the copy then overwrites all but the first. Str("запись1")
  // gives 8 bytes: the length 7, then the seven CP1251 bytes.
  std::vector<uint8_t> b(cp.size() + 1, uint8_t(cp.size()));
  std::memcpy(b.data() + 1, cp.data(), cp.size());
  return b;
}

// Values of every type, none equal to the demonstration's own, different in each round.
inline std::vector<Write> Round(int r) {
  // Round 1 writes Flag 0, Level 11, Mask 1001, Shift -301, Total 700001, Rate 1.25 and Note
  // запись1. Each bytes entry is the value an hour record must hold, so archive checks compare
  // with it directly.
  return {{"Flag", std::to_string((r + 1) % 2), Le<uint8_t>(uint8_t((r + 1) % 2))},
          {"Level", std::to_string(10 + r), Le<uint8_t>(uint8_t(10 + r))},
          {"Mask", std::to_string(1000 + r), Le<uint16_t>(uint16_t(1000 + r))},
          {"Shift", std::to_string(-300 - r), Le<int16_t>(int16_t(-300 - r))},
          {"Total", std::to_string(700000 + r), Le<int32_t>(700000 + r)},
          {"Rate", std::to_string(r) + ".25", Le<float>(float(r) + 0.25f)},
          {"Note", "запись" + std::to_string(r), Str("запись" + std::to_string(r))}};
}

// Each test gets a random 127.0.N network, a root folder named after the process id, free ports,
// and server folders A and B, each with its own imported registry.
class TwoServers : public ::testing::Test {
protected:
  void SetUp() override {
    std::mt19937 rng(std::random_device{}());
    // 16 + rng() % 224 gives N from 16 to 239.
    net = int(16 + rng() % 224);
    root = fs::temp_directory_path() / ("kest-loop-" + std::to_string(QCoreApplication::applicationPid()));
    // Removes leftovers of an earlier run with the same process id.
    fs::remove_all(root);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(platform::ParseIPv4(Address(net, 2), a) && platform::ParseIPv4(Address(net, 3), b));
    port = FreePorts(a, b);
    ASSERT_NE(port, 0);
    hosts = "HOSTA=" + Address(net, 2) + ";HOSTB=" + Address(net, 3) + ";WS=" + Address(net, 4);
    // Both the servers and the workstation see this host table.
    setenv("KEST_HOSTS", hosts.c_str(), 1);
    fs::create_directories(root / "share");
    // The profile's name is the project name every peer must share: the workstation's is "Цех1".
    MakeServer("A", "HOSTA", 2, 3, true);
    MakeServer("B", "HOSTB", 3, 2, false);
  }
  void TearDown() override {
    unsetenv("KEST_HOSTS");
    // After a failure the folders are kept, so the servers' files can be inspected.
    if (!HasFailure()) fs::remove_all(root);
  }

  // self and partner are host numbers within the network; priority sets IsPriorityServer, which A
  // gets and B does not.
  void MakeServer(const std::string& name, const std::string& host, int self, int partner, bool priority) {
    const fs::path dir = root / name;
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "xdg");
    fs::permissions(dir / "xdg", fs::perms::owner_all);
    std::error_code ec;
    // A hard link is tried first; if creating it reports an error, the program is copied instead.
    fs::create_hard_link(fs::path(KEST_SERVER_DIR) / "kestgui7", dir / "kestgui7", ec);
    if (ec) fs::copy_file(fs::path(KEST_SERVER_DIR) / "kestgui7", dir / "kestgui7");
    fs::copy_file(fs::path(KEST_DATA_DIR) / "demo" / "demo.qvp", dir / "demo.qvp");
    // root/share/<host> leads to that server's folder, the layout the ShareMountRoot value below
    // points into.
    fs::create_directory_symlink(dir, root / "share" / host);
    const fs::path profile = dir / "profile.reg";
    std::ofstream(profile) << "Kest Registry Hive 1\n\n[SOFTWARE\\Harnit\\Kest\\Цех1]\n"
                           << "\"DefaultPrj\"=\"1\"\n\"PrjFileName\"=\"demo.qvp\"\n\"TwoServers\"=\"1\"\n"
                           << "\"IsPriorityServer\"=\"" << (priority ? 1 : 0) << "\"\n"
                           << "\"WithoutLowLevel\"=\"1\"\n"
                           << "\"PartnerAddres\"=\"" << Address(net, partner) << "\"\n"
                           << "\"PartnerPort\"=\"" << port << "\"\n"
                           << "\"BindAddress\"=\"" << Address(net, self) << "\"\n"
                           << "\"AllowedPeers\"=\"" << Address(net, 4) << "\"\n"
                           << "\"ShareMountRoot\"=\"" << (root / "share").string() << "/%HOST%\"\n";
    // Imports the machine defaults and then the profile into this server's own registry folder.
    Import(dir / "registry", {fs::path(KEST_DATA_DIR) / "registry" / "machine-defaults.reg", profile});
    // Gives the child its own registry and runtime folder, its host name, the host table and debug
    // output. The result is stored so Start can be called again for a restart.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KEST_REGISTRY_DIR", QString::fromStdString((dir / "registry").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir / "xdg").string()));
    env.insert("KEST_HOST_NAME", QString::fromStdString(host));
    env.insert("KEST_HOSTS", QString::fromStdString(hosts));
    env.insert("KEST_DEBUG_OUTPUT", "1");
    env.insert("KEST_DATA_DIR", KEST_DATA_DIR);
    envs[name] = env;
  }
  std::unique_ptr<ServerProgram> Start(const std::string& name) {
    // Each call starts a new program. When a caller replaces its pointer with a restart, the old
    // program is killed by the destructor.
    return std::make_unique<ServerProgram>(root / name, envs[name]);
  }
  // A workstation on 127.0.N.4 that finds its MASTER at the server's address.
  std::unique_ptr<kest_test::PeerProcess> Workstation(int master) {
    // The registry folder depends on the master number, so workstations aimed at A and at B keep
    // separate settings.
    return std::make_unique<kest_test::PeerProcess>(
        std::vector<std::string>{"ws2", Address(net, 4), Address(net, master), std::to_string(port), "-"},
        (root / ("ws-registry-" + std::to_string(master))).string());
  }
  // Each write is echoed to the workstation.
  void WriteAll(kest_test::PeerProcess& ws, const std::vector<Write>& writes) {
    for (const Write& w : writes) {
      // Counting before the send lets the check wait for this write's own reply rather than an
      // earlier one.
      const int before = ws.Count("write ok");
      ws.Send("write " + std::string(kBlock) + "." + w.field + " " + w.text);
      // The count must grow by exactly one. The ASSERT returns only from WriteAll, which is why
      // callers check HasFatalFailure afterwards.
      ASSERT_TRUE(ws.WaitLine("write ok", 10000) && WaitCount(ws, "write ok", before + 1)) << w.field << "\n"
                                                                                           << ws.Output();
    }
  }
  static bool WaitCount(kest_test::PeerProcess& p, const std::string& start, int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (p.Count(start) < n) {
      // Gives up after 10 s, or at once if the workstation has reported any failed write.
      if (std::chrono::steady_clock::now() > end || p.Count("write failed") > 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // QCoreApplication needs argc and argv to stay valid for its whole life. They are declared
  // before app, so they are built first.
  int argc = 1;
  char program[16] = "serverloop";
  char* argv[2] = {program, nullptr};
  QCoreApplication app{argc, argv};
  int net = 0;
  uint16_t port = 0;
  fs::path root;
  std::string hosts;
  std::map<std::string, QProcessEnvironment> envs;
};

// The field numbers and GlobalId of the demonstration's data container.
struct ContainerFields {
  uint16_t globalId = 0;
  std::map<std::string, uint8_t> fldInd;
};

// Registers the server block types, then loads the shipped demo project inside a scoped project
// and reads block 3 of aggregate 1 on controller 1. If that block is not a data container, the
// result stays empty with GlobalId 0.
inline ContainerFields DemoContainer() {
  serverapp::RegisterServerTypes();
  ContainerFields out;
  kolt::TProject prj;
  kolt::ProjectScope scope(&prj);
  kolt::LoadProjectFile(prj, std::string(KEST_DATA_DIR) + "/demo/demo.qvp");
  auto* values = dynamic_cast<calc::TFBData*>(prj.Devices[1]->Agrs[1]->FBAt(3));
  if (values) {
    out.globalId = values->GlobalId;
    for (int i = 1; i <= values->OwnFieldCount; ++i)
      out.fldInd[values->FieldInfoByIndex(i)->Name] = uint8_t(i);
  }
  prj.Clear();
  return out;
}

// The container's value records in the hour files under the folder's archive.
inline std::vector<kest::THourItem> ContainerRecords(const fs::path& folder, uint16_t globalId) {
  std::vector<kest::THourItem> items;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder / "Archive", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Every .HAR file is read and must pass its CRC check. Marker items and other blocks' records
    // are dropped.
    if (it->path().extension() != ".HAR") continue;
    kest::THourFile hour;
    std::string error;
    EXPECT_TRUE(kest::ReadHourFile(it->path().string(), hour, &error)) << it->path() << ": " << error;
    EXPECT_TRUE(hour.CrcMatches()) << it->path();
    for (kest::THourItem& item : hour.Items)
      if (!item.Marker && item.GlobalId == globalId) items.push_back(std::move(item));
  }
  return items;
}

}  // namespace loopback
