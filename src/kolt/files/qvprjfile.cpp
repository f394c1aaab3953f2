/*
 * Saves and loads controllers as sections: a flags dword (or a byte), a 16-bit record count, then
 * one record per block in SectionBlocks order. A project stream writes every controller's
 * structure section first, then every controller's values section (sfValuesPass); loading reads
 * them in that same order. Saving builds the image in a memory stream and commits it with the safe
 * save. Loading rejects trailing bytes and reads the settings file only after a clean pass. The
 * record reader state and LastAgrNumber are shared between records, so they are reset around each
 * section.
 */
#include "kolt/files/qvprjfile.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/crc32.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvsettings.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace kolt {

namespace {

// Used for a wrong magic number or an out-of-range controller count.
[[noreturn]] void BadFormat() {
  ShowError("Неверный формат QVP-файла");
  vante::Abort();
}

// Resets the record reader (aggregate memory, order of values records) on every exit.
struct AgrMemoryReset {
  // Resetting on construction as well as destruction means no state left by an earlier section
  // leaks into this one.
  AgrMemoryReset() { ResetRecordReader(); }
  ~AgrMemoryReset() { ResetRecordReader(); }
};

// The blocks a section of these flags holds, in record order.
std::vector<TFB*> SectionBlocks(TDevice* dev, uint32_t flags) {
  // A section without sfMiddleLevel skips anything marked fbOnlySU, including the controller
  // itself. Both the header count and the records come from this list, so the two always agree.
  const bool lower = !(flags & sfMiddleLevel);
  std::vector<TFB*> out;
  if (!(lower && (dev->Flags & fbOnlySU))) out.push_back(dev);
  for (int a = 1; a <= kMaxAgrs; ++a) {
    TFB* slot = dev->Agrs[a];
    if (!slot) continue;
    ZUL_ASSERT(slot->BaseType == catAggregate);
    TAgr* agr = dev->Agrs[a];
    if (lower && (agr->Flags & fbOnlySU)) continue;
    out.push_back(agr);
    for (int p = 1; p <= agr->Count(); ++p) {
      TFB* fb = agr->FBAt(p);
      if (!fb || (lower && (fb->Flags & fbOnlySU))) continue;
      out.push_back(fb);
    }
  }
  return out;
}

// Swaps the stored values into their fields for a lower-level stream and back, also on an exception.
struct StoredValuesSwap {
  TDevice* dev;
  bool on;
  StoredValuesSwap(TDevice* d, bool swap) : dev(d), on(swap) {
    // The destructor swaps the values back and swallows any error, so unwinding from an exception
    // cannot be cut short by a second throw.
    if (on) dev->SwapSavedValues();
  }
  ~StoredValuesSwap() {
    if (on) {
      try {
        dev->SwapSavedValues();
      } catch (...) {}
    }
  }
};

}  // namespace

uint32_t GetStreamFlags(TDevice* dev, int kind) {
  uint32_t flags;
  switch (kind) {
    // The project kind returns early, so it always carries sfKindMark and never sfReal48.
    case skProject: return 0x1517A9 | sfKindMark;
    case skLowerLevel: flags = 0x40300; break;
    case skDesignData: flags = 0x44300; break;
    case skSizing: flags = 0xC0300; break;
    default:
      vante::AssertFailed(("GetStreamFlags: вид потока " + std::to_string(kind)).c_str(), __FILE__, __LINE__);
  }
  // Only controllers not marked fbOnlySU get the kind mark, and sfReal48 when Real48 is set.
  if (!(dev->Flags & fbOnlySU)) {
    flags |= sfKindMark;
    if (dev->Real48) flags |= sfReal48;
  }
  return flags;
}

int SectionRecordCount(TDevice* dev, uint32_t flags) { return int(SectionBlocks(dev, flags).size()); }

void SaveSectionHeader(TDevice* dev, TQVStream& s, uint32_t flags) {
  const int n = SectionRecordCount(dev, flags);
  ZUL_ASSERT(n <= 0xFFFF);
  s.WriteDword(flags);
  s.WriteWord(uint16_t(n));
  // Resetting SavedRecords makes the next partial save start from the first block.
  dev->SavedRecords = 0;
}

