// What goes into the hour archive: every field with its archive flag set, compared after each scan
// with its last archived value; a change becomes a record on the channel of the block's controller.
// Blocks may archive a field at once through the kernel's archive hook (TEP fields only so). The
// list also writes each new hour file's description and keeps "Incarn.dat", which tells whether the
// archive on disk belongs to the running project.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kest/archive/arc_writer.h"
#include "kest/exchange/fields_buffer.h"

namespace kolt {
class TFB;
class TProject;
}  // namespace kolt

namespace kest {

// The description's value buffer.
class TArcDataBuf : public TFieldsDataBuff {};

struct TArcDataInfo {
  bool Tep = false;
  void* Value = nullptr;
  bool Pending = false;
  int Index = 0;
  uint8_t DataType = 0;
  uint8_t Channel = 0;
  uint8_t Category = 0;
  uint16_t GlobalId = 0;
  uint8_t FldInd = 0;
  uint8_t Last[4] = {};
  uint32_t LastString = 0;  // a string handle of the kernel's
};

struct ArcListOptions {
  ArcWriterOptions Writer;            // Root and ProgramName default to the program's folder and name
  std::string ProjectFile;            // default: the profile's PrjFileName
  kolt::TProject* Project = nullptr;  // default: the main project
};

class TArcWriteDataList {
public:
  TArcWriteDataList(int controllerCount, ArcListOptions options);
  ~TArcWriteDataList();
  TArcWriteDataList(const TArcWriteDataList&) = delete;
  TArcWriteDataList& operator=(const TArcWriteDataList&) = delete;

  // Builds the list and starts writing; true when writing. Not under the project lock.
  bool Initialize();
  // Stops writing and forgets the entries (clearing their fields' handles). Not under the project
  // lock: the disk writer may need it for a last description.
  void Close();
  void AddFields(kolt::TFB* fb);
  // The kernel's archive hook: a handle of this list's generation.
  void ArchiveNow(uint32_t handle);
  // After each scan, under the project lock.
  void Collect();
  bool WriteRecord(TArcDataInfo& entry);
  // The changed entries of one scan, their records taken and queued in bulk.
  void WriteRecords(const std::vector<TArcDataInfo*>& changed);
  // The description of a new hour file; size 0 when nothing is archived. The project file is read once
  // (at Initialize) and again only when it changed on disk.
  TArcDescription WriteDescription();
  // Compares the running project's lines with "Incarn.dat" in the folder and rewrites it when they
  // differ (false). A missing folder is made with the file (true when that worked).
  bool CheckIncarnation(const std::string& folder);
  std::vector<std::string> IncarnationLines() const;  // Windows-1251

  TArcWriter& Writer() { return *writer_; }
  const std::vector<TArcDataInfo>& Entries() const { return entries_; }
  uint32_t Generation() const { return generation_; }

private:
  int controllers_;
  ArcListOptions options_;
  uint32_t generation_;
  std::vector<TArcDataInfo*> changed_;  // Collect's, kept for their capacity
  std::vector<TArcRecord*> records_;
  std::vector<TArcDataInfo> entries_;
  TArcDataBuf description_;
  // The project file as the descriptions carry it: its size and time on disk when read, and its CRC.
  struct ProjectCopy {
    int64_t Size = -1, Time = 0;
    std::shared_ptr<const std::vector<uint8_t>> Bytes;
    uint32_t Crc = 0;
  };
  const ProjectCopy& CurrentProjectCopy();
  ProjectCopy project_;  // the disk writer's once writing runs
  std::unique_ptr<TArcWriter> writer_;
  uint32_t markStamp_ = 0;
};

// The lines of "Incarn.dat" for the project and its file name (Windows-1251).
std::vector<std::string> IncarnationLinesOf(kolt::TProject& project, const std::string& projectFile);
// A SLAVE that takes over a MASTER's archive into a program folder without an archive folder makes it
// this project's first ("Incarn.dat" of the main project and the profile's project file), so that its
// own writer does not take the copied hours for another project's. Nothing when the folder exists.
void ClaimArchiveFolder(const std::string& root);

// A field's archive handle: the entry's index and the list's generation.
uint32_t MakeArchiveHandle(uint32_t generation, int index);

// The server object's interface. CreateArcWriter builds and starts the archive and installs the hook
// (false, hook cleared, when it cannot write); CloseArcWriter ends it; ArchiveCollect runs after every
// serve of the project under the project lock.
bool CreateArcWriter(int controllerCount, ArcListOptions options = {});
void CloseArcWriter();
void ArchiveCollect();
TArcWriteDataList* ArcWriteDataList();

}  // namespace kest
