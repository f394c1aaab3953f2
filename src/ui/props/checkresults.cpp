/*
 * Turns the check results into the window's caption, its clipboard text and a saved text file, and
 * splits a ready-made text back into lines.
 */
#include "ui/props/checkresults.h"

#include "kolt/block/qvfbutil.h"
#include "kolt/project/project_lock.h"
#include "platform/fileio.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace props {

std::string CheckResultsCaption(kolt::TFB* fb) {
  if (!fb) return "Результаты проверки проекта";
  // The block is described under the project lock; the project caption needs no lock.
  const kolt::ProjectLockGuard lock;
  return "Результаты проверки " + kolt::DescribeFB(fb);
}

std::string CheckResultsText(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  return text;
}

void SaveCheckResults(const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes;
  // Each line is converted to Windows-1251 and ended with CR LF, unlike the clipboard text, which
  // has no break after its last line.
  for (const std::string& line : lines) bytes += vante::Utf8ToCp1251(line) + "\r\n";
  platform::File f =
      platform::File::Open(path, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate);
  if (!f.IsOpen() || !f.Write(bytes.data(), bytes.size()))
    throw vante::EInOutError("Не удалось записать файл " + path + ": " + platform::ErrorText(f.LastError()),
                             f.LastError());
  f.Close();
}

std::vector<pel::FileFilter> CheckFileFilters() {
  return {{"Текстовые файлы (*.txt)", "*.txt"}, {"Все файл (*.*)", "*.*"}};
}

std::vector<std::string> SplitCheckText(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // The text after the last break is always kept: "a\r\nb\n" gives a, b and an empty line, and an
  // empty text gives one empty line.
  lines.push_back(line);
  return lines;
}

}  // namespace props
