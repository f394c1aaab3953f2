// How monitor blocks reach their windows without knowing the user interface: a block holds an opaque
// window handle (0 = none), asks the installed hooks to create and free windows, and posts messages to a
// window through the base library's posting hook. A message carries (handle, message, word, payload);
// the window side maps handles to live windows, so a post for a window that has gone is dropped and its
// payload freed with the posted callable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kolt {
class TDevice;
}

namespace blocks {

class TFBGUIMon;

using TMonitorHandle = uint32_t;

// Window messages.
constexpr int kMsgMonitorRefresh = 3263;  // the reference count changed: rebuild the rows
constexpr int kMsgMonitorDock = 3264;     // dock into another window (window side only)
constexpr int kMsgMonitorRepaint = 3265;  // repaint; the list window: a text to append
constexpr int kMsgMonitorValue = 3266;    // the value of row `word` changed
constexpr int kMsgMonitorRow = 3267;      // row `word` changed (table); record count `word` (archive)

// Which window a block asks for.
enum class MonitorWindowKind { Table, Archive, List };

struct MonitorPost {
  TMonitorHandle handle = 0;
  int msg = 0;
  uint32_t word = 0;
  std::string text;  // the list window's text (UTF-8); owned by the post
};

struct MonitorWindowHooks {
  // On the window thread: makes the window of a block and answers its handle (0: none made).
  std::function<TMonitorHandle(TFBGUIMon* block, kolt::TDevice* dev, MonitorWindowKind kind)> Create;
  // Frees a window (posts the release when called off the window thread).
  std::function<void(TMonitorHandle handle)> Free;
  // On the window thread: hands a post to its window, when that window still exists.
  std::function<void(MonitorPost& post)> Deliver;
};
MonitorWindowHooks& MonitorHooks();

// Posts a message to a window through the base library's posting hook; nothing for handle 0.
void PostMonitorMessage(TMonitorHandle handle, int msg, uint32_t word = 0, std::string text = {});

}  // namespace blocks
