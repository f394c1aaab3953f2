/*
 * Implements the four channel boards declared in qvfbios.h: the discrete pair on TFBIOBool (one
 * byte per channel plus the packed word) and the analog pair on TFBIOFlt (one 16-bit value per
 * channel). Each board answers field lookups for its own indices and passes the rest to its base.
 * Each board also keeps a copy of what was last handed over (Image and PackedImage, or Copy).
 * Input readings enter through UnpackChannels. An output board's Serve acts only when Remote: it
 * compares live values with the copy and, on a change, sets fbIOChanged and commits the copy.
 * Initialize must run before Serve, since it sets Remote and clears the remembered permission.
 */
#include "kolt/io/qvfbios.h"

#include <algorithm>
#include <cstring>

#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace kolt {

// Rows hold subtype, field count, prefix, caption and type name. The row order must follow the
// subtypes, because TypeOf indexes this table by SubType-1 and the kernel catalogue pairs each row
// with a create procedure by position.
const TIOBoardType kIOBoardTypes[4] = {
    {ioDiscreteIn, 30, "DI", "УСО дискретного ввода", "PFBIOBoolInp"},
    {ioDiscreteOut, 28, "DO", "УСО дискретного вывода", "PFBIOBoolOut"},
    {ioAnalogIn, 30, "AI", "УСО АЦП", "PFBIOFltInp"},
    {ioAnalogOut, 29, "AO", "УСО ЦАП", "PFBIOFltOut"},
};

namespace {

// Type data markers of the board types' part.
constexpr uint16_t kDiscreteMarker = 2, kAnalogMarker = 1;

// The third value is the field index, which the self-check requires to equal the index
// FieldInfoByIndex was asked for; the last value is the data type.
TFieldInfoFull gInverse{"Inverse", "Битовая маска для инверсии значений каналов", 27, 3, dtWord};
TFieldInfoFull gDI{"DI", "Слово со значением всех каналов вместе", 28, 14, dtWord};
TFieldInfoFull gFiltered{"Filtered", "Программная фильтрация дребезга", 29, 5, dtBoolean};
TFieldInfoFull gDataArrived{"DataArrived", "Пришли новые данные", 30, 20, dtBoolean};
// The output word is a directive value where the link sends it, a command where the board drives it.
TFieldInfoFull gDORemote{"DO", "Слово со значением всех каналов вместе", 28, 22, dtWord};
// TFBIOBoolOut::FieldInfoByIndex chooses between this descriptor and gDORemote by its Remote flag.
TFieldInfoFull gDOLocal{"DO", "Слово со значением всех каналов вместе", 28, 7, dtWord};
TFieldInfoFull gIsWord{"IsWord", "Канал типа Word, а не Integer", 27, 3, dtBoolean};
TFieldInfoFull gMinWord{"MinValue", "Минимум диапазона значения канала", 28, 3, dtWord};
// Each range bound has a word and a smallint descriptor over the same storage;
// TFBIOFlt::FieldInfoByIndex picks one by IsWord.
TFieldInfoFull gMinSmall{"MinValue", "Минимум диапазона значения канала", 28, 3, dtSmallint};
TFieldInfoFull gMaxWord{"MaxValue", "Максимум диапазона значения канала", 29, 3, dtWord};
TFieldInfoFull gMaxSmall{"MaxValue", "Максимум диапазона значения канала", 29, 3, dtSmallint};

// Precondition: sub is 1 to 4 in table order, so ioAnalogIn must be 3 to get the AI row.
const TIOBoardType& TypeOf(uint16_t sub) { return kIOBoardTypes[sub - 1]; }

// Gained and Lost report a change since the last call; Held and Denied report that permission
// stayed on or off.
enum class Permission { Gained, Lost, Held, Denied };

// The controller's output permission for the board (remote or local), against the last one known.
Permission CheckPermission(TFBIOBoard* board, uint8_t remote, uint8_t& last) {
  // A board with no device counts as having no permission.
  TDevice* dev = board->MyDevice();
  const bool now = dev && (remote ? dev->CanRemoteOutput : dev->CanLocalOutput);
  // last changes only on a transition, so Gained is reported once and the next call with
  // permission still on returns Held.
  if (now != (last != 0)) {
    last = now ? 1 : 0;
    return now ? Permission::Gained : Permission::Lost;
  }
  return now ? Permission::Held : Permission::Denied;
}

// Outputs go by the lower-to-middle link when everything does not run on the middle level and the
// dispatcher runs on the lower level only while the board does not.
uint8_t SentRemotely(TFBIOBoard* board) {
  const TFBIODisp* d = board->Dispatcher;
  // Example: a dispatcher flagged fbOnlyNU, a board without that flag and AllOnSU false give 1;
  // any other combination gives 0.
  return !AllOnSU() && d && (d->Flags & fbOnlyNU) && !(board->Flags & fbOnlyNU) ? 1 : 0;
}

}  // namespace

