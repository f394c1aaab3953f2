// Access passwords as verifiers: hashing, where they are read and written, and what reads as none.
#include "settings/passwords.h"

#include <stdexcept>

#include <gmock/gmock.h>

#include "settings_fixture.h"

namespace settings_test {
namespace {

using namespace settings;
using platform::Hive;
using ::testing::HasSubstr;
using ::testing::Not;

using PasswordTest = SettingsFixture;

// Checks that verification compares the whole password byte for byte, so a changed last character,
// a shorter text, an empty text or a NUL-extended text are all refused.
TEST_F(PasswordTest, VerifiersAreSaltedSlowHashes) {
  const std::string v = MakePasswordVerifier("abcde1");
  // rfind from position 0 can only match at the start, so a result of 0 means the verifier begins
  // with "$y$".
  EXPECT_EQ(0u, v.rfind("$y$", 0)) << v;
  EXPECT_TRUE(IsPasswordVerifier(v));
  EXPECT_TRUE(VerifyPassword("abcde1", v));
  EXPECT_FALSE(VerifyPassword("abcde2", v));
  EXPECT_FALSE(VerifyPassword("abcde", v));
  EXPECT_FALSE(VerifyPassword("", v));
  // The explicit length of 8 keeps the NUL and the trailing "x" inside the string; built from a C
  // string it would stop at the NUL and equal the right password.
  EXPECT_FALSE(VerifyPassword(std::string("abcde1\0x", 8), v)) << "NUL must not cut the password";

  // Two verifiers made from one password differ, yet each verifies it, so every verifier carries
  // its own salt.
  const std::string again = MakePasswordVerifier("abcde1");
  EXPECT_NE(v, again) << "one password set twice must give two verifiers";
  EXPECT_TRUE(VerifyPassword("abcde1", again));

  // Each text serves as both the password and the verifier; none of them counts as a verifier, a
  // bare "$y$" prefix and a "$1$" hash included.
  for (const char* notVerifier : {"", "0", "108298333", "garbage", "abcde1", "$1$abc$def", "$y$"})
    EXPECT_FALSE(VerifyPassword(notVerifier, notVerifier)) << notVerifier;
  // A password with an embedded NUL is refused with invalid_argument rather than hashed in cut
  // form.
  EXPECT_THROW(MakePasswordVerifier(std::string("a\0b", 3)), std::invalid_argument);
}

// Level passwords come from the current-user hive: level 0 is "OperPwd", 1 "TuningPwd", 2
// "AdminPwd" and 4 "EditorPwd", and only 0 through 4 are accepted.
TEST_F(PasswordTest, LevelPasswordsReadAsNoneUnlessTheyAreVerifiers) {
  const auto user = Key(kBasePath, Hive::CurrentUser);
  const std::string v = MakePasswordVerifier("tuner1");
  user.WriteString("TuningPwd", v);
  EXPECT_EQ(v, ReadAccessPwd(1));
  EXPECT_EQ("", ReadAccessPwd(4)) << "missing";
  EXPECT_EQ("", ReadAccessPwd(0));

  struct Row {
    const char* stored;
    bool warns;
  };
  // Every one of these stored texts reads as none; only the numeric "108298333" also produces a
  // level 4 line, while the others are dropped silently.
  const Row rows[] = {
      {"0", false}, {"", false}, {"108298333", true}, {"garbage", false}, {"$1$ab$cd", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored);
    log.clear();
    user.WriteString("EditorPwd", r.stored);
    EXPECT_EQ("", ReadAccessPwd(4));
    EXPECT_EQ("", ReadAccessPwd(4));  // read again: at most one line
    // Counted after both reads, so a second read of the same stored value adds no second line.
    const auto lines = LinesAt(4);
    ASSERT_EQ(r.warns ? 1u : 0u, lines.size()) << AllLogText();
    if (r.warns) {
      EXPECT_THAT(lines[0].text, HasSubstr("EditorPwd"));
      EXPECT_THAT(lines[0].text, HasSubstr("задайте его заново"));
      // The warning names the value and asks for it to be set again, but never echoes the stored
      // text.
      EXPECT_THAT(lines[0].text, Not(HasSubstr(r.stored)));
    }
  }
  // Another old value of the same level is reported again.
  log.clear();
  // A different numeric value at the same level warns again, so the once-only rule follows the
  // stored value, not the level.
  user.WriteString("EditorPwd", "4001");
  EXPECT_EQ("", ReadAccessPwd(4));
  EXPECT_EQ(1u, LinesAt(4).size());

  // A DWORD is the wrong type for a password value, and that surfaces as RegistryReadError instead
  // of reading as none.
  user.WriteDword("OperPwd", 1);
  EXPECT_THROW(ReadAccessPwd(0), platform::RegistryReadError);
  EXPECT_THROW(ReadAccessPwd(5), std::out_of_range);
  EXPECT_THROW(ReadAccessPwd(-1), std::out_of_range);
}

// Before any profile exists, ReadAdminPwd falls back to the shipped "DefaultAdminPwd" imported
// from the defaults, which verifies "kerbo".
TEST_F(PasswordTest, AFreshRootAnswersTheShippedAdministratorPassword) {
  EXPECT_TRUE(VerifyPassword("kerbo", ReadAdminPwd())) << "no default profile";
  Profile("Цех 1");
  EXPECT_TRUE(VerifyPassword("kerbo", ReadAdminPwd()));
  EXPECT_FALSE(VerifyPassword("kerbo1", ReadAdminPwd()));

  // Deleting the base key also deletes the shipped default, leaving nothing to fall back to.
  platform::RegistryKey::Delete(Hive::LocalMachine, kBasePath);
  Profile("Цех 1");
  EXPECT_EQ("", ReadAdminPwd()) << "no stored value and no shipped one";
}

// WriteAdminPwd needs a default profile, and it writes under the profile section appended to
// itself rather than under the section.
TEST_F(PasswordTest, TheAdministratorPasswordLivesInTheDoubledKey) {
  EXPECT_THROW(WriteAdminPwd(MakePasswordVerifier("admin1")), std::runtime_error) << "no default profile";
  const std::string section = Profile("Цех 1");
  const std::string v = MakePasswordVerifier("admin1");
  WriteAdminPwd(v);
  EXPECT_EQ(v, ReadAdminPwd());
  const std::string doubled = "SOFTWARE\\Harnit\\Kest\\Цех 1\\SOFTWARE\\Harnit\\Kest\\Цех 1";
  EXPECT_EQ(v, Key(doubled).ReadString("AdminPwd"));
  EXPECT_FALSE(Key(section).ValueExists("AdminPwd"));
  // The shipped default survives the write, but a stored value takes precedence over it, so
  // "kerbo" no longer verifies.
  EXPECT_TRUE(Key(kBasePath).ValueExists("DefaultAdminPwd")) << "the shipped default stays";
  EXPECT_FALSE(VerifyPassword("kerbo", ReadAdminPwd()));

  // Only a verifier is stored; clear text throws and leaves the earlier verifier in place.
  EXPECT_THROW(WriteAdminPwd("admin1"), std::invalid_argument) << "a password in clear is never stored";
  EXPECT_EQ(v, ReadAdminPwd());

  // A stored value that reads as none stays none: no fall-back to the shipped default.
  for (const char* stored : {"0", "", "108298334", "garbage"}) {
    Key(doubled).WriteString("AdminPwd", stored);
    EXPECT_EQ("", ReadAdminPwd()) << stored;
  }
  // Only deleting the value brings back the shipped default; a stored non-verifier does not.
  Key(doubled).DeleteValue("AdminPwd");
  EXPECT_TRUE(VerifyPassword("kerbo", ReadAdminPwd()));
}

TEST_F(PasswordTest, TheLogHoldsNeitherPasswordsNorVerifiers) {
  Profile("P");
  const std::string v = MakePasswordVerifier("Secret77");
  WriteAdminPwd(v);
  Key(kBasePath, Hive::CurrentUser).WriteString("AdminPwd", v);
  // This numeric old value at level 1 reads as none and writes the warning line that the ASSERT
  // below depends on.
  Key(kBasePath, Hive::CurrentUser).WriteString("TuningPwd", "3735928559");
  EXPECT_TRUE(VerifyPassword("Secret77", ReadAdminPwd()));
  EXPECT_TRUE(VerifyPassword("Secret77", ReadAccessPwd(2)));
  EXPECT_FALSE(VerifyPassword("Secret78", ReadAccessPwd(2)));
  EXPECT_EQ("", ReadAccessPwd(1));
  ASSERT_FALSE(log.empty()) << "the old checksum is reported";
  const std::string all = AllLogText();
  EXPECT_THAT(all, Not(HasSubstr("Secret77")));
  EXPECT_THAT(all, Not(HasSubstr(v)));
  // Also looks for the last "$"-separated part of the verifier, so no piece of the hash reaches
  // the log.
  EXPECT_THAT(all, Not(HasSubstr(v.substr(v.rfind('$')))));
  EXPECT_THAT(all, Not(HasSubstr("3735928559")));
}

}  // namespace
}  // namespace settings_test
