// The menu pieces that need no widgets: the files of a folder for a file-list item, and the list of
// recent files.
#pragma once

#include <string>
#include <vector>

namespace vante {
class IniStore;
}

namespace pel {

struct FileListEntry {
  std::string caption;  // the name without its extension
  std::string path;     // the real file
};

// The files of the folder whose extension is `ext` (without regard to case), sorted by name without
// regard to case.
std::vector<FileListEntry> ListFiles(const std::string& folder, const std::string& ext);
// A file-list item with no files ends in "..." (it opens the dialog itself); with files it does not.
std::string FileListCaption(const std::string& caption, bool hasFiles);

// The recent files: full normalised paths, newest first, compared exactly (names are case-sensitive
// here), shown relative to the current folder.
class TPelMRUManager {
public:
  int Capacity = 10;
  bool ForFileNames = false;
  const std::vector<std::string>& Items() const { return items_; }
  void Add(const std::string& name);
  void Remove(const std::string& name);
  std::string Caption(int i) const;
  void LoadFromIni(vante::IniStore& ini, const std::string& section);
  void SaveToIni(vante::IniStore& ini, const std::string& section) const;

private:
  std::string Normal(const std::string& name) const;
  std::vector<std::string> items_;
};

}  // namespace pel
