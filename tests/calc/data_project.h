// The data blocks' test project: CalcProject's controller K1 with a third aggregate A3 for the data
// blocks, and a second lower-level controller K2 with aggregate B1 holding a bank; helpers to place data
// blocks, define their fields and compile them; hex golden files of byte formats.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calc/blocks/calc_template.h"
#include "calc/blocks/data_procedure.h"
#include "calc/calc_project.h"

namespace calc::testing {

using Bytes = std::vector<uint8_t>;

// Compares with tests/data/calc/<name>.hex (16 bytes a line), or rewrites it with KEST_REGEN_GOLDEN=1.
void ExpectHexGolden(const std::string& name, const Bytes& actual);
Bytes HexGolden(const std::string& name);

class DataProject : public CalcProject {
protected:
  void SetUp() override;

  // A block of a registered type at a position of an aggregate of a controller.
  kolt::TFB* AddOn(kolt::TDevice* d, kolt::TAgr* agr, int pos, const char* name, uint16_t base, uint16_t sub);
  template <class T>
  T* AddData(kolt::TAgr* agr, int pos, const char* name, uint16_t sub) {
    kolt::TDevice* d = agr->DevIndex == dev->DevIndex ? dev : dev2;
    return static_cast<T*>(AddOn(d, agr, pos, name, kolt::catData, sub));
  }
  // Gives the block n fields Fk (comment "Поле k") of a type and access kind, after its own fixed ones.
  static void Define(TFBData* fb, int i, const char* name, uint8_t type, uint8_t access);
  // Compiles a data calculator's text through the project compiler; answers its error text.
  std::string CompileData(TFBDataCalc* fb, const std::string& text);
  // The block's stored definitions, values record or extra data.
  static Bytes TypeData(kolt::TFB* fb, uint32_t flags);
  static Bytes Extra(kolt::TFB* fb, uint32_t flags);

  kolt::TDevice* dev2 = nullptr;  // K2
  kolt::TAgr* a3 = nullptr;       // K1.A3, 24 positions
  kolt::TAgr* b1 = nullptr;       // K2.B1, 12 positions
  TCalcBank* kbank = nullptr;     // K2.B1.KB
};

}  // namespace calc::testing
