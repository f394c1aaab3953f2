/*
 * Lists the files of one extension in a folder, sorted by name without regard to case, and adjusts
 * the trailing dots of a file-list caption. Also keeps a capped, newest-first list of recent
 * names, normalised to absolute paths when ForFileNames is set, and stored under the key MRU of an
 * INI section. Add, Remove and LoadFromIni all pass names through Normal, so one file reached by
 * different relative paths is kept once.
 */
#include "ui/pel/menus.h"

#include <algorithm>
#include <filesystem>

#include "ui/pel/csv.h"
#include "vante/textcase.h"

namespace pel {

namespace fs = std::filesystem;

std::vector<FileListEntry> ListFiles(const std::string& folder, const std::string& ext) {
  std::vector<FileListEntry> out;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return out;
  const std::string want = "." + ext;
  // The error-code overloads throw no filesystem errors; an error ends the listing with what was
  // found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path& p = it->path();
    if (!vante::SameText(p.extension().string(), want)) continue;
    out.push_back({p.stem().string(), p.string()});
  }
  std::stable_sort(out.begin(), out.end(), [](const FileListEntry& a, const FileListEntry& b) {
    return vante::CompareText(a.caption, b.caption) < 0;
  });
  return out;
}

std::string FileListCaption(const std::string& caption, bool hasFiles) {
  // "Open..." with files gives "Open"; "Open" without files gives "Open...".
  const bool dots = caption.size() >= 3 && caption.compare(caption.size() - 3, 3, "...") == 0;
  if (hasFiles) return dots ? caption.substr(0, caption.size() - 3) : caption;
  return dots ? caption : caption + "...";
}

std::string TPelMRUManager::Normal(const std::string& name) const {
  if (!ForFileNames) return name;
  std::error_code ec;
  const fs::path abs = fs::absolute(name, ec);
  // When absolute fails, the name as given is normalised instead.
  return (ec ? fs::path(name) : abs).lexically_normal().string();
}

void TPelMRUManager::Add(const std::string& name) {
  const std::string n = Normal(name);
  std::erase(items_, n);
  items_.insert(items_.begin(), n);
  // A Capacity of 0 or below means no limit.
  if (Capacity > 0 && static_cast<int>(items_.size()) > Capacity)
    items_.resize(static_cast<size_t>(Capacity));
}

void TPelMRUManager::Remove(const std::string& name) { std::erase(items_, Normal(name)); }

std::string TPelMRUManager::Caption(int i) const {
  const std::string& item = items_.at(static_cast<size_t>(i));
  if (!ForFileNames) return item;
  std::error_code ec;
  const fs::path cur = fs::current_path(ec);
  if (ec) return item;
  const fs::path rel = fs::path(item).lexically_relative(cur);
  // lexically_relative gives an empty path when no relative form exists, and the full path is
  // shown then.
  return rel.empty() ? item : rel.string();
}

void TPelMRUManager::LoadFromIni(vante::IniStore& ini, const std::string& section) {
  std::vector<std::string> stored;
  ReadStringsFromIni(ini, section, "MRU", stored);
  items_.clear();
  for (const std::string& s : stored) {
    const std::string n = Normal(s);
    // The first copy of a duplicate, the newest, wins.
    if (std::find(items_.begin(), items_.end(), n) == items_.end()) items_.push_back(n);
  }
  if (Capacity > 0 && static_cast<int>(items_.size()) > Capacity)
    items_.resize(static_cast<size_t>(Capacity));
}

void TPelMRUManager::SaveToIni(vante::IniStore& ini, const std::string& section) const {
  WriteStringsToIni(ini, section, "MRU", &items_);
}

}  // namespace pel
