// The other side of a replication link, for the tests: one process has one main project and one item
// tree, so a SLAVE or a workstation runs here, in a process of its own on a loopback address of its
// own (the MASTER's host name MASTERHOST resolves to the MASTER's address). It writes its own profile into
// the registry that KEST_REGISTRY_DIR names, loads its project (or, as a workstation without one, takes the
// MASTER's), connects, and then:
//
//   standard input   "write <path> <value>"  a write to the MASTER, answered "write ok" / "write failed"
//                    "ping"                  a ping that waits for the MASTER's answer: "ping ok" /
//                                            "ping failed"
//                    "get <path>"            answered "value <path> <value>"
//                    "messages <tag>"        the alarm message list: "message <tag> <GlobalId>.<FldInd>
//                                            <block> <owner> <value>" per entry, then "messages <tag> <n>"
//                    "quit"                  leaves the MASTER and ends
//   standard output  "role <n>" once connected, "failed" when the connect sequence failed,
//                    "applied <path> <value>" for every value record applied,
//                    "log <level> <text>" for every log line (line ends become blanks).
//
// Usage: kest_peer slave|ws2|ws3 <own address> <MASTER's address> <base port> <project file or -> [alarm]
//                  [profile=<name>]
// With "alarm", the record blocks' field Values.Flag is an alarm (access kind 17), as the MASTER of the
// alarm test makes it. The profile's name is the project name the MASTER must share ("Цех1" unless
// given).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "kest/cache/client_data_cache.h"
#include "kest/cache/server_data_cache.h"
#include "kest/exchange/fields_buffer.h"
#include "kest/server/project_loading.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/recordblocks.h"
#include "platform/hostlookup.h"
#include "settings/server_config.h"
#include "settings/store.h"
#include "vante/codepage.h"
#include "vante/log.h"
#ifdef KEST_PEER_SERVER_TYPES
// Built beside the server program: its host table and block types (defined with that build).
void UseServerHostsAndTypes();
#endif

namespace {

std::mutex gOut;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> g(gOut);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class QuietSinks : public vante::LogSinks {
public:
  void Event(int, int, std::string_view) override {}
  void Console(std::string_view) override {}
  void Debug(std::string_view) override {}
};

std::string CellText(uint8_t type, const void* cell) {
  switch (type) {
    case kolt::dtBoolean:
    case kolt::dtByte: return std::to_string(*static_cast<const uint8_t*>(cell));
    case kolt::dtWord: {
      uint16_t v;
      std::memcpy(&v, cell, 2);
      return std::to_string(v);
    }
    case kolt::dtSmallint: {
      int16_t v;
      std::memcpy(&v, cell, 2);
      return std::to_string(v);
    }
    case kolt::dtInteger: {
      int32_t v;
      std::memcpy(&v, cell, 4);
      return std::to_string(v);
    }
    case kolt::dtReal: {
      float v;
      std::memcpy(&v, cell, 4);
      char text[32];
      std::snprintf(text, sizeof text, "%g", double(v));
      return text;
    }
    case kolt::dtString: {
      uint32_t h;
      std::memcpy(&h, cell, 4);
      return vante::Cp1251ToUtf8(std::string(kolt::StrView(h)));
    }
    default: return "?";
  }
}

std::string VariantText(const common::TagVariant& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return "?";
        else if constexpr (std::is_same_v<T, std::string>)
          return vante::Cp1251ToUtf8(x);
        else if constexpr (std::is_same_v<T, float>) {
          char text[32];
          std::snprintf(text, sizeof text, "%g", double(x));
          return text;
        } else
          return std::to_string(int64_t(x));
      },
      v);
}

void SayMessages(kest::TClientDataCache& c, const std::string& tag) {
  const std::vector<kest::TMessInfo> entries = c.Messages().Entries();
  for (const kest::TMessInfo& m : entries)
    Say("message " + tag + " " + std::to_string(m.GlobalId) + "." + std::to_string(int(m.FldInd)) + " " +
        m.FBName + " " + m.OwnerName + " " + VariantText(m.Value));
  Say("messages " + tag + " " + std::to_string(entries.size()));
}

int IndexOf(kest::TClientDataCache& c, const std::string& path) {
  kest::CacheGuard g(c);
  for (int i = 0; i < c.Count(); ++i)
    if (c.Tags(i)->GetPath() == path) return i;
  return -1;
}

// The tag's value as its field (or SYSTEM variable) holds it; under the cache and project locks.
std::string ValueText(kest::TClientDataCache& c, int index) {
  const kest::TTagDesc& d = c.Desc(index);
  kest::ValueCell scratch;
  return CellText(d.DataType, kest::DescValue(d, scratch));
}

void Write(kest::TClientDataCache& c, const std::string& path, const std::string& text) {
  const int index = IndexOf(c, path);
  if (index < 0) return Say("write failed");
  uint8_t type;
  {
    kest::CacheGuard g(c);
    type = c.Desc(index).DataType;
  }
  kest::ValueCell cell = 0;
  kolt::FbString s;
  switch (type) {
    case kolt::dtReal: {
      const float v = std::stof(text);
      std::memcpy(&cell, &v, 4);
      break;
    }
    case kolt::dtString:
      s = kolt::FbString(vante::Utf8ToCp1251(text));
      cell = s.Handle();
      break;
    default: {
      const int32_t v = std::stoi(text);
      std::memcpy(&cell, &v, 4);  // little-endian: the low bytes serve the shorter types
      break;
    }
  }
  Say(c.WriteData(index, &cell, true) ? "write ok" : "write failed");
}

}  // namespace

