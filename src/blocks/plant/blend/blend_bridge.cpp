/*
 * Bridge to an external blend-calculation library. TBlendCalc loads four entry points, then
 * Calculate packs each argument's silo record into a fixed byte buffer. It calls the entry chosen
 * by the calculation type and unpacks the result slot and the updated arguments back into
 * TCalcParam. When asked, it also saves a text log into CalcLogFolder. GetBlendCalc gives one
 * shared instance, and the log base folder can be replaced through SetCalcLogBaseFolder under
 * folderLock.
 */
#include "blocks/plant/blend/blend_bridge.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>

#include "platform/userdirs.h"
#include "vante/codepage.h"
#include "vante/datepattern.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"
#include "vante/log.h"

namespace blocks {

namespace {

std::mutex folderLock;
// An empty function means the program folder is used as the base.
std::function<std::string()> baseFolder;

std::string Num(float v) { return vante::FormatFloatMask("0.000", v); }

// Labels follow the order of the tech card's single values, one per value.
const char* const kCardLabels[kTechCardSingles] = {
    "Ca_LB:", "Si_LB:", "Al_LB:", "Mg_LB:", "K_LB :", "S_LB :", "Fe_LB:", "Ca_HB:", "Si_HB:", "Al_HB:",
    "Mg_HB:", "K_HB :", "S_HB :", "Fe_HB:", "prKH :", "prP  :", "prNN :", "DevKH:", "DevP :", "DevNN:",
};

const char* UseModeName(uint8_t m) {
  switch (m) {
    case 0: return "NotUsed";
    case 1: return "InUse";
    case 2: return "Full";
    case 3: return "CorrBas";
    default: return "МУСОР";
  }
}

// Writes one record: the use mode, then one line per head value, all oxides on one line, the
// moduli on one line, and the three criterion values.
void LogSiloRecord(std::vector<std::string>& log, const TSiloRecord& r) {
  log.push_back(std::string("UseMode = ") + UseModeName(r.UseMode()));
  const SiloValue head[] = {SiloValue::Volume,  SiloValue::MinVolume, SiloValue::AvailableVolume,
                            SiloValue::RESERV,  SiloValue::Density,   SiloValue::Humidity,
                            SiloValue::WetMass, SiloValue::DryMass};
  for (SiloValue v : head) log.push_back(std::string(SiloValueName(v)) + " = " + Num(r.Get(v)));
  std::string ox;
  for (size_t j = 0; j < kOxideCount; ++j) {
    // This relies on the oxide values following Ca consecutively in SiloValue.
    const SiloValue v = SiloValue(size_t(SiloValue::Ca) + j);
    if (j) ox += "; ";
    ox += std::string(SiloValueName(v)) + ":" + Num(r.Get(v));
  }
  log.push_back(ox);
  log.push_back("Kh:" + Num(r.Get(SiloValue::Kh)) + ";P:" + Num(r.Get(SiloValue::P)) +
                ";N:" + Num(r.Get(SiloValue::N)));
  for (SiloValue v : {SiloValue::MinCriterion, SiloValue::MinX, SiloValue::MaxX})
    log.push_back(std::string(SiloValueName(v)) + " = " + Num(r.Get(v)));
}

// Record i occupies bytes [i*size, (i+1)*size). With i equal to the argument count this reads the
// result slot after the arguments.
TSiloRecord Slot(const uint8_t* buffer, int i) {
  TSiloRecord r;
  std::copy(buffer + i * int(kSiloRecordSize), buffer + (i + 1) * int(kSiloRecordSize), r.bytes.begin());
  return r;
}

const char* const kOrder = "Порядок полей записи соответствует определенной по догоговоренности.";

// Writes the log under a name of its own: the current second's, or the first later second's that is
// free. The file is created exclusively, so two writers never share one.
void SaveLog(const std::vector<std::string>& lines) {
  std::string text;
  // Lines are converted to CP1251 and ended with CRLF.
  for (const std::string& l : lines) text += vante::Utf8ToCp1251(l) + "\r\n";
  const std::filesystem::path folder = CalcLogFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw vante::EInOutError("Cannot create the folder " + folder.string() + ": " + ec.message());
  const vante::TDateTime now = vante::Now();
  // The date-time counts in days, so s/86400 adds s seconds. At most one day of names is tried.
  for (int s = 0; s < 24 * 3600; ++s) {
    const std::string name = vante::FormatPattern(now + s / 86400.0, "ddmmyyyyhhnnss") + ".txt";
    const std::filesystem::path path = folder / name;
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f) {
      // Only an existing name moves on to the next second; any other open failure raises.
      if (std::filesystem::exists(path)) continue;
      throw vante::EInOutError("Cannot create the file " + path.string());
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) throw vante::EInOutError("Cannot write the file " + path.string());
    return;
  }
  throw vante::EInOutError("No free log name in " + folder.string());
}

}  // namespace

// Other members, such as the calculation type and the result, keep their values.
void TCalcParam::Clear() {
  infos_.clear();
  TechCard = nullptr;
  HeadSilo = nullptr;
}

// Existing entries are kept; the list is trimmed from the end or filled with new default entries.
void TCalcParam::SetCount(int n) {
  if (n < 0) throw vante::ERangeError();
  while (int(infos_.size()) > n) infos_.pop_back();
  while (int(infos_.size()) < n) infos_.push_back(std::make_unique<TSiloInfo>());
}

TSiloInfo& TCalcParam::Add() {
  infos_.push_back(std::make_unique<TSiloInfo>());
  return *infos_.back();
}

