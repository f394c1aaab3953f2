/*
 * Resolves the block's references into an Event flag, an Enable flag and parameter slots, and on
 * each Serve decides whether the chosen condition fires. When it fires, the block reads the
 * current value of every parameter field into an SqlStatement. The statement is built from the
 * table or procedure name, the time column and the data column names, and goes to the SQL write
 * hook when one is set. Parameter fields of the TEP access kind are then archived and
 * reinitialised. InitRefsPtr must run before Serve, since Serve reads only the pointers it stores.
 */
#include "blocks/data/sql_writer_block.h"

#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/block/sql_statement.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t kTepKind = 19;

// Entry 0 is empty so that field number i indexes gFields[i] directly.
TFieldInfoFull gFields[] = {
    {},
    {"SQLObjName", "Имя таблицы либо хранимой процедуры", 1, 2, dtString},
    {"SQLType", "Операция выполняемая SQL-командой", 2, 2, dtByte},
    {"ExecCond", "Условие исполнения SQL-команды", 3, 2, dtByte},
    {"TimerSet", "Уставка таймера в секундах", 4, 2, dtInteger},
    {"TimeField", "Имя колонки с временем данных", 5, 2, dtString},
    {"DataFields", "Имена колонок данных (через запятую)", 6, 2, dtString},
};
const char* const kSQLTypeTexts[2] = {"Вставка", "Процедура"};
const char* const kExecCondTexts[3] = {"По событию", "По времени", "По ТЭП интервалу"};

TRefInfo gEventRef{6, "Event", "Событие для выполнения SQL-команды", 0, 0, 0, nullptr};
TRefInfo gEnableRef{6, "Enable", "Признак разрешения выполнения", 0, 0, 0, nullptr};
TRefInfo gParamRef{15, "", "Значение параметра", 0, 0, 0, nullptr};

// Only differences of this value are used, by the timer condition.
int64_t NowMs() { return vante::GetTimeStamp() / 1000000; }

