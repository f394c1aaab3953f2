/*
 * Implements a ModBus master block. References give it a port, a send vector, a receive vector,
 * and two values for the address and the count. Command 1 builds a request from them and writes
 * it; each later Serve appends whatever the port returns until the frame passes its CRC check, a
 * CRC failure is settled, or the tick timer runs out. Message records the outcome as an index into
 * kMessages. State between scans lives in waiting_, fill_ and timer_, and only one request is
 * outstanding at a time.
 */
#include "blocks/ports/asbus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/ports/modbus_crc.h"
#include "blocks/ports/ref_port.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

// Indexed directly by field number, so entries 0 and 1 are empty placeholders and field 2 sits at
// index 2.
TFieldInfoFull gFields[] = {
    {},
    {},
    {"Got", "Принятые данные", 2, 15, dtString},
    {"Waiting_time", "Время ожидания ответа в тиках", 3, 5, dtInteger},
    {"Message", "Последние актуальное сообщение системы", 4, 14, dtByte},
    {"N", "количество принятых байт без CRC", 5, 14, dtByte},
    {"Forming", "0 - просто послать вектор, 1 - сформировать потом послать", 6, 10, dtBoolean},
};

// Indexed directly by reference number 1 to 5; entry 0 is a placeholder.
TRefInfo gRefs[] = {
    {},
    {1, "Port", "Порт ввода/вывода", catPort, 0, 0, nullptr},
    {1, "Send", "Вектор посылки", catVector, 0, 0, nullptr},
    {1, "Got", "Вектор принятых данных", catVector, 0, 0, nullptr},
    {13, "Adr", "Адрес устроцства в сети", 0, 0, 0, nullptr},
    {13, "N", "Число элементов вектор предназначеных для посылки", 0, 0, 0, nullptr},
};

const char* const kMessages[8] = {"нет сообщения",
                                  "ошибка CRC в принятых данных",
                                  "Время на получение сообщения истекло Time-Out",
                                  "нет Conect порта",
                                  "не удалось подключить порт",
                                  "сообщение послано",
                                  "занят жду ответа",
                                  "сообщение принято"};
const char* const kFormingNames[2] = {"просто послать вектор", "сформировать потом послать"};

// A null pointer or an unlisted type gives 0. A real is clamped to about plus or minus 2.1e9 and
// rounded to the nearest integer, and NaN or infinity gives 0.
int64_t NumberAt(const void* p, int type) {
  if (!p) return 0;
  switch (type) {
    case dtBoolean:
    case dtByte: return *static_cast<const uint8_t*>(p);
    case dtWord: return *static_cast<const uint16_t*>(p);
    case dtSmallint: return *static_cast<const int16_t*>(p);
    case dtInteger: return *static_cast<const int32_t*>(p);
    case dtReal: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return std::isfinite(v) ? int64_t(std::nearbyint(std::clamp(v, -2.1e9f, 2.1e9f))) : 0;
    }
    default: return 0;
  }
}

// Element indices are 1-based, as BuildRequest uses them.
int64_t Element(TFBPrimVect* v, int i) { return NumberAt(v->ElemAddr(i), v->ElemType); }

bool FunctionWithWords(uint8_t code) { return (code >= 1 && code <= 6) || code == 8 || code == 24; }

// Returns null when the reference is unset, the device is missing or no block is found; a block
// that is found but is not a vector is reported through AssertFailed with both blocks described.
TFBPrimVect* ResolveVector(TFB* self, TDevice* dev, int r) {
  const uint32_t ref = self->Ref(r);
  if (ref == 0 || !dev) return nullptr;
  TFB* fb = dev->GetFBByRef(ref);
  if (!fb) return nullptr;
  auto* v = fb->BaseType == catVector ? dynamic_cast<TFBPrimVect*>(fb) : nullptr;
  if (!v)
    vante::AssertFailed(kolt::FormatText("Ссылка %d в %s указывает не на вектор: %s", r,
                                         DescribeFB(self).c_str(), DescribeFB(fb).c_str())
                            .c_str(),
                        __FILE__, __LINE__);
  return v;
}

}  // namespace

TASBus::TASBus(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catFieldBus;
  SubType = kASBusSub;
  NFields = 6;
  Flags |= fbComplex;
}

