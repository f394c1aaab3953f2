/*
 * Registers five block types of the data family in two ways: RegisterDataBlocks hands the kernel a
 * class record for each run-time type, and RegisterDataCatalogue adds each type's designer entry
 * with its class name, caption and short code. Both create blocks through the same CreateFbOf
 * factory, so a type's catalogue entry and its run-time record build the same class.
 */
#include "blocks/data/data_registration.h"

#include "blocks/data/file_simulator.h"
#include "blocks/data/sql_writer_block.h"
#include "blocks/data/universal_vectors.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

namespace {
constexpr int kPaletteByCategory = -1;
constexpr int kPaletteSimulation = 13;
}  // namespace

void RegisterDataBlocks() {
  // The records are function-local statics, so they live for the rest of the program once the
  // first call creates them.
  static TFbClassRec uni{&CreateFbOf<TFBUniVector>, catVector, kUniVectorSub, 0, 0, nullptr};
  static TFbClassRec ref{&CreateFbOf<TFBRefVector>, catVector, kRefVectorSub, 0, 0, nullptr};
  static TFbClassRec set{&CreateFbOf<TFBVSet>, catVector, kVSetSub, 0, 0, nullptr};
  static TFbClassRec sql{&CreateFbOf<TSQLWriter>, catMiddleLevel, kSQLWriterSub, 0, 0, nullptr};
  static TFbClassRec sim{&CreateFbOf<TFBSimulator>, catMiddleLevel, kSimulatorSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&uni, &ref, &set, &sql, &sim}) RegisterFbClass(*rec);
}

// The SQL writer passes 2 where the other four entries pass 0, and it is the only one besides the
// simulator with 0 in the second-last slot; only the simulator takes kPaletteSimulation instead of
// kPaletteByCategory.
void RegisterDataCatalogue() {
  RegisterFBType(&CreateFbOf<TFBUniVector>, "PFBUniVector", "Универсальный вектор", "QVFBUnVc", 0, nullptr, 0,
                 1, kPaletteByCategory);
  RegisterFBType(&CreateFbOf<TFBRefVector>, "PFBRefVector", "Универсальный вектор-коммутатор", "QVFBRfVc", 0,
                 nullptr, 0, 1, kPaletteByCategory);
  RegisterFBType(&CreateFbOf<TFBVSet>, "PFBVSet", "Вектор множеств", "QVFBVSet", 0, nullptr, 0, 1,
                 kPaletteByCategory);
  RegisterFBType(&CreateFbOf<TSQLWriter>, "PSQLWriter", "Упаковщик данных в SQL-базу", "SQLWriter", 2,
                 nullptr, 0, 0, kPaletteByCategory);
  RegisterFBType(&CreateFbOf<TFBSimulator>, "PFBSimulator", "Имитация данных из файла", "QVFBSIM", 0, nullptr,
                 0, 0, kPaletteSimulation);
}

}  // namespace blocks
