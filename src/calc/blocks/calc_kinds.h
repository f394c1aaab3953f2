// Which blocks carry a calculator, by their type (BaseType.SubType); the project compiler, the design
// checks and the forms decide by these.
#pragma once

namespace kolt {
class TFB;
}

namespace calc {

// A statement program: the calculator-driven ULU (1.16), 5.8, 5.9, the data procedure, calculator
// templates, instances and library declarations (18.23, 18.27-18.30), the architecture calculator
// (19.3).
bool IsSTProgramFB(const kolt::TFB* fb);
// Category 5 of subtype 1, 2, 7, 8 or 9, or a statement program.
bool IsCalculatorFB(const kolt::TFB* fb);
// A calculator whose text is its own: not an instance of a template (18.29).
bool HasOwnCalcText(const kolt::TFB* fb);
bool IsSFCStep(const kolt::TFB* fb);  // 8.1
// An SFC step (category 8: subtype 1 only) or a calculator block.
bool HasCalculator(const kolt::TFB* fb);

}  // namespace calc