TASBus::~TASBus() { StrClear(Got); }

void* TASBus::FieldByIndex(int i) {
  switch (i) {
    case 2: return &Got;
    case 3: return &Waiting_time;
    case 4: return &Message;
    case 5: return &N;
    case 6: return &Forming;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TASBus::FieldInfoByIndex(int i) {
  if (i >= 2 && i <= 6) return &gFields[i];
  return TFBCmd::FieldInfoByIndex(i);
}

std::string TASBus::FieldValueText(int i, const void* value) {
  if (value && i == 4) {
    const uint8_t m = *static_cast<const uint8_t*>(value);
    return m < 8 ? kMessages[m] : std::string();
  }
  if (value && i == 6) return kFormingNames[*static_cast<const uint8_t*>(value) ? 1 : 0];
  return TFBCmd::FieldValueText(i, value);
}

void TASBus::CommandNames(int, std::string& text) { text = "послать сообщение;подключить порт"; }

TRefInfo* TASBus::RefInfoByIndex(int r) { return r >= 1 && r <= 5 ? &gRefs[r] : nullptr; }

void TASBus::InitRefsPtr(TDevice* dev) {
  port_ = ResolvePortRef(this, dev, 1);
  send_ = ResolveVector(this, dev, 2);
  got_ = ResolveVector(this, dev, 3);
  // Records the address of each referenced value and its data type so that NumberAt can read it
  // later.
  auto field = [&](int r, const void*& p, uint8_t& type) {
    p = GetRefValueAddr(r, dev);
    const TFieldInfoFull* d = p && dev ? dev->GetRefFieldInfo(Ref(r)) : nullptr;
    // A trust-mode constant stands for a byte.
    type = d ? d->DataType : uint8_t(dtByte);
  };
  field(4, adr_, adrType_);
  field(5, n_, nType_);
}

void TASBus::UnpackCommand(int i) {
  if (i == 1) RunCommand();
}

// Command is cleared before acting, so a command runs once even if both UnpackCommand and Serve
// see it.
void TASBus::RunCommand() {
  const int32_t cmd = Command;
  Command = 0;
  switch (cmd) {
    case 1: SendRequest(); break;
    case 2:
      if (!port_) break;
      port_->Open();
      // Message 4 marks a failed open; a successful open leaves Message unchanged.
      if (port_->Connected != psConnected) Message = 4;
      break;
    default: break;
  }
}

bool TASBus::BuildRequest() {
  const int64_t n = NumberAt(n_, nType_);
  const int count = send_ ? send_->ElemCount() : 0;
  size_t len = 0;
  // N must lie between 1 and the Send vector's element count; an unset N reads as 0 and fails
  // here.
  bool ok = n >= 1 && n <= count;
  if (ok && !Forming) {
    len = size_t(n);
    // Two bytes are kept for the CRC, so a plain request copies at most 519 elements.
    ok = len + 2 <= kMbRequestSize;
    for (int i = 1; ok && i <= n; ++i) request_[i - 1] = uint8_t(Element(send_, i));
  } else if (ok) {
    const auto code = uint8_t(Element(send_, 1));
    const bool words = FunctionWithWords(code);
    // With word functions, each element after the code takes two bytes: N = 3 gives address, code
    // and two words, 6 bytes before the CRC. Other codes send only the address and the code.
    len = words ? 2 + 2 * size_t(n - 1) : 2;
    ok = len + 2 <= kMbRequestSize;
    if (ok) {
      request_[0] = uint8_t(NumberAt(adr_, adrType_));
      request_[1] = code;
      // Element i lands at bytes 2i - 2 and 2i - 1, high byte first, so element 2 fills bytes 2
      // and 3.
      for (int i = 2; words && i <= n; ++i) {
        const auto v = uint16_t(Element(send_, i));
        request_[2 * i - 2] = uint8_t(v >> 8);
        request_[2 * i - 1] = uint8_t(v);
      }
    }
  }
  if (!ok) {
    // A refusal is logged once per run of failures; the next successful build re-arms the log.
    if (!refusalLogged_)
      vante::Log(kolt::FormatText("%s: запрос не послан, N=%lld при %d элементах вектора посылки",
                                  DescribeFB(this).c_str(), static_cast<long long>(n), count),
                 3);
    refusalLogged_ = true;
    return false;
  }
  refusalLogged_ = false;
  // The CRC covers the len bytes just built and is appended low byte first, which makes
  // requestLen_ equal to len + 2.
  const uint16_t crc = ModBusCrc16(request_, len);
  request_[len] = uint8_t(crc);
  request_[len + 1] = uint8_t(crc >> 8);
  requestLen_ = uint16_t(len + 2);
  return true;
}

// Message stays 0 when there is no port or the request cannot be built; 3 means not connected, 6 a
// reply still pending, and 5 sent.
void TASBus::SendRequest() {
  Message = 0;
  if (!port_) return;
  if (port_->Connected != psConnected) {
    Message = 3;
    return;
  }
  if (waiting_) {
    Message = 6;
    return;
  }
  if (!BuildRequest()) return;
  port_->Write(request_, requestLen_);
  waiting_ = true;
  // Resets the reply buffer and Got so the next scans gather only this request's answer, timed
  // from now.
  fill_ = 0;
  StrClear(Got);
  StartTimer(timer_);
  Message = 5;
}

void TASBus::TakeReply() {
  // The two CRC bytes are not counted and N is capped at 250, while lastGood_ keeps the whole
  // frame, CRC included.
  N = uint8_t(std::min<int>(fill_ - 2, kMbMaxN));
  std::memcpy(lastGood_, reply_, fill_);
  lastGoodLen_ = fill_;
  std::string text;
  for (int i = 0; i < N; ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(reply_[i]);
  }
  StrSet(Got, text);
  // The receive vector is written only when its elements are bytes and it has room for all N
  // bytes; otherwise only Got carries the reply.
  if (got_ && got_->ElemType == dtByte && got_->ElemCount() >= N)
    for (int i = 1; i <= N; ++i) *static_cast<uint8_t*>(got_->ElemAddr(i)) = reply_[i - 1];
  Message = 7;
  waiting_ = false;
}

void TASBus::Serve() {
  // On the first scan after Ready is cleared, any pending wait is dropped and Message is reset.
  if (!Ready) {
    waiting_ = false;
    Message = 0;
    Ready = 1;
  }
  if (Command != 0) RunCommand();
  if (!waiting_) return;
  uint16_t got = 0;
  // Reads only into the room left in reply_, and the added count is capped the same way, so fill_
  // never passes kMbReplySize.
  if (fill_ < kMbReplySize) got = LowerRead(port_, reply_ + fill_, uint16_t(kMbReplySize - fill_));
  fill_ = uint16_t(fill_ + std::min<uint16_t>(got, uint16_t(kMbReplySize - fill_)));
  if (fill_ >= 3) {
    if (ModBusFrameValid(reply_, fill_)) {
      TakeReply();
    } else if (got == 0) {
      // The reply is complete (nothing came since the last scan) and its CRC fails.
      N = uint8_t(std::min<int>(fill_ - 2, kMbMaxN));
      Message = 1;
      waiting_ = false;
    }
  } else if (TimerElapsed(timer_) >= uint32_t(std::max<int32_t>(Waiting_time, 0))) {
    Message = 2;
    waiting_ = false;
  }
}

void TASBus::CheckSettings(std::string& text) {
  TFBCmd::CheckSettings(text);
  const std::string d = DescribeFB(this);
  // Any unset reference among the five produces a single message.
  for (int r = 1; r <= 5; ++r)
    if (Ref(r) == 0) {
      text = JoinLines(text, d + " Не назначена хотябы одна из ссылок");
      break;
    }
  if (!got_) return;
  // The receive vector must have between 10 and 250 elements, and its elements must be of type
  // Byte.
  if (got_->ElemCount() > kMbMaxN)
    text = JoinLines(text,
                     d + " Слишком большой вектор приема данных необходимо не более 250 элементов вектора");
  else if (got_->ElemCount() < 10)
    text = JoinLines(text,
                     d + " Слишком маленький вектор приема данных необходимо от 10 до 250 элементов вектора");
  if (got_->ElemType != dtByte) text = JoinLines(text, d + " Вектор приема данных должен иметь тип Byte");
}

}  // namespace blocks
