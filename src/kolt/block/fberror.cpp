/*
 * Builds and reports the one-line text for an exception raised in a block's operation.
 * FbExceptionText names the block through the current project and takes the code address from an
 * EGuestFault; ReportFbException rethrows the current exception to learn its type, logs the text
 * at level 4, calls OnStopServe when set, and shows the text unless it was an EAbort.
 */
#include "kolt/block/fberror.h"

#include <cstdio>
#include <exception>

#include "kolt/base/qvbputil.h"
#include "kolt/project/qvproject.h"
#include "vante/log.h"

namespace kolt {

// Indexed by log level: 0 has no name, and 4 ("Ошибка", error) is the level ReportFbException logs
// at.
const char* const kLogLevelNames[6] = {"", "Отладка", "Информация", "Предупреждение", "Ошибка", "Авария"};

std::string FbExceptionText(const std::string& context, TFB* fb, const std::exception& e,
                            bool reportNameFault) {
  std::string name;
  if (!fb) {
    name = "<Nil>";
  } else if (TProject* prj = CurrentProject()) {
    name = prj->GetFullFBName(fb, reportNameFault);
  } else {
    name = "<Error>";
  }
  // A C++ exception carries no code address; a fault in emulated code gives the guest EIP.
  uint32_t addr = 0;
  if (auto* g = dynamic_cast<const EGuestFault*>(&e)) addr = g->Address();
  char hex[16];
  // Eight upper-case hex digits: address 0x4010A0 gives "004010A0", and any other exception gives
  // "00000000".
  std::snprintf(hex, sizeof hex, "%08X", addr);
  return context + ": " + e.what() + " по адресу " + hex + " (ФБ = " + name + ")";
}

void ReportFbException(const std::string& context, TFB* fb, bool reportNameFault) {
  // Anything thrown while naming, logging, stopping or showing is swallowed by the outer catch.
  try {
    std::exception_ptr ep = std::current_exception();
    // Called outside a catch block there is no current exception, and nothing is reported.
    if (!ep) return;
    std::string text;
    bool abort = false;
    try {
      std::rethrow_exception(ep);
    } catch (const vante::EAbort& e) {
      abort = true;
      text = FbExceptionText(context, fb, e, reportNameFault);
    } catch (const std::exception& e) {
      text = FbExceptionText(context, fb, e, reportNameFault);
    } catch (...) {
      text = FbExceptionText(context, fb, std::runtime_error("Unknown exception"), reportNameFault);
    }
    vante::Log(text, 4);
    if (Hooks().OnStopServe) Hooks().OnStopServe();
    if (!abort) ShowError(text);
  } catch (...) {}
}

}  // namespace kolt