bool SaveSection(TDevice* dev, TQVStream& s, uint32_t flags) {
  const bool sizing = (flags & sfSizing) != 0;
  const bool values = (flags & sfValuesPass) != 0;
  // The sizing structure pass sets the maxima to their starting values; the values pass then
  // raises them.
  if (sizing && !values) {
    dev->QvcMaxFBSize = 100;
    dev->MaxExtraData = 0;
    dev->QvcMaxOnlineData = 0xFB00;
  }
  const std::vector<TFB*> blocks = SectionBlocks(dev, flags);
  size_t first = 0, last = blocks.size();
  bool complete = true;
  // Example: 25 blocks, SavedRecords 20 and a limit of 10 save blocks 20..24, which completes the
  // section; with SavedRecords 0 it saves 0..9 and answers false.
  if (flags & sfPartial) {
    first = std::min<size_t>(dev->SavedRecords, blocks.size());
    if (last - first > dev->SaveFBPerScan) {
      last = first + dev->SaveFBPerScan;
      complete = false;
    }
  }
  // Also a partial save starts afresh: its first block names its aggregate.
  LastAgrNumber = 0;
  bool anyExtra = false;
  for (size_t k = first; k < last; ++k) {
    TFB* fb = blocks[k];
    const uint32_t at = s.Position();
    SaveFbRecord(s, fb, dev, flags);
    if (sizing) {
      const uint32_t size = s.Position() - at;
      ZUL_ASSERT(size < 0xFFF0);
      if (size > dev->QvcMaxFBSize) dev->QvcMaxFBSize = uint16_t(size);
      if (values && fb->HasExtra()) {
        anyExtra = true;
        const uint32_t from = s.Position();
        // The extra data is written only to measure it. Seeking back makes the next record start
        // where the extra data began.
        fb->SaveExtra(s, flags);
        const uint32_t extra = s.Position() - from;
        s.Seek(from);
        if (extra > dev->MaxExtraData) dev->MaxExtraData = uint16_t(std::min<uint32_t>(extra, 0xFFFF));
      }
    }
  }
  dev->SavedRecords = uint16_t(dev->SavedRecords + (last - first));
  if (sizing && values) {
    // Example: MaxExtraData 3000 gives QvcMaxOnlineData 4024; if any block had extra data,
    // QvcMaxFBSize also grows by 1024.
    dev->QvcMaxOnlineData = uint16_t(dev->MaxExtraData + 1024);
    if (anyExtra) dev->QvcMaxFBSize = uint16_t(dev->QvcMaxFBSize + 1024);
  }
  return complete;
}

void LoadDevice(TQVStream& s, TDevice* dev, bool withHeader) {
  ZUL_ASSERT(dev != nullptr);
  // Without a header the flags take a single byte.
  const uint32_t flags = withHeader ? s.ReadDword() : s.ReadByteValue();
  ZUL_ASSERT_MSG(!(flags & sfDesignData), "Поток данных проектирования не загружается");
  if (flags & ~kSectionFlagBits)
    vante::AssertFailed(FormatText("Неизвестные флаги секции %08X", flags).c_str(), __FILE__, __LINE__);
  const uint16_t count = s.ReadWordValue();
  // The reset is declared before the records are read, so it also runs when a record throws.
  AgrMemoryReset reset;
  for (int r = 0; r < count; ++r) LoadFbRecord(s, dev, flags);
}

void LoadProjectStream(TProject& prj, TQVStream& s) {
  ProjectScope scope(&prj);
  if (s.ReadDword() != kProjectMagic) BadFormat();
  const int n = s.ReadByteValue();
  // The count indexes the controller slots; the image may come from the network.
  if (n < 1 || n > kMaxDevices) BadFormat();
  bool passed = false;
  {
    // A failed load still leaves the master aggregates checked and the names listed, as far as they go.
    vante::ScopeExit onFailure([&prj] {
      // The reset comes first so the checks below do not see state left by the broken load; their
      // own errors are swallowed so the original failure propagates.
      ResetRecordReader();
      try {
        prj.CheckMasterAgrs();
        prj.RefreshNameList();
      } catch (...) {}
    });
    for (int k = 1; k <= n; ++k) {
      // An empty slot gets a new controller named "Dev<k>"; a filled slot keeps its controller and
      // is loaded into.
      if (!prj.Devices[k]) {
        auto* dev =
            static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, uint32_t(k), 0), catController, 0, 0));
        dev->Name = "Dev" + std::to_string(k);
        prj.AddDevice(dev);
      }
      LoadDevice(s, prj.Devices[k]);
    }
    for (int k = 1; k <= n; ++k) {
      LoadDevice(s, prj.Devices[k]);
      // The checksum is taken once both sections are in, for LoadSettings to compare against.
      prj.Devices[k]->StructCrc = DeviceStructureChecksum(prj.Devices[k]);
    }
    // A complete project ends the image: more bytes mean it is not the file it claims to be.
    if (!s.AtEnd()) {
      ShowError("Лишние байты за концом проекта" + DamageLocation(s.Position()));
      vante::Abort();
    }
    passed = true;
    // Release stops the failure cleanup on success; the same steps then run unguarded below, where
    // they may raise.
    onFailure.Release();
  }
  ResetRecordReader();
  prj.CheckMasterAgrs();
  prj.RefreshNameList();
  // After a failed pass the checksums cannot match, and a rejected snapshot would be deleted.
  if (passed) LoadSettings(prj);
}

