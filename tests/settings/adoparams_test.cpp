// Connection strings: single parameters by name, the dialog's result rule, and masked secrets.
#include "settings/adoparams.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

TEST(PosEx, FindsAtOrAfterTheOneBasedOffset) {
  struct Row {
    const char* sub;
    const char* text;
    int offset;
    int expect;
  };
  const Row rows[] = {
      {"b", "abcabc", 1, 2}, {"b", "abcabc", 2, 2}, {"b", "abcabc", 3, 5},
      {"b", "abcabc", 6, 0}, {"b", "abcabc", 7, 0}, {"b", "abcabc", 0, 0},
      {"", "abc", 1, 0},     {"abcd", "abc", 1, 0}, {"c", "abc", 3, 3},
  };
  for (const Row& r : rows) EXPECT_EQ(r.expect, PosEx(r.sub, r.text, r.offset)) << r.sub << " " << r.offset;
}

TEST(TADOParams, ReadsAndChangesOneParameterByName) {
  struct Row {
    const char* conn;
    const char* name;
    const char* get;    // value read
    const char* set;    // new value
    const char* after;  // the string after SetParam
  };
  const Row rows[] = {
      // the name in any case; the value keeps its own
      {"Provider=Firebird;current language=RuSsian;User ID=sysdba", "CURRENT LANGUAGE=", "RuSsian", "Russian",
       "Provider=Firebird;current language=Russian;User ID=sysdba"},
      // missing: appended with a leading ";" (also to an empty string)
      {"", "CURRENT LANGUAGE=", "", "Russian", ";CURRENT LANGUAGE=Russian"},
      {"Provider=Firebird", "CURRENT LANGUAGE=", "", "Russian", "Provider=Firebird;CURRENT LANGUAGE=Russian"},
      // the last parameter without ";" runs to the end
      {"Provider=Firebird;Data Source=srv:/db/a.fdb", "DATA SOURCE=", "srv:/db/a.fdb", "srv2:/db/b.fdb",
       "Provider=Firebird;Data Source=srv2:/db/b.fdb"},
      // an empty value, then another parameter
      {"Location=;Role=R", "LOCATION=", "", "srv:/x", "Location=srv:/x;Role=R"},
      // plain text: a name inside another parameter's value is found there first
      {"Extended Properties=ROLE=ADMIN;Role=USER", "ROLE=", "ADMIN", "X",
       "Extended Properties=ROLE=X;Role=USER"},
      // Cyrillic before the name: byte positions stay right
      {"Description=Цех помола №1;Password=Пароль;Role=R", "PASSWORD=", "Пароль", "новый",
       "Description=Цех помола №1;Password=новый;Role=R"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.conn);
    TADOParams p(r.conn);
    EXPECT_EQ(r.get, p.GetParam(r.name));
    p.SetParam(r.name, r.set);
    EXPECT_EQ(r.after, p.ConnectionString);
    EXPECT_EQ(r.set, p.GetParam(r.name));
  }
  TADOParams lang("Data Source=x;Current Language=WIN1251");
  EXPECT_EQ("WIN1251", lang.GetCurrentLanguage());
  lang.SetCurrentLanguage("Russian");
  EXPECT_EQ("Data Source=x;Current Language=Russian", lang.ConnectionString);
}

TEST(TADOParams, StoresOnlyANonEmptyChangedResultAndNamesTheLanguage) {
  TADOParams p("Data Source=a;CURRENT LANGUAGE=English");
  EXPECT_FALSE(p.AcceptEditedString(""));  // cancelled
  EXPECT_FALSE(p.AcceptEditedString("Data Source=a;CURRENT LANGUAGE=English"));
  EXPECT_EQ("Data Source=a;CURRENT LANGUAGE=English", p.ConnectionString);

  EXPECT_TRUE(p.AcceptEditedString("Data Source=b;current language=German"));
  EXPECT_EQ("Data Source=b;current language=German", p.ConnectionString);
  EXPECT_TRUE(p.AcceptEditedString("Data Source=c"));
  EXPECT_EQ("Data Source=c;CURRENT LANGUAGE=Russian", p.ConnectionString);
  EXPECT_TRUE(p.AcceptEditedString("Data Source=d;CURRENT LANGUAGE=;Role=R"));  // empty counts as none
  EXPECT_EQ("Data Source=d;CURRENT LANGUAGE=Russian;Role=R", p.ConnectionString);
}

TEST(MaskConnectionSecrets, HidesEveryPasswordValueAndNothingElse) {
  struct Row {
    const char* conn;
    const char* masked;
  };
  const Row rows[] = {
      {"Provider=Firebird;User ID=sysdba;Password=secret;Data Source=srv:/db/a.fdb",
       "Provider=Firebird;User ID=sysdba;Password=***;Data Source=srv:/db/a.fdb"},
      {"password=secret", "password=***"},
      {"PWD=secret;pwd=other", "PWD=***;pwd=***"},
      {" Password =secret;", " Password =***;"},
      {"Password=\"se;cr\"\"et\";Role=R", "Password=***;Role=R"},
      {"Password='se;cret", "Password=***"},  // unterminated quote: all of it is the value
      {"Password=;Role=R", "Password=***;Role=R"},
      {"User=Password=x;Role=R", "User=Password=x;Role=R"},  // a value, not a name
      {"Description=Пароль;NoValue;Data Source=x", "Description=Пароль;NoValue;Data Source=x"},
      {"", ""},
      {";;", ";;"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.masked, MaskConnectionSecrets(r.conn)) << r.conn;
}

}  // namespace
}  // namespace settings
