/*
 * Gives numeric access to a block's fields by index, dispatching on each field's declared data
 * type, plus strict text parsing and formatting for edit boxes. Reads fall back to 0 for missing
 * or non-numeric fields. Writes check the range first and raise ERangeError, so a refused write
 * leaves the field untouched.
 */
#include "ui/forms/control/field_io.h"

#include <cmath>
#include <cstring>

#include "kolt/block/fb.h"
#include "vante/exceptions.h"

namespace forms::ctl {

namespace {

// A missing descriptor reports dtNone, which every switch below treats as non-numeric.
uint8_t TypeOf(kolt::TFB* fb, int i) {
  const kolt::TFieldInfoFull* info = fb->FieldInfoByIndex(i);
  return info ? info->DataType : uint8_t(kolt::dtNone);
}

}  // namespace

int64_t FieldInt(kolt::TFB* fb, int i) {
  const void* p = fb->FieldByIndex(i);
  if (!p) return 0;
  switch (TypeOf(fb, i)) {
    case kolt::dtBoolean:
    case kolt::dtByte: return *static_cast<const uint8_t*>(p);
    case kolt::dtWord: return *static_cast<const uint16_t*>(p);
    case kolt::dtSmallint: return *static_cast<const int16_t*>(p);
    case kolt::dtInteger: return *static_cast<const int32_t*>(p);
    // llround rounds halves away from zero: 2.5 reads as 3, and -2.5 as -3.
    case kolt::dtReal: return std::llround(*static_cast<const float*>(p));
    default: return 0;
  }
}

double FieldReal(kolt::TFB* fb, int i) {
  if (TypeOf(fb, i) == kolt::dtReal) {
    const void* p = fb->FieldByIndex(i);
    return p ? double(*static_cast<const float*>(p)) : 0.0;
  }
  return double(FieldInt(fb, i));
}

bool FitsField(kolt::TFB* fb, int i, int64_t v) {
  switch (TypeOf(fb, i)) {
    // A boolean accepts only 0 and 1, so 2 raises instead of being truncated.
    case kolt::dtBoolean: return v == 0 || v == 1;
    case kolt::dtByte: return v >= 0 && v <= 255;
    case kolt::dtWord: return v >= 0 && v <= 65535;
    case kolt::dtSmallint: return v >= -32768 && v <= 32767;
    case kolt::dtInteger: return v >= INT32_MIN && v <= INT32_MAX;
    case kolt::dtReal: return true;
    default: return false;
  }
}

void SetFieldInt(kolt::TFB* fb, int i, int64_t v) {
  if (!FitsField(fb, i, v)) throw vante::ERangeError();
  switch (TypeOf(fb, i)) {
    case kolt::dtBoolean:
    case kolt::dtByte: {
      const uint8_t b = uint8_t(v);
      fb->SetFieldValue(i, &b);
      break;
    }
    case kolt::dtWord: {
      const uint16_t w = uint16_t(v);
      fb->SetFieldValue(i, &w);
      break;
    }
    case kolt::dtSmallint: {
      const int16_t s = int16_t(v);
      fb->SetFieldValue(i, &s);
      break;
    }
    case kolt::dtInteger: {
      const int32_t n = int32_t(v);
      fb->SetFieldValue(i, &n);
      break;
    }
    case kolt::dtReal: {
      const float f = float(v);
      fb->SetFieldValue(i, &f);
      break;
    }
    default: throw vante::ERangeError();
  }
}

// A non-real field takes the rounded value through SetFieldInt. So 3.6 written to a byte field
// stores 4, and 300.2 raises the range error.
void SetFieldReal(kolt::TFB* fb, int i, double v) {
  if (TypeOf(fb, i) != kolt::dtReal) {
    SetFieldInt(fb, i, std::llround(v));
    return;
  }
  const float f = float(v);
  fb->SetFieldValue(i, &f);
}

int32_t ParseInt(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) throw vante::EConvertError("'" + text.toStdString() + "' is not a valid integer value");
  return v;
}

double ParseReal(const QString& text) {
  QString t = text.trimmed();
  t.replace(',', '.');
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v))
    throw vante::EConvertError("'" + text.toStdString() + "' is not a valid floating point value");
  return v;
}

QString RealText(double v, int decimals) { return QString::number(v, 'f', decimals); }

}  // namespace forms::ctl
