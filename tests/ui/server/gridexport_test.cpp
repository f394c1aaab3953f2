#include "ui/server/gridexport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/golden.h"
#include "vante/exceptions.h"

namespace serveruitest {
namespace {

using serverui::ExportTable;

// Three rows that carry what each format must escape: Cyrillic, the formats' own special characters, a
// line break, characters the Windows code page lacks (one outside the basic plane), an empty and a
// missing cell.
ExportTable ThreeRows() {
  ExportTable t;
  t.Title = "Сотрудники <отдел 1>";
  t.Captions = {"Сотрудник", "Статус", "Примечание"};
  t.Widths = {120, 0, 90};
  t.Rows = {{"Иванов И.И.", "Присутствует", "a{b}\\c"},
            {"<Петров> & \"сын\" 'О'", "Отсутствует", "строка 1\r\nстрока 2\tконец"},
            {
                "Müller ✓ 😀",
                "",
            }};
  return t;
}

std::filesystem::path Golden(const char* name) {
  return std::filesystem::path(KEST_TEST_DATA) / "serverui" / name;
}

TEST(GridExport, RichTextOfThreeRows) {
  const std::string rtf = serverui::ExportRtf(ThreeRows());
  EXPECT_TRUE(testsupport::ExpectGoldenFile(Golden("export.rtf"), rtf));
  // Every character is written in the Windows code page or escaped: the file is plain ASCII.
  for (const char c : rtf) ASSERT_GE(static_cast<signed char>(c), 0);
  EXPECT_NE(rtf.find("\\ansicpg1251"), std::string::npos);
  EXPECT_NE(rtf.find(" \\'c8\\'e2\\'e0\\'ed\\'ee\\'e2 "), std::string::npos);  // "Иванов"
  EXPECT_NE(rtf.find("a\\{b\\}\\\\c"), std::string::npos);
  EXPECT_NE(rtf.find("1\\line "), std::string::npos);
  EXPECT_NE(rtf.find("M\\u252?ller \\u10003? \\u-10179?\\u-8704?"), std::string::npos);
  // The second width was unusable: the default 64 pixels, so the borders stand at 1800, 2760, 4110 twips.
  EXPECT_NE(rtf.find("\\cellx1800"), std::string::npos);
  EXPECT_NE(rtf.find("\\cellx2760"), std::string::npos);
  EXPECT_NE(rtf.find("\\cellx4110"), std::string::npos);
}

TEST(GridExport, WebPageOfThreeRows) {
  const std::string html = serverui::ExportHtml(ThreeRows());
  EXPECT_TRUE(testsupport::ExpectGoldenFile(Golden("export.html"), html));
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Сотрудники &lt;отдел 1&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<td>&lt;Петров&gt; &amp; &quot;сын&quot; &#39;О&#39;</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>строка 1<br>строка 2\tконец</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>Müller ✓ 😀</td><td></td><td></td></tr>"), std::string::npos);
}

TEST(GridExport, WritingReplacesTheFileOrRaises) {
  std::string dir = (std::filesystem::temp_directory_path() / "kest-gridexport-XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  const std::string path = dir + "/out.htm";
  serverui::WriteExportFile(path, "a much longer first text");
  serverui::WriteExportFile(path, "second");
  EXPECT_EQ(testsupport::ReadGoldenFile(path), "second");
  EXPECT_THROW(serverui::WriteExportFile(dir + "/missing/out.htm", "x"), vante::EInOutError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace serveruitest
