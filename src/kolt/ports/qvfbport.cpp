/*
 * Implements the common part of port blocks. Five numbered fields are reached through FieldByIndex
 * and described by a static table with the same indexes. A copy of the settings is taken when a
 * port opens, and SettingsChanged compares the current settings against it. EnsureConnected,
 * called once per scan, continues, reopens or leaves a port alone according to its state.
 */
#include "kolt/ports/qvfbport.h"

#include <atomic>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "vante/scope_exit.h"

namespace kolt {

// Indexed by PortState value; FieldValueText uses only values up to 3.
const char* const kPortStateNames[4] = {"Не соединено", "Соединяется", "Соединено", "Таймаут"};

namespace {

// Slot 0 stays empty so that each index equals its field number.
TFieldInfoFull gPortFields[6] = {
    {},
    {"Connected", "Степень инициализации порта", 1, 14, dtByte},
    {"COMPort", "Номер COM-порта", 2, 1, dtWord},
    {"Speed", "Скорость COM-порта", 3, 1, dtInteger},
    {"Format", "Формат данных COM-порта", 4, 1, dtString},
    {"Imited", "Порт нужно имитировать в ИТОУ", 5, 1, dtBoolean},
};

}  // namespace

TFBPort::TFBPort(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catPort;
  SubType = 0;
  NFields = 5;
  // The handle set here is released in the destructor along with AppliedFormat.
  StrSet(Format, "8N1");
}

TFBPort::~TFBPort() {
  StrClear(Format);
  StrClear(AppliedFormat);
}

void* TFBPort::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Connected;
    case 2: return &COMPort;
    case 3: return &Speed;
    case 4: return &Format;
    case 5: return &Imited;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBPort::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 5) return &gPortFields[i];
  return TFB::FieldInfoByIndex(i);
}

std::string TFBPort::FieldValueText(int i, const void* value) {
  if (i == 1 && value) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    return v <= 3 ? kPortStateNames[v] : std::string();
  }
  return TFB::FieldValueText(i, value);
}

std::string TFBPort::FormatText() const { return std::string(StrView(Format)); }

// A state other than connected counts as a change, so a closed or failed port reopens even when
// its settings are unchanged.
bool TFBPort::SettingsChanged() {
  return COMPort != AppliedPort || Speed != AppliedSpeed || StrView(Format) != StrView(AppliedFormat) ||
         ConnectionState() != psConnected;
}

uint8_t TFBPort::ConnectionState() { return std::atomic_ref<uint8_t>(Connected).load(); }

void TFBPort::ApplySettings() {
  AppliedPort = COMPort;
  AppliedSpeed = Speed;
  StrAssign(AppliedFormat, Format);
}

bool EnsureConnected(TFBPort* port) {
  const uint8_t state = port->ConnectionState();
  if (state == psConnecting) {
    port->ContinueConnecting();
  } else if (state != psConnected) {
    port->Close();
    port->Open();
  }
  // The state is read again because Open or ContinueConnecting may have changed it.
  return port->ConnectionState() == psConnected;
}

bool OnlySpeedChanged(TFBPort* port) {
  // ScopeExit puts the applied speed back even if SettingsChanged throws, so the question leaves
  // the port unchanged.
  vante::ScopeExit restore([port, saved = port->AppliedSpeed] { port->AppliedSpeed = saved; });
  port->AppliedSpeed = port->Speed;
  return !port->SettingsChanged();
}

}  // namespace kolt
