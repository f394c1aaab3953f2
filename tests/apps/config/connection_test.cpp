// The connection strings: their parts edited with everything else kept, the dialog's result taken as
// the connection dialog's, and the connection test against real embedded databases.
#include "apps/config/connection_edit.h"
#include "config_fixture.h"
#include "kest/firebird/firebird_fixture.h"
#include "settings/adoparams.h"
#include "ui/pel/qtfixture.h"

namespace configtest {
namespace {

using configapp::ConnectionParts;

TEST(ConnectionParts, ReadAsTheServerReadsThem) {
  // Names match regardless of case and of the blanks around them, and values are trimmed. A
  // single-quoted value keeps its semicolon, unknown parameters such as X are skipped, and PWD
  // counts as the password.
  const ConnectionParts p = configapp::ReadConnectionParts(
      "user id=sysdba;Password=secret;X=1; data source = db:/a.fdb ;ROLE='R;1'");
  EXPECT_EQ(p.Source, "db:/a.fdb");
  EXPECT_EQ(p.User, "sysdba");
  EXPECT_EQ(p.Password, "secret");
  EXPECT_EQ(p.Role, "R;1");
  EXPECT_EQ(configapp::ReadConnectionParts("USER=u;PWD=p").Password, "p");
}

TEST(ConnectionParts, WritingKeepsNamesPlacesAndOtherParameters) {
  struct Case {
    std::string in;
    ConnectionParts parts;
    std::string out;
  };
  // A replaced value keeps its parameter's spelling and place. A missing part is appended under
  // its standard name after any trailing semicolon, and a value containing a semicolon is
  // double-quoted. Empty parts that were absent stay absent, and text that does not parse, such as
  // noise, is kept.
  const std::vector<Case> cases = {
      {"user id=sysdba;Password=secret;X=1",
       {"", "admin", "secret", ""},
       "user id=admin;Password=secret;X=1"},
      {"USER=u;X=1;", {"a.fdb", "u", "", ""}, "USER=u;X=1;Data Source=a.fdb;"},
      {"", {"h:/d.fdb", "SYSDBA", "p;w", "R"}, "Data Source=h:/d.fdb;User ID=SYSDBA;Password=\"p;w\";Role=R"},
      {"PWD='o''ld';CURRENT LANGUAGE=Russian", {"", "", "new", ""}, "PWD=new;CURRENT LANGUAGE=Russian"},
      {"Data Source=a;noise", {"a", "", "", ""}, "Data Source=a;noise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string out = configapp::WriteConnectionParts(c.in, c.parts);
    EXPECT_EQ(out, c.out);
    // Reading the written string back must give the same password and role, so the quoting
    // survives a round trip.
    const ConnectionParts back = configapp::ReadConnectionParts(out);
    EXPECT_EQ(back.Password, c.parts.Password);
    EXPECT_EQ(back.Role, c.parts.Role);
  }
}

TEST(ConnectionParts, TheDialogsResultIsTakenAsTheConnectionDialogs) {
  settings::TADOParams p("user id=sysdba;Password=secret;X=1");
  // Cancel keeps the string.
  EXPECT_FALSE(configapp::EditConnectionString(p, [](const ConnectionParts&) { return std::nullopt; }));
  EXPECT_EQ(p.ConnectionString, "user id=sysdba;Password=secret;X=1");
  // Unchanged parts keep it as well.
  EXPECT_FALSE(configapp::EditConnectionString(p, [](const ConnectionParts& in) { return in; }));
  EXPECT_EQ(p.ConnectionString, "user id=sysdba;Password=secret;X=1");
  // A change stores it with the language the server connects in.
  EXPECT_TRUE(configapp::EditConnectionString(p, [](ConnectionParts in) {
    EXPECT_EQ(in.Password, "secret");
    in.User = "admin";
    return std::optional<ConnectionParts>(in);
  }));
  // Only a real change appends the language parameter; both earlier calls left the string
  // untouched.
  EXPECT_EQ(p.ConnectionString, "user id=admin;Password=secret;X=1;CURRENT LANGUAGE=Russian");
  EXPECT_EQ(settings::MaskConnectionSecrets(p.ConnectionString),
            "user id=admin;Password=***;X=1;CURRENT LANGUAGE=Russian");
}

TEST(ConnectionTest, AnEmbeddedDatabaseConnectsAMissingOneGivesTheDriversText) {
  peltest::App();  // the driver needs an application; the window tests need it to be this one
  const std::string folder = kest_fb::MakeTempFolder();
  ASSERT_FALSE(folder.empty());
  const std::string db = folder + "/t.fdb";
  // isql creates a fresh database so that the first test connects to a real file.
  ASSERT_TRUE(kest_fb::RunIsql(folder, "create database '" + db + "' user 'SYSDBA';\ncommit;\n"));
  std::string error;
  EXPECT_TRUE(configapp::TestConnection("Data Source=" + db + ";User ID=SYSDBA", folder, error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(
      configapp::TestConnection("Data Source=missing.fdb;User ID=SYSDBA;Password=s3cr3t", folder, error));
  // The failure text must name the missing file but must never echo the password from the string.
  EXPECT_NE(error.find("missing.fdb"), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cr3t"), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace configtest
