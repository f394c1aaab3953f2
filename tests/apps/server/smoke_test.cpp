// `make run` as a user runs it: the script starts the server on the demonstration project in a run
// folder of the test's own; it reaches MASTER, refuses a second copy, stops on SIGTERM with status 0
// leaving a whole hour file of the values it archived, and frees its single-instance lock, so that the
// next start succeeds. A workstation on the same machine is served, and what a newcomer may get wrong
// is said in words that tell what to do. Each test's server listens on a loopback address and port of
// its own (placed in its registry before the script adds the rest).
#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>

#include "kest/archive/arc_file.h"
#include "kest/peer_process.h"
#include "platform/hostlookup.h"
#include "platform/lockfile.h"
#include "platform/tcpsocket.h"
#include "platform/udpsocket.h"

namespace {

constexpr const char* kMaster = "MASTER-сервер успешно инициализирован.";

class Server {
public:
  explicit Server(const QProcessEnvironment& env) : Server(env, "bash", {KEST_RUN_SCRIPT}) {}
  Server(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.start(program, args);
  }
  ~Server() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(10000);
    }
  }
  // Reads the output until it holds the text or the time is up.
  bool WaitFor(const std::string& text, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Output().find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
              .count();
      if (left <= 0 || p_.state() == QProcess::NotRunning) return Output().find(text) != std::string::npos;
      p_.waitForReadyRead(int(left));
    }
    return true;
  }
  // SIGTERM (or nothing) and the exit status; -1 when it did not end in time or crashed.
  int Finish(bool terminate) {
    if (terminate) p_.terminate();
    if (!p_.waitForFinished(30000) || p_.exitStatus() != QProcess::NormalExit) return -1;
    Output();
    return p_.exitCode();
  }
  const std::string& Output() {
    out_ += p_.readAll().toStdString();
    return out_;
  }
  // Reads the output for the time given (the server goes on meanwhile).
  void Watch(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now())
      p_.waitForReadyRead(int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    Output();
  }
  int Count(const std::string& text) {
    int n = 0;
    for (size_t at = Output().find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
    return n;
  }

private:
  QProcess p_;
  std::string out_;
};

// The hour files under the run folder's archive.
std::vector<std::string> HourFiles(const std::filesystem::path& run) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(run / "Archive", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".HAR") files.push_back(it->path().string());
  return files;
}

std::string Address(int net, int host) { return "127.0." + std::to_string(net) + "." + std::to_string(host); }

class MakeRunSmoke : public ::testing::Test {
protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("kest-run-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "xdg");
    std::filesystem::permissions(dir / "xdg", std::filesystem::perms::owner_all);
    // The server's own loopback address and base port, and the host name it announces.
    std::mt19937 rng(std::random_device{}());
    net = int(48 + rng() % 190);
    port = FreePorts(Address(net, 2));
    ASSERT_NE(port, 0);
    hosts = "DEMOHOST=" + Address(net, 2);
    env = EnvFor(dir / "run");
    PresetRegistry(dir / "run", "");
  }
  void TearDown() override {
    unsetenv("KEST_HOSTS");
    std::filesystem::remove_all(dir);
  }

