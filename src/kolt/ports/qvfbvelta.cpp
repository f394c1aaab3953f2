/*
 * Implements the Velta port over two shared memory mappings. Open creates or opens the write and
 * read mappings through TSharedMemoryStream and marks every slot of the write mapping free. Write
 * puts a packet in a free slot of the write mapping, and Read takes one from a filled slot of the
 * read mapping. The 16-bit length word of each slot passes it between the two sides: the writer
 * fills only free slots, and the reader empties only filled ones, using release and acquire
 * ordering on the word.
 */
#include "kolt/ports/qvfbvelta.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/ports/sharedmemory.h"

namespace kolt {

// The length words are shared little-endian 16-bit words, stored whole.
static_assert(std::endian::native == std::endian::little);
// The length words sit at even offsets of a mapping, so an atomic_ref may need no more than 2-byte
// alignment.
static_assert(std::atomic_ref<uint16_t>::required_alignment <= 2);

namespace {

// Slot k's length word is at byte 2k: slot 2 uses bytes 4 and 5.
std::atomic_ref<uint16_t> LengthWord(uint8_t* mapping, int slot) {
  return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(mapping + 2 * slot));
}

// Data start after the ten bytes of length words: slot 2 starts at 10 + 2 * 1500 = 3010.
uint8_t* Slot(uint8_t* mapping, int slot) { return mapping + 10 + size_t(slot) * kVeltaSlotSize; }

}  // namespace

TFBSharedMemPort::TFBSharedMemPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
  SubType = kVeltaPortSubType;
  StrSet(Format, "RW");
  ApplySettings();
}

TFBSharedMemPort::~TFBSharedMemPort() {
  try {
    TFBSharedMemPort::Close();
  } catch (...) {}
}

std::string TFBSharedMemPort::ReadMappingName() const {
  const std::string_view f = StrView(Format);
  // Format "RW" with COMPort 5 gives "R5" here and "W5" for writing; the partner's "WR" reads "W5"
  // and writes "R5".
  return (f.size() >= 1 ? std::string(1, f[0]) : std::string()) + std::to_string(COMPort);
}

std::string TFBSharedMemPort::WriteMappingName() const {
  const std::string_view f = StrView(Format);
  return (f.size() >= 2 ? std::string(1, f[1]) : std::string()) + std::to_string(COMPort);
}

void TFBSharedMemPort::Close() {
  ReadStream.reset();
  WriteStream.reset();
  Connected = psClosed;
}

void TFBSharedMemPort::Open() {
  if (!SettingsChanged()) return;
  ApplySettings();
  Close();
  // Both sides start scanning at slot 0 after each reopening.
  ReadIndex = WriteIndex = 0;
  try {
    if (!WriteStream) {
      WriteStream = std::make_unique<TSharedMemoryStream>(WriteMappingName(), true, kVeltaMappingSize);
      // What the partner has not read yet of our previous run is dropped.
      for (int k = 0; k < kVeltaSlots; ++k)
        LengthWord(WriteStream->Memory(), k).store(kVeltaFreeSlot, std::memory_order_release);
    }
    if (!ReadStream)
      ReadStream = std::make_unique<TSharedMemoryStream>(ReadMappingName(), true, kVeltaMappingSize);
    Connected = psConnected;
  } catch (...) {
    // Either mapping failing leaves the port failed; one already created is kept until the next
    // Close.
    Connected = psFailed;
  }
}

uint16_t TFBSharedMemPort::Write(const void* buf, uint16_t len) {
  if (!WriteStream) return 0;
  const uint16_t n = std::min(len, kVeltaSlotSize);
  uint8_t* m = WriteStream->Memory();
  // Scans at most all five slots once, starting where the last write was; WriteIndex stays on the
  // slot just filled, so the next write looks there first and moves on while the reader has not
  // freed it.
  for (int tries = 0; tries < kVeltaSlots; ++tries) {
    auto word = LengthWord(m, WriteIndex);
    if (word.load(std::memory_order_acquire) == kVeltaFreeSlot) {
      // The data first, then its length: the reader never sees a length before its data.
      if (n) std::memcpy(Slot(m, WriteIndex), buf, n);
      word.store(n, std::memory_order_release);
      return n;
    }
    WriteIndex = uint8_t((WriteIndex + 1) % kVeltaSlots);
  }
  return 0;
}

// A zero-length packet also frees its slot and returns 0, the same as finding every slot free.
uint16_t TFBSharedMemPort::Read(void* buf, uint16_t cap) {
  if (!ReadStream) return 0;
  const uint16_t c = std::min(cap, kVeltaSlotSize);
  uint8_t* m = ReadStream->Memory();
  // Mirrors Write: ReadIndex stays on the slot just read and moves forward only past free slots.
  for (int tries = 0; tries < kVeltaSlots; ++tries) {
    auto word = LengthWord(m, ReadIndex);
    const uint16_t len = word.load(std::memory_order_acquire);
    if (len != kVeltaFreeSlot) {
      // A packet longer than the buffer is cut; the rest is lost with the slot freed.
      const uint16_t n = std::min(len, c);
      if (n) std::memcpy(buf, Slot(m, ReadIndex), n);
      // Freed only once the data is out.
      word.store(kVeltaFreeSlot, std::memory_order_release);
      return n;
    }
    ReadIndex = uint8_t((ReadIndex + 1) % kVeltaSlots);
  }
  return 0;
}

void RegisterVeltaPort() {
  static TFbClassRec rec{&CreateFbOf<TFBSharedMemPort>, catPort, kVeltaPortSubType, 0, 0, nullptr};
  RegisterFbClass(rec);
}

}  // namespace kolt
