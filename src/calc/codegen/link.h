// Patching and unpatching compiled i386 calculator code: parameter addresses, routine calls, pool slot
// addresses and string constants, driven by the code's link list. Link lists come from files and from
// a partner server, so every list is validated whole before anything is patched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "calc/codegen/link_kinds.h"
#include "vante/exceptions.h"

namespace calc {

class TCalc;
struct CodeBlock;

class ECalcLinkException : public vante::EZul {
public:
  using vante::EZul::EZul;
};

// The routine table as linked code sees it: the guest address of routine R's entry point, or for
// entry 21 its plain value (the offset of the element pointer inside a vector block); 0 = empty.
using RoutineLookup = std::function<uint32_t(int index)>;
void SetRoutineLookup(RoutineLookup lookup);  // empty restores "no routines"
uint32_t RoutineEntry(int index);

// Structural check of a code block and its link list; raises ECalcLinkException naming the fault.
// With paramCount >= 0 parameter numbers are checked against it as well.
void ValidateLinks(const CodeBlock& code, const CodeBlock& links, int paramCount);

// Patches Code32 in place from Links32, Params and the routine table. Nothing when Mode is 0.
void LinkCalcCode(TCalc& calc);
// Stored code holds no strings: a string slot of code read from a file is emptied without releasing
// whatever bytes a damaged file put there.
void ClearStringSlots(CodeBlock& code, const CodeBlock& links);
// Code bytes in block memory changed (patched, unpatched, freed, reused): engines retranslate them.
void NoteCodeChange(const void* start, size_t size);

// Undoes the patches. String constants are released, or with `forgetStrings` only emptied (a copy
// whose strings still belong to the running code). Nothing for an empty code block.
void UnlinkCalcCode(CodeBlock& code, const CodeBlock& links, bool forgetStrings);

}  // namespace calc
