/*
 * Two block types for tests: an SFC manager block whose fields 2 to 5 are views onto the state of
 * its embedded TSFCManager record, and an alarm block with three fields of its own. Field
 * descriptions live in static tables indexed by field number, so each FieldInfoByIndex is a bounds
 * check and a lookup, with any other number left to the base class. The manager block hands
 * commands on field 1 and its settings checks on to the record. RegisterSequenceTestTypes
 * registers both classes once per process and tells the SFC code how to reach the record inside a
 * manager block.
 */
#include "calc/sequence_types.h"

#include <mutex>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"

namespace calc::testing {

using kolt::TFieldInfoFull;

namespace {

// Slots 0 and 1 are empty: FieldInfoByIndex answers only 2 to 5 from this table and leaves the
// rest to TFBCmd.
TFieldInfoFull gManagerFields[6] = {
    {},
    {},
    {"Step", "Номер текущего шага SFC", 2, 14, kolt::dtWord},
    {"AgrIL", "Признак - менеджер отрабатывает блокирову", 3, 17, kolt::dtBoolean},
    {"Active", "SFC последовательность выполняется", 4, 14, kolt::dtBoolean},
    {"Debug", "Выводить сообщения о переходе на новый шаг", 5, 10, kolt::dtBoolean},
};

// One slot longer than the field count so that the index equals the field number; slot 0 is
// unused.
TFieldInfoFull gAlarmFields[TAlarmBank::kFieldCount + 1] = {
    {},
    {"State", "Состояние", 1, 17, kolt::dtByte},
    {"Flag", "Признак", 2, 17, kolt::dtBoolean},
    {"Word", "Слово", 3, 20, kolt::dtWord},
};

}  // namespace

TTestSfcManager::TTestSfcManager(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = kolt::catSfcStep;
  SubType = kSub;
  NFields = 5;
  Flags |= kolt::fbComplex;
  Mgr.Init(this);
}

void* TTestSfcManager::FieldByIndex(int i) {
  switch (i) {
    case 2: return &Mgr.CurStep;
    case 3: return &Mgr.LastIL;
    case 4: return &Mgr.Running;
    case 5: return &Mgr.Log;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TTestSfcManager::FieldInfoByIndex(int i) {
  return i >= 2 && i <= 5 ? &gManagerFields[i] : TFBCmd::FieldInfoByIndex(i);
}

// Only field 1 carries a command for the record; a write to any other field posts nothing.
void TTestSfcManager::UnpackCommand(int i) {
  if (i == 1) Mgr.PostCommand(Command);
}

void TTestSfcManager::CheckSettings(std::string& text) {
  // The base checks write first, then the record appends its own findings to the same text.
  TFBCmd::CheckSettings(text);
  Mgr.CheckSettings(text);
}

TAlarmBank::TAlarmBank(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kolt::catMiddleLevel;
  SubType = kSub;
  NFields = kFieldCount;
}

void* TAlarmBank::FieldByIndex(int i) {
  switch (i) {
    case fState: return &State;
    case fFlag: return &Flag;
    case fWord: return &Word;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TAlarmBank::FieldInfoByIndex(int i) {
  return i >= 1 && i <= kFieldCount ? &gAlarmFields[i] : TFB::FieldInfoByIndex(i);
}

std::string TAlarmBank::FieldValueText(int i, const void* value) {
  // A null value falls through to the base text. A State of 3 reads "Состояние 3", and its command
  // text is "S3".
  if (i == fState && value) return "Состояние " + std::to_string(*static_cast<const uint8_t*>(value));
  return TFB::FieldValueText(i, value);
}

std::string TAlarmBank::FieldCommandText(int i, const void* value) {
  if (i == fState && value) return "S" + std::to_string(*static_cast<const uint8_t*>(value));
  return TFB::FieldCommandText(i, value);
}

void RegisterSequenceTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    using kolt::CreateFbOf;
    using kolt::TFbClassRec;
    // Static storage keeps the class records alive for the whole process after registration.
    static TFbClassRec types[] = {
        {&CreateFbOf<TTestSfcManager>, kolt::catSfcStep, TTestSfcManager::kSub, 0, 0, nullptr},
        {&CreateFbOf<TAlarmBank>, kolt::catMiddleLevel, TAlarmBank::kSub, 0, 0, nullptr},
    };
    for (TFbClassRec& rec : types) kolt::RegisterFbClass(rec);
    // Maps a block of the manager's category and subtype to its embedded record, so SFC code can
    // reach Mgr from a plain TFB pointer.
    RegisterSFCManagerOwner(kolt::catSfcStep, TTestSfcManager::kSub, 0,
                            [](kolt::TFB* fb) { return &static_cast<TTestSfcManager*>(fb)->Mgr; });
  });
}

}  // namespace calc::testing
