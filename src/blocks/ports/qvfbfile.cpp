/*
 * Implements the file port and its path helpers. Open acts only when an input or output name
 * differs from the applied one. It closes everything, expands the input mask into a sorted list of
 * matching regular files, opens the first that opens, then creates or truncates the output file.
 * Connected ends as psConnected, or psClosed when the mask matches nothing, or psFailed. Read
 * hands out the current input's bytes; at its end or on an error the file is closed and the pause
 * timer starts. Later Reads open the next listed file once FilePause ticks have passed. Write goes
 * straight to the output file.
 */
#include "blocks/ports/qvfbfile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/log.h"
#include "vante/textcase.h"

namespace blocks {

using namespace kolt;
namespace fs = std::filesystem;

namespace {

// Fields 6 to 8 are gFields[i - 6].
TFieldInfoFull gFields[] = {
    {"InputFiles", "Входные файлы", 6, 1, dtString},
    {"OutputFile", "Выходной файл", 7, 1, dtString},
    {"FilePause", "Пауза при переходе между входными файлами", 8, 1, dtInteger},
};

// Decodes the UTF-8 one code point at a time and folds the case of each, so matching compares
// characters rather than bytes; NextCodePoint advances i.
std::u32string Folded(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) out.push_back(vante::FoldChar(vante::NextCodePoint(utf8, i)));
  return out;
}

// On a mismatch after a "*", the star takes one character more and matching resumes. Mask "a*c"
// against "abcc": "*" first takes "b", the "c" matches and the mask runs out with "c" left, so "*"
// takes "bc" and the last "c" matches: true.
bool Match(const std::u32string& m, size_t mi, const std::u32string& n, size_t ni) {
  // Backtracking over the last "*" only: linear in practice, never exponential.
  size_t star = std::u32string::npos, resume = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == U'?' || m[mi] == n[ni])) {
      ++mi;
      ++ni;
    } else if (mi < m.size() && m[mi] == U'*') {
      star = mi++;
      resume = ni;
    } else if (star != std::u32string::npos) {
      mi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == U'*') ++mi;
  return mi == m.size();
}

void LogPort(const TFB* fb, const std::string& text) {
  vante::Log("Файловый порт " + fb->Name + ": " + text, 3);
}

}  // namespace

bool FileMaskMatches(const std::string& mask, const std::string& name) {
  return Match(Folded(mask), 0, Folded(name), 0);
}

// With no current project, or one with an empty file name, the base is empty and a relative path
// stays relative. lexically_normal removes "." and resolves ".." in the text only.
std::string FilePortPath(const std::string& cp1251) {
  std::string path = vante::Cp1251ToUtf8(cp1251);
  std::replace(path.begin(), path.end(), '\\', '/');
  fs::path p(path);
  if (p.is_relative()) {
    const TProject* prj = CurrentProject();
    const fs::path base = prj && !prj->FileName.empty() ? fs::path(prj->FileName).parent_path() : fs::path();
    p = base / p;
  }
  return p.lexically_normal().string();
}

std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& mask) {
  std::vector<std::pair<std::string, std::string>> found;  // name, path
  std::error_code ec;
  const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
  // An error opening or stepping through the folder ends the listing, keeping what was found so
  // far; a folder that cannot be opened gives no files.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // An entry whose status cannot be read counts as not a regular file and is skipped.
    if (!it->is_regular_file(sec)) continue;
    const std::string name = it->path().filename().string();
    if (FileMaskMatches(mask, name)) found.emplace_back(name, it->path().string());
  }
  // Names equal with case ignored are then ordered by their bytes, so the order is total.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const int c = vante::CompareText(a.first, b.first);
    return c != 0 ? c < 0 : a.first < b.first;
  });
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

TFilePort::TFilePort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
  SubType = kFilePortSub;
  NFields = 8;
  Flags |= fbOnlySU;
}

TFilePort::~TFilePort() {
  // Qualified, so this class's Close runs without virtual dispatch from the destructor; the four
  // string handles are then freed.
  TFilePort::Close();
  StrClear(InputFiles);
  StrClear(OutputFile);
  StrClear(appliedInput_);
  StrClear(appliedOutput_);
}

void* TFilePort::FieldByIndex(int i) {
  switch (i) {
    case 6: return &InputFiles;
    case 7: return &OutputFile;
    case 8: return &FilePause;
    default: return TFBPort::FieldByIndex(i);
  }
}