int main(int argc, char** argv) {
  bool alarm = false, usage = argc < 6;
  std::string profile = "Цех1";
  for (int i = 6; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "alarm")
      alarm = true;
    else if (option.rfind("profile=", 0) == 0 && option.size() > 8)
      profile = option.substr(8);
    else
      usage = true;
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: kest_peer slave|ws2|ws3 own-address master-address base-port project|- [alarm] "
                 "[profile=name]\n");
    return 2;
  }
  if (alarm) kolt_rec::TValuesFB::Fields()[4].AccessKind = 17;
  const std::string role = argv[1], self = argv[2], master = argv[3], project = argv[5];
  const int port = std::atoi(argv[4]);
  QuietSinks quiet;
  vante::SetLogSinks(&quiet);
  vante::SetLogHook([](std::string_view text, int level) {
    std::string line(text);
    for (char& ch : line)
      if (ch == '\n' || ch == '\r') ch = ' ';
    Say("log " + std::to_string(level) + " " + line);
  });

  settings::ImportRegistryDefaults(KEST_DATA_DIR);
  const std::string section = settings::ProfileSection(profile);
  settings::WriteDefaultPrj(section, true);
  settings::WritePartnerPort(section, port);
  settings::WritePartnerAddres(section, master);
  settings::WriteBindAddress(section, self);
  settings::WriteTwoServers(section, role == "slave");
  settings::WritePrjFileName(section, project == "-" ? "" : project);
  settings::InitSettingsStore();
  if (!settings::ReadServerSettings()) return Say("failed"), 1;

  // The tests' MASTER names itself MASTERHOST; a workstation connects to the host its MASTER names.
  uint32_t masterAddress = 0;
  platform::ParseIPv4(master, masterAddress);
#ifdef KEST_PEER_SERVER_TYPES
  // Beside real server programs: their host table (KEST_HOSTS) and their block types.
  UseServerHostsAndTypes();
#else
  platform::SetHostResolver({[masterAddress](const std::string& name) {
                               return name == "MASTERHOST" ? std::vector<uint32_t>{masterAddress}
                                                           : std::vector<uint32_t>{};
                             },
                             [](uint32_t) { return std::string(); }});

  kolt_rec::ManualTime::Install(45000.5);
  kolt_rec::RegisterRecordTypes();
#endif
  kolt::SelectMainProject();
  if (project != "-" && !kest::LoadMainProject(true, false)) return Say("failed"), 1;

  std::unique_ptr<kest::TClientDataCache> cache;
  std::atomic<bool> connected{false}, running{true};
  std::thread mainLoop;
  if (role == "slave") {
    auto server = std::make_unique<kest::TTCPServerDataCache>();
    kest::TTCPServerDataCache* s = server.get();
    s->OnApplied = [s](int index) {
      Say("applied " + s->Tags(index)->GetPath() + " " + ValueText(*s, index));
    };
    if (!server->InitializeSlaveServer()) return Say("failed"), 1;
    Say("role " + std::to_string(int(server->Role.load())));
    // The server's main loop, as far as the link needs it.
    mainLoop = std::thread([s, &running] {
      while (running) {
        s->MainLoopPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    cache = std::move(server);
  } else {
    kest::ClientCacheOptions o;
    o.DiscoveryAddress = masterAddress;
    cache = std::make_unique<kest::TClientDataCache>(o);
    kest::TClientDataCache* c = cache.get();
    c->SetOwnKind(role == "ws2" ? 2 : 3);
    c->OnApplied = [c](int index) {
      Say("applied " + c->Tags(index)->GetPath() + " " + ValueText(*c, index));
    };
    c->OnConnected = [&connected](kest::TFbDataCache& connectedCache) {
      connected = true;
      Say("role " + std::to_string(int(connectedCache.Role.load() == 0 ? 1 : connectedCache.Role.load())));
    };
    c->Start();
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    try {
      if (line == "ping") {
        Say(cache->Exchange().Client().SendCommand(kest::kCmdPing, nullptr, 3000, true, 0) ? "ping ok"
                                                                                           : "ping failed");
      } else if (line.rfind("write ", 0) == 0) {
        const size_t gap = line.find(' ', 6);
        Write(*cache, line.substr(6, gap - 6), gap == std::string::npos ? "" : line.substr(gap + 1));
      } else if (line.rfind("messages ", 0) == 0) {
        SayMessages(*cache, line.substr(9));
      } else if (line.rfind("get ", 0) == 0) {
        const std::string path = line.substr(4);
        const int index = IndexOf(*cache, path);
        if (index < 0) {
          Say("value " + path + " ?");
          continue;
        }
        kest::CacheGuard g(*cache);
        kolt::ProjectLockGuard lock;
        Say("value " + path + " " + ValueText(*cache, index));
      }
    } catch (const std::exception& e) {
      Say(std::string("error ") + e.what());
    }
  }
  running = false;
  if (mainLoop.joinable()) mainLoop.join();
  if (auto* server = dynamic_cast<kest::TTCPServerDataCache*>(cache.get()))
    server->FinalizeSlaveServer();
  else
    cache->Stop();
  cache.reset();
  return 0;
}