  // The script's environment for a run folder.
  QProcessEnvironment EnvFor(const std::filesystem::path& run) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("KEST_RUN_DIR", QString::fromStdString(run.string()));
    e.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir / "xdg").string()));
    e.insert("KEST_SERVER_DIR", KEST_SERVER_DIR);
    e.insert("KEST_HOST_NAME", "DEMOHOST");
    e.insert("KEST_HOSTS", QString::fromStdString(hosts));
    return e;
  }
  // The run folder's registry gets the values first: the script then adds only what is missing.
  void PresetRegistry(const std::filesystem::path& run, const std::string& values) {
    std::filesystem::create_directories(run / "registry");
    const auto fragment = run / "preset.reg";
    std::ofstream(fragment) << "Kest Registry Hive 1\n\n[SOFTWARE\\Harnit\\Kest\\Demo]\n"
                            << "\"PartnerPort\"=\"" << port << "\"\n\"BindAddress\"=\"" << Address(net, 2)
                            << "\"\n"
                            << values;
    QProcess importer;
    QProcessEnvironment importEnv = env;
    importEnv.insert("KEST_REGISTRY_DIR", QString::fromStdString((run / "registry").string()));
    importer.setProcessEnvironment(importEnv);
    importer.start(QString(KEST_SERVER_DIR) + "/kestreg", {QString::fromStdString(fragment.string())});
    ASSERT_TRUE(importer.waitForFinished(30000));
    ASSERT_EQ(importer.exitCode(), 0) << importer.readAllStandardError().toStdString();
  }
  // A base port whose TCP port and UDP ports +1 to +3 are free on the address.
  static uint16_t FreePorts(const std::string& address) {
    uint32_t addr = 0;
    EXPECT_TRUE(platform::ParseIPv4(address, addr));
    std::mt19937 rng(std::random_device{}());
    for (int tries = 0; tries < 200; ++tries) {
      const auto base = uint16_t(20000 + rng() % 30000);
      platform::TcpListener l;
      bool free = l.Listen(addr, base);
      for (int k = 1; k <= 3 && free; ++k) {
        platform::UdpSocket s;
        free = s.Open() && s.Bind(addr, uint16_t(base + k));
      }
      if (free) return base;
    }
    return 0;
  }

  int argc = 1;
  char name[16] = "serverapp_tests";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  std::filesystem::path dir;
  QProcessEnvironment env;
  int net = 0;
  uint16_t port = 0;
  std::string hosts;
};

TEST_F(MakeRunSmoke, MasterStopsCleanlyAndRefusesASecondCopy) {
  {
    Server first(env);
    ASSERT_TRUE(first.WaitFor(kMaster)) << first.Output();
    Server second(env);
    EXPECT_EQ(second.Finish(false), 1);
    EXPECT_NE(second.Output().find("Попытка запуска второй копии Сервера Кест."), std::string::npos)
        << second.Output();
    first.Watch(2500);  // the one-second pulse rises at least once: the SQL writer block inserts a row
    EXPECT_EQ(first.Finish(true), 0) << first.Output();
    EXPECT_NE(first.Output().find("Останов  kestgui7"), std::string::npos) << first.Output();
    // The SQL writer of the embedded database stopped with the server and accounted for every
    // statement: written, rejected, or left in its history file for the next start.
    std::smatch m;
    const std::regex counters(
        "SQL \\(ОСНОВНЫМ технологическим\\): поставлено (\\d+), записано (\\d+), отвергнуто (\\d+), "
        "потеряно (\\d+), в очереди (\\d+)\\.");
    ASSERT_TRUE(std::regex_search(first.Output(), m, counters)) << first.Output();
    const int queued = std::stoi(m[1]), written = std::stoi(m[2]), rejected = std::stoi(m[3]),
              lost = std::stoi(m[4]), pending = std::stoi(m[5]);
    EXPECT_EQ(lost, 0);
    EXPECT_GT(written, 0);
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(queued, written + rejected + lost + pending);
    // The rows in the embedded database hold the values the project had.
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start("isql-fb", {"-q", "-ch", "UTF8", "-user", "SYSDBA",
                           QString::fromStdString((dir / "run" / "demo.fdb").string())});
    ASSERT_TRUE(isql.waitForStarted(30000));
    isql.write("select count(*), min(TOTAL), max(RATE), min(NOTE) from DEMO_VALUES;\nquit;\n");
    isql.closeWriteChannel();
    ASSERT_TRUE(isql.waitForFinished(30000));
    const std::string rows = isql.readAll().toStdString();
    EXPECT_NE(rows.find("123456"), std::string::npos) << rows;
    EXPECT_NE(rows.find("2.5"), std::string::npos) << rows;
    EXPECT_NE(rows.find("демонстрация"), std::string::npos) << rows;
    EXPECT_TRUE(std::regex_search(rows, std::regex("\\s" + std::to_string(written) + "\\s+123456"))) << rows;
    std::ifstream history(dir / "run" / "msqlhist.dat", std::ios::binary);
    int lines = 0;
    for (std::string line; std::getline(history, line);) lines += line.rfind("P\t", 0) == 0;
    EXPECT_EQ(lines, pending) << "the history holds what was not written";
    EXPECT_EQ(bool(history.is_open()), pending > 0) << "an empty queue leaves no history file";
  }
  // The demonstration blocks change every scan: the stop saved their records, with a valid CRC.
  const std::vector<std::string> hours = HourFiles(dir / "run");
  ASSERT_FALSE(hours.empty());
  bool records = false;
  for (const std::string& path : hours) {
    kest::THourFile hour;
    std::string error;
    ASSERT_TRUE(kest::ReadHourFile(path, hour, &error)) << path << ": " << error;
    EXPECT_TRUE(hour.CrcMatches()) << path;
    EXPECT_EQ(hour.WholeEnd, hour.Size) << path;
    for (const kest::THourItem& item : hour.Items) records = records || !item.Marker;
  }
  EXPECT_TRUE(records);
  platform::LockFile lock;
  EXPECT_TRUE(lock.TryAcquire((dir / "xdg" / "Kest is started").string()));
  lock.Release();
  {
    Server again(env);
    ASSERT_TRUE(again.WaitFor(kMaster)) << again.Output();
    EXPECT_EQ(again.Finish(true), 0) << again.Output();
  }
}

