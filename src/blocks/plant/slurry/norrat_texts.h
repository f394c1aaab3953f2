// Texts the raw-slurry basin blocks and their forms show, the names of the basin use modes, and the
// check that a block carries the twenty named chemistry fields the blend functions of the calculators
// need.
#pragma once

#include <string>

namespace kolt {
class TFB;
}

namespace blocks {

extern const char* const kBasinTypeTexts[5];
extern const char* const kBasinStateTexts[5];
extern const char* const kReadyBitTexts[4];
extern const char* const kAgitatorPumpTexts[2];
extern const char* const kHomogeniserTexts[3];
extern const char* const kNoYesTexts[2];
extern const char* const kAlarmTexts[2];
extern const char* const kValveTexts[2];
extern const char* const kDosingTexts[2];
extern const char* const kComplexEventTexts[25];
extern const char* const kAdvSinkTexts[3];
// 'NotUsed', 'InUse', 'Full', 'CorrBas' for the use modes 0 to 3.
extern const char* const kUseModeNames[4];

// The twenty chemistry fields by name, in the order they are checked.
extern const char* const kChemistryFieldNames[20];

// Whether `fb` can serve as a basin of the blend functions: true when it has at least twenty fields and
// a single-typed field of each chemistry name (matched as the kernel's by-name lookup matches). `text`
// gets one line per problem, each ending with CR LF, and is returned either way.
bool CheckChemistryFields(kolt::TFB* fb, std::string& text);

}  // namespace blocks
