// The command line: `vantrel` with a subcommand sends, runs, imports,
// exports, backs up and lists over the same stores, environments and
// keychain as the window, without any window or display, and exits.
//
//   vantrel send Billing/Invoices/List --env Staging -i
//   vantrel run Billing --env Staging --junit report.xml
//
// Every subcommand, option and text of its help lives in one table, from
// which --help, the bash completion and the manual page are written.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/client.hpp"

namespace vantrel {

// Exit statuses: an answer, a failure (a transport error among them), bad
// arguments, and an HTTP error status with --fail or in a run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitHttpError = 22;

struct Terminal {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Progress lines go to `err` only when it is a terminal.
  bool progress = false;
  // Where a WebSocket's messages come from, a line each.
  int in = 0;
};

// Opens the personal store's Client; called once, by the first subcommand
// that needs the library.
using OpenLibrary = std::function<Expected<std::unique_ptr<Client>>()>;

// Runs `vantrel ARGS...`, where args[0] is the subcommand or a global option
// (--help, --version). Returns the exit status.
int runCommandLine(std::span<const std::string_view> args, const OpenLibrary& open,
                   Terminal& terminal);

}  // namespace vantrel
