#include "kest/server/project_loading.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "settings/store.h"
#include "vante/exceptions.h"
#include "vante/leak.h"
#include "vante/log.h"
#include "vante/scope_exit.h"
#include "vante/winsys.h"

namespace kest {

std::atomic<bool> ProjectLoaded{false};

namespace {

std::mutex gArgsLock;
std::vector<std::string> gArgs;
std::atomic<bool> gLockInUse{false};

std::mutex gBoxLock;
std::set<std::string> gOpenBoxes;

void BoxAndLog(const std::string& text) {
  vante::Log(text, 5);
  ShowProjectErrorBox(text);
}

// Loads into a fresh project and hands the contents to the target only when the load succeeded.
class TPrjLoader : public vante::TThread {
public:
  TPrjLoader(kolt::TProject* target, std::string fileName)
      : target_(target), fileName_(std::move(fileName)) {}
  TPrjLoader(kolt::TProject* target, const void* image, size_t size)
      : target_(target), mode_(1), image_(image), size_(size) {}
  ~TPrjLoader() override { WaitFinished(-1); }

  bool Success() const { return success_; }
  // The message of the exception that ended the load; empty when none did.
  const std::string& Error() const { return error_; }

protected:
  void Execute() override {
    success_ = false;
    try {
      ZUL_ASSERT(target_ != nullptr);
      ZUL_ASSERT(mode_ == 0 ? !fileName_.empty() && image_ == nullptr
                            : fileName_.empty() && image_ != nullptr);
      Load();
      Prepare();
      success_ = true;
    } catch (const vante::EAbort& e) {
      // The reader showed what it found (the kernel's error display) before it gave up.
      error_ = std::string(e.what()) == vante::EAbort().what()
                   ? "файл поврежден или не является файлом проекта, причина указана выше"
                   : e.what();
      ClearTarget();
    } catch (const std::exception& e) {
      error_ = e.what();
      if (error_.empty()) error_ = "?";
      ClearTarget();
    }
  }

private:
  void Load() {
    // The fresh project starts without a shift list: the file's work-shifts block takes the place, and
    // the host's block gives it up when the host's blocks are destroyed below.
    auto fresh = std::make_unique<kolt::TProject>();
    {
      kolt::ProjectScope scope(fresh.get());
      if (mode_ == 0) {
        kolt::LoadProjectFile(*fresh, fileName_);
      } else {
        // The reader stops at the image's end: a short image is a bad file.
        kolt::TQVMemBuf stream(const_cast<void*>(image_), size_);
        kolt::LoadProjectStream(*fresh, stream);
      }
    }
    kolt::ProjectScope scope(target_);
    target_->Clear();
    target_->TakeContentsFrom(*fresh);
  }

  void Prepare() {
    kolt::ProjectScope scope(target_);
    target_->ApplyExtenders();
    // A project that is only compared with the running one must not start its controllers.
    if (target_ == &kolt::MainProject() || !ProjectLoaded.load()) target_->StartProject();
  }

  void ClearTarget() {
    try {
      kolt::ProjectScope scope(target_);
      if (target_) target_->Clear();
    } catch (...) {}
  }

  kolt::TProject* target_;
  int mode_ = 0;
  std::string fileName_;
  const void* image_ = nullptr;
  size_t size_ = 0;
  bool success_ = false;
  std::string error_;
};

class TPrjCleaner : public vante::TThread {
public:
  explicit TPrjCleaner(kolt::TProject* project) : project_(project) {}
  ~TPrjCleaner() override { WaitFinished(-1); }
  const std::string& Error() const { return error_; }

protected:
  void Execute() override {
    if (project_ == nullptr) return;
    try {
      if (project_ == &kolt::MainProject()) ProjectLoaded = false;
      kolt::ProjectScope scope(project_);
      project_->FileName.clear();
      project_->Clear();
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

private:
  kolt::TProject* project_;
  std::string error_;
};

// Runs the loader and answers its verdict; an exception of the load is raised here with its text.
bool RunLoader(TPrjLoader& loader) {
  loader.Start();
  vante::WaitForThread(&loader);
  if (!loader.Error().empty()) throw vante::EZul(loader.Error());
  return loader.Success();
}

}  // namespace

void SetServerArguments(std::vector<std::string> args) {
  std::lock_guard<std::mutex> g(gArgsLock);
  gArgs = std::move(args);
}

bool LoadMainProject(bool fromProfile, bool reload) {
  try {
    if (!reload && ProjectLoaded.load()) return true;
    CleanProject(&kolt::MainProject());
    std::string name;
    {
      std::lock_guard<std::mutex> g(gArgsLock);
      if (!fromProfile && !gArgs.empty()) name = gArgs.front();
    }
    if (fromProfile || name.empty()) name = settings::ReadPrjFileName(settings::DefaultSection());
    const bool loaded = LoadProjectFromFile(&kolt::MainProject(), name);
    ProjectLoaded = loaded;
    return loaded;
  } catch (const std::exception& e) {
    vante::Log(std::string("LoadMainProject: ") + e.what(), 4);
    return false;
  }
}

bool LoadProjectFromFile(kolt::TProject* project, const std::string& fileName) {
  const std::string name = settings::TrimBlanks(fileName);
  try {
    if (name.empty()) {
      BoxAndLog("Не задан файл проекта.");
      return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) {
      BoxAndLog("Файл проекта (" + name + ") не обнаружен на диске.");
      return false;
    }
    TPrjLoader loader(project, name);
    return RunLoader(loader);
  } catch (const std::exception& e) {
    vante::Log("Ошибка (" + std::string(e.what()) + ") при загрузке проекта " + name + ".", 5);
    CleanProject(project);
    return false;
  }
}

bool LoadProjectFromMemory(kolt::TProject* project, const void* image, size_t size) {
  try {
    TPrjLoader loader(project, image, size);
    return RunLoader(loader);
  } catch (const std::exception& e) {
    vante::Log("Ошибка (" + std::string(e.what()) + ") при загрузке проекта из памяти.", 5);
    CleanProject(project);
    return false;
  }
}

void CleanProject(kolt::TProject* project) {
  TPrjCleaner cleaner(project);
  cleaner.Start();
  vante::WaitForThread(&cleaner);
  if (!cleaner.Error().empty()) vante::Log("CleanProject: " + cleaner.Error(), 4);
}

void InitProjectLock() { gLockInUse = true; }

void FreeProjectLock() {
  ZUL_ASSERT_MSG(!kolt::ProjectLockHeld(), "Блокировка проекта не снята");
  gLockInUse = false;
}

bool ProjectLockInUse() { return gLockInUse.load(); }

void ShowProjectErrorBox(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(gBoxLock);
    // The server's restart retries every pass: one box of a text at a time.
    if (!gOpenBoxes.insert(text).second) return;
  }
  auto show = [text] {
    vante::ScopeExit closed([&text] {
      std::lock_guard<std::mutex> g(gBoxLock);
      gOpenBoxes.erase(text);
    });
    vante::ShowErrorBox(text);
  };
  if (vante::IsWindowThread())
    show();
  else
    vante::PostToWindowThread(std::move(show));
}

}  // namespace kest
