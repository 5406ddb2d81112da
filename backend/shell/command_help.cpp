#include "shell/command_help.hpp"

#include <algorithm>

namespace vantrel {
namespace {

// One definition shared by the commands that work in a space. The completion script looks for the
// literal word --space, so a new name here needs a change in bashCompletion() too.
const OptionHelp kSpace{
    "--space",       "NAME", "The space to work in, by its name; the personal space when left out.",
    ValueCheck::Any, {},     Completes::Spaces};

std::vector<OptionHelp> sendingOptions() {
  return {kSpace,
          {"--env",
           "NAME",
           "The environment whose variables fill the request.",
           ValueCheck::Any,
           {},
           Completes::Environments},
          {"--var",
           "NAME=VALUE",
           "Sets a variable for this command over the environment's value. Repeatable. Values of "
           "variables named like credentials are never written back.",
           ValueCheck::Assignment,
           {},
           Completes::Nothing,
           true},
          {"--auth",
           "MODE",
           "none; keychain: the bearer token kept in the keychain for the environment and the "
           "request's origin; or oauth2: the OAuth 2.0 token of the request's sign-in (or its "
           "collection's), refreshed as needed. Without it, a request with a sign-in uses oauth2 "
           "and any other none.",
           ValueCheck::Choice,
           {"none", "keychain", "oauth2"},
           Completes::Choices},
          {"--client-secret-stdin", "",
           "Reads an OAuth 2.0 client secret from the first line of standard input, for this "
           "command only: a sign-in without one kept in the keychain, as in CI."},
          {"--timeout", "SECONDS",
           "Limits each whole exchange to 1 to 3600 seconds, over the request's own limit.",
           ValueCheck::Seconds},
          {"--cookies", "",
           "Keeps session cookies per environment and origin while the command runs; off by "
           "default."},
          {"--retry", "N",
           "Sends a request up to N more times, until its checks hold and an answer came.",
           ValueCheck::Count},
          {"--retry-interval", "MS", "Waits MS milliseconds between tries; 1000 by default.",
           ValueCheck::Count}};
}

// Works on its own copies and appends, so a command's own options come after the shared ones in
// the help, the manual page and the completion.
std::vector<OptionHelp> with(std::vector<OptionHelp> options, std::vector<OptionHelp> more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

std::vector<CommandHelp> makeCommands() {
  return {
      {"send",
       "NAME|URL",
       "saved request or URL",
       Completes::Requests,
       {},
       "Send a saved request or a URL and write the answer's body",
       "Sends the saved request of that full name (or, when no request has that name, a GET "
       "of the URL) exactly as the window does: the same preparation, redirect policy, "
       "keychain variables, checks, captures and required requests. The whole body goes to "
       "standard output, each failed check to standard error; an event stream "
       "(text/event-stream) is written event by event as it arrives. A ws:// or wss:// "
       "request opens a WebSocket: its saved drafts and then each line of standard input are "
       "sent as text messages, and once standard input ends it is closed when a second "
       "passes without a message; each message "
       "received is written on a line as it comes (binary ones in Base64), and the command "
       "exits with 0 once the socket closes, or 1 on an error. A transport error is "
       "reported with the window's message.",
       with(sendingOptions(),
            {{"-i", "", "Writes the status and the headers before the body."},
             {"--json", "",
              "Writes the result record as JSON instead of the body; for an event stream, one "
              "JSON object per event; for a WebSocket, one per message each way."},
             {"--fail", "",
              "Writes nothing and exits with status 22 when the server answers 400 or above or "
              "a check fails."},
             {"-o",
              "FILE",
              "Writes the whole body to FILE instead.",
              ValueCheck::Any,
              {},
              Completes::Files}})},
      {"run",
       "FOLDER",
       "folder",
       Completes::Folders,
       {},
       "Send every request of a folder, one after another",
       "Sends every saved request under FOLDER (a collection or a folder) in library order, one "
       "after another, and writes one line for each and a total. What a request captures is "
       "there for the ones after it. A request fails when the server answers 400 or above or "
       "one of its checks fails, and is an error when no answer came.",
       with(sendingOptions(), {{"--junit",
                                "FILE",
                                "Writes a JUnit XML report to FILE.",
                                ValueCheck::Any,
                                {},
                                Completes::Files}})},
      {"import",
       "FILE",
       "file",
       Completes::Files,
       {},
       "Import a collection, an API description, a backup or a curl command",
       "Reads FILE (\"-\" for standard input), writes the preview's counts and warnings, then "
       "adds the requests and environments to the library in one step. Names already taken "
       "get new ones; credentials are left out.",
       {{"--from",
         "SOURCE",
         "What FILE is: postman, insomnia (v4 JSON or v5 YAML), httpie, vantrel (a backup), "
         "openapi (OpenAPI 3, JSON or YAML), har (a browser's HAR log) or curl.",
         ValueCheck::Choice,
         {"postman", "insomnia", "httpie", "vantrel", "openapi", "har", "curl"},
         Completes::Choices,
         false,
         true},
        {"--prefix", "PREFIX", "The collection to import into; the source's name by default."},
        kSpace,
        {"--dry-run", "", "Writes what would be imported and changes nothing."}}},
      {"export",
       "NAME",
       "saved request",
       Completes::Requests,
       {},
       "Write a saved request as a command or as code",
       "Writes the saved request of that full name as a curl command, an HTTPie command, or "
       "Python or JavaScript code, as the window's export does: variables stay unresolved and "
       "credentials are masked.",
       {{"--as",
         "LANGUAGE",
         "curl (the default), httpie, python or javascript.",
         ValueCheck::Choice,
         {"curl", "httpie", "python", "javascript"},
         Completes::Choices},
        kSpace}},
      {"backup",
       "FILE",
       "file",
       Completes::Files,
       {},
       "Save the library as a backup archive",
       "Saves every request and environment of the space to FILE as the window's backup "
       "archive, which \"vantrel import --from vantrel\" and the window read back.",
       {kSpace}},
      {"list",
       "",
       "",
       Completes::Nothing,
       {},
       "List saved requests, environments or spaces",
       "Writes the full names of the saved requests, one per line, in library order.",
       {kSpace,
        {"--environments", "", "Writes the names of the environments instead."},
        {"--spaces", "", "Writes the names of the spaces instead."}}},
      {"auth",
       "login|logout NAME",
       "action",
       Completes::Choices,
       {"login", "logout"},
       "Sign in with OAuth 2.0 for a saved request or a collection, or forget the tokens",
       "login runs the OAuth 2.0 grant of the saved request of that full name (or, with "
       "--collection, of that collection) and keeps its tokens in the keychain for the "
       "environment, where send and run find and refresh them. The authorization code grant "
       "opens the system browser and waits for its redirect to 127.0.0.1; the device grant "
       "writes the address and the code to enter there on standard error and waits; client "
       "credentials and refresh tokens need no browser. logout forgets the tokens.",
       {kSpace,
        {"--env",
         "NAME",
         "The environment whose variables fill the settings and whose tokens these are.",
         ValueCheck::Any,
         {},
         Completes::Environments},
        {"--collection",
         "NAME",
         "The collection whose sign-in this is, in place of a request.",
         ValueCheck::Any,
         {},
         Completes::Folders},
        {"--client-secret-stdin", "",
         "Reads the client secret from the first line of standard input and keeps it in the "
         "keychain for the sign-in."},
        {"--password-stdin", "",
         "Reads the password of the legacy password grant, or a refresh token for the refresh "
         "grant, from the next line of standard input."},
        {"--no-browser", "",
         "Writes the address to open on standard error instead of opening the browser; paste "
         "the address the browser is sent back to on standard input."}},
       1},
      {"space",
       "new|open|convert NAME|DIR",
       "action",
       Completes::Choices,
       {"new", "open", "convert"},
       "Keep a space as plain files in a folder, for git",
       "new NAME --folder DIR makes a space kept in the new or empty folder DIR: one YAML file "
       "for each request, the folders' order, environments without their sensitive values, "
       "which stay on this machine. open DIR takes a folder kept so (a clone of a repository) "
       "as a space, named after the folder unless --name says. convert NAME --folder DIR writes "
       "the space NAME out as such a folder, reads it back as a new space and checks that it "
       "holds the same, and keeps NAME. Every command's --space takes the folder's path as "
       "well, opening it the first time; a file that does not read is reported and its request "
       "keeps what it last held.",
       {{"--folder",
         "DIR",
         "The folder to keep the space in.",
         ValueCheck::Any,
         {},
         Completes::Files},
        {"--name", "NAME", "The new space's name."}},
       1},
      {"completion",
       "SHELL",
       "shell",
       Completes::Choices,
       {"bash"},
       "Write the shell completion script",
       "Writes the completion script for SHELL (bash). For example: vantrel completion bash > "
       "~/.local/share/bash-completion/completions/vantrel",
       {}},
  };
}

// `text` wrapped at 80 columns, each line indented by `indent` spaces.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t first = 0) {
  // `first` is the number of columns the caller has already written on the line. An option label "
  // --env NAME" takes 12, so with an indent of 22 the text starts after 10 more blanks.
  std::string out;
  std::size_t column = first;
  if (column < indent) {
    out.append(indent - column, ' ');
    column = indent;
  }
  bool lineStart = true;
  while (!text.empty()) {
    std::size_t end = std::min(text.find(' '), text.size());
    std::string_view word = text.substr(0, end);
    // The last word has no blank after it, so the step past the blank is capped at what is left;
    // remove_prefix() must not go beyond the end.
    text.remove_prefix(std::min(end + 1, text.size()));
    // The 1 is the blank before the word, so a word that ends exactly in column 80 still fits. A
    // word too long for any line is not split: at the start of a line it is written whatever its
    // length.
    if (!lineStart && column + 1 + word.size() > 80) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineStart = false;
  }
  return out + "\n";
}

// Required options are spelled out and the rest are summed up as [OPTIONS]. So import gives
// "vantrel import --from SOURCE [OPTIONS] FILE", list, which has no operand, gives "vantrel list
// [OPTIONS]", and completion, which has no options, gives "vantrel completion SHELL".
std::string synopsis(const CommandHelp& command) {
  std::string out = "vantrel " + std::string(command.name);
  for (const OptionHelp& option : command.options) {
    if (option.required) out += " " + optionLabel(option);
  }
  if (std::ranges::any_of(command.options, [](const OptionHelp& o) { return !o.required; })) {
    out += " [OPTIONS]";
  }
  return command.operand.empty() ? out : out + " " + std::string(command.operand);
}

// Used both in the plain help and in the manual page, so it holds no roff escapes; roff() adds
// them for the page.
constexpr std::string_view kProgram =
    "Vantrel composes, sends and keeps HTTP requests. Without a command it opens its window, or, "
    "without a display, serves its page on the loopback address. The commands work on the same "
    "library, environments and keychain as the window, without any window or display.";

// Has to end with a full stop, because the manual page goes on with another sentence right after
// it.
constexpr std::string_view kExitStatus =
    "0 when the command did its work (an answer came, whatever its status); 1 when it failed, "
    "with the reason on standard error (a transport error, an unknown request or environment, "
    "and in a run any request without an answer); 2 for arguments that are not understood; 22 "
    "when the server answered 400 or above, with --fail or in a run.";

// Escapes plain text for the manual page: "--env NAME" becomes "\-\-env NAME". A backslash would
// otherwise start an escape, and a bare hyphen may be set as a typographic one that does not work
// when copied into a shell.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A line that begins with a dot or an apostrophe is read as a roff request, so an invisible \&
  // goes in front. Only the first character is looked at, which is enough while each text is a
  // single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The shell words offered for a value that completes this way.
std::string completionWords(Completes completes, const std::vector<std::string_view>& choices) {
  // The result is a piece of bash that bashCompletion() puts into its script, where it relies on
  // the helper functions and on the variable `space` set there. The lists are fed in by
  // redirection and not through a pipe into _vantrel_words, because a pipe would run the function
  // in a subshell and its additions to COMPREPLY would be lost.
  switch (completes) {
    case Completes::Files:
      return "_vantrel_files";
    case Completes::Requests:
      return "_vantrel_words < <(vantrel list \"${space[@]}\" 2>/dev/null)";
    case Completes::Folders:
      // The awk program turns each request name into the folders above it: "a/b/c" gives "a" and
      // "a/b", without the request itself. Requests in one folder repeat its name, hence sort -u.
      return "_vantrel_words < <(vantrel list \"${space[@]}\" 2>/dev/null | "
             "awk -F/ '{p=$1; print p; for (i = 2; i < NF; i++) { p = p \"/\" $i; print p }}' | "
             "sort -u)";
    case Completes::Environments:
      return "_vantrel_words < <(vantrel list --environments \"${space[@]}\" 2>/dev/null)";
    case Completes::Spaces:
      return "_vantrel_words < <(vantrel list --spaces 2>/dev/null)";
    case Completes::Choices: {
      // Inside $'...' bash reads \n as a line break, so curl and httpie are written as
      // $'curl\nhttpie' and arrive as one word per line, as _vantrel_words reads them. A choice
      // must not contain a quote or a backslash.
      std::string words = "_vantrel_words <<< $'";
      for (std::size_t i = 0; i < choices.size(); ++i) {
        words += (i == 0 ? "" : "\\n") + std::string(choices[i]);
      }
      return words + "'";
    }
    case Completes::Nothing:
      break;
  }
  // Nothing to offer still needs a command, since bash rejects an else branch with no command in
  // it.
  return "return";
}

}  // namespace

std::string optionLabel(const OptionHelp& option) {
  return std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value));
}

