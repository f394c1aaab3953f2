/*
 * Serves the six fields of the OPC parameters block by index. At each Serve it fills the three
 * status fields by asking the process's OPC client about every group registered under this block's
 * server key. Without a client, Serve falls back to Initialize, so the status fields read zero
 * while Ready stays 1.
 */
#include "blocks/opc/qvfbopcparam.h"

#include "blocks/opc/qvopcbase.h"
#include "kolt/block/fbtypes.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t akEditorSU = 2, akStatusSU = 15;

// Indexed by field number, so entry 0 is an empty placeholder; settings use the editor access kind
// and results use the status kind.
TFieldInfoFull gParamFields[] = {
    {},
    {"ServerName", "Имя OPC-сервера", 1, akEditorSU, dtString},
    {"HostName", "Имя компьютера OPC-сервера", 2, akEditorSU, dtString},
    {"ConnectTimeout", "Таймаут на соединение и разрыв связи", 3, akEditorSU, dtInteger},
    {"State", "Худшее состояние группы", 4, akStatusSU, dtByte},
    {"Connected", "Хотя бы один OPC-клиенты связаны с этим сервером", 5, akStatusSU, dtBoolean},
    {"Inited", "Все OPC-клиенты инициализированы", 6, akStatusSU, dtBoolean},
};

}  // namespace

TFBOPCParam::TFBOPCParam(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kOpcParamSub;
  NFields = 6;
  ServerName = FbString::FromUtf8(kNoServer);
  HostName = FbString::FromUtf8(".");
}

TFBOPCParam::~TFBOPCParam() {
  // Done: the strings go first.
  ServerName = FbString();
  HostName = FbString();
}

// For host "." and server S the key is ".\S", the form the client compares case-insensitively
// against each group's server key.
std::string TFBOPCParam::ServerKey() const { return HostName.ToUtf8() + "\\" + ServerName.ToUtf8(); }

bool TFBOPCParam::NoServer() const {
  const std::string name = ServerName.ToUtf8();
  return name.empty() || name == kNoServer;
}

void* TFBOPCParam::FieldByIndex(int i) {
  switch (i) {
    case 1: return &ServerName;
    case 2: return &HostName;
    case 3: return &ConnectTimeout;
    case 4: return &State;
    case 5: return &Connected;
    case 6: return &Inited;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBOPCParam::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 6) return &gParamFields[i];
  return TFB::FieldInfoByIndex(i);
}

void TFBOPCParam::Initialize() {
  State = 0;
  Connected = 0;
  Inited = 0;
  Ready = 1;
}

void TFBOPCParam::Serve() {
  opc::TOPCClient* c = opc::TOPCClient::Current();
  if (!c) {
    Initialize();
    return;
  }
  const std::string key = ServerKey();
  // This is 0 (All Bad) also when no group has this key.
  State = c->WorstState(key);
  Inited = c->AllInited(key) ? 1 : 0;
  Connected = c->AnyCreated(key) ? 1 : 0;
}

std::string TFBOPCParam::FieldValueText(int i, const void* value) {
  if (i == 4 && value) return opc::GroupStateName(*static_cast<const uint8_t*>(value));
  return TFB::FieldValueText(i, value);
}

}  // namespace blocks
