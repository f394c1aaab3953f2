// `make run` as a user runs it: the script starts the server on the demonstration project in a run
// folder of the test's own; it reaches MASTER, refuses a second copy, stops on SIGTERM with status 0
// leaving a whole hour file of the values it archived, and frees its single-instance lock, so that the
// next start succeeds.
#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "kest/archive/arc_file.h"
#include "platform/lockfile.h"

namespace {

constexpr const char* kMaster = "MASTER-сервер успешно инициализирован.";

class Server {
public:
  explicit Server(const QProcessEnvironment& env) {
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.start("bash", {KEST_RUN_SCRIPT});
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

class MakeRunSmoke : public ::testing::Test {
protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("kest-run-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "xdg");
    std::filesystem::permissions(dir / "xdg", std::filesystem::perms::owner_all);
    env = QProcessEnvironment::systemEnvironment();
    env.insert("KEST_RUN_DIR", QString::fromStdString((dir / "run").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir / "xdg").string()));
    env.insert("KEST_SERVER_DIR", KEST_SERVER_DIR);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  int argc = 1;
  char name[16] = "serverapp_tests";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  std::filesystem::path dir;
  QProcessEnvironment env;
};

TEST_F(MakeRunSmoke, MasterStopsCleanlyAndRefusesASecondCopy) {
  {
    Server first(env);
    ASSERT_TRUE(first.WaitFor(kMaster)) << first.Output();
    Server second(env);
    EXPECT_EQ(second.Finish(false), 1);
    EXPECT_NE(second.Output().find("Попытка запуска второй копии Сервера Кест."), std::string::npos)
        << second.Output();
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
    EXPECT_EQ(queued, written + rejected + lost + pending);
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

// The profile names a project file that is not there: the start fails with status 1. The run
// script's seeding adds only missing values, so the edited name stays.
TEST_F(MakeRunSmoke, FailedStartEndsWithStatusOne) {
  std::filesystem::create_directories(dir / "run" / "registry");
  const auto fragment = dir / "missing.reg";
  std::ofstream(fragment)
      << "Kest Registry Hive 1\n\n[SOFTWARE\\Harnit\\Kest\\Demo]\n\"PrjFileName\"=\"missing.qvp\"\n";
  QProcess importer;
  QProcessEnvironment importEnv = env;
  importEnv.insert("KEST_REGISTRY_DIR", QString::fromStdString((dir / "run" / "registry").string()));
  importer.setProcessEnvironment(importEnv);
  importer.start(QString(KEST_SERVER_DIR) + "/kestreg", {QString::fromStdString(fragment.string())});
  ASSERT_TRUE(importer.waitForFinished(30000));
  ASSERT_EQ(importer.exitCode(), 0);
  Server server(env);
  EXPECT_EQ(server.Finish(false), 1) << server.Output();
  EXPECT_NE(server.Output().find("Файл проекта (missing.qvp) не обнаружен на диске."), std::string::npos)
      << server.Output();
  platform::LockFile lock;
  EXPECT_TRUE(lock.TryAcquire((dir / "xdg" / "Kest is started").string()));
}

}  // namespace