TFieldInfoFull* TFilePort::FieldInfoByIndex(int i) {
  if (i >= 6 && i <= 8) return &gFields[i - 6];
  return TFBPort::FieldInfoByIndex(i);
}

// A change of FilePause alone does not reopen the port.
bool TFilePort::SettingsChanged() {
  return StrView(InputFiles) != StrView(appliedInput_) || StrView(OutputFile) != StrView(appliedOutput_);
}

void TFilePort::ApplySettings() {
  StrAssign(appliedInput_, InputFiles);
  StrAssign(appliedOutput_, OutputFile);
}

void TFilePort::Close() {
  inputs_.clear();
  next_ = 0;
  searching_ = false;
  in_.Close();
  out_.Close();
  currentInput_.clear();
  Connected = psClosed;
}

void TFilePort::Open() {
  // With unchanged names the port is left as it is, so after psClosed or psFailed nothing is
  // retried until a name changes.
  if (!SettingsChanged()) return;
  ApplySettings();
  Close();
  Connected = psConnecting;
  if (!StrView(InputFiles).empty()) {
    // The mask is split into a folder and a file-name pattern; "*" and "?" act only in the last
    // part.
    const fs::path mask(FilePortPath(std::string(StrView(InputFiles))));
    inputs_ = MatchingFiles(mask.parent_path().string(), mask.filename().string());
    if (inputs_.empty()) {
      LogPort(this, "нет файлов " + mask.string());
      Connected = psClosed;
      return;
    }
    // Set before OpenNextInput, which clears it once the list is used up.
    searching_ = true;
    if (!OpenNextInput()) {
      Close();
      Connected = psFailed;
      return;
    }
  }
  if (!StrView(OutputFile).empty()) {
    const std::string path = FilePortPath(std::string(StrView(OutputFile)));
    std::error_code ec;
    // symlink_status does not follow a link, so an existing link counts as not regular and is
    // refused; a missing file passes.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) {
      LogPort(this, "выходной файл " + path + " не обычный файл");
      Close();
      Connected = psFailed;
      return;
    }
    out_ = platform::File::Open(path, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate |
                                          platform::kFileNoFollow);
    if (!out_.IsOpen()) {
      LogPort(this, "не удалось создать " + path + ": " + platform::ErrorText(out_.LastError()));
      Close();
      Connected = psFailed;
      return;
    }
    LogPort(this, "запись в " + path);
  }
  Connected = psConnected;
}

// Skips, and logs, each listed file that will not open; returns false and ends the search when
// none is left.
bool TFilePort::OpenNextInput() {
  while (next_ < inputs_.size()) {
    const std::string& path = inputs_[next_++];
    in_ = platform::File::Open(path, platform::kFileRead | platform::kFileSequential);
    if (in_.IsOpen()) {
      currentInput_ = path;
      LogPort(this, "чтение из " + path);
      return true;
    }
    LogPort(this, "не удалось открыть " + path + ": " + platform::ErrorText(in_.LastError()));
  }
  searching_ = false;
  return false;
}

uint16_t TFilePort::Read(void* buf, uint16_t cap) {
  if (in_.IsOpen()) {
    // A zero capacity returns before the file is touched, so it is not taken for the end of the
    // file.
    if (cap == 0) return 0;
    const int64_t n = in_.Read(buf, cap);
    if (n > 0) return uint16_t(n);
    // An error is logged and then handled like the end of the file.
    if (n < 0) LogPort(this, "ошибка чтения " + currentInput_ + ": " + platform::ErrorText(in_.LastError()));
    // The end of this file: the next one after the pause.
    in_.Close();
    currentInput_.clear();
    StartTimer(pause_);
    return 0;
  }
  if (!searching_) return 0;
  // A negative pause counts as 0. The Read that opens the next file still returns 0; its bytes
  // come from the following Read.
  if (TimerElapsed(pause_) >= uint32_t(std::max<int32_t>(FilePause, 0))) OpenNextInput();
  return 0;
}

uint16_t TFilePort::Write(const void* buf, uint16_t len) {
  if (!out_.IsOpen() || len == 0) return 0;
  // All or nothing: len, or 0 when the write fails.
  return out_.Write(buf, len) ? len : 0;
}

}  // namespace blocks
