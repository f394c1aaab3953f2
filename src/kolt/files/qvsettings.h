// The settings file: a snapshot of the saved fields (access-kind bit 18) of every controller whose
// SaveSettingsPeriod is above 0, written beside the project file once a minute and on every save, and
// read after a load when it is at most 180 seconds old and matches the block structure.
#pragma once

#include <cstdint>
#include <string>

namespace kolt {

class TProject;

constexpr uint32_t kSettingsMagic = 0x51565301;
constexpr int kSettingsMaxAge = 180;  // seconds

// The project file's name without its extension, then "_Settings.qvs".
std::string GetSettingsFileName(const TProject& prj);
// Only the designer and the server, only for ".QVP" projects. Written before it returns (raising on
// failure), after any snapshot of the file that was still on its way.
void SaveSettings(TProject& prj);
// The scan's minute save: the snapshot is taken now, on the calling thread, and written by the settings
// writer (settings_writer.h), whose outcome the scan collects.
void QueueSettingsSave(TProject& prj);
// Never raises; every rejection is shown and deletes the file, except a controller whose own block
// does not match, which stops the reading and keeps the file.
void LoadSettings(TProject& prj);

}  // namespace kolt
