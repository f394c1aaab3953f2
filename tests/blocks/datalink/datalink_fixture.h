// DataLink block tests: one project per side (controller 1, aggregate "DL", the harness's bank as
// block 1), with a port, a configurator, and readers and writers made through their registered types.
// Ticks are hand-driven; two sides are scanned in turn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "blocks/datalink/qvfbdcnf.h"
#include "blocks/datalink/qvfbdlnk.h"
#include "blocks/harness.h"
#include "kolt/memport.h"
#include "kolt/project/qvproject.h"

namespace blocks_test {

// An in-memory packet port as a block type: tests inject packets into its inbox and inspect what
// was sent.
class TDlMemPort : public kolt_test::TMemPort {
public:
  static constexpr uint16_t kSub = 239;
  TDlMemPort(uint8_t agr, uint16_t pos) {
    SubType = kSub;
    AgrIndex = agr;
    FBIndex = pos;
  }
};

// Harness types, the DataLink family, the UDP port and the memory port, once per binary.
void RegisterDataLinkTestTypes();

struct TagDef {
  const char* name;  // UTF-8
  uint8_t type;
};

class DataLinkSide {
public:
  // A project whose file is /srv/<name>.qvp, so that its link name is the name cut to 8.
  explicit DataLinkSide(const char* name);
  ~DataLinkSide();
  DataLinkSide(const DataLinkSide&) = delete;
  DataLinkSide& operator=(const DataLinkSide&) = delete;

  kolt::TFB* AddBlock(uint16_t base, uint16_t sub, const char* name);
  // A port of the sub type (13.x) that the configurator will use.
  kolt::TFBPort* AddPort(uint16_t sub, const std::function<void(kolt::TFBPort*)>& setUp = {});
  blocks::TFBDataConf* AddConf(const char* name = "Conf");
  // A memory port and a configurator on it.
  TDlMemPort* AddMemConf();
  TDlMemPort* MemPort() const { return static_cast<TDlMemPort*>(port); }
  // A writer or reader of the area with the tags as its fields, referring to the configurator. A
  // by-reference block binds field k to bank field binds[k - 1] (0: unbound).
  blocks::TFBDataLinkWrite* AddWriter(const char* name, const char* area, std::initializer_list<TagDef> tags,
                                      bool byRef = false, std::vector<int> binds = {});
  blocks::TFBDataLinkRead* AddReader(const char* name, const char* area, std::initializer_list<TagDef> tags,
                                     bool byRef = false, std::vector<int> binds = {});
  // Reference 2 of the block to a Boolean of the bank.
  void WireCond(kolt::TFB* fb, int bankBool);

  void Start();
  void Scan();
  // Releases the ports and the cycle mark; the destructor does it too.
  void Finish();

  uint8_t State(blocks::TFBDataLinkRead* r) const { return conf->ReaderState(r); }
  // Field i of a block as the given type, and strings as CP1251 bytes.
  template <class T>
  T Get(kolt::TFB* fb, int i) {
    T v{};
    std::memcpy(&v, fb->FieldByIndex(i), sizeof v);
    return v;
  }
  template <class T>
  void Set(kolt::TFB* fb, int i, T v) {
    std::memcpy(fb->FieldByIndex(i), &v, sizeof v);
  }
  std::string Str(kolt::TFB* fb, int i);
  void SetStr(kolt::TFB* fb, int i, const std::string& cp1251);

  kolt::TProject prj;
  kolt::TDevice* dev = nullptr;
  kolt::TAgr* agr = nullptr;
  TBankFB* bank = nullptr;
  kolt::TFBPort* port = nullptr;
  blocks::TFBDataConf* conf = nullptr;

private:
  void AddTags(calc::TFBData* fb, std::initializer_list<TagDef> tags, uint8_t access);
  bool finished_ = false;
};

// Scans a and b in turn, one tick apart, until done() holds; false when it does not within ticks.
bool ScanPair(DataLinkSide& a, DataLinkSide& b, const std::function<bool()>& done, int ticks);

}  // namespace blocks_test
