/*
 * Makes the imitator answer for the dispatcher it replaces. Its fields 14 and 15 carry that
 * dispatcher's address and type, PreServe hands each step to ServeSimulated, and the choice lists
 * offer a point only the values it already holds.
 */
#include "blocks/io/qvdispimit.h"

#include "kolt/block/fbtypes.h"
#include "kolt/io/qvdimit.h"
#include "kolt/project/device.h"

namespace blocks {

using namespace kolt;

namespace {

// Descriptions of fields 14 and 15; FieldInfoByIndex finds them at i - 14.
TFieldInfoFull gFields[] = {
    {"DispKind", "Подтип диспетчера, который заменяет этот имитатор", 14, 3, dtSmallint},
    {"DispType", "Тип диспетчера, который заменяет этот имитатор", 15, 3, dtSmallint},
};

// Fills a one-entry list whose only choice, and the default, is the point's current value. For
// example, 5 gives the single choice "5".
void SingleChoice(const char* caption, uint16_t value, std::string& cap, int32_t& def, TChoiceList& list) {
  cap = caption;
  def = value;
  list.assign(1, TChoice{value, std::to_string(value)});
}

}  // namespace

TFBDispImit::TFBDispImit(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) {
  SubType = kDispImitSub;
  NFields = 15;
  // Runs on the middle level: the complex type must not be placed below by default.
  Flags |= fbOnlySU;
}

void* TFBDispImit::FieldByIndex(int i) {
  switch (i) {
    case 14: return &DispKind;
    case 15: return &DispType;
    default: return TFBIODisp::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBDispImit::FieldInfoByIndex(int i) {
  if (i == 14 || i == 15) return &gFields[i - 14];
  return TFBIODisp::FieldInfoByIndex(i);
}

void TFBDispImit::PreServe() {
  TDevice* dev = Device ? Device : MyDevice();
  // A block meant to run only below, on a device that does not run on SU, leaves the pre-serve
  // list as ready and is not simulated.
  if ((Flags & fbOnlyNU) && !(dev && dev->RunsOnSU())) {
    Ready = 1;
    TFB::PreServe();  // leaves the pre-serve list
    return;
  }
  ServeSimulated(this);
}

// With no point, the type offered is 0.
void TFBDispImit::FillTypeList(TChoiceList& list, TFBIOBoard* board) {
  const uint8_t type = board ? board->UnitType : 0;
  list.assign(1, TChoice{type, "Тип " + std::to_string(type)});
}

void TFBDispImit::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  SingleChoice("Свойство 1", board ? board->Prop1 : 0, caption, def, list);
}

void TFBDispImit::FillProp2List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  SingleChoice("Свойство 2", board ? board->Prop2 : 0, caption, def, list);
}

}  // namespace blocks
