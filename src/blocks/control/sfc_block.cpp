/*
 * Shows an SFC manager's state as block fields and passes block commands to it. Fields 2 to 5 map
 * straight onto the manager's step, interlock, running and log members, so edits reach the manager
 * directly. A command on field 1 is posted to the manager, and ForwardCommand takes the same path.
 * Serve runs the whole manager only where the block executes; elsewhere it only applies the
 * manager's go-on command.
 */
#include "blocks/control/sfc_block.h"

#include "blocks/control/exec_place.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/agr.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gSfcBlockFields[4] = {
    {"Step", "Номер текущего шага SFC", 2, 14, dtWord},
    {"AgrIL", "Признак - менеджер отрабатывает блокирову", 3, 17, dtBoolean},
    {"Active", "SFC последовательность выполняется", 4, 14, dtBoolean},
    {"Debug", "Выводить сообщения о переходе на новый шаг", 5, 10, dtBoolean},
};

}  // namespace

TFBSFCBlk::TFBSFCBlk(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catSfcStep;
  SubType = kSfcBlockSub;
  NFields = 5;
  Flags |= fbComplex;
  Mgr.Init(this);
}

void* TFBSFCBlk::FieldByIndex(int i) {
  switch (i) {
    case 2: return &Mgr.CurStep;
    case 3: return &Mgr.LastIL;
    case 4: return &Mgr.Running;
    case 5: return &Mgr.Log;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBSFCBlk::FieldInfoByIndex(int i) {
  return i >= 2 && i <= 5 ? &gSfcBlockFields[i - 2] : TFBCmd::FieldInfoByIndex(i);
}

void TFBSFCBlk::UnpackCommand(int i) {
  if (i == 1) Mgr.PostCommand(Command);
}

void TFBSFCBlk::Serve() {
  if (BlockExecutesHere(this))
    Mgr.Serve();
  else
    Mgr.ApplyGoOnCommand();
}

// The text is cleared first, so only the manager's findings are reported.
void TFBSFCBlk::CheckSettings(std::string& text) {
  text.clear();
  Mgr.CheckSettings(text);
}

std::string TFBSFCBlk::FieldValueText(int i, const void* value) {
  // Field 2 shows the current step as the name of the block at that position, and position 0 reads
  // as none.
  if (i == 2 && value) {
    const uint16_t pos = *static_cast<const uint16_t*>(value);
    if (pos == 0) return "<Нет>";
    // Any position of the aggregate, whatever its size; empty out of range.
    const TFB* fb = Mgr.Agr ? Mgr.Agr->FBAt(pos) : nullptr;
    return fb ? fb->Name : std::string();
  }
  return TFBCmd::FieldValueText(i, value);
}

void RegisterSfcBlockManager() {
  // The record maps this category and subtype to an accessor that casts the block and returns its
  // manager.
  calc::RegisterSFCManagerOwner(catSfcStep, kSfcBlockSub, 0,
                                [](TFB* fb) { return &static_cast<TFBSFCBlk*>(fb)->Mgr; });
}

}  // namespace blocks
