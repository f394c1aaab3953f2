// Reading and writing a block's numeric fields by number, whatever their data type, and the strict
// text conversions of the control forms' edit boxes.
#pragma once

#include <QString>
#include <cstdint>

namespace kolt {
class TFB;
}

namespace forms::ctl {

// The field's value as a number: 0 where it has no value or is not numeric; a real rounds.
int64_t FieldInt(kolt::TFB* fb, int i);
double FieldReal(kolt::TFB* fb, int i);
// Whether v fits the field's data type.
bool FitsField(kolt::TFB* fb, int i, int64_t v);
// Writes through the block's SetFieldValue in the field's data type; a value that does not fit raises
// the range error and writes nothing.
void SetFieldInt(kolt::TFB* fb, int i, int64_t v);
void SetFieldReal(kolt::TFB* fb, int i, double v);
// An integer or real text (surrounding blanks allowed, "," read as "."); anything else raises the
// conversion error ("'x' is not a valid integer value" / "... floating point value").
int32_t ParseInt(const QString& text);
double ParseReal(const QString& text);
// A real with `decimals` decimals and the kernel's ".".
QString RealText(double v, int decimals);

}  // namespace forms::ctl