std::string CalcTypeName(uint8_t type) {
  switch (type) {
    case kCalcNone: return "Не расчитывать";
    case kCalcMix: return "Смесь";
    case kCalcOptimal: return "Оптимальная смесь";
    case kCalcFlow: return "Поток";
    case kCalcFurnace: return "Шихтовка";
    default: return "Неизвестный тип " + std::to_string(type);
  }
}

bool TBlendCalc::LoadLibrary() {
  // Everything is reset first, so a failed load leaves no stale entry points.
  library_ = nullptr;
  for (BlendEntry& e : entries_) e = nullptr;
  available_ = false;
  library_ = LoadBlendMixing();
  if (!library_) return false;
  bool all = true;
  for (int i = 0; i < 4; ++i) {
    entries_[i] = library_->entries[i];
    // The library counts as available only when all four entries are present.
    all = all && entries_[i];
  }
  available_ = all;
  return available_;
}

void TBlendCalc::UnloadLibrary() {
  library_ = nullptr;
  available_ = false;
}

// While unavailable, every call retries the load.
bool TBlendCalc::IsAvailable() { return available_ || LoadLibrary(); }

uint8_t TBlendCalc::Calculate(TCalcParam& params, bool writeLog) {
  // Without a library the parameters are left untouched.
  if (!IsAvailable()) return kBridgeNoLibrary;
  const int count = params.Count();
  // The result goes into the slot after the last argument: 25 arguments at most.
  if (count > kCallBufferRecords - 1) throw vante::ERangeError();
  // Zeroing means unused slots and the result slot start empty.
  buffer_.fill(0);
  for (int i = 0; i < count; ++i)
    std::copy(params.Items(i).SiloRec.bytes.begin(), params.Items(i).SiloRec.bytes.end(),
              buffer_.begin() + i * int(kSiloRecordSize));

  std::vector<std::string> log;
  if (writeLog) {
    log.push_back("Параметры,передаваемые в расчетную библиотеку(" +
                  vante::FixedFormat::DateTime(vante::Now()) + ")");
    log.push_back("Тип расчета = " + CalcTypeName(params.CalcType));
    log.push_back(" ");
    log.push_back("Технологическая карта:");
    if (params.TechCard) {
      for (size_t i = 0; i < kTechCardSingles; ++i) log.push_back(kCardLabels[i] + Num(params.TechCard[i]));
    } else {
      log.push_back("Техкарта не установлена.");
    }
    log.push_back("********************Аргументы расчета*******************************");
    log.push_back(" ");
    log.push_back(kOrder);
    for (int i = 0; i < count; ++i) {
      log.push_back("*******************Аргумент №" + std::to_string(i + 1) + "***********************");
      LogSiloRecord(log, params.Items(i).SiloRec);
    }
  }

  uint8_t code;
  std::string raised;
  bool threw = false;
  // Types outside the range never reach the library. The entry index is the type minus 1.
  if (params.CalcType < kCalcMix || params.CalcType > kCalcFurnace) {
    code = kBridgeBadType;
  } else {
    try {
      code = entries_[params.CalcType - 1](buffer_.data(), uint32_t(count), params.TechCard);
    } catch (const std::exception& e) {
      code = kBridgeRaised;
      raised = e.what();
      threw = true;
    } catch (...) {
      code = kBridgeRaised;
      raised = "Unknown exception";
      threw = true;
    }
  }

  // On a non-zero code the arguments keep the records passed in and only the result is cleared. On
  // zero, each argument slot is copied back as well, since the library may have changed it.
  if (code != 0) {
    params.ResultInfo.SiloRec.Clear();
  } else {
    params.ResultInfo.SiloRec = Slot(buffer_.data(), count);
    for (int i = 0; i < count; ++i) params.Items(i).SiloRec = Slot(buffer_.data(), i);
  }

  if (writeLog) {
    if (threw) {
      log.push_back("В процессе вычисления произошло програмное исключение с сообщением - ");
      log.push_back(raised);
    }
    log.push_back(" ");
    log.push_back("Код возврата функции = " + std::to_string(code));
    log.push_back(" ");
    log.push_back("********************Результаты расчета*******************************");
    log.push_back(" ");
    log.push_back(kOrder);
    for (int i = 0; i < count; ++i) {
      log.push_back("*******************Результат №" + std::to_string(i + 1) + "***********************");
      LogSiloRecord(log, params.Items(i).SiloRec);
    }
    log.push_back("*******************Результирующая смесь*************************");
    LogSiloRecord(log, params.ResultInfo.SiloRec);
    // A log that cannot be written costs the log, not the calculation: its result stands.
    try {
      SaveLog(log);
    } catch (const std::exception& e) {
      vante::Log(std::string("Blend calculation log not written: ") + e.what(), 3);
    }
  }
  return code;
}

TBlendCalc& GetBlendCalc() {
  // Constructed on first call and shared by all callers.
  static TBlendCalc calc;
  return calc;
}

void SetCalcLogBaseFolder(std::function<std::string()> folder) {
  std::lock_guard<std::mutex> g(folderLock);
  baseFolder = std::move(folder);
}

std::string CalcLogFolder() {
  std::lock_guard<std::mutex> g(folderLock);
  // The base function is called while the lock is held.
  const std::string base = baseFolder ? baseFolder() : platform::ProgramFolder();
  return (std::filesystem::path(base) / "CalcLogs").string();
}

}  // namespace blocks
