// The native file dialogs that some methods open: one file to open, or a
// path to save to. An empty path means the user cancelled. The desktop
// shell shows GTK dialogs on its main thread while the calling worker
// waits; VANTREL_DIALOG_ANSWERS=FILE replaces every dialog with the next
// line of FILE (an empty line cancels; when the lines run out, dialogs
// cancel) for automated tests.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vantrel {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // One existing file; folders cannot be chosen.
  virtual Expected<std::string> openFile(std::string_view title) = 0;
  // A path to save to, proposing `name`; new folders may be made.
  virtual Expected<std::string> saveFile(std::string_view name) = 0;
  // One folder, which may be made in the dialog.
  virtual Expected<std::string> chooseFolder(std::string_view title) = 0;
};

// Further windows of the shell, at a page address such as "/?temporary=ID".
class Windows {
 public:
  virtual ~Windows() = default;
  virtual Expected<void> open(std::string_view address) = 0;
};

class ScriptedDialogs final : public Dialogs {
 public:
  static Expected<std::unique_ptr<ScriptedDialogs>> load(const std::filesystem::path& answers);
  explicit ScriptedDialogs(std::vector<std::string> answers) : answers_(std::move(answers)) {}

  Expected<std::string> openFile(std::string_view) override { return next(); }
  Expected<std::string> saveFile(std::string_view) override { return next(); }
  Expected<std::string> chooseFolder(std::string_view) override { return next(); }

 private:
  std::string next();
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::size_t used_ = 0;
};

// Where no dialog can be shown (browser mode without a display).
class NoDialogs final : public Dialogs {
 public:
  Expected<std::string> openFile(std::string_view) override { return refuse(); }
  Expected<std::string> saveFile(std::string_view) override { return refuse(); }
  Expected<std::string> chooseFolder(std::string_view) override { return refuse(); }

 private:
  static std::unexpected<Error> refuse() {
    return fail("File dialogs need a display. Start Vantrel on the desktop to choose files");
  }
};

}  // namespace vantrel
