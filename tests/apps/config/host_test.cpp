// The host program: the applet protocol against a recording library and the real one, the failures
// that end it with status 1, and the password commands without a window.
#include <sys/wait.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "apps/config/applet_protocol.h"
#include "apps/config/config_host.h"
#include "config_fixture.h"
#include "platform/dynlib.h"
#include "settings/passwords.h"
#include "ui/pel/qtfixture.h"

namespace configtest {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so an absent record or output compares equal to "".
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct HostRun {
  int status = -1;
  std::string out, err;
};

class Host : public ConfigFixture {
protected:
  // Runs the host program with the arguments and standard input from the text (not a terminal).
  HostRun RunHost(const std::string& program, const std::string& args, const std::string& input = {}) {
    const std::string in = temp_ + "/in.txt", out = temp_ + "/out.txt", err = temp_ + "/err.txt";
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = "'" + program + "' " + args + " <'" + in + "' >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    HostRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  // The host alone in a folder of its own, with the given library beside it (none when empty).
  std::string HostBeside(const std::string& library) {
    const std::string dir = temp_ + "/bin";
    fs::create_directories(dir);
    fs::copy_file(KEST_HOST_PATH, dir + "/kestconfig5", fs::copy_options::overwrite_existing);
    if (!library.empty())
      fs::copy_file(library, dir + "/" + configapp::kAppletLibrary, fs::copy_options::overwrite_existing);
    return dir + "/kestconfig5";
  }
};

TEST_F(Host, DrivesTheAppletThroughTheProtocolInOrder) {
  const std::string record = temp_ + "/calls.txt";
  // The recording library writes one line per protocol call to the file named by this variable.
  // The whole sequence is compared, order included.
  setenv("KEST_APPLET_RECORD", record.c_str(), 1);
  EXPECT_EQ(configapp::RunApplet(KEST_RECORDING_APPLET), configapp::kHostDone);
  unsetenv("KEST_APPLET_RECORD");
  EXPECT_EQ(ReadFile(record), "1\n2\n3\n5 42\n6 42\n7\n");
}

TEST_F(Host, AMissingLibraryOrAFailedInitEndsWithStatus1AndItsLine) {
  HostRun r = RunHost(HostBeside(""), "");
  EXPECT_EQ(r.status, 1);
  // The line gives the program name, then the full library path it tried, then the loader's
  // message.
  EXPECT_NE(r.err.find("kestconfig5: " + temp_ + "/bin/libkestconfig5.so: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;

  const std::string record = temp_ + "/calls.txt";
  const std::string host = HostBeside(KEST_RECORDING_APPLET);
  setenv("KEST_APPLET_FAIL_INIT", "1", 1);
  setenv("KEST_APPLET_RECORD", record.c_str(), 1);
  r = RunHost(host, "");
  unsetenv("KEST_APPLET_FAIL_INIT");
  unsetenv("KEST_APPLET_RECORD");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("libkestconfig5.so: инициализация не выполнена"), std::string::npos) << r.err;
  // Only the first call is recorded, so the host stopped right after the failed init.
  EXPECT_EQ(ReadFile(record), "1\n");
}

TEST_F(Host, TheRealLibraryOpensItsWindowThroughTheProtocol) {
  peltest::App();
  std::string error;
  const auto lib = platform::SharedLibrary::Open(KEST_APPLET_PATH, error);
  ASSERT_TRUE(lib) << error;
  const auto entry = reinterpret_cast<configapp::CPlAppletFn>(lib->Symbol(configapp::kAppletEntry, error));
  ASSERT_TRUE(entry) << error;
  // Only the entry point is exported.
  EXPECT_EQ(lib->Symbol("_ZN9configapp11ConfigModel7SaveAllEv", error), nullptr);
  ASSERT_NE(entry(nullptr, configapp::kCplInit, 0, 0), 0);
  EXPECT_EQ(entry(nullptr, configapp::kCplGetCount, 0, 0), 1);
  configapp::AppletInfo info;
  ASSERT_EQ(entry(nullptr, configapp::kCplInquire, 0, reinterpret_cast<intptr_t>(&info)), 0);
  EXPECT_STREQ(info.name, "Конфигуратор Кест");
  EXPECT_STREQ(info.info, "Конфигуратор Кест");
  ASSERT_GT(info.iconSize, 8u);
  // Bytes 1-3 of PNG data read "PNG" after the signature's first byte, so the icon must be PNG
  // data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.icon) + 1, 3), "PNG");

  std::string title;
  // The double-click call blocks in the dialog's modal loop. This zero-delay timer runs inside
  // that loop, records the title, and rejects the dialog so that the call returns.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    title = peltest::U(modal->windowTitle());
    EXPECT_FALSE(modal->windowIcon().isNull());
    static_cast<QDialog*>(modal)->reject();
  });
  // info.data from the inquiry is passed back on double-click and stop.
  EXPECT_EQ(entry(nullptr, configapp::kCplDblClk, 0, info.data), 0);
  EXPECT_EQ(title, "Конфигуратор Кест");
  EXPECT_EQ(entry(nullptr, configapp::kCplStop, 0, info.data), 0);
  EXPECT_EQ(entry(nullptr, configapp::kCplExit, 0, 0), 0);
  EXPECT_NE(QApplication::instance(), nullptr);  // the host's application stays
}

TEST_F(Host, PasswordCommands) {
  struct Case {
    std::string args, input;
    int status;
    std::string err;
  };
  const std::string usage =
      "Использование: kestconfig5 [--set-password N | --clear-password N], N - уровень доступа 1-4.\n";
  const std::vector<Case> cases = {
      {"--set-password 2", "abcde2\nabcde3\n", 2, "Новый пароль не совпадает с подтверждением пароля.\n"},
      {"--set-password 2", "abcd\nabcd\n", 2, "Длина пароля должна быть не менее 5-и символов.\n"},
      {"--set-password 2", "abc д1\nabc д1\n", 2, "Пароль может содержать только цифры и латинские буквы.\n"},
      {"--set-password 2", "", 2, "Длина пароля должна быть не менее 5-и символов.\n"},
      {"--set-password 0", "abcde1\nabcde1\n", 2, usage},
      {"--set-password 5", "abcde1\nabcde1\n", 2, usage},
      {"--clear-password x", "", 2, usage},
      {"--set-password", "", 2, usage},
  };
  // Each rejected input exits with status 2, writes its message to stderr and nothing to stdout,
  // and leaves every level without a password. Empty input reaches the length check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " / " + c.input);
    const HostRun r = RunHost(KEST_HOST_PATH, c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    for (int level = 1; level <= 4; ++level) EXPECT_EQ(settings::ReadAccessPwd(level), "");
  }

  const HostRun set = RunHost(KEST_HOST_PATH, "--set-password 2", "abcde1\nabcde1\n");
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.out + set.err, "");
  // Success is silent. The stored value is a verifier that accepts only the entered password, and
  // neither the user hive file nor the log contains the plain text.
  const std::string verifier = settings::ReadAccessPwd(2);
  EXPECT_TRUE(settings::VerifyPassword("abcde1", verifier));
  EXPECT_FALSE(settings::VerifyPassword("abcde2", verifier));
  EXPECT_EQ(ReadFile(platform::HiveFilePath(platform::Hive::CurrentUser)).find("abcde1"), std::string::npos);
  EXPECT_EQ(AllLogText().find("abcde1"), std::string::npos);

