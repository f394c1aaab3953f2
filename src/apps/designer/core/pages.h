// What the block pages of the designer's main window show, without widgets: which fixed sheets a block
// gets, the captions, and the snapshot that tells whether the pages changed the block's settings.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/files/qvfile.h"

namespace kolt {
class TFB;
}

namespace designer {

struct SheetVisibility {
  bool categories = false;  // "Категории": an aggregate
  bool references = false;  // "Ссылки": the catalogue asks for reference editing, or the block has any
  bool properties = false;  // "Свойства": the block has fields
};
SheetVisibility SheetsFor(kolt::TFB* fb);

// "Проектировщик " + version, then " (" + file + ")" with a file name, then " - " + the shown block's
// full name with one.
std::string WindowCaption(const std::string& fileName, kolt::TFB* shown);
// The program's version text.
std::string VersionText();

// The captions of the property form's sheet and of "Описание" while a block is shown (the type name and
// the block's full name go to the first sheet whose tab shows).
struct SheetCaptions {
  std::string fbSheet, nameSheet;
};
SheetCaptions SheetCaptionsFor(kolt::TFB* shown, bool fbSheetVisible);

// The values of the shown block's setpoint fields and of its directly written fields, taken when a page
// is entered and compared when it is left: a changed setpoint marks the block's setpoints changed, a
// changed directly written field is set again through the block's own setter so that the block acts on it.
class TFBSnapshot {
public:
  // Also records the controller's structure checksum.
  void Take(kolt::TFB* fb);
  void Commit(kolt::TFB* fb);
  kolt::TFB* Block() const { return fb_; }
  void Forget() { fb_ = nullptr; }

private:
  kolt::TQVMemStream setpoints_, directs_;
  kolt::TFB* fb_ = nullptr;
};

}  // namespace designer
