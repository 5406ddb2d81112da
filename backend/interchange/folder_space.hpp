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
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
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

// The text of a request's file (its name is its path), and back: nothing
// for someone else's file (a mapping with none of a request's keys).
std::string requestText(const Request& request);
Expected<std::optional<Request>> readRequestText(std::string_view text, std::string name);

// The files a write changed, relative to the folder: written or removed.
using ChangedFiles = std::vector<std::string>;

// Where a request's file is, relative to the folder: "Collection/Name.yaml".
std::string requestPath(std::string_view name);

// Old paths of files or folders to new ones (relative to the folder), for
// an entry of a folders' order to keep its place when it is renamed.
using Renames = std::map<std::string, std::string, std::less<>>;

// Writes the library into `folder` (made if missing): every request and
// environment, `vantrel.yaml` and a `.gitignore`. Files of requests no
// longer in the library are removed, and folders left empty; the folders'
// orders lose what went and keep the rest. The files in `broken` (paths as
// readFolder gives them) are neither written nor removed: what a merge left
// there is the user's to resolve.
Expected<ChangedFiles> writeFolder(const std::filesystem::path& folder,
                                   const std::vector<Request>& requests,
                                   const std::vector<Environment>& environments,
                                   const std::vector<BrokenFile>& broken = {},
                                   const Renames& renames = {});

// A change of a few requests and environments: their files written or
// removed, the others taken to be as they are. Where a name went, the
// orders of the folders on its path follow, from the names the library
// holds under each (`namesUnder`, in library order; "" for all); a renamed
// request keeps its place. An added request is one new file.
struct FolderEdit {
  std::vector<Request> saved;
  std::vector<std::string> removed;
  std::vector<Environment> savedEnvironments;
  std::vector<std::string> removedEnvironments;
  std::vector<std::pair<std::string, std::string>> renamed;  // names: from, to
};
using NamesUnder = std::function<Expected<std::vector<std::string>>(std::string_view folder)>;
Expected<ChangedFiles> writeEdit(const std::filesystem::path& folder, const FolderEdit& edit,
                                 const NamesUnder& namesUnder,
                                 const std::vector<BrokenFile>& broken = {});

// The page's arrangement of the tree (core/records.hpp), kept in the
// folders' files: read with the library's IDs by name, and written whole
// (a reorder changes the one folder's file) with the library's names and
// IDs in library order.
// `arranged`, where the caller knows them, names the folders that have a
// _folder.yaml (relative paths), so that the folder is not walked for them.
Expected<Arrangement> readArrangement(
    const std::filesystem::path& folder, const std::map<std::string, std::string, std::less<>>& ids,
    const std::optional<std::vector<std::filesystem::path>>& arranged = std::nullopt);
Expected<ChangedFiles> writeArrangement(const std::filesystem::path& folder,
                                        const Arrangement& arrangement,
                                        const std::vector<std::pair<std::string, std::string>>& ids,
                                        const std::vector<BrokenFile>& broken = {});

// A collection's sign-in settings (no secret is among them), kept in its
// _folder.yaml so that the team shares them.
Expected<std::optional<OAuthSettings>> readCollectionOAuth(const std::filesystem::path& folder,
                                                           std::string_view collection);
Expected<ChangedFiles> writeCollectionOAuth(const std::filesystem::path& folder,
                                            std::string_view collection,
                                            const std::optional<OAuthSettings>& settings,
                                            const std::vector<BrokenFile>& broken = {});

// What the folder's files are as the file system tells, without reading
// them: each YAML file's size, inode and time of change, by path (relative
// to the folder), for telling a current index from a stale one and the
// program's own writes from others'. `under` limits it to a subfolder.
using FolderFiles = std::map<std::string, std::string, std::less<>>;
Expected<FolderFiles> folderFiles(const std::filesystem::path& folder,
                                  const std::filesystem::path& under = {});
std::string stampOf(const FolderFiles& files);

// One file of the folder read alone (after a change from outside): a
// request's (its name from its path) or an environment's.
std::optional<std::string> environmentNameOf(std::string_view path);
Expected<std::optional<Request>> readRequestFile(const std::filesystem::path& folder,
                                                 std::string_view path);
Expected<Environment> readEnvironmentFile(const std::filesystem::path& folder,
                                          std::string_view path);

// Reads a folder written by writeFolder (or edited, merged and pulled
// since): a file that does not parse is reported in `broken`, git's
// conflict markers included.
Expected<FolderLibrary> readFolder(const std::filesystem::path& folder);

}  // namespace vantrel