// A run folder of an earlier release: its project came from an older shipped file and its imported
// connection string used keys the SQL writer does not read. The script installs the shipped project
// (keeping the old one) and brings the connection string up, so that rows reach the database.
TEST_F(MakeRunSmoke, AnEarlierRunFolderGetsTheShippedProjectAndConnectionString) {
  PresetRegistry(dir / "run",
                 "\"SQLInitStr\"=\"DATABASE=demo.fdb;USER NAME=SYSDBA;CURRENT LANGUAGE=Russian\"\n");
  std::ofstream(dir / "run" / "demo.qvp", std::ios::binary) << "an older demonstration";
  Server server(env);
  ASSERT_TRUE(server.WaitFor(kMaster)) << server.Output();
  server.Watch(2500);
  EXPECT_EQ(server.Finish(true), 0) << server.Output();
  EXPECT_NE(server.Output().find("the shipped demonstration project changed"), std::string::npos)
      << server.Output();
  EXPECT_NE(server.Output().find("SQLInitStr brought up to the shipped profile"), std::string::npos)
      << server.Output();
  std::ifstream old(dir / "run" / "demo.qvp.old", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()),
            "an older demonstration");
  std::smatch m;
  const std::string out = server.Output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("записано (\\d+), отвергнуто (\\d+)"))) << out;
  EXPECT_GT(std::stoi(m[1]), 0) << out;
  EXPECT_EQ(std::stoi(m[2]), 0) << out;
}

// The profile names a project file that is not there: the start fails with status 1. The run
// script adds only missing values, so the edited name stays.
TEST_F(MakeRunSmoke, FailedStartEndsWithStatusOne) {
  PresetRegistry(dir / "run", "\"PrjFileName\"=\"missing.qvp\"\n");
  Server server(env);
  EXPECT_EQ(server.Finish(false), 1) << server.Output();
  EXPECT_NE(server.Output().find("Файл проекта (missing.qvp) не обнаружен на диске."), std::string::npos)
      << server.Output();
  platform::LockFile lock;
  EXPECT_TRUE(lock.TryAcquire((dir / "xdg" / "Kest is started").string()));
}

// A workstation on the same machine finds the single server and is served: its readiness is
// answered, it takes the snapshot, a ping is answered and its write comes back as the echo.
TEST_F(MakeRunSmoke, AWorkstationOnThisMachineIsServed) {
  Server server(env);
  ASSERT_TRUE(server.WaitFor(kMaster)) << server.Output();
  setenv("KEST_HOSTS", hosts.c_str(), 1);  // the workstation finds DEMOHOST where the server listens
  {
    kest_test::PeerProcess ws(
        {"ws2", Address(net, 4), Address(net, 2), std::to_string(port), "-", "profile=Demo"},
        (dir / "ws-registry").string());
    ASSERT_TRUE(ws.WaitLine("role 1", 30000)) << ws.Output() << server.Output();
    EXPECT_GT(ws.Count("applied DEMO.Pulses.Values."), 0) << "the snapshot:\n" << ws.Output();
    ws.Send("ping");
    EXPECT_TRUE(ws.WaitLine("ping ok")) << ws.Output();
    ws.Send("write DEMO.Pulses.Values.Total 700001");
    EXPECT_TRUE(ws.WaitLine("write ok")) << ws.Output() << server.Output();
    EXPECT_TRUE(ws.WaitLine("applied DEMO.Pulses.Values.Total 700001")) << "the echo:\n" << ws.Output();
  }
  EXPECT_EQ(server.Finish(true), 0) << server.Output();
  EXPECT_EQ(server.Count("Установлено соединение с АРМом (IP: " + Address(net, 4) + ")."), 1)
      << server.Output();
  // Becoming MASTER opens the archive and the database: a start-up pass, not a long scan.
  EXPECT_EQ(server.Count("CurrentState=Поиск контроллеров"), 0) << server.Output();
  EXPECT_EQ(server.Count("CurrentState=Инициализация"), 0) << server.Output();
}

