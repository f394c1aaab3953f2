/*
 * Registers the control block family with the block registry in two passes. RegisterControlBlocks
 * builds TFbClassRec records that pair a CreateFbOf<T> factory with a block category and a subtype
 * number, and passes each record to RegisterFbClass. It also adds the gate-valve alias through
 * LinkFbClass and calls three manager and owner registrations right after the classes they follow.
 * RegisterControlCatalogue builds Row tables that pair the same factories with a type name,
 * caption, target name, reference settings and palette category, and feeds every row to
 * RegisterFBType. Both functions keep their tables as function-local statics, so each object is
 * built only on the first call and lives for the rest of the run.
 */
#include "blocks/control/control_registration.h"

#include "blocks/control/abp.h"
#include "blocks/control/aggregates.h"
#include "blocks/control/apoint.h"
#include "blocks/control/buzz.h"
#include "blocks/control/calculu.h"
#include "blocks/control/cement_grade.h"
#include "blocks/control/chamber_pump.h"
#include "blocks/control/common_menu.h"
#include "blocks/control/counters.h"
#include "blocks/control/data_input.h"
#include "blocks/control/dpoint.h"
#include "blocks/control/group_mode.h"
#include "blocks/control/integrator.h"
#include "blocks/control/interf.h"
#include "blocks/control/interf_blocks.h"
#include "blocks/control/iservo.h"
#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"
#include "blocks/control/marsh_tab.h"
#include "blocks/control/motor.h"
#include "blocks/control/pid.h"
#include "blocks/control/pidlow.h"
#include "blocks/control/pls.h"
#include "blocks/control/sapoint.h"
#include "blocks/control/setpoints.h"
#include "blocks/control/sfc_block.h"
#include "blocks/control/sfculu.h"
#include "blocks/control/shifts.h"
#include "blocks/control/sima.h"
#include "blocks/control/table_agr.h"
#include "blocks/control/value_copier.h"
#include "blocks/control/vector_logic.h"
#include "blocks/control/vlv2.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

namespace {

// Palette categories of the entries.
constexpr int32_t kByCategory = -1, kPaletteTep = 5, kPaletteInterfaces = 21, kPaletteObsolete = 0x6C,
                  kPaletteUnused = 0x6D;
// Palette numbers used by the rows below. Of these, only kPaletteUnfinished is registered in this
// file, through RegisterPaletteCategory, before the rows that name it.
constexpr int32_t kPaletteSpecial = 22;
constexpr int32_t kPaletteControllers = 11, kPaletteUnfinished = 110;

}  // namespace