void LoadProjectFile(TProject& prj, const std::string& fileName) {
  // The stored name is absolute and normalized, so the settings file name derived from it is
  // stable.
  prj.FileName = std::filesystem::absolute(fileName).lexically_normal().string();
  TQVDiskFile f(prj.FileName, FileMode::Read);
  RecordSource source(f.OpenedName());
  try {
    LoadProjectStream(prj, f);
  } catch (const vante::EAssertionFailed& e) {
    // Damage refused by a check: the operator learns the file and where it stopped, not our source.
    uint32_t at = 0;
    // Position is read inside its own try, so a failing Position cannot replace the assertion
    // being rethrown.
    try {
      at = f.Position();
    } catch (...) {}
    throw vante::EZul(e.Text() + DamageLocation(at));
  }
  f.Close();
}

void SaveProjectStream(TProject& prj, TQVStream& s) {
  ProjectScope scope(&prj);
  const int n = prj.DeviceCount();
  WriteProjectHeader(s, n);
  // The order is all structure sections, then all values sections, which is the order
  // LoadProjectStream reads them in.
  for (uint32_t pass : {0u, sfValuesPass}) {
    for (int k = 1; k <= n; ++k) {
      TDevice* dev = prj.Devices[k];
      const uint32_t flags = GetStreamFlags(dev, skProject) | pass;
      SaveSectionHeader(dev, s, flags);
      SaveSection(dev, s, flags);
    }
  }
  prj.ApplyExtenders();
}

void SaveProjectFile(TProject& prj, const std::string& fileName) {
  TQVMemStream m;
  SaveProjectStream(prj, m);
  // The file is written before the checksums and settings, so a failed write raises before the
  // snapshot changes.
  m.SaveToFileSafe(fileName);
  // The snapshot must agree with the structure of the file just written.
  ProjectScope scope(&prj);
  for (int k = 1; k <= prj.DeviceCount(); ++k)
    prj.Devices[k]->StructCrc = DeviceStructureChecksum(prj.Devices[k]);
  SaveSettings(prj);
}

bool SaveProjectIfRequested(TProject& prj) {
  // exchange clears the request atomically. With no file name the request is used up and nothing
  // is saved.
  if (!SaveRequest.exchange(0)) return false;
  if (prj.FileName.empty()) return false;
  try {
    SaveProjectFile(prj, prj.FileName);
  } catch (...) {
    // Setting the request again lets the next check retry.
    SaveRequest = 1;
    throw;
  }
  return true;
}

void SaveToStream(TDevice* dev, TQVStream& s, int kind) {
  StoredValuesSwap swap(dev, kind != skProject);
  const uint32_t flags = GetStreamFlags(dev, kind);
  SaveSectionHeader(dev, s, flags);
  SaveSection(dev, s, flags);
  SaveSectionHeader(dev, s, flags | sfValuesPass);
  SaveSection(dev, s, flags | sfValuesPass);
  // Only design data ends with the QvcMaxOnlineData word.
  if (kind == skDesignData) s.WriteWord(dev->QvcMaxOnlineData);
}

void SaveToFile(TDevice* dev, const std::string& fileName, int kind) {
  TQVMemStream m;
  WriteProjectHeader(m, 1);
  SaveToStream(dev, m, kind);
  m.SaveToFileSafe(fileName);
}

uint32_t DeviceStructureChecksum(TDevice* dev) {
  // The sum starts at 0xFFFFFFFF and is returned without a final inversion.
  uint32_t crc = 0xFFFFFFFF;
  auto add = [&crc](TFB* fb) {
    for (int i = 1; i <= fb->NFields; ++i) {
      const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
      // Only fields whose access kind has akFastSave count, so changes to any other field leave
      // the checksum unchanged.
      if (!d || !(AccessKindFlags(d->AccessKind) & akFastSave)) continue;
      crc = Crc32Step(d->AccessKind, crc);
      crc = Crc32Step(d->DataType, crc);
      crc = Crc32Step(d->FldInd, crc);
    }
  };
  dev->ForEachObject(add);
  return crc;
}

}  // namespace kolt
