// A space's library as plain files in a folder, for git: `vantrel.yaml`
// (format 1) at the root, one YAML file per request at
// `Collection/Folder/Name.yaml` with the request's ID inside, a
// `_folder.yaml` in each folder with the order of its entries, and
// `environments/NAME.yaml`. Keys come in a fixed order, with LF line ends,
// UTF-8 and a final newline; a file whose text would not change is not
// written; every write is a temporary file renamed into place.
//
// No secret goes into a file: environment values whose names look
// sensitive are left out, their names listed as local so that a teammate
// sees what to fill in.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace vantrel {

inline constexpr int kFolderFormat = 1;

// A file of the folder that did not read as a request or an environment;
// nothing else of the folder is lost for it.
struct BrokenFile {
  std::string path;  // relative to the folder
  std::string error;

  friend bool operator==(const BrokenFile&, const BrokenFile&) = default;
};

struct FolderLibrary {
  std::vector<Request> requests;  // in the folders' order
  std::vector<Environment> environments;
  std::vector<BrokenFile> broken;
};

// A piece of a name as a file name: characters a file name cannot hold
// anywhere the folder may be checked out (/ \ : * ? " < > | and controls),
// "%", and a leading "." or "_" are percent-escaped. `unescapeName` undoes it.
std::string escapeName(std::string_view piece);
std::string unescapeName(std::string_view file);

// The full name of the request whose file is at `path` (relative to the
// folder); nothing for a path that holds no request.
std::optional<std::string> requestNameOf(std::string_view path);

// The text of a request's file (its name is its path), and back.
std::string requestText(const Request& request);
Expected<Request> readRequestText(std::string_view text, std::string name);

// Writes the library into `folder` (made if missing): every request and
// environment, the folders' order, `vantrel.yaml` and a `.gitignore`.
// Files of requests no longer in the library are removed. With `only`,
// the files of those requests alone are written (a save), the others taken
// to be as they are. The files in `broken` (paths as readFolder gives
// them) are neither written nor removed: what a merge left there is the
// user's to resolve. Gives the number of files written.
Expected<int> writeFolder(const std::filesystem::path& folder, const std::vector<Request>& requests,
                          const std::vector<Environment>& environments,
                          const std::set<std::string, std::less<>>* only = nullptr,
                          const std::vector<BrokenFile>& broken = {});

// What the folder's files are as the file system tells (each file's path,
// size and time of change, hashed), for telling a current index from a
// stale one without reading them.
Expected<std::string> folderStamp(const std::filesystem::path& folder);

// Reads a folder written by writeFolder (or edited, merged and pulled
// since): a file that does not parse is reported in `broken`, git's
// conflict markers included.
Expected<FolderLibrary> readFolder(const std::filesystem::path& folder);

}  // namespace vantrel
