// An exported workbook read back: the package opened with minizip, the sheet and its shared strings
// read with Qt's XML reader.
#include <gtest/gtest.h>
#include <unzip.h>

#include <QXmlStreamReader>
#include <map>

#include "tabfixture.h"
#include "ui/pel/toexcel.h"

using namespace pel;
using namespace peltest;

namespace {

// Reads one package entry whole, 4096 bytes at a time, with the name matched case-sensitively; a
// package that does not open, or an entry that is not found or not opened, gives an empty string.
std::string ReadEntry(const std::string& zip, const char* name) {
  unzFile z = unzOpen(zip.c_str());
  if (!z) return {};
  std::string out;
  if (unzLocateFile(z, name, 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    char buf[4096];
    // A read returns 0 at the entry's end and a negative code on error, so either one ends the
    // loop, and whatever was read so far is kept.
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    unzCloseCurrentFile(z);
  }
  unzClose(z);
  return out;
}

struct SheetCell {
  std::string type;   // "s" shared string, "n" or "" number
  std::string value;  // the number, or the shared string's text
  bool formula = false;
};

// Reads the shared strings first, keeping each <t> text in document order so that an index read
// from an "s" cell finds its text. It then walks sheet1 and, when frozen is given, stores the
// pane's topLeftCell there.
std::map<std::string, SheetCell> ReadSheet(const std::string& zip, std::string* frozen) {
  std::vector<std::string> shared;
  QXmlStreamReader ss(QByteArray::fromStdString(ReadEntry(zip, "xl/sharedStrings.xml")));
  while (!ss.atEnd()) {
    ss.readNext();
    if (ss.isStartElement() && ss.name() == QLatin1String("t"))
      shared.push_back(ss.readElementText().toStdString());
  }
  std::map<std::string, SheetCell> cells;
  QXmlStreamReader x(QByteArray::fromStdString(ReadEntry(zip, "xl/worksheets/sheet1.xml")));
  // The last <c> reference is carried forward, because its <f> and <v> children arrive after it.
  std::string ref;
  while (!x.atEnd()) {
    x.readNext();
    if (!x.isStartElement()) continue;
    if (x.name() == QLatin1String("pane") && frozen)
      *frozen = x.attributes().value(QLatin1String("topLeftCell")).toString().toStdString();
    if (x.name() == QLatin1String("c")) {
      ref = x.attributes().value(QLatin1String("r")).toString().toStdString();
      cells[ref].type = x.attributes().value(QLatin1String("t")).toString().toStdString();
    } else if (x.name() == QLatin1String("f")) {
      cells[ref].formula = true;
    } else if (x.name() == QLatin1String("v")) {
      const std::string v = x.readElementText().toStdString();
      SheetCell& c = cells[ref];
      // For an "s" cell holding <v>0</v> the value becomes shared[0]; a non-number throws from
      // stoul, and an index past the list throws from at().
      c.value = c.type == "s" ? shared.at(std::stoul(v)) : v;
    }
  }
  return cells;
}

struct ExcelFileTest : TabFixture {};

}  // namespace

TEST_F(ExcelFileTest, WorkbookReadsBackWithItsCellsAndTypes) {
  // Row 1 holds the captions, so the first loaded row lands in row 2, and "=1+1" must come back as
  // shared text with no <f> child.
  Load({{"=1+1", -7, 9.1, 2, "Ёлка"}, {"b", 40000, 0.25, 0, ""}});
  grid.SetFixedCols(2);
  const auto dir = TempDir();
  const std::string path = (dir / "book.xlsx").string();
  WriteExcelPlan(BuildExcelPlan(grid), path);
  std::string frozen;
  const auto cells = ReadSheet(path, &frozen);
  ASSERT_FALSE(cells.empty());
  EXPECT_EQ(cells.at("A1").type, "s");
  EXPECT_EQ(cells.at("A1").value, "Name");
  EXPECT_EQ(cells.at("A2").type, "s");
  EXPECT_EQ(cells.at("A2").value, "=1+1");
  EXPECT_FALSE(cells.at("A2").formula);
  EXPECT_NE(cells.at("B2").type, "s");
  EXPECT_EQ(cells.at("B2").value, "-7");
  EXPECT_EQ(cells.at("C2").value, "9.1");
  EXPECT_EQ(cells.at("D2").type, "s");
  EXPECT_EQ(cells.at("D2").value, "Выкл");
  EXPECT_EQ(cells.at("E2").value, "Ёлка");
  EXPECT_EQ(cells.at("B3").value, "40000");
  EXPECT_TRUE(cells.at("E3").value.empty());  // a blank cell keeps its format only
  EXPECT_EQ(frozen, "B2");
  std::filesystem::remove_all(dir);
}
