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

#include "calc/program_text.h"

namespace calc {

class TCalc;

// One parameter of a routine descriptor; the first entry of a descriptor describes the result.
struct STParamDesc {
  // 0 none, 1 any block, 6 Boolean, 7 Byte, 8 Word, 9 Int, 10 Long, 11 Float, 12 String,
  // 13 Boolean or number.
  uint8_t refKind = 0;
  // 0 by reference, 1 by value, 4 Float by value on the floating-point stack; procedures of a block:
  // 1 input, 2 output, 3 both.
  uint8_t passMode = 0;
  CalcText field;  // procedures of a block: the implementing block's field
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
  virtual int OnParamType(int number) = 0;          // value-type code
  virtual const void* OnStPar(int number, bool array) = 0;
  // The code writes parameter n; false (with a message) when that is not allowed.
  virtual bool OnParamWrite(int number, std::string& message) = 0;
  virtual const void* OnParamConst(int number) = 0;  // address of a constant value, or nil
  virtual bool OnNamedValue(int number, std::string_view valueName, int32_t& value) = 0;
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

  // Result modes: 1 Float, 2 Boolean, 3 statement program, 5 integer, 8 String, 9 logic formula.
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