// --- discrete base ---

TFBIOBool::TFBIOBool(uint8_t agr, uint16_t pos) : TFBIOBoard(agr, pos) { NFields = 27; }

// Fields 27 and 28 belong to the discrete base; the input subclass answers 29 and 30 before
// falling back here.
void* TFBIOBool::FieldByIndex(int i) {
  switch (i) {
    case 27: return &Inverse;
    case 28: return &Packed;
    default: return TFBIOBoard::FieldByIndex(i);
  }
}

// Only field 27 is described here, because field 28's descriptor differs between input (DI) and
// output (DO) and each subclass supplies it.
TFieldInfoFull* TFBIOBool::FieldInfoByIndex(int i) {
  if (i == 27) return &gInverse;
  return TFBIOBoard::FieldInfoByIndex(i);
}

std::string TFBIOBool::ChannelName(int k) {
  std::string name = TFBIOBoard::ChannelName(k);
  // Example: Inverse 0x0005 names channels 1 and 3 with a trailing "i"; channels above 16 never
  // get it.
  if (k >= 1 && k <= kPackedChannels && ((uint32_t(Inverse) >> (k - 1)) & 1u)) name += "i";
  return name;
}

void* TFBIOBool::ChannelAddress(int k) {
  ZUL_ASSERT(k >= 1 && k <= Channels);
  return &Chan[k - 1];
}

uint16_t TFBIOBool::ChannelMask() const {
  // Example: 5 channels give 0x001F.
  return Channels >= kPackedChannels ? uint16_t(0xFFFF) : uint16_t((1u << Channels) - 1u);
}

void TFBIOBool::PackChannels() {
  uint32_t w = 0;
  const int n = std::min<int>(Channels, kPackedChannels);
  for (int k = 1; k <= n; ++k)
    if (Chan[k - 1]) w |= 1u << (k - 1);
  Packed = uint16_t(w);
}

void TFBIOBool::UnpackWord(uint16_t w) {
  const int n = std::min<int>(Channels, kPackedChannels);
  // Writes only 0 or 1 into the bytes.
  for (int k = 1; k <= n; ++k) Chan[k - 1] = uint8_t((uint32_t(w) >> (k - 1)) & 1u);
}

bool TFBIOBool::BytesDiffer() const { return std::memcmp(Chan, Image, Channels) != 0; }

void TFBIOBool::CommitImage() {
  std::memcpy(Image, Chan, Channels);
  // Masking here matches the masking ImageChanged applies to Packed, so bits beyond the channel
  // count never register as a change.
  PackedImage = uint16_t(Packed & ChannelMask());
}

void TFBIOBool::ResizeChannels(int count) {
  ZUL_ASSERT(count >= 0 && count <= kMaxBoardChannels);
  // Entries past count are zeroed in both arrays, so a channel that is added back later starts out
  // equal in both.
  std::fill(Chan + count, Chan + kMaxBoardChannels, uint8_t(0));
  std::fill(Image + count, Image + kMaxBoardChannels, uint8_t(0));
}

void TFBIOBool::SaveBoardTypeData(TQVStream& s) {
  // The marker comes first so LoadBoardTypeData can reject analog type data.
  s.WriteWord(kDiscreteMarker);
  s.WriteWord(Inverse);
}

void TFBIOBool::LoadBoardTypeData(TQVStream& s) {
  ZUL_ASSERT_MSG(s.ReadWordValue() == kDiscreteMarker, "Неверный признак данных типа дискретного УСО");
  Inverse = s.ReadWordValue();
}

// --- discrete input ---

TFBIOBoolInp::TFBIOBoolInp(uint8_t agr, uint16_t pos) : TFBIOBool(agr, pos) {
  SubType = ioDiscreteIn;
  // Replaces the base's 27 with the row's count, which is 30 for this board.
  NFields = TypeOf(SubType).NFields;
  Prefix = TypeOf(SubType).Prefix;
}

