// Test-only link areas: a reader or a writer over a table of tags that the test fills, each tag with
// a value cell of its own (a string handle cell for strings); and one side of a link, a configurator
// on an in-memory port.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/qvdconf.h"
#include "kolt/datalink/qvdlink.h"
#include "kolt/memport.h"

namespace kolt_test {

template <class Base>
class TTestArea : public Base {
public:
  explicit TTestArea(const char* name = nullptr) {
    if (name) this->AreaName = kolt::TAreaName::FromUtf8(name);
  }
  ~TTestArea() override {
    for (Tag& t : tags_)
      if (t.type == kolt::dtString) kolt::StrClear(t.str);
  }

  // Appends a tag (its number is the new TagCount); a reader's offsets grow with it.
  int Add(const std::string& utf8Name, uint8_t type) {
    tags_.push_back({kolt::TTagName::FromUtf8(utf8Name), type});
    this->TagCount = int(tags_.size());
    if constexpr (std::is_base_of_v<kolt::TDataLinkReader, Base>) this->SetTagCount(this->TagCount);
    return this->TagCount;
  }

  kolt::TTagName TagName(uint8_t i) override { return tags_.at(i - 1u).name; }
  uint8_t TagType(uint8_t i) override { return tags_.at(i - 1u).type; }
  void* TagAddress(uint8_t i) override {
    Tag& t = tags_.at(i - 1u);
    return t.type == kolt::dtString ? static_cast<void*>(&t.str) : static_cast<void*>(t.cell);
  }

  template <class T>
  void Set(int i, T v) {
    std::memcpy(tags_.at(size_t(i - 1)).cell, &v, sizeof v);
  }
  template <class T>
  T Get(int i) {
    T v;
    std::memcpy(&v, tags_.at(size_t(i - 1)).cell, sizeof v);
    return v;
  }
  void SetStr(int i, const std::string& cp1251) { kolt::StrSet(tags_.at(size_t(i - 1)).str, cp1251); }
  std::string Str(int i) { return std::string(kolt::StrView(tags_.at(size_t(i - 1)).str)); }

private:
  struct Tag {
    kolt::TTagName name;
    uint8_t type = 0;
    alignas(8) uint8_t cell[8] = {};
    uint32_t str = 0;
  };
  std::deque<Tag> tags_;  // cells keep their addresses as tags are added
};

using TTestReader = TTestArea<kolt::TDataLinkReader>;
using TTestWriter = TTestArea<kolt::TDataLinkWriter>;

// One side of a link in a test: a configurator on an in-memory port.
struct LinkSide {
  std::unique_ptr<TMemPort> port{new TMemPort()};
  kolt::TDataLinkConf conf;

  LinkSide() { conf.Port = port.get(); }
  void Attach(kolt::TDataLinkArea& area) {
    area.Conf = &conf;
    conf.AttachArea(&area);
  }
  // Attaches a writer whose tags are complete and prepares it.
  void AttachWriter(kolt::TDataLinkWriter& w) {
    Attach(w);
    w.PrepareWriter();
  }
  uint8_t State(kolt::TDataLinkArea& area) { return conf.FindAreaEntry(&area).State; }
  // Hands the configurator one packet as if it had just arrived and serves it.
  void Deliver(const Packet& p) {
    port->Inbox.push_back(p);
    conf.Serve();
  }
};

}  // namespace kolt_test
