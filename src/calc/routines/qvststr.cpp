// The string library: comparison (81), a vector of character codes as a string (82), length (56, 57),
// the 16-bit word at a character (58, 59) and its bytes exchanged (60).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace calc::routines {

namespace {

const char* const kBoth = "QVSTStr";
const char* const kMiddle = "QVSTStr/";

// Collapses any comparison value to -1, 0 or 1.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Compares first through CompareTextCp1251. When that finds the texts equal and UseCase is set,
// the first byte that differs decides: if a's byte equals its own fold the result is -1, otherwise
// 1. For example, "abc" against "aBc" gives -1. A result of -1 is returned as 0xFFFFFFFF.
void StrCompare(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  const std::string_view a = kolt::StrView(c.Str(1)), b = kolt::StrView(c.Str(2));
  int r = vante::CompareTextCp1251(a, b);
  if (r == 0 && c.Bool(3)) {
    // Texts equal but for case: the first character that differs in case decides, lower case first.
    for (size_t i = 0; i < a.size() && i < b.size() && r == 0; ++i)
      if (a[i] != b[i]) r = uint8_t(a[i]) == vante::FoldCp1251(uint8_t(a[i])) ? -1 : 1;
  }
  c.SetResult(uint32_t(Sign(r)));
}

// The vector must hold Smallint elements.
bool CheckIntVect(uint32_t ref, std::string& message) {
  return CheckFirstVector(ref, message, kolt::dtSmallint);
}

// Stops at the first element outside 0..255, so {72,105,-1,65} yields only two characters. The
// text is stored into the string variable whose address is argument 2.
void IntVectToStr(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  kolt::TFBPrimVect* v = VectorArg(1, kolt::dtSmallint);
  const auto* e = static_cast<const int16_t*>(platform::FromGuest(v->Storage));
  std::string out;
  for (int i = 0; i < v->ElemCount() && e[i] >= 0 && e[i] <= 255; ++i) out += char(e[i]);
  kolt::StrSet(*static_cast<uint32_t*>(c.Ptr(2)), out);
}

// The length is the byte count of the stored text.
void Length(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  c.SetResult(uint32_t(kolt::StrView(c.Str(1)).size()));
}

// A length above kMaxTextLength throws a range error, and zero or less empties the string.
// Otherwise the text is cut or padded with spaces, so "ab" at length 4 becomes "ab" followed by
// two spaces.
void SetLength(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  auto& cell = *static_cast<uint32_t*>(c.Ptr(1));
  const int32_t len = c.Int(2);
  if (len > kMaxTextLength) throw vante::ERangeError();
  if (len <= 0) {
    kolt::StrClear(cell);
    return;
  }
  std::string text(kolt::StrView(cell));
  text.resize(size_t(len), ' ');
  kolt::StrSet(cell, text);
}

// The word at a character and the next byte; the stub checked the first byte, this the second.
uint8_t* WordAt(RoutineCall& c) { return static_cast<uint8_t*>(c.Cpu().GuestPtr(c.Address(1), 2)); }

// The two bytes are read low byte first: 0x34 then 0x12 gives 0x1234.
void GetWord(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  const uint8_t* p = WordAt(c);
  c.SetResult(uint32_t(p[0]) | uint32_t(p[1]) << 8);
}

// Only the low 16 bits of the value are stored, low byte first; higher bits are dropped.
void PutWord(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  uint8_t* p = WordAt(c);
  const uint32_t v = uint32_t(c.Int(2));
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Exchanges the two low bytes, so 0x1234 gives 0x3412; bits above 16 are discarded.
void Swap(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  const uint32_t v = uint32_t(c.Int(1));
  c.SetResult((v & 0xFF) << 8 | (v >> 8 & 0xFF));
}

const kolt::TRefInfo kStrCompare{9, "StrCompare", "Сравнение строк", 0, 0, 0, nullptr};
const kolt::TRefInfo kStr1{12, "Str1", "Строка 1", 0, 0, 1, nullptr};
const kolt::TRefInfo kStr2{12, "Str2", "Строка 2", 0, 0, 1, nullptr};
const kolt::TRefInfo kUseCase{6, "UseCase", "С учётом регистра", 0, 0, 1, nullptr};
const kolt::TRefInfo kIntVectToStr{0, "IntVectToStr", "Преобразование целого вектора в строку", 0, 0,
                                   0, nullptr};
const kolt::TRefInfo kIntVect{1, "IntVect", "Вектор целых", kolt::catVector, 0, 0, CheckIntVect};
const kolt::TRefInfo kStrRes{12, "StrRes", "Результат", 0, 0, 0, nullptr};
const kolt::TRefInfo kLength{9, "Length", "Длина строки", 0, 0, 0, nullptr};
const kolt::TRefInfo kStrVal{12, "Str", "Строка", 0, 0, 1, nullptr};
const kolt::TRefInfo kSetLength{0, "SetLength", "Задать длину строки", 0, 0, 0, nullptr};
const kolt::TRefInfo kStrVar{12, "Str", "Строка", 0, 0, 0, nullptr};
const kolt::TRefInfo kLen{9, "Len", "Длина", 0, 0, 1, nullptr};
const kolt::TRefInfo kGetWord{9, "GetWord", "Взять слово по адресу байта", 0, 0, 0, nullptr};
const kolt::TRefInfo kRefByte{7, "RefByte", "Символ строки", 0, 0, 0, nullptr};
const kolt::TRefInfo kPutWord{0, "PutWord", "Положить слово по адресу байта", 0, 0, 0, nullptr};
const kolt::TRefInfo kValue{9, "Value", "Значение", 0, 0, 1, nullptr};
const kolt::TRefInfo kSwap{9, "Swap", "Обмен местами Lо и Hi байта", 0, 0, 0, nullptr};

}  // namespace

// The three routines registered under kMiddle belong to the middle level only; the rest are
// registered under kBoth.
void RegisterStringRoutinesLib() {
  kolt::RegisterSTProc(StrCompare, 81);
  kolt::RegisterSTProc(IntVectToStr, 82);
  kolt::RegisterSTProc(Length, 56);
  kolt::RegisterSTProc(SetLength, 57);
  kolt::RegisterSTProc(GetWord, 58);
  kolt::RegisterSTProc(PutWord, 59);
  kolt::RegisterSTProc(Swap, 60);
  kolt::RegisterSTFunction(StrCompare, kMiddle, {&kStrCompare, &kStr1, &kStr2, &kUseCase});
  kolt::RegisterSTFunction(IntVectToStr, kMiddle, {&kIntVectToStr, &kIntVect, &kStrRes});
  kolt::RegisterSTFunction(Length, kBoth, {&kLength, &kStrVal});
  kolt::RegisterSTFunction(SetLength, kBoth, {&kSetLength, &kStrVar, &kLen});
  kolt::RegisterSTFunction(GetWord, kBoth, {&kGetWord, &kRefByte});
  kolt::RegisterSTFunction(PutWord, kBoth, {&kPutWord, &kRefByte, &kValue});
  kolt::RegisterSTFunction(Swap, kBoth, {&kSwap, &kValue});
}

}  // namespace calc::routines
