/*
 * Holds the text tables indexed by data type, reference kind, requirement kind, severity and
 * category, the rules for reference descriptors, and the kernel switches. AllOnSU combines a
 * program-wide setting with a per-thread override that AllOnSUScope sets and restores. The shared
 * constant cells are allocated once in block memory on first use. Values read across threads are
 * atomics or, for the imitation address, guarded by a mutex.
 */
#include "kolt/block/fbtypes.h"

#include <cstring>
#include <mutex>

#include "platform/blockmem.h"

namespace kolt {

const char* const kDataTypeNames[9] = {"Не задан",  "Логическое",   "Байт",   "Слово", "Целое",
                                       "Дл. целое", "Вещественное", "Строка", "ФБ"};

// An out-of-range type gives "?" instead of reading past the table.
const char* DataTypeName(int type) { return type >= 0 && type <= 8 ? kDataTypeNames[type] : "?"; }

int DataTypeSize(int type) {
  // The string (7) and block (8) entries are 4 bytes because the value is a handle or an address;
  // dtNone has no bytes, as do out-of-range types.
  static const int sizes[9] = {0, 1, 1, 2, 2, 4, 4, 4, 4};
  return type >= 0 && type <= 8 ? sizes[type] : 0;
}

const char* const kRefKindSingular[kRefKindCount] = {"Нет ссылки",
                                                     "Любой ФБ",
                                                     "Дискретный вход",
                                                     "Дискретный выход",
                                                     "Аналоговый вход",
                                                     "Аналоговый выход",
                                                     "Логическое",
                                                     "Байтовое",
                                                     "Словное",
                                                     "Целое",
                                                     "Длинное целое",
                                                     "Вещественное",
                                                     "Строковые",
                                                     "Логическое или число",
                                                     "Логическое, число или ФБ",
                                                     "Любая"};
const char* const kRefKindPlural[kRefKindCount] = {"Нет ссылок",
                                                   "Любые ФБ",
                                                   "Дискретные входы",
                                                   "Дискретные выходы",
                                                   "Аналоговые входы",
                                                   "Аналоговые выходы",
                                                   "Логические",
                                                   "Байтовые",
                                                   "Словные",
                                                   "Целые",
                                                   "Длинные целые",
                                                   "Вещественные",
                                                   "Строки",
                                                   "Логические или числа",
                                                   "Логические, числа или ФБ",
                                                   "Любые поля"};
const char* const kRefKindShort[kRefKindCount] = {
    "<None>", "PFB",     "<BoolInp>", "<BoolOut>", "<FltInp>", "<FltOut>", "Boolean",  "Byte",
    "Word",   "Integer", "Long",      "Float",     "String",   "<Calc>",   "<FBCalc>", "<Any>"};

namespace {
// B(t) is the mask bit of data type t: B(3) is 0x0008.
constexpr uint16_t B(int t) { return uint16_t(1u << t); }
}  // namespace

// E.g. kind 4 accepts Word and Smallint (B(3)|B(4) = 0x18); kinds 13 and 14 accept types 1-7
// (0x00FE), kind 15 types 0-8 (0x1FF), and kinds 0 and 1 no field type at all.
const uint16_t kRefKindAccepts[kRefKindCount] = {0,    0,      B(1),   B(1), B(3) | B(4), B(3) | B(4),
                                                 B(1), B(2),   B(3),   B(4), B(5),        B(6),
                                                 B(7), 0x00FE, 0x00FE, 0x1FF};

bool RefKindAccepts(int refKind, int dataType) {
  // Types up to 15 fit the 16-bit mask; types 9-15 have no bit set in any entry, so every kind
  // refuses them.
  if (refKind < 0 || refKind >= kRefKindCount || dataType < 0 || dataType > 15) return false;
  return (kRefKindAccepts[refKind] >> dataType) & 1;
}

const char* const kReqKindNames[kReqKindCount] = {"Опциональная RO",
                                                  "C признаком доверия",
                                                  "С признаком имитации",
                                                  "Обязательная RO",
                                                  "Обязательная только на СУ",
                                                  "Опциональная только на СУ",
                                                  "Опциональная RW",
                                                  "Обязательная RW",
                                                  "Опциональная без значения",
                                                  "Обязательная без значения",
                                                  "Обязательная RW только на СУ",
                                                  "Неиспользуемая"};

// Kind 0 and out-of-range kinds fail. Requirement kinds 1 and 2 (trust and imitation flags) are
// allowed only for kinds 2, 4 and 6 in slots 1-16: kind 4 with requirement 1 in slot 17 fails.
// Kind 1 cannot have requirement 6, 7 or 10, and only kind 1 may set ReqCategory or ReqType.
bool RefInfoValid(const TRefInfo& info, int refNo) {
  if (info.Kind == 0 || info.Kind >= kRefKindCount || info.ReqKind >= kReqKindCount) return false;
  if (info.ReqKind == 1 || info.ReqKind == 2) {
    if (info.Kind != 2 && info.Kind != 4 && info.Kind != 6) return false;
    if (refNo < 1 || refNo > 16) return false;
  }
  if (info.Kind == 1 && (info.ReqKind == 6 || info.ReqKind == 7 || info.ReqKind == 10)) return false;
  if (info.Kind != 1 && (info.ReqCategory != 0 || info.ReqType != 0)) return false;
  return true;
}

// kSeverityNames and kSeverityIds share their index.
const char* const kSeverityNames[7] = {"Не определено",  "Норма",       "Отладка", "Информация",
                                       "Предупреждение", "Пред-авария", "Авария"};
const char* const kSeverityIds[7] = {"Unknown", "Normal", "Debug", "Inform", "Warning", "Error", "Fatal"};

const char* const kBooleanTexts[2] = {"False", "True"};

// Category 16 begins with the Latin capital B: the system's own text.
const char* const kCategoryNames[kCategoryCount] = {
    "Неизвестные",    "ФБ ЛУ",        "Дискретные",     "Аналоговые", "Блокировки",
    "Калькуляторы",   "Агрегаты",     "Контроллеры",    "Шаг SFC",    "Платы УСО",
    "Диспетчеры УСО", "Мониторы",     "Связь НУ-СУ",    "Порты",      "ФБ СУ",
    "Расходомеры",    "Bнтерфейс ВУ", "Строки таблицы", "ФБ данных",  "Архитектурные ФБ",
    "Группы",         "Вектора",      "Полевая Сеть"};

const char* const kDisplayPairs[4][2] = {
    {"Нет", "Да"}, {"Выкл.", "Вкл."}, {"Закр.", "Откр."}, {"Сброс", "Установка"}};

// Each is field 0 of access kind 15 and data type 3 (Word).
const TFieldInfoFull kMenuMaskInfo[3] = {
    {"MenuMask", "Маска меню обычных команд", 0, 15, 3},
    {"MenuMaskTabl", "Маска меню табличных команд", 0, 15, 3},
    {"SureMenuMask", "Маска меню для команд с подтверждением", 0, 15, 3},
};

// E.g. MasterDbName has access kind 8 and data type 7 (String).
const TSystemTag kSystemTags[6] = {
    {"SYSTEM.SavePrj", {"SavePrj", "Флаг сохранения проекта", 0, 7, 1}},
    {"SYSTEM.SimPrj", {"SimPrj", "Имитация разрешена", 0, 15, 1}},
    {"SYSTEM.SecureMode", {"SecureMode", "Режим безопасности", 0, 22, 2}},
    {"SYSTEM.HangMainLoop", {"HangMainLoop", "Зависание основного цыкла", 0, 15, 1}},
    {"SYSTEM.MasterDbName", {"MasterDbName", "Имя базы данных основного сервера", 0, 8, 7}},
    {"SYSTEM.SlaveDbName", {"SlaveDbName", "Имя базы данных резервного сервера", 0, 8, 7}},
};

std::atomic<uint8_t> ProgramKind{0};
std::atomic<uint8_t> AccessLevel{0};
std::atomic<uint8_t> ExternalImitation{0};
std::atomic<uint8_t> UseVelta{0};
std::atomic<uint8_t> SimulationEnabled{0};
std::atomic<uint8_t> SaveRequest{0};

namespace {
std::atomic<bool> gAllOnSU{false};
// 0 or 1 is this thread's override of gAllOnSU.
thread_local int8_t tAllOnSU = -1;  // -1: no override on this thread
}  // namespace

void SetAllOnSU(bool v) { gAllOnSU.store(v, std::memory_order_relaxed); }
bool AllOnSUSetting() { return gAllOnSU.load(std::memory_order_relaxed); }
// A thread's override wins over the program setting.
bool AllOnSU() { return tAllOnSU >= 0 ? tAllOnSU != 0 : AllOnSUSetting(); }
// The previous override is saved, so nested scopes restore it in reverse order.
AllOnSUScope::AllOnSUScope(bool v) : saved_(tAllOnSU) { tAllOnSU = v ? 1 : 0; }
AllOnSUScope::~AllOnSUScope() { tAllOnSU = saved_; }

namespace {
uint8_t* ConstCells() {
  // [0] = 1, [1] = 0, [4..7] = dword 0, [8..11] = single 1.0; allocated once, never freed.
  static uint8_t* cells = [] {
    auto* p = static_cast<uint8_t*>(platform::BlockAlloc(16));
    p[0] = 1;
    // memcpy writes the float's bytes into the byte buffer without reading them through a float
    // pointer into it.
    const float one = 1.0f;
    std::memcpy(p + 8, &one, 4);
    return p;
  }();
  return cells;
}
}  // namespace

const uint8_t* ConstTrueCell() { return ConstCells(); }
const uint8_t* ConstFalseCell() { return ConstCells() + 1; }
const uint32_t* ConstZeroDword() { return reinterpret_cast<const uint32_t*>(ConstCells() + 4); }
const float* ConstOneReal() { return reinterpret_cast<const float*>(ConstCells() + 8); }
// Only these four addresses match: ConstCells() + 2 is inside the buffer but not one of the cells.
bool IsSharedConstCell(const void* p) {
  return p == ConstTrueCell() || p == ConstFalseCell() || p == ConstZeroDword() || p == ConstOneReal();
}

TFB* DetailFB = nullptr;
TDevice* DetailDevice = nullptr;
TFB* DetailWorkCopy = nullptr;
namespace {
// gImitLock guards gImitIP, and ImitIP returns a copy, so a reader never sees an assignment half
// done.
std::mutex gImitLock;
std::string gImitIP;
}  // namespace
// The text is taken by value and only moved under the lock, so any copying happens outside it.
void SetImitIP(std::string text) {
  std::lock_guard<std::mutex> g(gImitLock);
  gImitIP = std::move(text);
}
std::string ImitIP() {
  std::lock_guard<std::mutex> g(gImitLock);
  return gImitIP;
}
std::string ServerErrorText;

}  // namespace kolt