// What a newcomer may meet, each set up in a run folder of its own: the log says what is wrong and
// what to do, without assertion texts or a tool's raw error.
TEST_F(MakeRunSmoke, MessagesANewcomerMeets) {
  namespace fs = std::filesystem;
  uint32_t self = 0;
  ASSERT_TRUE(platform::ParseIPv4(Address(net, 2), self));
  platform::TcpListener other;  // held for the first row
  struct Row {
    const char* what;
    std::function<void(const fs::path& run)> setUp;
    bool readOnly;  // the run folder is mounted read-only for the script
    int status;     // -1: the server keeps trying; it is stopped after a while
    std::vector<std::string> said, notSaid;
  };
  const std::string sent = "Базовый порт " + std::to_string(port) + " (значение профиля PartnerPort) занят";
  const Row rows[] = {
      {"the base port is taken",
       [&](const fs::path&) { ASSERT_TRUE(other.Listen(self, port)); },
       false,
       -1,
       {sent, "задайте в профиле другое значение PartnerPort"},
       {"Mode", ".cpp, line", "MASTER-сервер успешно"}},
      {"the run folder's demonstration is damaged",
       [&](const fs::path& run) {
         // Installed from the shipped file (its copy kept beside it), then damaged.
         fs::copy_file(fs::path(KEST_DATA_DIR) / "demo" / "demo.qvp", run / "demo.qvp");
         fs::copy_file(fs::path(KEST_DATA_DIR) / "demo" / "demo.qvp", run / "demo.qvp.shipped");
         fs::resize_file(run / "demo.qvp", 700);
       },
       false,
       1,
       {"Ошибка (файл поврежден или не является файлом проекта, причина указана выше) при загрузке проекта "
        "demo.qvp.",
        "копия демонстрационного проекта в папке запуска. Удалите его, и следующий make run скопирует "
        "исходный"},
       {"Operation aborted"}},
      {"no profile is the default one",
       [&](const fs::path& run) { PresetRegistry(run, "\"DefaultPrj\"=\"0\"\n"); },
       false,
       1,
       {"Не задан проект по умолчанию: в реестре (папка ", "/registry)", "DefaultPrj = 1"},
       {"Не задан файл проекта"}},
      {"the run folder is read-only",
       [](const fs::path&) {},
       true,
       1,
       {"run-server: cannot write the run folder ", "set KEST_RUN_DIR to a folder you can write"},
       {"mkdir:", "cp:", "ln:", "touch:", "Read-only file system"}},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path run = dir / ("row" + std::to_string(++n));
    PresetRegistry(run, "");
    r.setUp(run);
    if (HasFatalFailure()) return;
    const QProcessEnvironment e = EnvFor(run);
    std::unique_ptr<Server> server;
    if (r.readOnly) {
      const QString folder = QString::fromStdString(run.string());
      server = std::make_unique<Server>(
          e, "unshare",
          QStringList{"-Urm", "bash", "-c",
                      "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" "
                      "&& exec bash \"$1\"",
                      folder, KEST_RUN_SCRIPT});
    } else {
      server = std::make_unique<Server>(e);
    }
    if (r.status < 0) {
      ASSERT_TRUE(server->WaitFor(r.said.front())) << server->Output();
      server->Watch(3000);  // about a hundred more tries
      EXPECT_EQ(server->Finish(true), 0) << server->Output();
      EXPECT_EQ(server->Count(r.said.front()), 1) << "once a minute:\n" << server->Output();
    } else {
      EXPECT_EQ(server->Finish(false), r.status) << server->Output();
    }
    for (const std::string& text : r.said)
      EXPECT_GT(server->Count(text), 0) << text << "\n" << server->Output();
    for (const std::string& text : r.notSaid)
      EXPECT_EQ(server->Count(text), 0) << text << "\n" << server->Output();
  }
}

}  // namespace
