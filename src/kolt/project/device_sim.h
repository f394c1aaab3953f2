// The controller simulation under external imitation: a project and its imitation project (whose file
// name begins with "_") exchange the images of their input/output boards over two data links, the
// main link for the blocks that execute on the middle level and the back link for those on the lower
// level, over UDP or over the Velta shared-memory link. The simulation takes the controller's
// dispatchers out of its pre-serve list and serves their boards itself, so no hardware is touched.
//
// Link and tag names are CP1251 bytes. A tag is named from its board's identification (dispatcher
// kind and port, unit number and type, speed, properties) and channel, so equal boards on both sides
// meet whatever their channel names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kolt/datalink/qvdconf.h"
#include "kolt/datalink/qvdlink.h"
#include "kolt/project/qvddev.h"

namespace kolt {

class TFB;
class TAgr;
class TFBUDPPort;
class TFBSharedMemPort;

// The imitation port of the plant models (category 13): one tag each way.
constexpr uint16_t kImitPortSubType = 20;
// The dispatcher imitator keeps its own exchange.
constexpr uint16_t kDispImitSubType = 13;
// The simulation's UDP and Velta ports are numbered from here on by the controller number.
constexpr uint16_t kSimPortBase = 21500;
constexpr uint16_t kSimPeriod = 20;
constexpr uint16_t kSimSilenceLimit = 15;

// One tag of a simulation area.
struct TSimTag {
  std::string Name;  // CP1251
  uint8_t Type = 0;
  void* Address = nullptr;
  TFB* Block = nullptr;
  uint8_t Field = 0;
};

template <class Base>
class TSimArea : public Base {
public:
  std::vector<TSimTag> Tags;
  TTagName TagName(uint8_t i) override { return TTagName::FromCp1251(Tags.at(size_t(i) - 1).Name); }
  uint8_t TagType(uint8_t i) override { return Tags.at(size_t(i) - 1).Type; }
  void* TagAddress(uint8_t i) override { return Tags.at(size_t(i) - 1).Address; }
};
using TSimReader = TSimArea<TDataLinkReader>;
using TSimWriter = TSimArea<TDataLinkWriter>;

// The area name of a controller name (CP1251): at most 8 bytes, Latin letters in upper or lower case;
// a name without Latin letters is padded with "_" to two and marked with "H" or "L".
std::string LinkName(std::string_view name, bool upper);
// The four area names of a controller (CP1251): readers from the name with its leading "_" toggled,
// writers from it toggled back, upper case for the main link and lower case for the back link. The
// imitation side's readers so carry the simulated side's writer names and the other way round.
struct TLinkAreaNames {
  std::string MainReader, MainWriter, BackReader, BackWriter;
};
TLinkAreaNames LinkAreaNames(const std::string& controllerName);
// The one character that stands for a number in a tag name.
char TagCodeChar(int32_t v);
// The tag of a block's field: name, type, value address (a discrete board's raw I/O word).
TSimTag MakeTagName(TFB* block, int field);
// A block executes on the middle level when it has no controller, or it or its aggregate is marked so.
bool ExecutesOnMiddleLevel(const TFB* fb, const TAgr* agr);

class TDeviceSimulation final : public TDeviceSim {
public:
  explicit TDeviceSimulation(TDevice* dev);
  ~TDeviceSimulation() override;
  TDeviceSimulation(const TDeviceSimulation&) = delete;
  TDeviceSimulation& operator=(const TDeviceSimulation&) = delete;

  // --- the controller's view ---
  void Start() override;
  void Stop() override;
  bool Step() override;
  bool Enabled() const override { return enabled_; }
  void SetEnabled(bool on) override;
  const uint8_t* LinkState(int n) override;
  bool InputsArrived(TFBIODisp* disp) override;
  void OutputsChanged(TFBIODisp* disp) override;
  void OutputsChangedBy(TFB* block) override;
  bool Active() const override { return active_ != 0; }
  bool OutputsEnabled() const override { return outputsEnabled_; }

  // --- lifecycle ---
  void Reset();
  void StopLinks();
  void StopQuietly();
  void StopAndRelease();
  // CanImit set again: a message unless quiet.
  void Resume();
  // CanImit cleared: the dispatchers go back, with a message.
  void StopImitation();

  // The tag table of an area: reader or writer, main or back link. A duplicate name is shown and
  // abandons the start silently.
  std::vector<TSimTag> BuildTagTable(bool writer, bool main);

  // --- state, for the execution-control window and tests ---
  bool Initialized() const { return initialized_; }
  bool HasBack() const { return hasBack_; }
  bool ImitationSide() const { return imitationSide_; }
  bool MainDataArrived() const { return mainDataArrived_; }
  bool BackDataArrived() const { return backDataArrived_; }
  const std::vector<TFBIODisp*>& TakenDispatchers() const { return taken_; }
  TDataLinkConf& Conf() { return conf_; }
  TSimReader& MainReader() { return mainReader_; }
  TSimReader& BackReader() { return backReader_; }
  TSimWriter& MainWriter() { return mainWriter_; }
  TSimWriter& BackWriter() { return backWriter_; }
  TFBUDPPort& UdpPort() { return *udp_; }
  TFBSharedMemPort& VeltaPort() { return *velta_; }

private:
  void FirstStep();
  void StartLinks();
  void TakeDispatchers();
  void GiveBackDispatchers();
  void ServeDispatchers(bool outputs);
  void ServeAggregates();
  void RunPreServeList();
  void MakeDueEarly(TSimWriter& writer, bool& changed);
  void Diagnostics(uint8_t s0, uint8_t s2);
  // One link's report; true while a no-link report is pending.
  bool DiagnoseLink(uint8_t s, bool& armed, TSimReader& reader, const std::string& missingText,
                    const std::string& lostText);
  bool OnMiddleLevel(TFB* fb);
  uint8_t* EntryState(TDataLinkArea& area);

  TDevice* dev_;
  std::unique_ptr<TFBUDPPort> udp_;
  std::unique_ptr<TFBSharedMemPort> velta_;
  TDataLinkConf conf_;  // before the areas: they leave it when destroyed
  TSimReader mainReader_, backReader_;
  TSimWriter mainWriter_, backWriter_;

  bool initialized_ = false;
  uint8_t active_ = 0;  // also the writers' enable flag
  bool outputsEnabled_ = false;
  TTickTimer silence_ = 0;
  bool mainOutChanged_ = false, backOutChanged_ = false, anyOutChanged_ = false;
  bool mainDataArrived_ = false, backDataArrived_ = false;
  bool hasBack_ = false;
  bool imitationSide_ = false;
  std::vector<TFBIODisp*> taken_;
  // Reported by the partner: its main reception, its back reception and back sending as it reports
  // them on the main link, its back reception.
  uint8_t partner_[4] = {0, 6, 6, 0};
  bool mainArmed_ = true, backArmed_ = true;
  bool quiet_ = false;
  bool enabled_ = false;
  bool startAbandoned_ = false;  // until the next start, stop or resume
  uint8_t unused_ = 7;           // the back link's states sent by a controller without one
  uint8_t noLink_ = 0;           // the state of an area that is not attached
};

}  // namespace kolt
