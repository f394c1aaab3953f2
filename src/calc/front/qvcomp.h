// The calculator compiler's front end: text preparation, statements, expressions, calls and logic
// formulas, written into the intermediate byte code. It reaches the project (parameter names and
// types, routine descriptors, argument checks) only through CompilerEvents, so it builds and tests
// without a project.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calc/front/program_text.h"

namespace kolt {
struct TRefInfo;
}

namespace calc {

class TCalc;

// Result modes of a compile (a calculator's Mode; 0 is "not compiled").
enum ResultMode : int {
  rmFloat = 1,
  rmBoolean = 2,
  rmProgram = 3,  // a statement program
  rmInteger = 5,
  rmString = 8,
  rmFormula = 9,  // a logic formula
};

// Value-type codes, as OnParamType answers them for a parameter.
enum ValueType : int {
  vtNone = 0,
  vtFloat = 1,
  vtBoolean = 2,
  vtBlock = 3,
  vtLong = 4,  // indexed where a Boolean is wanted: a bit
  vtInt = 5,
  vtWord = 6,
  vtByte = 7,
  vtString = 8,  // indexed where an integer is wanted: a character
  vtFlag = 10,   // a Boolean two-byte flag field
  vtFloatVector = 11,
  vtIntVector = 12,
  vtLongBit = 13,  // a bit of a Long (after indexing)
  vtBooleanVector = 14,
  vtStringVector = 15,
  vtBlockVector = 16,
  vtOpaqueVector = 17,    // a vector of a type that cannot be indexed
  vtFloatVectorRef = 18,  // 18-21: a reference vector, to vectors of Float, Int, Boolean, String
  vtIntVectorRef = 19,
  vtBooleanVectorRef = 20,
  vtStringVectorRef = 21,
  vtStringChar = 22,  // a character of a string (after indexing)
};

// Reference kinds of routine parameters and results (the kernel's numbering).
enum RefKind : uint8_t {
  rkNone = 0,
  rkAnyBlock = 1,
  rkDiscreteIn = 2,
  rkDiscreteOut = 3,
  rkAnalogIn = 4,
  rkAnalogOut = 5,
  rkBoolean = 6,
  rkByte = 7,
  rkWord = 8,
  rkInt = 9,
  rkLong = 10,
  rkFloat = 11,
  rkString = 12,
  rkBooleanOrNumber = 13,
  rkBooleanNumberOrBlock = 14,
  rkAnyField = 15,
};

// How a routine parameter is passed.
enum PassMode : uint8_t {
  pmByRef = 0,
  pmByValue = 1,
  pmFloatFpu = 4,  // a Float by value left on the floating-point stack
  // procedures of a block: the field is an input, an output or both
  pmInput = 1,
  pmOutput = 2,
  pmInOut = 3,
};

// One parameter of a routine descriptor; the first entry of a descriptor describes the result.
struct STParamDesc {
  uint8_t refKind = rkNone;    // a RefKind: rkNone, rkAnyBlock or rkBoolean-rkBooleanOrNumber
  uint8_t passMode = pmByRef;  // a PassMode
  CalcText field;              // procedures of a block: the implementing block's field
  // The registry's descriptor this one was made from (the argument checks use it); nil for
  // descriptors made otherwise.
  const kolt::TRefInfo* info = nullptr;
};

struct STProcDesc {
  int number = 0;                   // routine-table number
  char form = 0;                    // '-' for a procedure of a block
  std::string module;               // target module ids: middle level, "/", lower level
  std::vector<STParamDesc> params;  // [0] = result
  CalcText blockName;               // procedures of a block: the implementing block's full name
};

// The compiler's eight events, plus the kernel's argument check. Names and messages coming back are
// Windows-1251 for names and UTF-8 for messages.
class CompilerEvents {
public:
  enum Event : unsigned {
    kParamByName = 1,
    kParamName = 2,
    kParamType = 4,
    kStPar = 8,
    kParamWrite = 16,
    kParamConst = 32,
    kNamedValue = 64,
    kFindSTProc = 128,
  };
  virtual ~CompilerEvents() = default;
  // Which events the owner has set.
  virtual unsigned Provided() const = 0;
  // The parameter number of a name; false when it is not one. `message` may carry an own error.
  virtual bool OnParamByName(std::string_view name, int& number, bool arrayAllowed, std::string& message) = 0;
  virtual std::string OnParamName(int number) = 0;  // display name (UTF-8), empty when none
  virtual int OnParamType(int number) = 0;          // a ValueType
  virtual const void* OnStPar(int number, bool array) = 0;
  // The code writes parameter n; false (with a message) when that is not allowed.
  virtual bool OnParamWrite(int number, std::string& message) = 0;
  virtual const void* OnParamConst(int number) = 0;  // address of a constant value, or nil
  // The value of a named value of parameter n's field. `resolvedForIt`: the field was written by name
  // for this value name alone (Field!Value), so the owner may drop the parameter again; not for the
  // "!Value" form, whose field the code already uses, nor for a numbered field (%N).
  virtual bool OnNamedValue(int number, std::string_view valueName, int32_t& value, bool resolvedForIt) = 0;
  virtual const STProcDesc* OnFindSTProc(std::string_view name) = 0;
  // The kernel's check of a by-reference argument against its descriptor; empty when it fits.
  virtual std::string CheckSTParam(const void* block, const STParamDesc& param) = 0;
};

// A machine-code generator run by the front end after every successful parse.
class CodeGenerator {
public:
  virtual ~CodeGenerator() = default;
  virtual void Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool softReal) = 0;
  virtual void ClearOutput() = 0;
  virtual const std::vector<uint8_t>& Code() const = 0;    // code proper and constant pool
  virtual const std::vector<uint16_t>& Links() const = 0;  // link list words
  virtual std::string ProcNames() const { return {}; }     // procedures the code calls, per line
};

class TQVComp {
public:
  explicit TQVComp(CompilerEvents* events);
  ~TQVComp();
  TQVComp(const TQVComp&) = delete;
  TQVComp& operator=(const TQVComp&) = delete;

  // Bit 0 store i386 code, bit 1 generate and store 16-bit code.
  uint8_t Targets = 3;
  uint8_t SharedCode = 0;
  uint8_t SoftReal = 0;
  void SetGenerators(CodeGenerator* gen32, CodeGenerator* gen16) {
    gen32_ = gen32;
    gen16_ = gen16;
  }

  // `mode`: a ResultMode.
  bool Compile(const CalcText& text, int mode);

  bool Compiled = false;
  std::string ErrorText;  // UTF-8
  int ErrorStart = 0;     // byte offsets into the submitted text, end exclusive
  int ErrorEnd = 0;

  // The byte code of the last successful compile, END included.
  const std::vector<uint8_t>& ByteCode() const { return byteCode_; }
  // Copies the result of the last successful compile into a calculator record.
  void StoreResult(TCalc& calc) const;

private:
  CompilerEvents* events_;
  CodeGenerator* gen32_ = nullptr;
  CodeGenerator* gen16_ = nullptr;
  CalcText text_;
  int mode_ = 0;
  std::vector<uint8_t> byteCode_;
};

// The text as the compiler sees it: outside quotes code 1 and blank runs removed, one space kept
// between two identifier characters.
CalcText NormalizeText(const CalcText& text);

// Doubles every "&" (menu captions).
std::string DoubleAmpersands(std::string_view text);

}  // namespace calc
