/*
 * Builds a small project in code for the link harnesses. RegisterTypes must run before any
 * Controller so the block types exist. The constructor creates device K1 with aggregate A1, Add
 * puts each block at the aggregate's next position, and the destructor clears the project.
 * AddChunk lays input out as length-prefixed chunks.
 */
#include "fuzz/link_controller.h"

#include <string>

#include "blocks/ports/ports_registration.h"
#include "blocks/ports/qvfbcros.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"

namespace link_fuzz {

void RegisterTypes(kolt::TFbClassRec& own) {
  kolt_rec::ManualTime::Install(45000.0);
  kolt::RegisterKernelTypes();
  blocks::RegisterPortBlocks();
  kolt::RegisterFbClass(own);
}

Controller::Controller(int32_t crc) {
  using namespace kolt;
  dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
  dev->Name = "K1";
  dev->QvcCrc32 = crc;
  prj.AddDevice(dev);
  agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
  agr->Name = "A1";
  dev->PutAgr(agr);
  agr->InitFields();
}

Controller::~Controller() { prj.Clear(); }

uint32_t Controller::Ref(const kolt::TFB* fb) { return kolt::PackRef(fb->AgrIndex, fb->FBIndex, 0); }

kolt::TFB* Controller::Add(uint16_t base, uint16_t sub) {
  // Positions are 1-based, and the aggregate grows before the block is put there.
  const int pos = agr->Count() + 1;
  agr->GrowTo(pos);
  kolt::TFB* fb = kolt::CreateFbByType(dev, kolt::PackRef(1, uint32_t(pos), 0), base, sub, 0);
  fb->Name = "B" + std::to_string(pos);
  agr->PutFB(fb);
  fb->InitFields();
  return fb;
}

std::pair<blocks::TCrossPort*, blocks::TCrossPort*> Controller::AddCrossPorts() {
  auto* a = static_cast<blocks::TCrossPort*>(Add(kolt::catPort, blocks::kCrossPortSub));
  auto* b = static_cast<blocks::TCrossPort*>(Add(kolt::catPort, blocks::kCrossPortSub));
  // Each port's first reference packs the other port's aggregate and block index.
  a->Ref(1) = Ref(b);
  b->Ref(1) = Ref(a);
  return {a, b};
}

void AddChunk(std::vector<uint8_t>& input, const std::vector<uint8_t>& chunk, uint16_t flags) {
  // The flags are ORed onto the length, so the chunk must fit below them. For example, 5 bytes
  // with flags 0x8000 give the bytes 0x05 and 0x80.
  const size_t word = chunk.size() | flags;
  input.push_back(uint8_t(word));
  input.push_back(uint8_t(word >> 8));
  input.insert(input.end(), chunk.begin(), chunk.end());
}

}  // namespace link_fuzz
