/*
 * Checks how TListGrid saves marked cells to a mark file and reads them back, over the GridFixture
 * table with five key columns. The file uses the 1251 code page and CRLF lines: a version line,
 * the count and idents of the key columns, a record count, then for each record two numbers, the
 * second being the column, followed by the key values. Save and LoadText convert between that code
 * page and UTF-8 so expected text can be written plainly. LoadMarksFromStream returns a result
 * code; malformed header parts throw EGridError, while a bad record is skipped.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "gridfixture.h"
#include "vante/codepage.h"

using namespace pel;
using namespace peltest;

namespace {

struct MarkFileTest : GridFixture {
  void SetUp() override {
    GridFixture::SetUp();
    // Key values are written in column index order, not in this order: Name, Pair, Kind, Val, Big.
    for (int c : {cName, cBig, cPair, cVal, cKind}) Col(c).Options |= coKeyColumn;
    // Kind keys are written as the enum text, e.g. kind 1 as "Вкл".
    Col(cKind).Options |= coSaveEnumAsString;
    std::vector<Row> r(4);
    r[0].name = "Печь 1";
    r[0].big = 3000000000u;
    r[0].pairNull = false;
    r[0].pair = 9 | (7u << 16);  // 9.07
    r[0].val = 1.0;
    r[0].kind = 1;
    r[1].name = "Печь 2";
    r[1].big = 1;
    r[1].pairNull = false;
    r[1].pair = 9 | 0xFFFF0000u;  // 9
    r[1].val = -0.5;
    r[1].kind = 3;
    r[2].name = "";  // a null key
    r[2].big = 2;
    r[3].name = "Мельница";
    r[3].big = 4;
    Load(r);
  }
  std::string Save() {
    std::ostringstream out;
    grid.SaveMarksToStream(out);
    return out.str();
  }
  // Texts are written in UTF-8 here and converted to the 1251 code page the reader expects.
  int LoadText(const std::string& utf8) {
    std::istringstream in(vante::Utf8ToCp1251(utf8));
    return grid.LoadMarksFromStream(in);
  }
};

}  // namespace

TEST_F(MarkFileTest, WritesTheGoldenFile) {
  grid.MarkItem(0, cName, 0);
  grid.MarkItem(1, cNum, 0);
  grid.MarkItem(2, cName, 0);
  grid.MarkItem(0, cVal, 0);
  // This works after Load because the getters read rows on each call, so object 3 now yields the
  // same keys as object 0.
  rows[3] = rows[0];  // the same keys as object 0: its record is written once
  grid.MarkItem(3, cName, 0);
  const std::string bytes = Save();
  ExpectGolden(bytes, "marks.mrk");
  const std::string text = vante::Cp1251ToUtf8(bytes);
  // Pair 9.07 is written with its first part in the high half, 9 * 65536 + 7 = 589831; Val 1.0 is
  // written as its IEEE 754 bits, low word 00000000 first, then high word 3FF00000.
  EXPECT_NE(text.find("\r\nПечь 1\r\n589831\r\nВкл\r\n000000003FF00000\r\n3000000000\r\n"),
            std::string::npos);
  // Row 1's pair has 0xFFFF as its second part, so it is written as 9 * 65536 + 65535 = 655359.
  EXPECT_NE(text.find("\r\n655359\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Big is the last key ident in the header, so the number after it is the record count.
  EXPECT_NE(text.find("Big\r\n4\r\n"), std::string::npos);  // five marks, four records
}

TEST_F(MarkFileTest, EqualRecordsAreWrittenOnce) {
  grid.OptionsEx &= ~goCacheMarkData;
  grid.MarkItem(3, cName, 0);
  grid.MarkItem(3, cNum, 0);
  // With mark data not cached, saving asks this event for each mark; it sets column 0 for both
  // marks of object 3, so both records match and only one is written, giving count 1 followed by 0
  // and 0.
  grid.OnGetMarkCellDatas = [](int, const std::vector<TColumnData*>&, TGridData, TMarkData& md) {
    md.Column = 0;
  };
  const std::string text = vante::Cp1251ToUtf8(Save());
  EXPECT_NE(text.find("Big\r\n1\r\n0\r\n0\r\n"), std::string::npos) << text;
}

TEST_F(MarkFileTest, RoundTripAndResultCodes) {
  grid.MarkItem(0, cName, 0);
  grid.MarkItem(1, cNum, 0);
  const std::string bytes = Save();
  grid.ClearMarks();
  std::istringstream in(bytes);
  // Result codes seen here: 5 when marks were loaded, 4 when every matching cell was already
  // marked, 1 for an empty file, 2 when no key column matches, 3 when no object matches.
  EXPECT_EQ(grid.LoadMarksFromStream(in), 5);
  EXPECT_TRUE(grid.IsMarked(0, cName, 0));  // 3000000000 came back
  EXPECT_TRUE(grid.IsMarked(1, cNum, 0));
  std::istringstream again(bytes);
  EXPECT_EQ(grid.LoadMarksFromStream(again), 4);
  EXPECT_EQ(LoadText(""), 1);
  EXPECT_EQ(LoadText("TListGrid mark file v1.3\r\n1\r\nNoSuch\r\n0\r\n"), 2);
  EXPECT_EQ(LoadText("TListGrid mark file v1.3\r\n1\r\nname\r\n1\r\n0\r\n0\r\nПечь 9\r\n"), 3);
  // Identifiers in other letter case; a text key compares by its text.
  grid.ClearMarks();
  EXPECT_EQ(LoadText("TListGrid mark file v1.3\r\n1\r\nNAME\r\n1\r\n0\r\n0\r\nМельница\r\n"), 5);
  EXPECT_TRUE(grid.IsMarked(3, 0, 0));
  // An unknown version line throws instead of returning a code.
  EXPECT_THROW(LoadText("TListGrid mark file v1.2\r\n"), EGridError);
}

TEST_F(MarkFileTest, BadRecordIsSkippedAndTheReaderResyncs) {
  // Two key columns, Big then Val, and three records; the second number of each record is the
  // column.
  const std::string file =
      "TListGrid mark file v1.3\r\n2\r\nBig\r\nVal\r\n3\r\n"
      "0\r\n0\r\n12x\r\n000000003FF00000\r\n"  // a bad number
      "0\r\n1\r\n1\r\nBFE0000000000000\r\n"    // wrong halves: no object
      "0\r\n2\r\n4\r\n0000000000000000\r\n";
  // Only the third record lands: the first has a bad number, the second's Val hex, read low word
  // first, is not -0.5, and the third matches object 3, whose Val is 0.
  EXPECT_EQ(LoadText(file), 5);
  EXPECT_EQ(grid.GetMarkCount(), 1);
  EXPECT_TRUE(grid.IsMarked(3, 2, 0));
  // Huge counts allocate nothing and stop at the end of the file.
  EXPECT_EQ(LoadText("TListGrid mark file v1.3\r\n1\r\nBig\r\n4000000000\r\n0\r\n2\r\n4\r\n"), 4);
  // A malformed key column count or record count throws, unlike a bad record, which is only
  // skipped.
  EXPECT_THROW(LoadText("TListGrid mark file v1.3\r\nx\r\n"), EGridError);
  EXPECT_THROW(LoadText("TListGrid mark file v1.3\r\n1\r\nBig\r\nmany\r\n"), EGridError);
  // A record pointing at a cell the grid does not have is passed over.
  grid.ClearMarks();
  // After ClearMarks the column 99 record adds nothing, so the code is 4 and no marks exist.
  EXPECT_EQ(LoadText("TListGrid mark file v1.3\r\n1\r\nBig\r\n1\r\n0\r\n99\r\n4\r\n"), 4);
  EXPECT_FALSE(grid.HasMarks());
}

TEST_F(MarkFileTest, ReportsThroughTheUi) {
  const auto dir = TempDir();
  const std::string path = (dir / "a.mrk").string();
  // The only key column, None, is not in the grid, so LoadMarksFromFile reports the
  // no-common-column error through the UI.
  std::ofstream(path, std::ios::binary) << vante::Utf8ToCp1251("TListGrid mark file v1.3\r\n1\r\nNone\r\n");
  ui.Expect(MsgKind::Error, "В таблице и списке маркированных нет ни одной общей колонки");
  grid.LoadMarksFromFile(path);
  grid.MarkItem(1, 0, 0);
  // Saving the one mark and loading it back while it is still set gives the already-marked
  // message.
  grid.SaveMarksToFile(path);
  ui.Expect(MsgKind::Error, "В таблице уже были маркированы все подходящие записи");
  grid.LoadMarksFromFile(path);
  std::filesystem::remove_all(dir);
}

TEST_F(MarkFileTest, NoKeyColumnsAndNoMarks) {
  // With no marks nothing at all is written, not even the version line.
  EXPECT_EQ(Save(), "");
  for (int i = 0; i < grid.Columns().Count(); ++i) Col(i).Options &= ~coKeyColumn;
  grid.MarkItem(0, 0, 0);
  // Once a mark exists, a grid without any key column cannot save it and throws.
  EXPECT_THROW(Save(), EGridError);
}
