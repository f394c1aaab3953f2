// A horizontal basin's history: one entry per dose it received since its chemistry was last fixed,
// from which the complex computes the chemistry of the basin's mix. An entry sunk before the giving
// basin's analyses were fixed is marked "advance"; the mix may be taken only when none is left.
#pragma once

#include <memory>
#include <vector>

#include "blocks/plant/blend/blend_mix.h"

namespace kolt {
class TFB;
}

namespace blocks {

class TBasInfos;

class TBasInfo {
public:
  TBasInfos* Owner = nullptr;
  float StartVolume = 0, EndVolume = 0;
  Oxides Oxide{};  // Ca, Si, Al, Mg, K, S, Fe
  Moduli Modul{};  // KH, P, N
  float Density = 0, Humidity = 0;
  float DryMass = 0, WetMass = 0;
  kolt::TFB* Basin = nullptr;  // not owned

  bool Advance() const { return advance_; }
  bool Prepared() const { return prepared_; }
  // A change of the mark moves the entry into or out of its owner's advance list.
  void SetAdvance(bool value);
  void SetPrepared(bool value) { prepared_ = value; }
  float MovedVolume() const { return StartVolume - EndVolume; }
  void ComputeMasses();

private:
  bool advance_ = false, prepared_ = false;
};

class TBasInfos {
public:
  TBasInfos() = default;
  TBasInfos(const TBasInfos&) = delete;
  TBasInfos& operator=(const TBasInfos&) = delete;

  int Count() const { return int(items_.size()); }
  TBasInfo& Items(int i) { return *items_.at(size_t(i)); }
  TBasInfo& Add();
  void Clear();  // Mix stays
  int IndexOfBasin(const kolt::TFB* basin) const;
  TBasInfo* FindByBasin(const kolt::TFB* basin);
  int AdvanceCount() const { return int(advance_.size()); }
  TBasInfo& AdvanceItems(int i) { return *advance_.at(size_t(i)); }
  int PreparedCount() const;
  // The mix of every entry's moved slurry into Mix; Mix keeps its values when nothing moved.
  void ComputeMix();
  TBasInfo& Mix() { return mix_; }

private:
  friend class TBasInfo;
  std::vector<std::unique_ptr<TBasInfo>> items_;
  std::vector<TBasInfo*> advance_;
  TBasInfo mix_;
};

}  // namespace blocks
