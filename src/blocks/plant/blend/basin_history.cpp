/*
 * Maintains a basin's history entries: TBasInfos owns them, and each entry's Owner pointer lets
 * SetAdvance keep the owner's advance list in step. ComputeMix folds every entry's moved slurry
 * into the owner's mix record.
 */
#include "blocks/plant/blend/basin_history.h"

#include <algorithm>

#include "vante/exceptions.h"

namespace blocks {

void TBasInfo::SetAdvance(bool value) {
  // An unchanged mark returns at once, so the advance list never holds an entry twice.
  if (value == advance_) return;
  if (Owner) {
    auto& items = Owner->items_;
    const bool owned =
        std::any_of(items.begin(), items.end(), [this](const auto& p) { return p.get() == this; });
    // An entry whose owner does not hold it fails the assertion before the advance list is
    // touched. An entry without an owner only changes its flag.
    if (!owned) throw vante::EAssertionFailed("Assertion failed", "KOLT\\BlendCalcUtils", __LINE__);
    auto& adv = Owner->advance_;
    if (value)
      adv.push_back(this);
    else
      adv.erase(std::remove(adv.begin(), adv.end(), this), adv.end());
  }
  advance_ = value;
}

void TBasInfo::ComputeMasses() { PortionMasses(MovedVolume(), Density, Humidity, WetMass, DryMass); }

// The new entry gets its Owner here, so SetAdvance can maintain the advance list.
TBasInfo& TBasInfos::Add() {
  items_.push_back(std::make_unique<TBasInfo>());
  items_.back()->Owner = this;
  return *items_.back();
}

void TBasInfos::Clear() {
  // The advance list holds raw pointers into items_, so it is emptied first. The mix record is not
  // reset.
  advance_.clear();
  items_.clear();
}

int TBasInfos::IndexOfBasin(const kolt::TFB* basin) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->Basin == basin) return int(i);
  return -1;
}

TBasInfo* TBasInfos::FindByBasin(const kolt::TFB* basin) {
  const int i = IndexOfBasin(basin);
  return i < 0 ? nullptr : items_[size_t(i)].get();
}

int TBasInfos::PreparedCount() const {
  return int(std::count_if(items_.begin(), items_.end(), [](const auto& p) { return p->Prepared(); }));
}

// Masses of every entry are recomputed first. A None outcome leaves the mix as it was. A partial
// outcome updates only humidity and density, and only a Full outcome replaces oxides and moduli.
void TBasInfos::ComputeMix() {
  std::vector<MixPortion> portions(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    TBasInfo& e = *items_[i];
    e.ComputeMasses();
    portions[i] = MixPortion{e.MovedVolume(), e.Density, e.Humidity, e.Oxide};
  }
  const MixOutcome m = MixPortions(portions.data(), portions.size());
  if (m.kind == MixOutcome::None) return;
  mix_.Humidity = m.humidity;
  mix_.Density = m.density;
  if (m.kind != MixOutcome::Full) return;
  mix_.Oxide = m.oxides;
  mix_.Modul = m.moduli;
}

}  // namespace blocks
