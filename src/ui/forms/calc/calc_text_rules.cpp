/*
 * Implements the window-free rules of the calculator editor across two encodings: the editor's
 * UTF-16 text with LF and the record's Windows-1251 bytes with CR LF. GateOf gathers the compile
 * gate from kolt's globals and the block, and CompileDisabledRule judges it. The word rule maps
 * each character to its code-page byte and asks the calculator's identifier test, and the word
 * moves, find, the error span, the text limit and compression build on those conversions.
 */
#include "ui/forms/calc/calc_text_rules.h"

#include <algorithm>

#include "calc/blocks/calc_template.h"
#include "calc/blocks/qvfbdecl.h"
#include "calc/front/calc.h"
#include "calc/front/program_text.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/textcase.h"

namespace forms {

// Any one reason disables. E.g. running with online compile set, kind 1, access level 2, not an
// instance nor a declaration gives false, so compiling is allowed.
bool CompileDisabledRule(const CompileGate& g) {
  if (g.running && !g.onlineCompile) return true;
  if (g.codeNotOwned) return true;
  if (g.programKind != 1 && g.programKind != 2) return true;
  if (g.accessLevel == 0) return true;
  if (g.isInstance) return true;
  return g.isDeclaration && !g.libraryProject;
}

CompileGate GateOf(const calc::TCalc& c, const kolt::TFB* owner) {
  CompileGate g;
  g.accessLevel = kolt::AccessLevel.load();
  g.running = g.accessLevel != 4;
  g.programKind = kolt::ProgramKind.load();
  g.onlineCompile = (c.Flags & calc::cfOnlineCompile) != 0;
  g.codeNotOwned = (c.Flags & calc::cfCodeNotOwned) != 0;
  // Without an owner, or for non-data owners, the instance and declaration flags stay false; no
  // current project counts as not a library project.
  if (owner && owner->BaseType == kolt::catData) {
    g.isInstance = owner->SubType == calc::kInstanceSub;
    g.isDeclaration = owner->SubType == calc::kDeclarationSub;
  }
  const kolt::TProject* prj = kolt::CurrentProject();
  g.libraryProject = prj && prj->IsLibraryProject();
  return g;
}

namespace {

// The Windows-1251 byte of a character, 0 when the code page lacks it.
unsigned char Cp1251Of(char16_t c) {
  // ASCII maps to itself, so a "?" result further down can only mean a missing character.
  if (c < 0x80) return static_cast<unsigned char>(c);
  // The letters А-я are the bytes 192-255 in order; the rest is looked up.
  if (c >= 0x0410 && c <= 0x044F) return static_cast<unsigned char>(0xC0 + (c - 0x0410));
  // Other characters are encoded to UTF-8 by hand and handed to the code page conversion; anything
  // but a single byte that is not "?" counts as missing.
  std::string utf8;
  if (c < 0x800) {
    utf8 = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
  } else if (c < 0xD800 || c > 0xDFFF) {
    utf8 = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  } else {
    return 0;  // half of a pair: not in the code page
  }
  const std::string bytes = vante::Utf8ToCp1251(utf8);
  return bytes.size() == 1 && bytes[0] != '?' ? static_cast<unsigned char>(bytes[0]) : 0;
}

// UTF-8 (as the code page conversion gives it: well formed) to UTF-16.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = b;
    int more = 0;
    // The lead byte decides how many continuation bytes follow; a truncated sequence at the end
    // simply stops early.
    if (b >= 0xF0) {
      c = b & 0x07;
      more = 3;
    } else if (b >= 0xE0) {
      c = b & 0x0F;
      more = 2;
    } else if (b >= 0xC0) {
      c = b & 0x1F;
      more = 1;
    }
    ++i;
    for (; more > 0 && i < s.size(); --more, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    // Code points above 0xFFFF split into a surrogate pair, e.g. U+1F600 gives 0xD83D 0xDE00.
    if (c > 0xFFFF) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

char16_t Fold(char16_t c) {
  // ASCII upper case moves down by 32; other characters fold through FoldChar and stay as they are
  // when the fold leaves the 16-bit range.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
  const char32_t f = vante::FoldChar(c);
  return f <= 0xFFFF ? char16_t(f) : c;
}

}  // namespace

bool IsWordChar(char16_t c) {
  const unsigned char b = Cp1251Of(c);
  return b != 0 && calc::IsIdentChar(b);
}

Span WordAt(std::u16string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  size_t at = pos;
  // Off a word, the character before pos is tried. E.g. in "ab cd" pos 2 gives {0,2}, pos 3 gives
  // {3,5}; in "a  b" pos 2 gives {2,2}.
  if (at == text.size() || !IsWordChar(text[at])) {
    if (at == 0 || !IsWordChar(text[at - 1])) return {pos, pos};
    --at;
  }
  size_t s = at, e = at;
  while (s > 0 && IsWordChar(text[s - 1])) --s;
  while (e < text.size() && IsWordChar(text[e])) ++e;
  return {s, e};
}

size_t NextWordStart(std::u16string_view text, size_t pos) {
  // Skips the rest of the current word, then the gap; in "ab cd" 0 gives 3 and 3 gives 5, the
  // text's end.
  size_t i = std::min(pos, text.size());
  while (i < text.size() && IsWordChar(text[i])) ++i;
  while (i < text.size() && !IsWordChar(text[i])) ++i;
  return i;
}

size_t PrevWordStart(std::u16string_view text, size_t pos) {
  // Skips the gap, then the word; in "ab cd" 5 gives 3 and 3 gives 0.
  size_t i = std::min(pos, text.size());
  while (i > 0 && !IsWordChar(text[i - 1])) --i;
  while (i > 0 && IsWordChar(text[i - 1])) --i;
  return i;
}

std::optional<Span> FindText(std::u16string_view text, std::u16string_view what, size_t from) {
  if (what.empty() || what.size() > text.size()) return std::nullopt;
  // Both texts are folded copies, so positions match the original text one to one.
  std::u16string hay(text), needle(what);
  std::transform(hay.begin(), hay.end(), hay.begin(), Fold);
  std::transform(needle.begin(), needle.end(), needle.begin(), Fold);
  // A start past the end skips straight to the wrapped search from 0. E.g. "ab" in "Ab ab" from 1
  // gives {3,5}, from 4 wraps to {0,2}.
  size_t at = from <= hay.size() ? hay.find(needle, from) : std::u16string::npos;
  if (at == std::u16string::npos) at = hay.find(needle);
  if (at == std::u16string::npos) return std::nullopt;
  return Span{at, at + needle.size()};
}

Span ErrorSpanInEditor(std::string_view recordText, int errorStart, int errorEnd) {
  // Positions are clamped to the record text and the end is kept at least the start; each one then
  // loses the CRs before it. E.g. record "a\r\nbc" with error 3..5 maps to {2,4}, the "bc" of
  // "a\nbc".
  const auto clamp = [&](int p) { return std::min(size_t(std::max(p, 0)), recordText.size()); };
  const auto map = [&](size_t p) {
    return p - size_t(std::count(recordText.begin(), recordText.begin() + std::ptrdiff_t(p), '\r'));
  };
  const size_t s = clamp(errorStart), e = std::max(s, clamp(errorEnd));
  return {map(s), map(e)};
}

bool OverTextLimit(std::u16string_view text) { return text.size() > calc::kMaxCalcText; }

std::u16string CutToTextLimit(std::u16string_view text) {
  return std::u16string(text.substr(0, calc::kMaxCalcText));
}

std::string CompressText(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool quoted = false, gap = false;
  // Inside a quote every byte is copied up to and including the closing quote; bytes from 128 on
  // are not gaps, so Cyrillic stays.
  for (const char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (quoted) {
      out += ch;
      if (ch == '\'') quoted = false;
      continue;
    }
    if (b < 33) {
      gap = true;
      continue;
    }
    // A blank is put back only between two identifier characters, e.g. "x  :=  y z" becomes "x:=y
    // z".
    if (gap && !out.empty() && calc::IsIdentChar(static_cast<unsigned char>(out.back())) &&
        calc::IsIdentChar(b))
      out += ' ';
    gap = false;
    out += ch;
    if (ch == '\'') quoted = true;
  }
  return out;
}

std::string EditorToRecord(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char16_t c : text) {
    // Every LF gets a CR before it; a NUL character stays byte 0 while other missing characters
    // become "?".
    if (c == u'\n') out += '\r';
    const unsigned char b = Cp1251Of(c);
    // What the code page lacks becomes "?", as the record's own conversion does it.
    out += b != 0 || c == 0 ? char(b) : '?';
  }
  return out;
}

std::u16string RecordToEditor(std::string_view cp1251) {
  std::u16string out = Utf8ToUtf16(vante::Cp1251ToUtf8(cp1251));
  // Every CR is dropped, not only those of CR LF pairs.
  std::erase(out, u'\r');
  return out;
}

}  // namespace forms