// Each record holds the factory, the block category, the subtype number and three trailing values.
// Those values are 0, 0 and nullptr everywhere except the gate-valve alias, whose fifth value is
// 1. Single records go to RegisterFbClass as soon as they are built. Grouped ones are gathered in
// arrays and registered in loops, in this order: ui, points, logic, structure, then shifts and
// setpoints, then transport.
void RegisterControlBlocks() {
  static TFbClassRec motor{&CreateFbOf<TMotor>, catLowerLevel, kMotorSub, 0, 0, nullptr};
  static TFbClassRec mtr2{&CreateFbOf<TMtr2>, catLowerLevel, kMtr2Sub, 0, 0, nullptr};
  static TFbClassRec mtr3{&CreateFbOf<TMtr3>, catLowerLevel, kMtr3Sub, 0, 0, nullptr};
  static TFbClassRec vlv2{&CreateFbOf<TVLV2>, catLowerLevel, kVlv2Sub, 0, 0, nullptr};
  // Blocks stored under 1.19 load as gate valves.
  static TFbClassRec vlv2Alias{&CreateFbOf<TVLV2>, catLowerLevel, kVlv2AliasSub, 0, 1, nullptr};
  RegisterFbClass(motor);
  RegisterFbClass(mtr2);
  RegisterFbClass(mtr3);
  RegisterFbClass(vlv2);
  // The alias uses the same TVLV2 factory as vlv2 under a second subtype number. It is linked, not
  // registered, and only after vlv2 itself has been registered, so both numbers create the same
  // class.
  LinkFbClass(vlv2Alias);
  static TFbClassRec pls{&CreateFbOf<TPls>, catDiscrete, kPlsSub, 0, 0, nullptr};
  RegisterFbClass(pls);
  // TInterf is the only class registered in this function that has no row in
  // RegisterControlCatalogue.
  static TFbClassRec interf{&CreateFbOf<TInterf>, catOperatorUi, kInterfSub, 0, 0, nullptr};
  static TFbClassRec pid{&CreateFbOf<TPID>, catLowerLevel, kPidSub, 0, 0, nullptr};
  RegisterFbClass(interf);
  RegisterFbClass(pid);
  static TFbClassRec pidLow{&CreateFbOf<TPIDLow>, catLowerLevel, kPidLowSub, 0, 0, nullptr};
  RegisterFbClass(pidLow);
  static TFbClassRec servo{&CreateFbOf<TIServo>, catLowerLevel, kIServoSub, 0, 0, nullptr};
  RegisterFbClass(servo);
  static TFbClassRec ivci{&CreateFbOf<TIvcI>, catLowerLevel, kIvcISub, 0, 0, nullptr};
  static TFbClassRec ivcLim{&CreateFbOf<TIvcLim>, catVector, kIvcLimSub, 0, 0, nullptr};
  RegisterFbClass(ivci);
  RegisterFbClass(ivcLim);
  static TFbClassRec ivc{&CreateFbOf<TIVC>, catLowerLevel, kIvcSub, 0, 0, nullptr};
  RegisterFbClass(ivc);
  static TFbClassRec abp{&CreateFbOf<TABP>, catLowerLevel, kAbpSub, 0, 0, nullptr};
  RegisterFbClass(abp);
  static TFbClassRec calcUlu{&CreateFbOf<TCalcUlu>, catLowerLevel, kCalcUluSub, 0, 0, nullptr};
  RegisterFbClass(calcUlu);
  static TFbClassRec sfcUlu{&CreateFbOf<TSfcUlu>, catLowerLevel, kSfcUluSub, 0, 0, nullptr};
  RegisterFbClass(sfcUlu);
  // Called directly after the SFC ULU class record has been registered.
  RegisterSfcUluManager();

  // The common menu sits with the other operator-interface blocks under catOperatorUi here. In the
  // catalogue, its row is the only one of them that names a palette (kPaletteInterfaces) instead
  // of kByCategory.
  static TFbClassRec ui[] = {
      {&CreateFbOf<TFBBtn>, catOperatorUi, kBtnSub, 0, 0, nullptr},
      {&CreateFbOf<TFBMenuSt>, catOperatorUi, kMenuStSub, 0, 0, nullptr},
      {&CreateFbOf<TFBMenuDin>, catOperatorUi, kMenuDinSub, 0, 0, nullptr},
      {&CreateFbOf<TFBInpFP>, catOperatorUi, kInpFPSub, 0, 0, nullptr},
      {&CreateFbOf<TFBInpInt>, catOperatorUi, kInpIntSub, 0, 0, nullptr},
      {&CreateFbOf<TFBInpStr>, catOperatorUi, kInpStrSub, 0, 0, nullptr},
      {&CreateFbOf<TFBStrMenu>, catOperatorUi, kStrMenuSub, 0, 0, nullptr},
      {&CreateFbOf<TFBDataInp>, catOperatorUi, kDataInpSub, 0, 0, nullptr},
      {&CreateFbOf<TFBCommonMenu>, catOperatorUi, kCommonMenuSub, 0, 0, nullptr},
  };
  static TFbClassRec points[] = {
      {&CreateFbOf<TIAPoint>, catAnalog, kIAPointSub, 0, 0, nullptr},
      {&CreateFbOf<TSimAP>, catAnalog, kSimAPSub, 0, 0, nullptr},
      {&CreateFbOf<TSAPoint>, catAnalog, kSAPointSub, 0, 0, nullptr},
      {&CreateFbOf<TIAOut>, catAnalog, kIAOutSub, 0, 0, nullptr},
      {&CreateFbOf<TDPoint>, catDiscrete, kDPointSub, 0, 0, nullptr},
  };
  // OR, AND and group mode are calculator-category blocks and the vector conversions and counters
  // are catData. The controller timer is the only entry in this array on the middle level.
  static TFbClassRec logic[] = {
      {&CreateFbOf<TFBOR>, catCalculator, kOrSub, 0, 0, nullptr},
      {&CreateFbOf<TFBAND>, catCalculator, kAndSub, 0, 0, nullptr},
      {&CreateFbOf<TGroupMode>, catCalculator, kGroupModeSub, 0, 0, nullptr},
      {&CreateFbOf<TFBInvE>, catData, kInvESub, 0, 0, nullptr},
      {&CreateFbOf<TFBEnumOR>, catData, kEnumOrSub, 0, 0, nullptr},
      {&CreateFbOf<TFBSetOR>, catData, kSetOrSub, 0, 0, nullptr},
      {&CreateFbOf<TFBSetAND>, catData, kSetAndSub, 0, 0, nullptr},
      {&CreateFbOf<TFBMinMax>, catData, kMinMaxSub, 0, 0, nullptr},
      {&CreateFbOf<TFBI2W>, catData, kI2WSub, 0, 0, nullptr},
      {&CreateFbOf<TFBW2I>, catData, kW2ISub, 0, 0, nullptr},
      {&CreateFbOf<TFBTOn>, catData, kTOnSub, 0, 0, nullptr},
      {&CreateFbOf<TFBOnTime>, catData, kOnTimeSub, 0, 0, nullptr},
      {&CreateFbOf<TFBSOnTime>, catData, kSOnTimeSub, 0, 0, nullptr},
      {&CreateFbOf<TFBLCnt>, catData, kLCntSub, 0, 0, nullptr},
      {&CreateFbOf<TFBCnt2>, catData, kCnt2Sub, 0, 0, nullptr},
      {&CreateFbOf<TFBFltr>, catData, kFltrSub, 0, 0, nullptr},
      {&CreateFbOf<TFBCtrlTimer>, catMiddleLevel, kCtrlTimerSub, 0, 0, nullptr},
  };
  // Four aggregates share catAggregate, while the architecture block and the SFC block each have a
  // category of their own.
  static TFbClassRec structure[] = {
      {&CreateFbOf<TTableAgr>, catAggregate, kTableAgrSub, 0, 0, nullptr},
      {&CreateFbOf<TUluAgr>, catAggregate, kUluAgrSub, 0, 0, nullptr},
      {&CreateFbOf<TIOAgr>, catAggregate, kIOAgrSub, 0, 0, nullptr},
      {&CreateFbOf<TDesignAgr>, catAggregate, kDesignAgrSub, 0, 0, nullptr},
      {&CreateFbOf<TArchNoLow>, catArchitecture, kArchNoLowSub, 0, 0, nullptr},
      {&CreateFbOf<TFBSFCBlk>, catSfcStep, kSfcBlockSub, 0, 0, nullptr},
  };
  // The loops run only after all four arrays are built, and inside each array the entry order is
  // the registration order.
  for (TFbClassRec& rec : ui) RegisterFbClass(rec);
  for (TFbClassRec& rec : points) RegisterFbClass(rec);
  for (TFbClassRec& rec : logic) RegisterFbClass(rec);
  for (TFbClassRec& rec : structure) RegisterFbClass(rec);
  static TFbClassRec shiftsAndSetpoints[] = {
      {&CreateFbOf<TShift>, catMiddleLevel, kShiftSub, 0, 0, nullptr},
      {&CreateFbOf<TMarshTab>, catLowerLevel, kMarshTabSub, 0, 0, nullptr},
      {&CreateFbOf<TAsp>, catAnalog, kAspSub, 0, 0, nullptr},
      {&CreateFbOf<TSetD>, catDiscrete, kSetDSub, 0, 0, nullptr},
      {&CreateFbOf<TDerAP>, catAnalog, kDerAPSub, 0, 0, nullptr},
  };
  for (TFbClassRec& rec : shiftsAndSetpoints) RegisterFbClass(rec);
  // Both calls come after the classes they are named for have been registered: the SFC block is in
  // structure and TGroupMode is in logic.
  RegisterSfcBlockManager();
  RegisterGroupModeOwner();

  // Pneumatic transport, cement grades, value copiers and the integrator.
  static TFbClassRec transport[] = {
      {&CreateFbOf<TPKN>, catLowerLevel, kPknSub, 0, 0, nullptr},
      {&CreateFbOf<TPKN1>, catLowerLevel, kPkn1Sub, 0, 0, nullptr},
      {&CreateFbOf<TMark>, catTableRow, kMarkSub, 0, 0, nullptr},
      {&CreateFbOf<TFBCopy>, catMiddleLevel, kCopySub, 0, 0, nullptr},
      {&CreateFbOf<TFBICopy>, catMiddleLevel, kICopySub, 0, 0, nullptr},
      {&CreateFbOf<TAIntegr>, catAnalog, kAIntegrSub, 0, 0, nullptr},
  };
  // TMark is the only entry in this function filed under catTableRow. The copiers sit on the
  // middle level and the integrator among the analog blocks.
  for (TFbClassRec& rec : transport) RegisterFbClass(rec);
}

