// The shared grid font: chosen once by the user, handed to every registered client, kept in a store.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/pel/gridfont.h"

namespace vante {
class IniStore;
}

namespace pel {

class UiServices;

class TPelFontDialog {
public:
  using Callback = std::function<void(TPelFontDialog& sender, const TFontDesc& font)>;
  TPelFontDialog();
  std::string Name = "GridFontHolder";  // the store section
  TFontDesc Font;

  // A client already registered is left as it is.
  void AddClient(const void* component, Callback callback);
  void RemoveClient(const void* component);
  int ClientCount() const { return static_cast<int>(clients_.size()); }
  // The dialog: OK hands the new font to the clients; Cancel after Apply puts the old one back.
  bool Execute(UiServices& ui);
  void Apply(const TFontDesc& font);
  void SaveToIni(vante::IniStore& ini) const;
  void LoadFromIni(vante::IniStore& ini);

private:
  void PassToClients();
  struct Client {
    const void* component;
    Callback callback;
  };
  std::vector<Client> clients_;
  bool applied_ = false;
};

}  // namespace pel