const std::vector<CommandHelp>& commands() {
  // Built on the first call and kept until the program ends, so pointers from findCommand() into
  // the table stay good.
  static const std::vector<CommandHelp> all = makeCommands();
  return all;
}

// Needs the exact name and gives null for an unknown one, so callers must check before using the
// result.
const CommandHelp* findCommand(std::string_view name) {
  auto found = std::ranges::find(commands(), name, &CommandHelp::name);
  return found == commands().end() ? nullptr : &*found;
}

// The name is compared with its dashes: "--env" is found and "env" is not. The pointer leads into
// the given command's own list and is good only as long as that command is.
const OptionHelp* findOption(const CommandHelp& command, std::string_view name) {
  auto found = std::ranges::find(command.options, name, &OptionHelp::name);
  return found == command.options.end() ? nullptr : &*found;
}

std::string programHelp() {
  std::string out =
      "Usage: vantrel [COMMAND [OPTIONS] [OPERAND]]\n\n" + wrapped(kProgram, 0) + "\nCommands:\n";
  for (const CommandHelp& command : commands()) {
    std::string name = "  " + std::string(command.name);
    // Summaries line up in column 14. The longest name, completion, takes 12 with its indent and
    // leaves 2 blanks. A name may have at most 12 characters, because the unsigned subtraction
    // would wrap round to a huge count beyond that.
    out += name + std::string(14 - name.size(), ' ') + std::string(command.summary) + "\n";
  }
  out += "\n" +
         wrapped(
             "Run \"vantrel COMMAND --help\" for a command's options, and \"vantrel "
             "--version\" for the version.",
             0) +
         "\nExit status:\n" + wrapped(kExitStatus, 2);
  return out;
}