// Each Row field maps one-to-one onto a RegisterFBType argument, and every call passes nullptr for
// the property form. In these tables refMode is 0, 1 or 2, refEditCount is 0 in every row except
// the PID's 14, and mayRunOnNU is 0 or 1. Tables are registered in the order transportRows, rows,
// shiftsAndSetpoints, unfinished, uluRows, which differs from the order in which they are
// declared.
void RegisterControlCatalogue() {
  struct Row {
    TFbCreateProc create;
    const char *type, *caption, *targets;
    uint8_t refMode, refEditCount, mayRunOnNU;
    int32_t category;
  };
  // The main table holds the operator-interface blocks, points, logic, counters and aggregates.
  // Rows filed under kByCategory (-1) carry no palette number of their own. The other rows name
  // kPaletteTep, kPaletteInterfaces, kPaletteObsolete or kPaletteUnused.
  static const Row rows[] = {
      {&CreateFbOf<TPls>, "PPls", "Генератор импульсов", "Pls", 0, 0, 1, kByCategory},
      {&CreateFbOf<TFBBtn>, "PFBBtn", "Кнопка", "Btn", 0, 0, 1, kByCategory},
      {&CreateFbOf<TFBMenuSt>, "PFBMenuSt", "Статическое меню", "MenuSt", 0, 0, 0, kByCategory},
      {&CreateFbOf<TFBMenuDin>, "PFBMenuDin", "Динамическое меню", "MenuDin", 0, 0, 0, kByCategory},
      {&CreateFbOf<TFBStrMenu>, "PFBStrMenu", "Строковое меню", "StrMenu", 0, 0, 0, kByCategory},
      {&CreateFbOf<TFBInpFP>, "PFBInpFP", "Ввод вещественных величин", "InpFP", 0, 0, 1, kByCategory},
      {&CreateFbOf<TFBInpInt>, "PFBInpInt", "Ввод целых величин", "InpInt", 0, 0, 1, kByCategory},
      {&CreateFbOf<TFBInpStr>, "PFBInpStr", "Ввод строковых величин", "InpStr", 0, 0, 0, kByCategory},
      {&CreateFbOf<TFBDataInp>, "PFBDataInp", "Ввод данных", "DataInp", 0, 0, 1, kByCategory},
      {&CreateFbOf<TFBCommonMenu>, "PCommonMenu", "Общее меню", "CommonMenu", 0, 0, 0, kPaletteInterfaces},
      {&CreateFbOf<TDPoint>, "PDPoint", "Дискретная точка", "DPoint", 0, 0, 1, kByCategory},
      {&CreateFbOf<TFBOR>, "POR", "OR", "QVFBOR", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBAND>, "PAND", "AND", "QVFBAND", 2, 0, 1, kByCategory},
      {&CreateFbOf<TGroupMode>, "PGroupMode", "Group Mode", "QVFBILOR", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBSFCBlk>, "PFBSFCBlk", "SFC менеджер", "QVFBSFCB", 0, 0, 1, kByCategory},
      {&CreateFbOf<TIOAgr>, "PIOAgr", "Агрегат-корзина", "QVFBIAgr", 0, 0, 1, kByCategory},
      {&CreateFbOf<TUluAgr>, "PUluAgr", "Технологический агрегат", "QVFBUAgr", 0, 0, 1, kByCategory},
      {&CreateFbOf<TDesignAgr>, "PDesignAgr", "Проектируемый агрегат", "QVFBDAgr", 2, 0, 1, kByCategory},
      {&CreateFbOf<TIAPoint>, "PIAPoint", "Аналоговая точка для НУ", "IAPoint", 0, 0, 1, kByCategory},
      {&CreateFbOf<TSimAP>, "PSimAP", "Имитатор аналогового датчика", "QVFBSimA", 0, 0, 1, kByCategory},
      {&CreateFbOf<TFBTOn>, "PTOn", "Измеритель длины импульса", "QVFBTOn", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBOnTime>, "POnTime", "Наработка", "QVFBOnTime", 2, 0, 0, kPaletteTep},
      {&CreateFbOf<TFBSOnTime>, "PSOnTime", "Выработка за смену", "QVFBSOnTime", 2, 0, 0, kPaletteTep},
      {&CreateFbOf<TFBLCnt>, "PLCnt", "Хитрый счётчик переключений", "QVFBLCnt", 2, 0, 0, kPaletteTep},
      {&CreateFbOf<TFBCnt2>, "PCnt2", "Счетчики включений и выключений", "QVFBCnt2", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBInvE>, "PInvE", "Инверсия", "QVFBInvE", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBEnumOR>, "PEnumOR", "Из Enum в Bool (OR)", "QVFBEOR", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBSetOR>, "PSetOR", "Из Set в Bool (OR)", "QVFBSOR", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBSetAND>, "PSetAND", "Из Set в Bool (AND)", "QVFBSAND", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBFltr>, "PFltr", "Фильтр включений и выключений", "QVFBFltr", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBI2W>, "PI2W", "Из Integer в Word", "QVFBI2W", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBW2I>, "PW2I", "Из Word в Integer", "QVFBW2I", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBMinMax>, "PMinMax", "Дополнительные границы", "MinMax", 2, 0, 1, kByCategory},
      {&CreateFbOf<TFBCtrlTimer>, "PFBCtrlTimer", "Контроллерный таймер", "QVFBBHKt", 0, 0, 1,
       kPaletteObsolete},
      {&CreateFbOf<TTableAgr>, "PTableAgr", "Агрегат-таблица", "TableAgr", 0, 0, 0, kPaletteObsolete},
      {&CreateFbOf<TSAPoint>, "PSAPoint", "Составная аналоговая точка", "QVFBSAPT", 0, 0, 1, kPaletteUnused},
      {&CreateFbOf<TIAOut>, "PIAOut", "Составной аналоговый выход", "QVFBIOut", 0, 0, 1, kPaletteUnused},
      {&CreateFbOf<TArchNoLow>, "PFBArchNoLow", "Архитектура без НУ", "QVFBArch", 0, 0, 0, kPaletteUnused},
  };
  // Both pump blocks and the integrator are kPaletteUnused, the two copiers are kPaletteObsolete
  // and the cement grade is kPaletteSpecial.
  static const Row transportRows[] = {
      {&CreateFbOf<TPKN>, "PPKN", "Пневмокамерный насос", "PKN", 0, 0, 0, kPaletteUnused},
      {&CreateFbOf<TPKN1>, "PPKN1", "Однокамерный ПКН", "PKN1", 0, 0, 0, kPaletteUnused},
      {&CreateFbOf<TMark>, "PMark", "Марка цемента", "Mark", 0, 0, 0, kPaletteSpecial},
      {&CreateFbOf<TFBCopy>, "PFBCopy", "Копировщик значений", "QVFBCopy", 2, 0, 1, kPaletteObsolete},
      {&CreateFbOf<TFBICopy>, "PFBICopy", "Копировщик значений по условию", "QVFBICopy", 2, 0, 0,
       kPaletteObsolete},
      {&CreateFbOf<TAIntegr>, "PAIntegr", "Интегратор аналоговой величины", "AIntegr", 0, 0, 0,
       kPaletteUnused},
  };
  // The transport rows reach the registry before the main table, although they are declared after
  // it.
  for (const Row& r : transportRows)
    RegisterFBType(r.create, r.type, r.caption, r.targets, r.refMode, nullptr, r.refEditCount, r.mayRunOnNU,
                   r.category);
  for (const Row& r : rows)
    RegisterFBType(r.create, r.type, r.caption, r.targets, r.refMode, nullptr, r.refEditCount, r.mayRunOnNU,
                   r.category);
  // TShift is the only row in the file filed under kPaletteControllers.
  static const Row shiftsAndSetpoints[] = {
      {&CreateFbOf<TShift>, "PShift", "Рабочие смены", "QVFBShift", 0, 0, 0, kPaletteControllers},
      {&CreateFbOf<TAsp>, "PAsp", "Аналоговый задатчик", "Asp", 0, 0, 1, kByCategory},
      {&CreateFbOf<TSetD>, "PSetD", "Установка дискретных выходов", "SetD", 0, 0, 1, kByCategory},
      {&CreateFbOf<TDerAP>, "PDerAP", "Расчет производной", "DerAP", 0, 0, 0, kPaletteUnused},
  };
  for (const Row& r : shiftsAndSetpoints)
    RegisterFBType(r.create, r.type, r.caption, r.targets, r.refMode, nullptr, r.refEditCount, r.mayRunOnNU,
                   r.category);
  // The set of blocks not finished yet, in its palette order.
  RegisterPaletteCategory(kPaletteUnfinished, "&Специальные\\Не&Доделанные");
  // Only the PID-low row names kPaletteUnfinished, the category registered just above. The route
  // table, TMtr2 and TMtr3 use kByCategory.
  static const Row unfinished[] = {
      {&CreateFbOf<TPIDLow>, "PPIDLow", "Двухуровневый ПИД регулятор ", "PIDLow", 0, 0, 0,
       kPaletteUnfinished},
      {&CreateFbOf<TMarshTab>, "PMarshTab", "Таблица маршрутов", "QVFBMarshTab", 2, 0, 1, kByCategory},
      {&CreateFbOf<TMtr2>, "PMtr2", "Mtr2", "QVMtr2", 0, 0, 1, kByCategory},
      {&CreateFbOf<TMtr3>, "PMtr3", "Mtr3", "QVMtr3", 0, 0, 1, kByCategory},
  };
  for (const Row& r : unfinished)
    RegisterFBType(r.create, r.type, r.caption, r.targets, r.refMode, nullptr, r.refEditCount, r.mayRunOnNU,
                   r.category);
  // The ULU family with the PID controller, the servo and the valve imitator and its limits.
  static const Row uluRows[] = {
      {&CreateFbOf<TPID>, "PPID", "ПИД регулятор", "Pid", 1, 14, 0, kByCategory},
      {&CreateFbOf<TIServo>, "PIServo", "Следящая система", "QVFBISrv", 0, 0, 1, kByCategory},
      {&CreateFbOf<TSfcUlu>, "PSfcUlu", "SFC УЛУ", "QVFBSfcU", 0, 0, 1, kByCategory},
      {&CreateFbOf<TCalcUlu>, "PCalcUlu", "Calc УЛУ", "QVFBUSCV", 2, 0, 1, kByCategory},
      {&CreateFbOf<TMotor>, "PMotor", "Мотор", "Motor", 0, 0, 1, kByCategory},
      {&CreateFbOf<TVLV2>, "PVLV2", "Задвижка", "Vlv2", 0, 0, 1, kByCategory},
      {&CreateFbOf<TABP>, "PABP", "АВР", "QVFBABP", 0, 0, 1, kByCategory},
      {&CreateFbOf<TIVC>, "PIVC", "Регулирующий клапан", "QVFBIVC", 0, 0, 1, kByCategory},
      {&CreateFbOf<TIvcI>, "PIvcI", "Имитатор клапана", "QVFBIVCI", 0, 0, 1, kByCategory},
      {&CreateFbOf<TIvcLim>, "PIvcLim", "Границы диагностики IVC", "QVFBIVCl", 0, 0, 0, 1},
  };
  // Of all rows in the file, PPID alone has refMode 1 and a nonzero refEditCount (14).
  for (const Row& r : uluRows)
    RegisterFBType(r.create, r.type, r.caption, r.targets, r.refMode, nullptr, r.refEditCount, r.mayRunOnNU,
                   r.category);
}

}  // namespace blocks