void* TFBIOBoolInp::FieldByIndex(int i) {
  switch (i) {
    case 29: return &Filtered;
    case 30: return &DataArrived;
    default: return TFBIOBool::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBIOBoolInp::FieldInfoByIndex(int i) {
  switch (i) {
    case 28: return &gDI;
    case 29: return &gFiltered;
    case 30: return &gDataArrived;
    default: return TFBIOBool::FieldInfoByIndex(i);
  }
}

void TFBIOBoolInp::UnpackChannels(uint16_t w) {
  // Set on every reading, even when the value is unchanged.
  DataArrived = 1;
  // Inverse is applied here, so Packed and the bytes hold logical values: w 0x0003 with Inverse
  // 0x0001 gives 0x0002.
  const uint16_t v = uint16_t(w ^ Inverse);
  if (Filtered && Ready) {
    // A bit takes the new value only when two readings in a row agree.
    const uint16_t c = uint16_t(v ^ PrevReading);
    PrevReading = v;
    Packed = uint16_t((v & ~c) | (c & Packed));
  } else {
    Packed = v;
  }
  // Channels above 16 keep their values.
  UnpackWord(Packed);
}

TFBIOBoolOut* TFBIOBoolInp::PairedOutput() {
  if (!Dispatcher) return nullptr;
  // Returns the first matching board in the dispatcher's order, or nullptr when there is no
  // dispatcher or no match.
  for (TFBIOBoard* b : Dispatcher->Boards)
    if (b->SubType == ioDiscreteOut && b->UnitNo == UnitNo)
      if (auto* out = dynamic_cast<TFBIOBoolOut*>(b)) return out;
  return nullptr;
}

// --- discrete output ---

TFBIOBoolOut::TFBIOBoolOut(uint8_t agr, uint16_t pos) : TFBIOBool(agr, pos) {
  SubType = ioDiscreteOut;
  NFields = TypeOf(SubType).NFields;
  Prefix = TypeOf(SubType).Prefix;
}

TFieldInfoFull* TFBIOBoolOut::FieldInfoByIndex(int i) {
  // Remote is set in Initialize, so before that call the local descriptor is returned.
  if (i == 28) return Remote ? &gDORemote : &gDOLocal;
  return TFBIOBool::FieldInfoByIndex(i);
}

void TFBIOBoolOut::Initialize() {
  TFBIOBool::Initialize();
  // Zero makes the first Serve that has permission report Gained and hand everything over.
  LastPermission = 0;
  Remote = SentRemotely(this);
  // Brings Packed in line with the channel bytes before the first comparison.
  PackChannels();
}

void TFBIOBoolOut::Serve() {
  // Local boards do nothing here. ImageChanged may repack or unpack before CommitImage copies the
  // result.
  if (Remote && ImageChanged()) {
    Flags |= fbIOChanged;
    CommitImage();
  }
}

bool TFBIOBoolOut::ImageChanged() {
  switch (CheckPermission(this, Remote, LastPermission)) {
    case Permission::Gained:
      // Everything is handed over again.
      if (BytesDiffer()) PackChannels();
      return true;
    case Permission::Lost:
    case Permission::Denied: return false;
    case Permission::Held: break;
  }
  // A change of the channel bytes wins over a change of the word in the same scan.
  if (BytesDiffer()) {
    PackChannels();
    return true;
  }
  // Example: with 5 channels, a Packed of 0x0024 is masked to 0x0004 before it is compared with
  // PackedImage.
  Packed = uint16_t(Packed & ChannelMask());
  if (Packed == PackedImage) return false;
  // A word written into DO by a block reaches the channel bytes here.
  UnpackWord(Packed);
  return true;
}

// --- analog base ---

TFBIOFlt::TFBIOFlt(uint8_t agr, uint16_t pos) : TFBIOBoard(agr, pos) { NFields = 29; }

void* TFBIOFlt::FieldByIndex(int i) {
  switch (i) {
    case 27: return &IsWord;
    case 28: return &MinValue;
    case 29: return &MaxValue;
    default: return TFBIOBoard::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBIOFlt::FieldInfoByIndex(int i) {
  switch (i) {
    case 27: return &gIsWord;
    // The descriptor follows IsWord, so changing IsWord changes how the same stored value is
    // typed.
    case 28: return IsWord ? &gMinWord : &gMinSmall;
    case 29: return IsWord ? &gMaxWord : &gMaxSmall;
    default: return TFBIOBoard::FieldInfoByIndex(i);
  }
}

// Reads a word length and skips that many bytes; the content is not kept and the stream flags are
// not used.
void TFBIOFlt::LoadExtra(TQVStream& s, uint32_t) { s.Skip(s.ReadWordValue()); }

void* TFBIOFlt::ChannelAddress(int k) {
  ZUL_ASSERT(k >= 1 && k <= Channels);
  return &Values[k - 1];
}

// Two bytes per value, so 8 channels compare 16 bytes.
bool TFBIOFlt::ValuesDiffer() const { return std::memcmp(Values, Copy, size_t(Channels) * 2) != 0; }

void TFBIOFlt::CommitImage() { std::memcpy(Copy, Values, size_t(Channels) * 2); }

void TFBIOFlt::ResizeChannels(int count) {
  ZUL_ASSERT(count >= 0 && count <= kMaxBoardChannels);
  std::fill(Values + count, Values + kMaxBoardChannels, uint16_t(0));
  std::fill(Copy + count, Copy + kMaxBoardChannels, uint16_t(0));
}

void TFBIOFlt::SaveBoardTypeData(TQVStream& s) {
  s.WriteWord(kAnalogMarker);
  // IsWord goes out as a byte after marker 1; LoadBoardTypeData reads the same order.
  s.WriteByte(IsWord);
}

void TFBIOFlt::LoadBoardTypeData(TQVStream& s) {
  ZUL_ASSERT_MSG(s.ReadWordValue() == kAnalogMarker, "Неверный признак данных типа аналогового УСО");
  IsWord = s.ReadByteValue();
}

// --- analog input ---

TFBIOFltInp::TFBIOFltInp(uint8_t agr, uint16_t pos) : TFBIOFlt(agr, pos) {
  SubType = ioAnalogIn;
  NFields = TypeOf(SubType).NFields;
  Prefix = TypeOf(SubType).Prefix;
}

void* TFBIOFltInp::FieldByIndex(int i) {
  if (i == 30) return &DataArrived;
  return TFBIOFlt::FieldByIndex(i);
}

TFieldInfoFull* TFBIOFltInp::FieldInfoByIndex(int i) {
  if (i == 30) return &gDataArrived;
  return TFBIOFlt::FieldInfoByIndex(i);
}

// --- analog output ---

TFBIOFltOut::TFBIOFltOut(uint8_t agr, uint16_t pos) : TFBIOFlt(agr, pos) {
  SubType = ioAnalogOut;
  // 29 fields, so the analog output has no DataArrived field, unlike the input's 30.
  NFields = TypeOf(SubType).NFields;
  Prefix = TypeOf(SubType).Prefix;
}

void TFBIOFltOut::Initialize() {
  TFBIOFlt::Initialize();
  // Zero makes the first permitted Serve report Gained.
  LastPermission = 0;
  Remote = SentRemotely(this);
}

void TFBIOFltOut::Serve() {
  if (Remote && ImageChanged()) {
    Flags |= fbIOChanged;
    CommitImage();
  }
}

bool TFBIOFltOut::ImageChanged() {
  switch (CheckPermission(this, Remote, LastPermission)) {
    // Gained hands every value over, whether or not any value differs.
    case Permission::Gained: return true;
    case Permission::Lost:
    case Permission::Denied: return false;
    case Permission::Held: break;
  }
  return ValuesDiffer();
}

void RegisterIOBoards() {
  // Static storage keeps the records alive after this function returns.
  static TFbClassRec di{&CreateFbOf<TFBIOBoolInp>, catIoBoard, ioDiscreteIn, 0, 0, nullptr};
  static TFbClassRec dout{&CreateFbOf<TFBIOBoolOut>, catIoBoard, ioDiscreteOut, 0, 0, nullptr};
  static TFbClassRec ai{&CreateFbOf<TFBIOFltInp>, catIoBoard, ioAnalogIn, 0, 0, nullptr};
  static TFbClassRec ao{&CreateFbOf<TFBIOFltOut>, catIoBoard, ioAnalogOut, 0, 0, nullptr};
  RegisterFbClass(di);
  RegisterFbClass(dout);
  RegisterFbClass(ai);
  RegisterFbClass(ao);
}

}  // namespace kolt
