/*
 * Writes the current project as an indented "key = value" listing in the 1251 code page. TSaveText
 * buffers pairs and on Flush pads every key to the longest pending one. Indent, Outdent and
 * BlankLine all flush first, so each run of pairs between them aligns as one column. WriteProject
 * walks controllers, aggregates and blocks, setting device_ and agr_ so that WriteFB can name
 * blocks and resolve categories. Text joins the lines with CR LF, and SaveToFile writes the bytes.
 */
#include "apps/designer/core/text_export.h"

#include <algorithm>
#include <cstdio>

#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/stream.h"

namespace designer {

namespace {

// An over-long value may be split after any of these characters, which stay at the end of the
// first part.
bool IsBreakChar(char c) {
  switch (c) {
    case ' ':
    case '&':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
    case '|': return true;
    default: return false;
  }
}

// Inner quotes are doubled, so it's becomes 'it''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// An empty list gives "[]", the text WriteFB tests for to leave optional lists out.
std::string Join(const std::vector<std::string>& parts) {
  std::string out = "[";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out + "]";
}

// The names of the fields whose state passes the test.
template <class Test>
std::string FieldList(kolt::TFB* fb, Test test) {
  std::vector<std::string> names;
  // Stops at whichever is shorter, NFields or FieldStates.
  for (int i = 1; i <= fb->NFields && size_t(i) <= fb->FieldStates.size(); ++i)
    if (test(fb->FieldStates[size_t(i - 1)])) names.push_back(fb->FieldName(i));
  return Join(names);
}

// Lines of a text as a string list takes them: CR LF or LF between, no empty line after the last.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\nb\n" gives {"a", "b"}, "a\n\nb" keeps the empty middle line, and "" gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

void TSaveText::AddPair(const std::string& key, const std::string& value) {
  // Converted on arrival, so Flush measures key widths in single-byte code-page characters.
  keys_.push_back(vante::Utf8ToCp1251(key));
  values_.push_back(vante::Utf8ToCp1251(value));
}

void TSaveText::Flush() {
  ZUL_ASSERT_MSG(keys_.size() == values_.size(), "pending keys and values differ in number");
  size_t width = 0;
  for (const std::string& k : keys_) width = std::max(width, k.size());
  // With keys ".Name" and ".Comment", ".Name" gets three spaces so that both "=" signs line up.
  for (size_t i = 0; i < keys_.size(); ++i)
    WritePair(keys_[i] + std::string(width - keys_[i].size(), ' '), values_[i]);
  keys_.clear();
  values_.clear();
}

void TSaveText::BlankLine() {
  Flush();
  lines_.emplace_back();
}

void TSaveText::Indent() {
  Flush();
  indent_ += "   ";
}

void TSaveText::Outdent() {
  Flush();
  // Each Indent adds three spaces, so Outdent may not run more often than Indent.
  ZUL_ASSERT(indent_.size() >= 3);
  indent_.resize(indent_.size() - 3);
}

void TSaveText::WritePair(const std::string& key, const std::string& value) {
  const std::string prefix = indent_ + key + " = ";
  // A pair that fits within kLineWidth, prefix included, stays on one line.
  if (prefix.size() + value.size() <= size_t(kLineWidth)) {
    lines_.push_back(prefix + value);
    return;
  }
  // With no room left after the prefix every part still carries a character, so the value is written
  // whole however long the key.
  const size_t width = prefix.size() < size_t(kLineWidth) ? size_t(kLineWidth) - prefix.size() : 1;
  std::string rest = value;
  bool first = true;
  auto emit = [&](const std::string& part) {
    // Continuation lines are indented with spaces as wide as the prefix.
    lines_.push_back((first ? prefix : std::string(prefix.size(), ' ')) + part);
    first = false;
  };
  bool reopened = false;
  while (rest.size() > width) {
    // A reopened quote is not the part's only character, or the rest would never shrink.
    const size_t lead = reopened ? 1 : 0;
    const size_t limit = std::max(width, lead + 1);
    size_t len = limit;
    // Cuts after the last break character within the limit, or exactly at the limit when none is
    // found. With width 10, "abc, defghijk" splits into "abc, " and "defghijk".
    for (size_t j = limit; j > lead; --j)
      if (IsBreakChar(rest[j - 1])) {
        len = j;
        break;
      }
    std::string part = rest.substr(0, len);
    rest.erase(0, len);
    // An odd quote count means the cut fell inside a quoted string, so the part is closed and the
    // rest reopened; doubled quotes count as even.
    if (std::count(part.begin(), part.end(), '\'') % 2 == 1) {
      part += '\'';
      rest.insert(rest.begin(), '\'');
      reopened = true;
    } else {
      reopened = false;
    }
    emit(part);
  }
  // Writes the remainder, or the value once when the loop wrote nothing.
  if (first || !rest.empty()) emit(rest);
}

std::string TSaveText::Text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // CR LF goes between lines, with none after the last.
    if (i) out += "\r\n";
    out += lines_[i];
  }
  return out;
}

