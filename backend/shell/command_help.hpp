// The command line's one table of subcommands and options, and the texts
// written from it: --help, the bash completion and the manual page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// How the parser checks an option's value before any work starts.
enum class ValueCheck { Any, Choice, Assignment, Seconds, Count };

// What the bash completion offers for a value or an operand.
enum class Completes { Nothing, Files, Requests, Folders, Environments, Spaces, Choices };

struct OptionHelp {
  std::string_view name;   // "--env", or a short "-i"
  std::string_view value;  // the value's placeholder; empty for a flag
  std::string_view text;
  ValueCheck check = ValueCheck::Any;
  std::vector<std::string_view> choices = {};
  Completes completes = Completes::Nothing;
  bool repeatable = false;
  bool required = false;
};

struct CommandHelp {
  std::string_view name;
  // The operands in the synopsis ("NAME|URL"), and what they are, for
  // messages ("saved request or URL"); further operands are the command's own.
  std::string_view operand;
  std::string_view operandNoun;
  Completes operandCompletes = Completes::Nothing;
  // The operand's only values, where it has a fixed set.
  std::vector<std::string_view> operandChoices;
  std::string_view summary;
  std::string_view description;
  std::vector<OptionHelp> options;
  // Operands the command may take after the first one, which it checks itself.
  std::size_t moreOperands = 0;
};

const std::vector<CommandHelp>& commands();
const CommandHelp* findCommand(std::string_view name);
const OptionHelp* findOption(const CommandHelp& command, std::string_view name);

// "--env NAME", or a flag's name alone.
std::string optionLabel(const OptionHelp& option);

// `vantrel --help`, and `vantrel COMMAND --help`.
std::string programHelp();
std::string commandHelp(const CommandHelp& command);
// The same texts as a manual page (roff), and a bash completion script.
std::string manualPage();
std::string bashCompletion();

}  // namespace vantrel
