/*
 * Turns a grid's captions, widths and cell texts, already gathered as UTF-8 strings, into the
 * bytes of a rich-text table or a web page, and writes those bytes to a file. ExportRtf and
 * ExportHtml run each cell through their own escaping helper. NextCodePoint splits UTF-8 for the
 * rich text, and WidthOf and CellOf fill in a missing width or cell. Both exports take the column
 * count from the captions. WriteExportFile is separate, so the bytes can be built and checked
 * without touching a file.
 */
#include "ui/server/gridexport.h"

#include <cstdint>
#include <fstream>

#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace serverui {

namespace {

constexpr int kDefaultWidth = 64;
constexpr int kTwipsPerPixel = 15;  // at 96 dots per inch

// The next code point of a UTF-8 text; a broken sequence gives U+FFFD for its first byte.
char32_t NextCodePoint(const std::string& s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4. A stray
  // continuation byte gives 0, which is treated as broken. For example, the bytes D0 AF decode as
  // (0x10 << 6) | 0x2F = U+042F.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A truncated sequence or a bad lead byte moves on by one byte only, so the bytes after it are
  // still decoded.
  if (len == 0 || i + size_t(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    if ((b(i + size_t(k)) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + size_t(k)) & 0x3F);
  }
  i += size_t(len);
  return cp;
}

void AppendUnicodeEscape(std::string& out, unsigned unit) {
  out += "\\u" + std::to_string(static_cast<int16_t>(unit)) + "?";
}

std::string RtfText(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp == '\\' || cp == '{' || cp == '}') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\line ";
    } else if (cp == '\r') {
      // a CR LF pair is one line break
    } else if (cp == '\t') {
      out += "\\tab ";
    } else if (cp >= 0x20 && cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x20) {
      // other control characters have no place in a cell
    } else {
      const std::string one = vante::Utf8ToCp1251(utf8.substr(start, i - start));
      if (one.size() == 1 && one != "?") {
        static const char hex[] = "0123456789abcdef";
        const auto u = static_cast<unsigned char>(one[0]);
        out += "\\'";
        out += hex[u >> 4];
        out += hex[u & 15];
      } else if (cp > 0xFFFF) {
        // Characters above the 16-bit range become a surrogate pair. For U+1F600, v = 0xF600,
        // which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        const char32_t v = cp - 0x10000;
        AppendUnicodeEscape(out, 0xD800 + unsigned(v >> 10));
        AppendUnicodeEscape(out, 0xDC00 + unsigned(v & 0x3FF));
      } else {
        AppendUnicodeEscape(out, unsigned(cp));
      }
    }
  }
  return out;
}

std::string HtmlText(const std::string& utf8) {
  std::string out;
  // Works byte by byte: the bytes of a multi-byte UTF-8 character never equal the five ASCII
  // specials, so they pass through unchanged.
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\r': break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

int WidthOf(const ExportTable& t, size_t col) {
  return col < t.Widths.size() && t.Widths[col] > 0 ? t.Widths[col] : kDefaultWidth;
}

const std::string& CellOf(const std::vector<std::string>& row, size_t col) {
  // A static object, so the returned reference stays valid after the call returns.
  static const std::string empty;
  return col < row.size() ? row[col] : empty;
}

std::string RtfRow(const ExportTable& t, const std::vector<std::string>& cells, bool header) {
  // Each row repeats its own row definition. Every \cellx gives a running right edge in twips.
  // With widths 64 and 100 the edges are 960 and 2460.
  std::string out = "\\trowd\\trgaph60";
  int right = 0;
  for (size_t c = 0; c < t.Captions.size(); ++c) {
    right += WidthOf(t, c) * kTwipsPerPixel;
    out += "\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx" + std::to_string(right);
  }
  out += "\r\n";
  // The column count comes from the captions. Cells past the last caption are dropped, and missing
  // ones are written empty.
  for (size_t c = 0; c < t.Captions.size(); ++c)
    out += std::string("\\pard\\intbl") + (header ? "\\b " : " ") + RtfText(CellOf(cells, c)) +
           (header ? "\\b0\\cell" : "\\cell") + "\r\n";
  return out + "\\row\r\n";
}

}  // namespace

std::string ExportRtf(const ExportTable& table) {
  // \ansicpg1251 declares the code page the hex escapes are in. \fcharset204 marks the font as
  // Cyrillic, and \fs16 sets 8-point text (the unit is half-points).
  std::string out =
      "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1\r\n"
      "{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\r\n"
      "\\f0\\fs16\r\n";
  out += RtfRow(table, table.Captions, true);
  for (const auto& row : table.Rows) out += RtfRow(table, row, false);
  return out + "\\pard\r\n}\r\n";
}

std::string ExportHtml(const ExportTable& table) {
  std::string out =
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>" + HtmlText(table.Title) +
      "</title>\r\n</head>\r\n<body>\r\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n<tr>";
  for (size_t c = 0; c < table.Captions.size(); ++c)
    out += "<th style=\"width:" + std::to_string(WidthOf(table, c)) + "px\">" + HtmlText(table.Captions[c]) +
           "</th>";
  out += "</tr>\r\n";
  for (const auto& row : table.Rows) {
    out += "<tr>";
    for (size_t c = 0; c < table.Captions.size(); ++c) out += "<td>" + HtmlText(CellOf(row, c)) + "</td>";
    out += "</tr>\r\n";
  }
  return out + "</table>\r\n</body>\r\n</html>\r\n";
}

void WriteExportFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps the "\r\n" pairs as they are. trunc replaces any older file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw vante::EInOutError("Не удалось создать файл " + path);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Flushing before the second check makes a failed write show up here, not later when the stream
  // is destroyed.
  out.flush();
  if (!out) throw vante::EInOutError("Ошибка записи файла " + path);
}

}  // namespace serverui
