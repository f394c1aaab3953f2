/*
 * Checks the CSV helpers: turning a separator code into the field and decimal separators, guessing
 * the code from a sample line, and splitting a line field by field.
 */
#include "vante/csvfields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vante/exceptions.h"

using namespace vante;

TEST(CsvFields, Separators) {
  char dec = 0;
  // Code 2 pairs ';' with a decimal comma, code 3 pairs ',' with a decimal point, code 1 is tab,
  // and codes beyond these throw ERangeError.
  EXPECT_EQ(GetCsvSeparator(2, dec), ';');
  EXPECT_EQ(dec, ',');
  EXPECT_EQ(GetCsvSeparator(3, dec), ',');
  EXPECT_EQ(dec, '.');
  EXPECT_EQ(GetCsvSeparator(1, dec), '\t');
  EXPECT_THROW(GetCsvSeparator(4, dec), vante::ERangeError);
  EXPECT_EQ(DetectCsvSeparator(true, "a;b;c;d\te"), 2);
  EXPECT_EQ(DetectCsvSeparator(true, "a,b;c"), 2);
  EXPECT_EQ(DetectCsvSeparator(true, "a\tb\tc,d"), 1);
  // With false as the first argument these samples, even an empty one, give 0.
  EXPECT_EQ(DetectCsvSeparator(false, "a,b,c"), 0);
  EXPECT_EQ(DetectCsvSeparator(true, ""), 1);
  EXPECT_EQ(DetectCsvSeparator(false, ""), 0);
}

TEST(CsvFields, Fields) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  } cases[] = {
      {"\"a\"\"b\",x", {"a\"b", "x"}}, {"\"a\"\"\"\"b\"", {"a\"\"b"}},    {"  a b  ;\" c \"", {"a b", " c "}},
      {"\"open;rest", {"open;rest"}},  {"\"q\"tail;z", {"q\"tail", "z"}}, {";;", {"", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // Positions are 1-based; after the last field pos must point one past the end of the line.
    size_t pos = 1;
    std::string f;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      // Either ';' or ',' ends a field; unquoted fields are trimmed, a doubled quote inside quotes
      // yields one quote, and an unclosed quote runs to the end of the line.
      ExtractCsvField(c.line, pos, ";,", f);
      got.push_back(f);
    }
    EXPECT_EQ(got, c.fields) << c.line;
    EXPECT_EQ(pos, c.line.size() + 1) << c.line;
  }
}
