// The format library of the middle level: an integer, a Float or a block's own fields formatted into a
// string (routines 77-79) by the checked formatter.
#include <cstdint>
#include <cstring>
#include <string>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "calc/routines/st_format.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"

namespace calc::routines {

namespace {

const char* const kModule = "QVSTFmt/";
constexpr int kFBArgs = 255;  // the argument list of a block: its fields, then empty pointers

// Releasing the handle right after SetStringResult means this function keeps no reference of its
// own to the result text once it returns.
void Answer(const std::string& text) {
  const uint32_t h = kolt::StrNew(text);
  CurrentRoutineCall().SetStringResult(h);
  kolt::StrRelease(h);
}

// Argument n is a string handle, viewed in place rather than copied.
std::string_view FormatArgText(int n) { return kolt::StrView(CurrentRoutineCall().Str(n)); }

// Argument 1 is the integer and argument 2 the format text; the formatter gets exactly one
// argument.
void FormatInt(platform::Cpu&) {
  FormatArg a;
  a.kind = FormatArg::Int;
  a.i = CurrentRoutineCall().Int(1);
  Answer(FormatCp1251(FormatArgText(2), &a, 1));
}

// Same as FormatInt, except that argument 1 is read as a Float and passed with the Float kind.
void FormatFlt(platform::Cpu&) {
  FormatArg a;
  a.kind = FormatArg::Float;
  a.f = CurrentRoutineCall().Float(1);
  Answer(FormatCp1251(FormatArgText(2), &a, 1));
}

// Copies the field into a zeroed four-byte cell, sized by its data type, then reads that cell as a
// byte, a 16-bit word or a 32-bit word as the type needs. For example, 0xFFFF becomes 65535 for
// dtWord but -1 for dtSmallint. A missing field, or a type with no case below, returns a default
// FormatArg.
FormatArg FieldArg(kolt::TFB* fb, int i) {
  FormatArg a;
  const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
  const void* p = fb->FieldByIndex(i);
  if (!d || !p) return a;
  uint8_t cell[4] = {};
  std::memcpy(cell, p, size_t(kolt::DataTypeSize(d->DataType)));
  uint16_t w;
  std::memcpy(&w, cell, 2);
  uint32_t dw;
  std::memcpy(&dw, cell, 4);
  switch (d->DataType) {
    case kolt::dtBoolean: a.kind = FormatArg::Bool, a.i = cell[0] != 0; break;
    case kolt::dtByte: a.kind = FormatArg::Int, a.i = cell[0]; break;
    case kolt::dtWord: a.kind = FormatArg::Int, a.i = w; break;
    case kolt::dtSmallint: a.kind = FormatArg::Int, a.i = int16_t(w); break;
    case kolt::dtInteger: a.kind = FormatArg::Int, a.i = int32_t(dw); break;
    case kolt::dtReal: {
      float f;
      std::memcpy(&f, cell, 4);
      a.kind = FormatArg::Float;
      a.f = f;
      break;
    }
    case kolt::dtString: a.kind = FormatArg::Text, a.s = kolt::StrView(dw); break;
    // A block reference keeps the default kind and carries only the handle in p.
    case kolt::dtBlock: a.p = dw; break;
    default: break;
  }
  return a;
}

// Field indices start at 1 while args starts at 0. The formatter is always told that there are
// kFBArgs entries, so entries past the block's own fields stay default-constructed.
void FormatFB(platform::Cpu&) {
  kolt::TFB* fb = BlockArg(1);
  FormatArg args[kFBArgs];
  for (int i = 1; i <= fb->OwnFieldCount && i <= kFBArgs; ++i) args[i - 1] = FieldArg(fb, i);
  Answer(FormatCp1251(FormatArgText(2), args, kFBArgs));
}

const kolt::TRefInfo kFormatInt{12, "FormatInt", "Форматирование целого значения", 0, 0, 0, nullptr};
const kolt::TRefInfo kIVal{9, "IVal", "Значение", 0, 0, 1, nullptr};
const kolt::TRefInfo kArg{12, "Arg", "Формат", 0, 0, 1, nullptr};
const kolt::TRefInfo kFormatFlt{12, "FormatFlt", "Форматирование вещественного значения", 0, 0, 0, nullptr};
const kolt::TRefInfo kFVal{11, "FVal", "Значение", 0, 0, 4, nullptr};
const kolt::TRefInfo kFormatFB{12, "FormatFB", "Форматирование ФБ", 0, 0, 0, nullptr};
const kolt::TRefInfo kFB{1, "FB", "ФБ", 0, 0, 0, nullptr};

}  // namespace

void RegisterFormatRoutines() {
  kolt::RegisterSTProc(FormatInt, 77);
  kolt::RegisterSTProc(FormatFlt, 78);
  kolt::RegisterSTProc(FormatFB, 79);
  kolt::RegisterSTFunction(FormatInt, kModule, {&kFormatInt, &kIVal, &kArg});
  kolt::RegisterSTFunction(FormatFlt, kModule, {&kFormatFlt, &kFVal, &kArg});
  kolt::RegisterSTFunction(FormatFB, kModule, {&kFormatFB, &kFB, &kArg});
}

}  // namespace calc::routines