std::string commandHelp(const CommandHelp& command) {
  std::string out = "Usage: " + synopsis(command) + "\n\n" + wrapped(command.summary, 0) + "\n" +
                    wrapped(command.description, 0);
  if (!command.options.empty()) out += "\nOptions:\n";
  for (const OptionHelp& option : command.options) {
    std::string label = "  " + optionLabel(option);
    // The texts start at column 22, so a label of up to 21 leaves at least one blank before them:
    // "  --timeout SECONDS" takes 19 and gets 3. A longer label stands alone, with its text on the
    // next line.
    if (label.size() > 21) {
      out += label + "\n" + wrapped(option.text, 22);
    } else {
      out += label + wrapped(option.text, 22, label.size());
    }
  }
  return out;
}

std::string manualPage() {
  // VANTREL_VERSION must be a string literal, as it is joined to its neighbours at compile time.
  // The fixed parts of the page carry their own markup and escapes, so only the shared texts and
  // the table go through roff(). A request counts only at the start of a line, which is why a line
  // break comes before each one.
  std::string out = ".TH VANTREL 1 \"December 2026\" \"Vantrel " VANTREL_VERSION
                    "\" \"User Commands\"\n"
                    ".SH NAME\nvantrel \\- compose, send and keep HTTP requests\n"
                    ".SH SYNOPSIS\n.B vantrel\n.br\n.B vantrel\n.I COMMAND\n[\\fIOPTIONS\\fR] "
                    "[\\fIOPERAND\\fR]\n.SH DESCRIPTION\n" +
                    roff(kProgram) +
                    "\n.PP\nWithout a display the program prints the address to open:\n.PP\n.RS\n"
                    "Vantrel serving at http://127.0.0.1:PORT/#token=TOKEN\n.RE\n"
                    ".SH COMMANDS\n";
  for (const CommandHelp& command : commands()) {
    // The quotes keep a synopsis with blanks together as one heading; roff() leaves double quotes
    // alone, so a synopsis must not contain any. The full stop is added here because the table's
    // summaries have none.
    out += ".SS \"" + roff(synopsis(command)) + "\"\n" + roff(command.summary) + ".\n.PP\n" +
           roff(command.description) + "\n";
    for (const OptionHelp& option : command.options) {
      // .TP takes the next line as the tag and indents what follows, so the label and its text
      // must stay on separate lines.
      out += ".TP\n.B " + roff(optionLabel(option)) + "\n" + roff(option.text) + "\n";
    }
  }
  out +=
      ".SH ENVIRONMENT\n"
      ".TP\n.B VANTREL_SHELL\n.B desktop\nforces the window,\n.B browser\nthe loopback browser "
      "mode. Without it the window opens when a display exists.\n"
      ".TP\n.B VANTREL_LISTEN\nThe address of browser mode, 127.0.0.1:PORT (default "
      "127.0.0.1:8737; port 0 picks a free one).\n"
      ".TP\n.B VANTREL_KEYCHAIN\n.B memory\nkeeps secrets in memory only, for machines without "
      "a Secret Service.\n"
      ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/Vantrel/library.db\nThe personal library (by default "
      "under\n.IR ~/.config );\neach space has its own under\n.IR spaces/ .\n"
      "Secrets are kept in the Secret Service (GNOME Keyring, KWallet).\n"
      ".SH EXIT STATUS\n" +
      roff(kExitStatus) +
      " The window and browser mode exit with 0 when they stop normally and 1 when they cannot "
      "start.\n";
  return out;
}

// The script it writes completes the first word from the command names. For later words it first
// collects a --space that already has its value, so that names are listed from that space. Then
// one case completes the value of the option just before the cursor, and a second offers options
// or the operand. Names are quoted with printf %q, so one with blanks is inserted as a single
// word.
std::string bashCompletion() {
  std::string names;
  for (const CommandHelp& command : commands()) names += std::string(command.name) + " ";
  std::string out =
      "# bash completion for vantrel\n"
      "_vantrel_words() {\n"
      "  local word\n"
      "  while IFS= read -r word; do\n"
      "    [[ $word == \"$cur\"* ]] && COMPREPLY+=(\"$(printf %q \"$word\")\")\n"
      "  done\n"
      "}\n"
      "_vantrel_files() {\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      "}\n"
      "_vantrel() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i\n"
      "  local -a space=()\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"" +
      names +
      "help --help --version\" -- \"$cur\")\n"
      "    return\n"
      "  fi\n"
      "  for ((i = 2; i < COMP_CWORD - 1; i++)); do\n"
      "    [[ ${COMP_WORDS[i]} == --space ]] && space=(--space \"${COMP_WORDS[i+1]}\")\n"
      "  done\n"
      "  case \"${COMP_WORDS[1]} $prev\" in\n";
  for (const CommandHelp& command : commands()) {
    for (const OptionHelp& option : command.options) {
      // A flag takes no value, so the word after it is completed by the second case, as an option
      // or the operand. For the others the branch is keyed by command and option, such as "send
      // --env", and returns so that the second case adds nothing.
      if (option.value.empty()) continue;
      out += "    \"" + std::string(command.name) + " " + std::string(option.name) + "\") " +
             completionWords(option.completes, option.choices) + "; return ;;\n";
    }
  }
  out += "  esac\n  case ${COMP_WORDS[1]} in\n";
  for (const CommandHelp& command : commands()) {
    std::string options;
    // --help is not in the table, so it is added to each command's words by hand below.
    for (const OptionHelp& option : command.options) options += std::string(option.name) + " ";
    out += "    " + std::string(command.name) + ")\n      if [[ $cur == -* ]]; then\n" +
           "        mapfile -t COMPREPLY < <(compgen -W \"" + options + "--help\" -- \"$cur\")\n" +
           "      else\n        " +
           completionWords(command.operandCompletes, command.operandChoices) + "\n      fi ;;\n";
  }
  out += "  esac\n}\ncomplete -F _vantrel vantrel\n";
  return out;
}

}  // namespace vantrel
