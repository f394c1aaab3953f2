/*
 * Keeps one font and a list of client callbacks keyed by a component pointer. Apply, and the OK or
 * Cancel path of Execute, push the current font to every registered client. The font is stored as
 * text in the store section given by Name.
 */
#include "ui/pel/fontholder.h"

#include <algorithm>

#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"

namespace pel {

// The font is copied from the default once, at construction, so a later SetDefaultGridFont call
// does not change this holder.
TPelFontDialog::TPelFontDialog() : Font(DefaultGridFont()) {}

void TPelFontDialog::AddClient(const void* component, Callback callback) {
  ZUL_ASSERT(callback != nullptr);
  // The lookup is linear on the pointer alone, so a second registration keeps the first callback.
  for (const Client& c : clients_)
    if (c.component == component) return;
  clients_.push_back({component, std::move(callback)});
}

void TPelFontDialog::RemoveClient(const void* component) {
  std::erase_if(clients_, [&](const Client& c) { return c.component == component; });
}

void TPelFontDialog::PassToClients() {
  // Iterating over a copy lets a callback add or remove clients without invalidating the loop; a
  // client removed during the pass is still called this time.
  const std::vector<Client> clients = clients_;  // a client may unregister meanwhile
  for (const Client& c : clients) c.callback(*this, Font);
}

void TPelFontDialog::Apply(const TFontDesc& font) {
  Font = font;
  PassToClients();
  applied_ = true;
}

bool TPelFontDialog::Execute(UiServices& ui) {
  // Only Apply calls made while this dialog runs set the flag, through the callback passed to
  // ChooseFont.
  applied_ = false;
  const TFontDesc kept = Font;
  TFontDesc chosen = Font;
  if (ui.ChooseFont(chosen, [this](const TFontDesc& f) { Apply(f); })) {
    Font = chosen;
    PassToClients();
    return true;
  }
  // Cancel with no Apply before it leaves the clients alone; after an Apply it restores the font
  // kept at the start and notifies them again.
  if (applied_) {
    Font = kept;
    PassToClients();
  }
  return false;
}

void TPelFontDialog::SaveToIni(vante::IniStore& ini) const {
  ini.WriteString(Name, "Font", FontToText(Font));
}

void TPelFontDialog::LoadFromIni(vante::IniStore& ini) {
  // An empty or malformed value yields the default font, through FontFromText.
  Font = FontFromText(ini.ReadString(Name, "Font", ""));
}

}  // namespace pel
