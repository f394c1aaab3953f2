// What the routine libraries share: their registration entry points, the block and vector arguments an
// executor reads (each checked against the live project before use), and what the parameter checks of
// one call remember for the checks of its later arguments.
#pragma once

#include <cstdint>
#include <string>

namespace kolt {
class TFB;
class TFBPrimVect;
}  // namespace kolt

namespace calc::routines {

// --- registration, one function per library (RegisterRoutineLibraries calls them all) ---
void RegisterTimerRoutines();      // QVSTTmr
void RegisterRandomRoutines();     // QVSTRand
void RegisterBlockRoutines();      // QVSTFB
void RegisterServiceRoutines();    // QVSTServ
void RegisterPortRoutines();       // QVSTPort
void RegisterGroupRoutines();      // QVSTILOR
void RegisterVectorRoutines();     // QVSTFVct
void RegisterStringRoutinesLib();  // QVSTStr
void RegisterFloatRoutines();      // QVSTFltn
void RegisterMathRoutines();       // QVSTMath
void RegisterTemplateRoutines();   // QVSTCls
void RegisterDeclRoutines();       // QVSTDecl
void RegisterFormatRoutines();     // QVSTFmt
void RegisterUluRoutines();        // QVSTUlu
void RegisterRoutineLibraries();

// --- run time ---
extern const char* const kNoBlockText;  // "параметр указывает на несуществующий ФБ"
[[noreturn]] void RaiseNoBlock();
[[noreturn]] void RaiseIndex();  // the calculator's index fault text
// The live block of the current project that block argument n designates: the block itself, or the
// block a type-8 cell passed as the argument holds. Anything else raises kNoBlockText.
kolt::TFB* BlockArg(int n);
// As BlockArg, but nil for a type-8 cell that holds no block.
kolt::TFB* BlockArgOrNil(int n);
// Block argument n as a vector of `elemType` elements with a nonzero count (and `count` of them when
// count > 0); anything else raises the index fault.
kolt::TFBPrimVect* VectorArg(int n, uint8_t elemType, int count = 0);
// Writes an integer into field i of a block through SetFieldValue; a field that is not a Boolean or
// integer raises.
void SetIntField(kolt::TFB* fb, int i, int32_t value);
// Raises a range error when a string would grow past what block memory takes for one text.
constexpr int kMaxTextLength = 16384;

// --- compile time ---
// The block a packed argument reference designates, through a block-valued field as well; nil when none.
kolt::TFB* RefBlock(uint32_t ref);
// What the first argument's check of the call being compiled remembered, on this thread.
struct CheckMemory {
  bool has = false;
  kolt::TFB* block = nullptr;
  int count = 0;
};
CheckMemory& Remembered();
// "ВЕЩЕСТВЕННЫХ", "ЦЕЛЫХ", ... (upper) or the same in lower case: elements of a data type.
std::string ElementWord(uint8_t type, bool upper);
// The shared vector checks. First: a vector with a nonzero count, which is remembered (and, with
// elemType != 0, of that element type); further: the remembered count and Float elements.
bool CheckFirstVector(uint32_t ref, std::string& message, uint8_t elemType);
bool CheckFurtherVector(uint32_t ref, std::string& message);

}  // namespace calc::routines