// A Boolean behind reference r, through its trust mode.
const uint8_t* BoolRef(TFB* fb, TDevice* dev, int r) {
  if (fb->Ref(r) == 0) return nullptr;
  // A nonzero reference mode takes the value address directly; otherwise only a Boolean field is
  // accepted.
  if (fb->GetRefMode(r) != 0) return static_cast<const uint8_t*>(fb->GetRefValueAddr(r, dev));
  return static_cast<const uint8_t*>(TypedRefFieldAddr(fb, dev, fb->Ref(r), {dtBoolean}));
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Column names split at ","; blanks and control characters around each are skipped; an empty last
// name after a final "," counts.
std::vector<std::string> ColumnNames(std::string_view text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    std::string_view name =
        text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    while (!name.empty() && IsBlankOrControl(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsBlankOrControl(name.back())) name.remove_suffix(1);
    // Example: "A, B ,," gives "A", "B", "" and ""; an empty text gives one empty name.
    out.emplace_back(name);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

std::string Text(uint32_t handle) { return vante::Cp1251ToUtf8(StrView(handle)); }

}  // namespace

TSQLWriter::TSQLWriter(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kSQLWriterSub;
  NFields = kFieldCount;
  StrSet(TimeField, "DATATIME");
  // References 1 and 2 are Event and Enable; params_ is indexed like Refs, so its first two slots
  // stay unused.
  Refs.assign(2, 0);
  params_.resize(2);
}

TSQLWriter::~TSQLWriter() {
  Refs.assign(2, 0);
  params_.clear();
  StrClear(SQLObjName);
  StrClear(TimeField);
  StrClear(DataFields);
}

void* TSQLWriter::FieldByIndex(int i) {
  switch (i) {
    case fObjName: return &SQLObjName;
    case fSQLType: return &SQLType;
    case fExecCond: return &ExecCond;
    case fTimerSet: return &TimerSet;
    case fTimeField: return &TimeField;
    case fDataFields: return &DataFields;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TSQLWriter::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= kFieldCount) return &gFields[i];
  return TFB::FieldInfoByIndex(i);
}

std::string TSQLWriter::FieldValueText(int i, const void* value) {
  if ((i == fSQLType || i == fExecCond) && value) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    if (i == fSQLType) return v < 2 ? kSQLTypeTexts[v] : std::string();
    return v < 3 ? kExecCondTexts[v] : std::string();
  }
  return TFB::FieldValueText(i, value);
}

void TSQLWriter::SetRefCount(int n) {
  ZUL_ASSERT_MSG(n >= 1 && n <= kSQLWriterMaxRefs,
                 ("SQLWriter: количество ссылок " + std::to_string(n)).c_str());
  Refs.resize(size_t(n), 0);
  // Parameter slots are cleared here and filled again only by InitRefsPtr.
  params_.assign(size_t(n), Param{});
}

TRefInfo* TSQLWriter::RefInfoByIndex(int r) {
  if (r == 1) return &gEventRef;
  if (r == 2) return &gEnableRef;
  if (r >= 3 && r <= RefCount()) return &gParamRef;
  return nullptr;
}

void TSQLWriter::InitRefsPtr(TDevice* dev) {
  event_ = RefCount() >= 1 ? BoolRef(this, dev, 1) : nullptr;
  enable_ = RefCount() >= 2 ? BoolRef(this, dev, 2) : nullptr;
  params_.assign(Refs.size(), Param{});
  for (int r = 3; r <= RefCount(); ++r) {
    Param& p = params_[size_t(r - 1)];
    const uint32_t ref = Refs[size_t(r - 1)];
    // A missing reference, a missing device or a whole-block reference leaves the slot unresolved,
    // and GetSQLQuery then sends it as Unresolved.
    if (!ref || !dev || RefField(ref) == 0) continue;
    TFB* target = dev->GetFBByRef(ref);
    const TFieldInfoFull* d = target ? target->FieldInfoByIndex(RefField(ref)) : nullptr;
    if (!d) continue;
    p.Block = target;
    // Value points at the live field, so each firing reads the value the field has at that moment.
    p.Value = target->FieldByIndex(RefField(ref));
    p.DataType = d->DataType;
    p.AccessKind = d->AccessKind;
    p.Field = RefField(ref);
  }
}

void TSQLWriter::Serve() {
  if (!started_) {
    // Without parameters the block stays idle; the timer's start is taken on the first pass that
    // has parameters.
    if (ParamCount() == 0) return;
    stampMs_ = NowMs();
    started_ = true;
  }
  // An unresolved Enable reference lets the block run always.
  if (enable_ && !*enable_) return;
  bool fire = false;
  switch (ExecCond) {
    case 0: {
      const uint8_t ev = event_ ? *event_ : 0;
      fire = ev && !prevEvent_;
      // prevEvent_ is updated only while enabled, so an Event that rose during a disabled spell
      // still fires on the first enabled pass if it is still set.
      prevEvent_ = ev;
      break;
    }
    case 1: {
      const int64_t now = NowMs();
      // With TimerSet 5 the block fires once more than 5000 ms have passed since the stamp, then
      // restamps; a TimerSet below 1 never fires.
      if (TimerSet >= 1 && now - stampMs_ > int64_t(TimerSet) * 1000) {
        fire = true;
        stampMs_ = now;
      }
      break;
    }
    case 2: fire = TepIntervalEnd != 0; break;
    // Other ExecCond values never fire.
    default: break;
  }
  if (!fire) return;
  if (SqlWriteHookSet()) {
    SqlStatement st;
    GetSQLQuery(st);
    if (!st.Empty()) CallSqlWriteHook(st);
  }
  // TEP fields are finished on every firing, whether or not a hook took the statement.
  FinishTepFields();
}

void TSQLWriter::FinishTepFields() {
  for (size_t k = 2; k < params_.size(); ++k) {
    const Param& p = params_[k];
    if (!p.Block || p.AccessKind != kTepKind) continue;
    TFB* owner = p.Block;
    int field = p.Field;
    TFB* lender = nullptr;
    int lent = 0;
    // A virtual field is archived and reset on the block that actually lends it.
    if (owner->VirtualFieldOwner(field, lender, lent)) {
      owner = lender;
      field = lent;
    }
    owner->ArchiveField(field);
    owner->InitTepField(field);
  }
}

void TSQLWriter::GetSQLQuery(SqlStatement& statement) {
  std::vector<SqlValue> values;
  values.reserve(size_t(ParamCount()));
  // Values follow the parameter references in order, starting at reference 3.
  for (size_t k = 2; k < params_.size(); ++k) {
    const Param& p = params_[k];
    SqlValue v;
    if (!p.Value) {
      v.Type = SqlValue::Unresolved;
    } else {
      switch (p.DataType) {
        case dtBoolean:
        case dtByte:
          // Boolean and Byte are both read as one byte.
          v.Type = p.DataType == dtBoolean ? SqlValue::Boolean : SqlValue::Byte;
          v.Int = *static_cast<const uint8_t*>(p.Value);
          break;
        case dtWord:
          v.Type = SqlValue::Word;
          v.Int = *static_cast<const uint16_t*>(p.Value);
          break;
        case dtSmallint:
          v.Type = SqlValue::Smallint;
          v.Int = *static_cast<const int16_t*>(p.Value);
          break;
        case dtInteger:
          v.Type = SqlValue::Integer;
          v.Int = *static_cast<const int32_t*>(p.Value);
          break;
        case dtReal:
          v.Type = SqlValue::Single;
          v.Real = *static_cast<const float*>(p.Value);
          break;
        case dtString:
          v.Type = SqlValue::String;
          v.Text = std::string(StrView(*static_cast<const uint32_t*>(p.Value)));
          break;
        default: v.Type = SqlValue::Unsupported; break;
      }
    }
    values.push_back(std::move(v));
  }
  const SqlWriterInfo who{Name, RefCount(), GlobalId};
  statement = BuildSqlStatement(SQLType, Text(SQLObjName), Text(TimeField), Text(DataFields), GetFBDateTime(),
                                values, who);
}

void TSQLWriter::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  const std::string me = DescribeFB(this);
  auto add = [&](const std::string& line) { text = JoinLines(text, line); };
  auto badName = [&](const std::string& name) {
    if (!IsSqlIdentifier(name))
      add(FormatText("В %s недопустимое имя объекта SQL: %s.", me.c_str(), name.c_str()));
  };
  const std::string obj = Text(SQLObjName);
  if (obj.empty())
    add(FormatText("В %s не задано имя %s.", me.c_str(),
                   SQLType == 0 ? "SQL-таблицы" : "хранимой процедуры"));
  else
    badName(obj);
  if (ExecCond == 0 && !event_)
    add(FormatText("В %s не задана ссылка Event, хотя условием выполнения является '%s'.", me.c_str(),
                   kExecCondTexts[0]));
  // A stored procedure needs no time or data column names, so the remaining checks apply only to
  // inserts.
  if (SQLType != 0) return;
  const std::string time = Text(TimeField);
  if (time.empty())
    add(FormatText("В %s не задано имя колонки с временем данных.", me.c_str()));
  else
    badName(time);
  const std::string columns = Text(DataFields);
  if (columns.empty()) {
    add(FormatText("В %s не заданы имена колонок данных.", me.c_str()));
    return;
  }
  const std::vector<std::string> names = ColumnNames(columns);
  // Empty names still count: "T,V," with 2 parameters gives 3 names and a mismatch.
  if (int(names.size()) != ParamCount())
    add(FormatText("В %s количество имен колонок не соответствует количеству параметров.", me.c_str()));
  for (const std::string& n : names)
    if (!n.empty()) badName(n);
}

}  // namespace blocks
