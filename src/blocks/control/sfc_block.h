// TFBSFCBlk: the SFC manager block. It owns one SFC sequence of its aggregate (the steps reach it
// through their first reference) and shows the sequence's state as fields.
#pragma once

#include <cstdint>
#include <string>

#include "calc/blocks/sfc_manager.h"
#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kSfcBlockSub = 2;  // category 8

class TFBSFCBlk : public kolt::TFBCmd {
public:
  TFBSFCBlk(uint8_t agr, uint16_t pos);

  calc::TSFCManager Mgr;  // fields 2-5 show its step, interlock, running and log flags

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override { Mgr.InitRefsPtr(dev); }
  void UnpackCommand(int i) override;
  void ForwardCommand(int i) override { UnpackCommand(i); }
  int RefCount() override { return 3; }
  kolt::TRefInfo* RefInfoByIndex(int r) override { return calc::TSFCManager::RefInfo(r); }
  void Initialize() override { Mgr.Initialize(); }
  // On the lower level the middle level applies only pending suspension commands.
  void Serve() override;
  void CheckSettings(std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
};

// Registers the type's manager record with the calculator library, so that steps find it.
void RegisterSfcBlockManager();

}  // namespace blocks
