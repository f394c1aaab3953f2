// Date-times by pattern, beside the fixed format of datetime.h: for the grid's columns and for names the
// blocks form from the time.
#pragma once

#include <string>
#include <string_view>

#include "vante/datetime.h"

namespace vante {

// d dd m mm yy yyyy h hh n nn s ss z zzz (letters of any case); quoted text and other characters as
// they are.
std::string FormatPattern(TDateTime v, std::string_view pattern);

}  // namespace vante
