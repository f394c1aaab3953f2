// TFB::Assign: a block takes over another block of its type through the project file's record format.
#include "kolt/block/fb.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {
// The stream flags of a project file.
constexpr uint32_t kProjectFileFlags = 0x1517A9;
constexpr uint32_t kValuesPass = 1u << 1;
}  // namespace

// Takes over source's identity, fields and reference count, then its type data, values and extra
// data by saving them into a memory stream and loading them back. Preconditions: a different block
// of the same BaseType and SubType, and the same GlobalId once this block has one.
void TFB::Assign(TFB* source) {
  ZUL_ASSERT(source != nullptr);
  ZUL_ASSERT(source != this);
  ZUL_ASSERT(source->BaseType == BaseType && source->SubType == SubType);
  if (GlobalId == 0)
    GlobalId = source->GlobalId;
  else
    ZUL_ASSERT(GlobalId == source->GlobalId);
  // The source's fields are set up on demand so that the FieldStates copy below has states to
  // read.
  if (source->FieldStates.empty()) source->InitFields();
  // For CurrentFB the fields are reset but OwnFieldCount is kept, and name, comment, category and
  // flags stay this block's own.
  if (this == CurrentFB) {
    const uint8_t own = OwnFieldCount;
    InitFields();
    OwnFieldCount = own;
  } else {
    InitFields();
    Name = source->Name;
    Comment = source->Comment;
    Category = source->Category;
    Flags = SetPlaceFlags(source->Flags, Flags);
  }
  // Bounded by all three counts, so neither vector is read past its end; i counts fields from 1
  // while the vectors index from 0.
  for (int i = 1;
       i <= OwnFieldCount && size_t(i) <= FieldStates.size() && size_t(i) <= source->FieldStates.size(); ++i)
    FieldStates[size_t(i - 1)] = source->FieldStates[size_t(i - 1)];
  SetNRefs(source->GetNRefs());

  TQVMemStream m;
  source->SaveTypeData(m, kProjectFileFlags);
  SaveFbValues(m, source, source->MyDevice(), kProjectFileFlags | kValuesPass);
  source->SaveExtra(m, kProjectFileFlags);
  // The loads must read the stream in the same order as the saves wrote it: type data, values,
  // extra.
  m.SeekStart();
  LoadTypeData(m, kProjectFileFlags & ~kValuesPass);
  LoadFbValues(m, MyDevice(), this, kProjectFileFlags | kValuesPass);
  LoadExtra(m, kProjectFileFlags);
}

}  // namespace kolt
