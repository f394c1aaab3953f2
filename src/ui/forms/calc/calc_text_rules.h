// The rules of the calculator text editor, without a window: when a calculator may be compiled, the word
// rule of the memo, find, the error span in the editor's text, the text limit and compression.
//
// The editor holds UTF-16 text with LF line ends; the record holds Windows-1251 bytes with CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolt {
class TFB;
}
namespace calc {
class TCalc;
}

namespace forms {

// What decides whether a calculator may be compiled now.
struct CompileGate {
  bool running = false;         // the project runs (access level other than 4)
  bool onlineCompile = false;   // the record's online-compile flag
  bool codeNotOwned = false;    // the record's code belongs to another record
  int programKind = 1;          // 1 designer, 2 server
  int accessLevel = 4;          // 0 operator .. 4 designer (not running)
  bool isInstance = false;      // 18.29
  bool isDeclaration = false;   // 18.30
  bool libraryProject = false;  // the project is a library project
};
bool CompileDisabledRule(const CompileGate& g);
// The gate of a record of a block as the program stands now (kolt's program kind and access level, the
// current project).
CompileGate GateOf(const calc::TCalc& calc, const kolt::TFB* owner);

// The word rule: a character is part of a word when its Windows-1251 byte is an identifier character
// (Latin letters, digits, "_", "." and the Cyrillic letters of bytes 192-255).
bool IsWordChar(char16_t c);
// The word around position pos of the text (start, end exclusive); empty (pos, pos) when pos is not on
// a word character nor right after one.
struct Span {
  size_t start = 0, end = 0;
  bool operator==(const Span&) const = default;
};
Span WordAt(std::u16string_view text, size_t pos);
// Word moves: the start of the next word after pos, and the start of the word before pos.
size_t NextWordStart(std::u16string_view text, size_t pos);
size_t PrevWordStart(std::u16string_view text, size_t pos);

// Find downwards from `from`, case-insensitively; wraps to the start. Nothing when the text lacks it.
std::optional<Span> FindText(std::u16string_view text, std::u16string_view what, size_t from);

// The compiler's error span (byte offsets into the record's CR LF text, end exclusive) in the editor's
// LF text: every CR before a position is subtracted.
Span ErrorSpanInEditor(std::string_view recordText, int errorStart, int errorEnd);

// Whether an editor text exceeds the record's limit (one byte per character).
bool OverTextLimit(std::u16string_view text);
// The text cut to the limit.
std::u16string CutToTextLimit(std::u16string_view text);

// Compression over Windows-1251 text: outside '…' strings whitespace and control characters go, and one
// blank stays where whitespace separated two identifier characters.
std::string CompressText(std::string_view cp1251);

// The editor's text (LF) as the record stores it (CR LF, Windows-1251; "?" for what it lacks), and back.
std::string EditorToRecord(std::u16string_view text);
std::u16string RecordToEditor(std::string_view cp1251);

}  // namespace forms