  // CRLF line endings are accepted: the password verifies without a trailing carriage return.
  ASSERT_EQ(RunHost(KEST_HOST_PATH, "--set-password 1", "Tune1x\r\nTune1x\r\n").status, 0);
  EXPECT_TRUE(settings::VerifyPassword("Tune1x", settings::ReadAccessPwd(1)));
  const HostRun clear = RunHost(KEST_HOST_PATH, "--clear-password 1");
  EXPECT_EQ(clear.status, 0);
  EXPECT_EQ(settings::ReadAccessPwd(1), "");
  // Clearing removes the value itself rather than storing an empty one.
  EXPECT_FALSE(RegistryKey::Open(platform::Hive::CurrentUser, settings::kBasePath)->ValueExists("TuningPwd"));
  EXPECT_EQ(settings::ReadAccessPwd(2), verifier);  // the others stay
}

TEST_F(Host, TheRunScriptSeedsTheServersRootAndStartsTheHostOnIt) {
  const std::string run = temp_ + "/run";
  setenv("KEST_RUN_DIR", run.c_str(), 1);
  setenv("KEST_BUILD_DIR", KEST_BUILD_DIR, 1);
  // The script takes its run folder and build folder from the environment and passes its arguments
  // on to the host.
  const HostRun r = RunHost(KEST_RUN_CONFIG_SCRIPT, "--clear-password 4");
  unsetenv("KEST_RUN_DIR");
  unsetenv("KEST_BUILD_DIR");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string hive = ReadFile(run + "/registry/machine.reg");
  EXPECT_NE(hive.find("DefaultAdminPwd"), std::string::npos);
  // The seeded machine hive must hold the default admin password value and the demonstration
  // profile's key.
  EXPECT_NE(hive.find("[SOFTWARE\\Harnit\\Kest\\"), std::string::npos);  // the demonstration profile
}

TEST(AccessPasswords, WritingTakesVerifiersOfLevels1To4Only) {
  // Levels outside 1-4 raise out_of_range. A plain string that is not a verifier raises
  // invalid_argument.
  EXPECT_THROW(settings::WriteAccessPwd(0, settings::MakePasswordVerifier("abcde")), std::out_of_range);
  EXPECT_THROW(settings::WriteAccessPwd(5, settings::MakePasswordVerifier("abcde")), std::out_of_range);
  EXPECT_THROW(settings::WriteAccessPwd(2, "abcde"), std::invalid_argument);
  EXPECT_THROW(settings::ClearAccessPwd(0), std::out_of_range);
}

}  // namespace
}  // namespace configtest
