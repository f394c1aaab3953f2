// The grid's exports written here: a rich-text table (Windows-1251 text, characters outside it as
// Unicode escapes) and a web page (UTF-8, its charset declared). Both take the grid's visible columns
// and rows as texts, so that the bytes do not depend on the widget.
#pragma once

#include <string>
#include <vector>

namespace serverui {

struct ExportTable {
  std::string Title;                           // the page's title; the rich text has none
  std::vector<std::string> Captions;           // one per column
  std::vector<int> Widths;                     // pixels, one per column; missing or < 1 -> 64
  std::vector<std::vector<std::string>> Rows;  // UTF-8 texts; a short row is padded with empty cells
};

std::string ExportRtf(const ExportTable& table);
std::string ExportHtml(const ExportTable& table);
// Writes the bytes, replacing the file; vante::EInOutError when it cannot be created or written.
void WriteExportFile(const std::string& path, const std::string& bytes);

}  // namespace serverui
