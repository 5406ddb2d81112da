/*
 * Reads the scripted answers into memory up front and hands them out in file order, one per dialog
 * of either kind.
 */
#include "shell/dialogs.hpp"

#include <fstream>

namespace vantrel {

Expected<std::unique_ptr<ScriptedDialogs>> ScriptedDialogs::load(
    const std::filesystem::path& answers) {
  std::ifstream in(answers);
  if (!in) return fail("Cannot read the dialog answers in " + answers.string());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return std::make_unique<ScriptedDialogs>(std::move(lines));
}

std::string ScriptedDialogs::next() {
  std::lock_guard lock(mutex_);
  // With two answers, the third call finds used_ at 2 and cancels.
  if (used_ >= answers_.size()) return {};
  return answers_[used_++];
}

}  // namespace vantrel