void TSaveText::SaveToFile(const std::string& fileName) {
  // The lines are already in the code page; the bytes are written as they are.
  const std::string bytes = Text();
  vante::TFileStream f(fileName, vante::fmCreate);
  f.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TSaveText::WriteProject() {
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  indent_.clear();
  for (int d = 1; d <= kolt::kMaxDevices; ++d) {
    kolt::TDevice* dev = prj->Devices[d];
    if (!dev) continue;
    device_ = dev;
    // A controller has no aggregate, so a non-zero category is written as a number.
    agr_ = nullptr;
    WriteFB(dev);
    Indent();
    for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
      kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      // The aggregate and each of its blocks resolve categories through this aggregate's groups.
      agr_ = agr;
      WriteFB(agr);
      Indent();
      for (int pos = 1; pos <= agr->Count(); ++pos)
        if (kolt::TFB* fb = agr->FBAt(pos)) WriteFB(fb);
      Outdent();
    }
    Outdent();
  }
  Flush();
  device_ = nullptr;
  agr_ = nullptr;
}

void TSaveText::WriteFB(kolt::TFB* fb) {
  ZUL_ASSERT(fb != nullptr && device_ != nullptr);
  char buf[64];
  // Adds the controller, aggregate and block numbers, as in " (1.2.3)".
  std::snprintf(buf, sizeof buf, " (%d.%d.%d)", fb->DevIndex, fb->AgrIndex, fb->FBIndex);
  const std::string name = device_->GetLocalFBName(fb) + buf;
  AddPair(".Name", name);
  Indent();
  AddPair(".Type", Quote(kolt::FBTypeNameOf(fb)) + " (" +
                       kolt::FBTypeToText(fb->BaseType, fb->SubType, fb->Modifier) + ")");
  if (!fb->Comment.empty()) AddPair(".Comment", Quote(fb->Comment));
  // A category that indexes a group of the current aggregate is written as that quoted group name,
  // and left out when the name is empty. Otherwise only a non-zero number is written.
  if (agr_ && !agr_->Groups.empty() && fb->Category < agr_->Groups.size()) {
    const std::string& cat = agr_->Groups[fb->Category];
    if (!cat.empty()) AddPair(".Category", Quote(cat));
  } else if (fb->Category != 0) {
    AddPair(".Category", std::to_string(fb->Category));
  }
  if (const int n = fb->GetNRefs()) AddPair(".Count", std::to_string(n));
  if (fb->Flags != 0) {
    std::vector<std::string> flags;
    // Only the low 14 flag bits are listed, each by its text.
    for (int bit = 0; bit < 14; ++bit)
      if (fb->Flags & (1u << bit)) flags.push_back(Quote(kolt::kFBFlagTexts[bit]));
    AddPair(".Behaviour", Join(flags));
  }
  // Archive and SendUp are always written, even as "[]"; the override and permit lists only when
  // non-empty.
  AddPair(".Archive", FieldList(fb, [](const kolt::TFieldState& s) { return s.Archive != 0; }));
  AddPair(".SendUp", FieldList(fb, [](const kolt::TFieldState& s) { return s.SendUp != 0; }));
  // Override bit 1 marks HumanArchive and bit 2 marks HumanSendUp.
  const std::string humanArchive =
      FieldList(fb, [](const kolt::TFieldState& s) { return (s.Override & 1) != 0; });
  if (humanArchive != "[]") AddPair(".HumanArchive", humanArchive);
  const std::string humanSendUp =
      FieldList(fb, [](const kolt::TFieldState& s) { return (s.Override & 2) != 0; });
  if (humanSendUp != "[]") AddPair(".HumanSendUp", humanSendUp);
  static const char* const kLevels[5] = {"Oper", "Tuning", "Admin", "Simulate", "Editor"};
  for (int l = 0; l < 5; ++l) {
    // A field whose UserLevel is outside 0 to 4 appears in no permit list.
    const std::string permit = FieldList(fb, [l](const kolt::TFieldState& s) { return s.UserLevel == l; });
    if (permit != "[]") AddPair(std::string(".Permit") + kLevels[l], permit);
  }
  if (auto* agr = dynamic_cast<kolt::TAgr*>(fb); agr && !agr->Groups.empty()) {
    std::vector<std::string> cats;
    for (const std::string& g : agr->Groups) cats.push_back(Quote(g));
    AddPair(".CatList", Join(cats));
  }
  if (const int refs = fb->RefCount(); refs > 0) {
    BlankLine();
    for (int r = 1; r <= refs; ++r) {
      const kolt::TRefInfo* info = fb->RefInfoByIndex(r);
      // A reference is keyed by its descriptor's name, or by its number when it has none.
      const std::string key =
          info && !info->Name.empty() ? "Refs[" + info->Name + "]" : "Refs[" + std::to_string(r) + "]";
      std::string value = device_->RefToText(fb->Ref(r));
      if (info && !info->Comment.empty()) value += " (" + Quote(info->Comment) + ")";
      AddPair(key, value);
    }
  }
  bool firstField = true;
  for (int i = 1; i <= fb->NFields; ++i) {
    const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
    ZUL_ASSERT_MSG(d != nullptr, "a field without a descriptor");
    // Only fields saved for SU are listed, with a blank line before the first.
    if (!(kolt::AccessKindFlags(d->AccessKind) & kolt::akSavedSU)) continue;
    if (firstField) BlankLine();
    firstField = false;
    const void* addr = fb->FieldByIndex(i);
    ZUL_ASSERT_MSG(addr != nullptr, "a field without an address");
    std::string value = kolt::ValueToText(addr, d->DataType);
    if (!d->Comment.empty()) value += " (" + Quote(d->Comment) + ")";
    AddPair(fb->FieldName(i), value);
  }
  std::string extra;
  fb->ExportText(device_->FBIndex, extra);
  if (!extra.empty()) {
    BlankLine();
    Indent();
    const std::vector<std::string> lines = SplitLines(extra);
    // One line of block text is written as .Data; several become .Data[1], .Data[2] and so on.
    if (lines.size() == 1) {
      AddPair(".Data", lines[0]);
    } else {
      for (size_t n = 0; n < lines.size(); ++n) AddPair(".Data[" + std::to_string(n + 1) + "]", lines[n]);
    }
    Outdent();
    BlankLine();
  }
  // Closes the indent opened after .Name, so .EndName lines up with .Name; two blank lines follow.
  Outdent();
  AddPair(".EndName", name);
  BlankLine();
  BlankLine();
}

void SaveProjectAsText(const std::string& fileName) {
  TSaveText text;
  text.WriteProject();
  text.SaveToFile(fileName);
}

}  // namespace designer
