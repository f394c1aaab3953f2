// The DataLink configurator (14.19): runs one DataLink over one port block for every reader and writer
// that names it. Each scan it reads the packets the port has ready and hands each to the readers of its
// area, then sends one packet: the configuration or the data of the most overdue area, or an idle
// packet that carries a pending request. It notices silent partners and asks for configurations.
//
// In the designer it also keeps a record of every area whose configuration it has seen or been given
// (at most 255), stored with the block and exchanged with partner projects as ".dlk" files, against
// which readers are checked before the plant runs. The server (ProgramKind 2-4) keeps no records.
//
// Received packets are untrusted: each is checked against the bytes received before it is used; a bad
// one is dropped and logged (one line per kind of fault and minute), and nothing raises out of Serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/linkrecord.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
class TQVMemBuf;
}  // namespace kolt

namespace blocks {

class TFBDataLink;
class TFBDataLinkRead;
class TFBDataLinkWrite;

constexpr uint16_t kDataConfSub = 19;  // 14.19
constexpr int kDataConfFields = 4;     // UseReal48, PktTimeOut, DownTimeCnt, PktSize
constexpr int kMaxDataLinkReaders = 251;
constexpr uint16_t kMinPktSize = 64;
constexpr uint16_t kMaxPktSize = 65507;
constexpr uint32_t kDlkMagic = 0x444C4B01;

class TFBDataConf : public kolt::TFB {
public:
  TFBDataConf(uint8_t agr, uint16_t pos);
  // Done: no registered block refers to it any more.
  ~TFBDataConf() override;

  uint8_t UseReal48 = 0;                           // 1
  uint16_t PktTimeOut = 100;                       // 2
  uint16_t DownTimeCnt = 5;                        // 3
  uint16_t PktSize = 1467;                         // 4
  uint8_t ReaderStates[kMaxDataLinkReaders] = {};  // 5 ..: one per registered reader

  // A registered reader or writer.
  struct TSide {
    uint32_t Id = 0;  // kolt::LinkAreaId of its area name
    TFBDataLink* Block = nullptr;
    kolt::TTickTimer Timer = 0;  // reader: since its area was heard; writer: since its area was sent
    uint8_t State = 0;           // writers: below 3 configuration due, 5 data (readers: ReaderStates)
    uint16_t Index = 0;          // writers: position among the writers of its area
  };

  // --- TFB operations ---
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 2; }
  int GetNRefs() override;
  void SetNRefs(int n) override;
  void Initialize() override;
  void Serve() override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void LoadTypeData(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveTypeData(kolt::TQVStream& s, uint32_t streamFlags) override;
  void CheckSettings(std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

  // --- the configuration file (designer only) ---
  virtual void LoadConfig(kolt::TQVStream& s);
  virtual void SaveConfig(kolt::TQVStream& s);
  // The same on a named file: written safely (".TMP", then ".BAK"); a damaged file clears every area
  // and raises with a message that names it.
  void LoadConfigFile(const std::string& path);
  void SaveConfigFile(const std::string& path);

  // --- called by the readers, writers and forms ---
  void AddSide(TFBDataLink* block);
  void RemoveSide(TFBDataLink* block);
  // "&Добавить писателей": the own areas' configurations into the records, nothing written.
  void BuildAllConfigs();
  std::vector<std::string> AreaNames() const;  // UTF-8, in record order
  struct TAreaTag {
    std::string Path;  // UTF-8: the tag name, or "link.area.tag" for all areas
    uint8_t Type = 0;
  };
  // The tags of one area (UTF-8 name), or of every area ordered by "link.area" with an empty name;
  // refKind >= 0 keeps the tags that reference kind accepts.
  std::vector<TAreaTag> AreaTags(const std::string& areaName, int refKind = -1) const;
  TFBDataLink* FindSide(bool writer, uint32_t id) const;
  bool AllAreasComplete() const;
  bool HasArea(std::string_view cp1251) const;
  // The type the area gives the tag (CP1251 names); 0 when either is unknown.
  uint8_t AreaTagType(std::string_view area, std::string_view tag) const;
  void ClearAreas() { SetNRefs(0); }
  void DeleteArea(size_t k);

  // --- what the writers use ---
  // The packet buffer at the packet size in force.
  kolt::TQVMemBuf& Buffer();
  uint16_t PacketSize() const { return PktSize; }
  bool FirstWriter(const TFBDataLinkWrite* w) const;
  TFBDataLinkWrite* FirstWriterOf(uint32_t id) const;
  // The writer after w in its area's chain (same id, next index); nil after the last.
  TFBDataLinkWrite* NextWriter(const TFBDataLinkWrite* w) const;
  // Every writer of the area, in chain order.
  std::vector<TFBDataLinkWrite*> AreaWriters(uint32_t id) const;

  // --- state, for the forms and tests ---
  const std::vector<TSide>& Readers() const { return readers_; }
  const std::vector<TSide>& Writers() const { return writers_; }
  uint8_t ReaderState(const TFBDataLink* reader) const;
  uint8_t WriterState(const TFBDataLink* writer) const;
  const std::vector<std::unique_ptr<kolt::TConfigRecord>>& Areas() const { return areas_; }
  const kolt::TConfigRecord* FindArea(uint32_t id) const;
  uint32_t PendingRequest() const { return request_; }
  bool Started() const { return started_; }
  int StateFieldCount() const { return int(stateInfos_.size()); }
  static bool PktSizeValid(uint16_t size) { return size >= kMinPktSize && size <= kMaxPktSize; }
  // Whether this program keeps area records (the designer) or not (the server).
  static bool KeepsAreas();
  void Request(uint32_t id);

private:
  void ReceivePacket(uint16_t count);
  void Receive(const uint8_t* p, uint16_t count);
  void SendOne();
  void SendPacket(TSide* entry);
  void CheckTimeouts();
  void CheckSendImmediate();
  void RenumberWriters(uint32_t id);
  void SetStateFieldCount(int n);
  void NameStateField(size_t k);
  kolt::TConfigRecord* FindOrAddArea(uint32_t id);
  // How many areas, in order, fit a section of at most 65,535 bytes; `length` their section length.
  size_t AreasThatFit(uint32_t& length) const;
  void WriteAreas(kolt::TQVStream& s, size_t count, uint32_t length);
  void Fault(kolt::LinkFault fault);
  void Fault(size_t slot, const std::string& text);
  void EnsureBuffer();

  std::vector<uint8_t> mem_;
  uint16_t bufSize_ = 0;  // the packet size the buffer was made for
  std::unique_ptr<kolt::TQVMemBuf> buf_;
  std::vector<TSide> readers_;
  std::vector<TSide> writers_;
  uint8_t started_ = 0;
  std::vector<std::unique_ptr<kolt::TConfigRecord>> areas_;
  kolt::TFBPort* port_ = nullptr;
  const uint8_t* sendImmediate_ = nullptr;
  uint8_t prevSendImmediate_ = 0;
  uint32_t request_ = kolt::kReconfigAll;
  kolt::TTickTimer checkTimer_ = 0;
  kolt::TTickTimer idleTimer_ = 0;
  std::vector<kolt::TFieldInfoFull> stateInfos_;  // one per reader-state field
  bool portAside_ = false;
  bool badSizeLogged_ = false;
  kolt::TLinkFaultLog faults_;
};

}  // namespace blocks
