#include "interchange/folder_space.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/patterns.hpp"
#include "core/record_schema.hpp"
#include "core/text.hpp"
#include "interchange/json_document.hpp"
#include "interchange/yaml.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderFile = "_folder.yaml";
constexpr std::string_view kEnvironments = "environments";
constexpr std::size_t kMaxFileBytes = 64 << 20;

// How strings are written: readable blocks for text of several lines, or
// every string quoted, for a text that blocks would not give back exactly.
enum class Strings { Blocks, Quoted };

std::string pad(int indent) { return std::string(static_cast<std::size_t>(indent), ' '); }

// A key as it stands where it is a plain word (the records' members), else quoted.
std::string keyText(std::string_view key) {
  bool word = !key.empty() && std::ranges::all_of(key, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  return word && !std::isdigit(static_cast<unsigned char>(key[0])) ? std::string(key)
                                                                   : quotedJson(key);
}

// Whether a text goes as a literal block: several lines of printable text.
bool asBlock(std::string_view text, Strings strings) {
  return strings == Strings::Blocks && text.find('\n') != std::string_view::npos &&
         std::ranges::none_of(text, [](char c) {
           unsigned char u = static_cast<unsigned char>(c);
           return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7f;
         });
}

// A literal block, its lines at `indent`: the chomping indicator keeps the
// text's exact end, and an indentation indicator a first line that starts
// with a space.
std::string blockText(std::string_view text, int indent) {
  std::size_t end = text.find_last_not_of('\n');
  std::size_t ends = end == std::string_view::npos ? text.size() : text.size() - end - 1;
  std::string out = "|";
  if (text.starts_with(' ') || text.starts_with('\n')) out += "2";
  out += ends == 0 ? "-" : ends == 1 ? "" : "+";
  out += '\n';
  std::string_view body = text.substr(0, text.size() - ends);
  for (std::size_t start = 0; start <= body.size();) {
    std::size_t stop = std::min(body.find('\n', start), body.size());
    std::string_view line = body.substr(start, stop - start);
    out += line.empty() ? "\n" : pad(indent) + std::string(line) + "\n";
    start = stop + 1;
  }
  for (std::size_t extra = 1; extra < ends; ++extra) out += '\n';
  return out;
}

// A value after "key:" or "-": a scalar on the same line, or a container on
// the lines below at `indent`.
std::string valueText(JsonElement value, int indent, Strings strings);

// Whether a member at its default is left out: a record's member, not a
// map's entry (the maps of the records: path parameters, extra
// parameters, an environment's values).
bool isDefault(JsonElement value);
bool isMap(std::string_view key) { return key == "Path" || key == "Parameters" || key == "Values"; }

std::string containerText(JsonElement value, int indent, Strings strings, bool map = false,
                          std::string_view skipped = {}) {
  std::string out;
  if (value.is_object()) {
    for (auto [key, member] : members(value)) {
      if (key == skipped || (!map && isDefault(member))) continue;
      out += pad(indent) + keyText(key) + ":" +
             (isMap(key) && member.is_object() && !members(member).empty()
                  ? "\n" + containerText(member, indent + 2, strings, true)
                  : valueText(member, indent + 2, strings));
    }
    return out.empty() ? pad(indent) + "{}\n" : out;
  }
  for (JsonElement item : items(value)) {
    if (item.is_object() && !members(item).empty()) {
      // "- " in place of the first member's indent.
      out += pad(indent) + "- " + containerText(item, indent + 2, strings).substr(indent + 2);
    } else {
      out += pad(indent) + "-" + valueText(item, indent + 2, strings);
    }
  }
  return out;
}

std::string valueText(JsonElement value, int indent, Strings strings) {
  switch (value.type()) {
    case simdjson::dom::element_type::OBJECT:
      if (members(value).empty()) return " {}\n";
      return "\n" + containerText(value, indent, strings);
    case simdjson::dom::element_type::ARRAY:
      if (items(value).empty()) return " []\n";
      return "\n" + containerText(value, indent, strings);
    case simdjson::dom::element_type::STRING: {
      std::string_view text(value);
      return " " + (asBlock(text, strings) ? blockText(text, indent) : quotedJson(text) + "\n");
    }
    default:
      return " " + std::string(simdjson::minify(value)) + "\n";
  }
}

bool isDefault(JsonElement value) {
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return true;
    case simdjson::dom::element_type::STRING:
      return std::string_view(value).empty();
    case simdjson::dom::element_type::BOOL:
      return !bool(value);
    case simdjson::dom::element_type::INT64:
      return std::int64_t(value) == 0;
    default:
      return false;
  }
}

// A record's stored JSON as YAML in the record's member order, without
// `skipped` and the top-level members at their defaults.
std::string recordYaml(const std::string& json, std::string_view skipped, Strings strings) {
  simdjson::dom::parser parser;
  return containerText(parser.parse(json), 0, strings, false, skipped);
}

Expected<std::string> readText(const fs::path& file) {
  return readCappedFile(file.string(), kMaxFileBytes,
                        "The file " + file.string() + " is too large");
}

// A file's YAML as JSON, with a clearer word for git's conflict markers.
Expected<std::string> yamlOf(std::string_view text) {
  if (text.starts_with("<<<<<<< ") || text.find("\n<<<<<<< ") != std::string_view::npos ||
      text.find("\n>>>>>>> ") != std::string_view::npos) {
    return fail("The file has unresolved merge conflict markers");
  }
  return yamlToJson(text);
}

// A folder's _folder.yaml: the order of its entries ("Name.yaml" for a
// request, "Sub" for a folder, escaped) and the subfolders the page keeps
// whether or not they hold requests, with their icons.
struct FolderFile {
  std::vector<std::string> entries;
  std::vector<std::pair<std::string, std::string>> folders;
  std::string oauth;  // a collection's sign-in settings, as their JSON; empty for none

  bool keeps(std::string_view name) const {
    return std::ranges::find(folders, name, &std::pair<std::string, std::string>::first) !=
           folders.end();
  }
};

std::string folderText(const FolderFile& file) {
  std::string out = "entries:";
  out += file.entries.empty() ? " []\n" : "\n";
  for (const std::string& entry : file.entries) out += "  - " + quotedJson(entry) + "\n";
  if (!file.folders.empty()) out += "folders:\n";
  for (const auto& [name, icon] : file.folders) {
    out += "  " + quotedJson(name) + ": " + quotedJson(icon) + "\n";
  }
  if (!file.oauth.empty()) {
    simdjson::dom::parser parser;
    out += "OAuth:\n" + containerText(parser.parse(file.oauth), 2, Strings::Quoted);
  }
  return out;
}

Expected<FolderFile> parseFolderFile(std::string_view text) {
  std::string json = TRY(yamlOf(text));
  simdjson::dom::parser parser;
  JsonElement root;
  if (parser.parse(json).get(root) || !root.is_object()) return fail("The file is not a mapping");
  FolderFile file;
  std::string_view piece;
  if (auto entries = member(root, "entries")) {
    for (JsonElement item : items(*entries)) {
      if (!item.get_string().get(piece)) file.entries.emplace_back(piece);
    }
  }
  if (auto folders = member(root, "folders"); folders && folders->is_object()) {
    for (auto [name, icon] : members(*folders)) {
      file.folders.emplace_back(std::string(name), icon.get_string().get(piece) ? "" : piece);
    }
  }
  if (auto oauth = member(root, "OAuth"); oauth && oauth->is_object()) {
    file.oauth = toJson(TRY(JsonReader().read<OAuthSettings>(simdjson::minify(*oauth))));
  }
  return file;
}

// What a folder's file holds now, or nothing where it is missing or does not read.
FolderFile folderFileAt(const fs::path& file) {
  auto text = readText(file);
  auto parsed = text ? parseFolderFile(*text) : Expected<FolderFile>(fail(text.error()));
  return parsed ? std::move(*parsed) : FolderFile{};
}

std::string environmentText(const Environment& environment) {
  std::string out = "Name: " + quotedJson(environment.Name) + "\nValues:";
  const TextMap values = environment.Values.value_or(TextMap{});
  out += values.empty() ? " {}\n" : "\n";
  std::vector<std::string> local;
  for (const auto& [name, value] : values) {
    // A teammate sees the name and fills in the value; it stays on this machine.
    bool sensitive = isSensitiveName(name);
    if (sensitive) local.push_back(name);
    out += "  " + quotedJson(name) + ": " + quotedJson(sensitive ? "" : value) + "\n";
  }
  if (!local.empty()) out += "Local:\n";
  for (const std::string& name : local) out += "  - " + quotedJson(name) + "\n";
  return out;
}

}  // namespace

std::string escapeName(std::string_view piece) {
  static constexpr std::string_view kUnsafe = "/\\:*?\"<>|%";
  std::string out;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(piece[i]);
    bool leading = i == 0 && (c == '.' || c == '_');
    if (leading || c < 0x20 || c == 0x7f || kUnsafe.find(static_cast<char>(c)) != kUnsafe.npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string unescapeName(std::string_view file) {
  std::string out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '%' && i + 2 < file.size() && digit(file[i + 1]) >= 0 &&
        digit(file[i + 2]) >= 0) {
      out += static_cast<char>(digit(file[i + 1]) * 16 + digit(file[i + 2]));
      i += 2;
    } else {
      out += file[i];
    }
  }
  return out;
}

namespace {

// The name of what lies at `path` (relative to the folder), each piece unescaped.
std::string folderName(const fs::path& path) {
  std::string name;
  for (const fs::path& piece : path) {
    name += (name.empty() ? "" : "/") + unescapeName(piece.string());
  }
  return name;
}

}  // namespace

std::optional<std::string> requestNameOf(std::string_view path) {
  std::string_view file = path.substr(path.rfind('/') + 1);
  if (!path.ends_with(".yaml") || file == kFolderFile || path == "vantrel.yaml" ||
      path.starts_with(std::string(kEnvironments) + "/")) {
    return std::nullopt;
  }
  path.remove_suffix(5);
  return folderName(path);
}

std::string requestText(const Request& request) {
  std::string json = toJson(request);
  std::string text = recordYaml(json, "Name", Strings::Blocks);
  // Blocks drop some texts' exact ends and spaces: such a request is quoted throughout.
  auto back = readRequestText(text, request.Name);
  if (!back || *back != request) text = recordYaml(json, "Name", Strings::Quoted);
  return text;
}

namespace {

// A request's keys as a reader takes them, without regard to case.
bool requestKey(std::string_view key) {
  static const std::set<std::string, std::less<>> kKeys = [] {
    std::set<std::string, std::less<>> keys;
    std::apply([&](const auto&... member) { (keys.insert(toLowerAscii(member.name)), ...); },
               schemaOf<Request>().members);
    return keys;
  }();
  return kKeys.contains(toLowerAscii(key));
}

}  // namespace

Expected<std::optional<Request>> readRequestText(std::string_view text, std::string name) {
  std::string json = TRY(yamlOf(text));
  // Someone else's file (a YAML of the project beside the requests) has
  // none of a request's keys, and is neither read nor written; one with
  // some that are not a request's (a later version's) is left as it is.
  simdjson::dom::parser parser;
  JsonElement root;
  if (parser.parse(json).get(root) || !root.is_object()) return std::nullopt;
  std::size_t known = 0;
  std::string unknown;
  for (auto [key, value] : members(root)) {
    if (requestKey(key)) {
      ++known;
    } else if (unknown.empty()) {
      unknown = key;
    }
  }
  if (known == 0 && !members(root).empty()) return std::nullopt;
  if (!unknown.empty()) return fail("A request has no key " + quotedJson(unknown));
  Request request = TRY(JsonReader().read<Request>(json));
  request.Name = std::move(name);
  return request;
}

namespace {

// A name's pieces as file names: its folders, then the request.
std::vector<std::string> escapedPieces(std::string_view name) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    std::size_t slash = name.find('/', start);
    pieces.push_back(escapeName(name.substr(start, slash - start)));
    // At the root, the folder's own names are not a request's or a collection's.
    if (start == 0 && (pieces[0] == "vantrel" || pieces[0] == kEnvironments)) {
      pieces[0].replace(0, 1, pieces[0][0] == 'v' ? "%76" : "%65");
    }
    if (slash == std::string_view::npos) return pieces;
    start = slash + 1;
  }
}

fs::path folderPath(std::string_view folderName) {
  fs::path path;
  if (!folderName.empty()) {
    for (std::string& piece : escapedPieces(folderName)) path /= piece;
  }
  return path;
}

std::string_view parentOf(std::string_view name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// Each folder's entries, from names in library order: "Name.yaml" for a
// request, "Sub" for a folder, escaped.
template <class Names>
std::map<fs::path, std::vector<std::string>> folderEntries(const Names& names) {
  std::map<fs::path, std::vector<std::string>> folders;
  for (std::string_view name : names) {
    std::vector<std::string> pieces = escapedPieces(name);
    fs::path parent;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      auto& entries = folders[parent];
      if (std::ranges::find(entries, pieces[i]) == entries.end()) entries.push_back(pieces[i]);
      parent /= pieces[i];
    }
    folders[parent].push_back(pieces.back() + ".yaml");
  }
  return folders;
}

// Writes and removes files of the folder, noting each it changed, and
// leaves the files of `broken` as they are.
class FolderWriter {
 public:
  FolderWriter(const fs::path& folder, const std::vector<BrokenFile>& broken,
               const Renames& renames = {})
      : folder_(folder), broken_(broken), renames_(renames) {}

  bool left(const fs::path& relative) const {
    return std::ranges::find(broken_, relative.string(), &BrokenFile::path) != broken_.end();
  }
  Expected<void> put(const fs::path& relative, std::string_view text) {
    if (left(relative)) return {};
    fs::path file = folder_ / relative;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return fail("Cannot make the folder " + file.parent_path().string());
    if (TRY(replaceFile(file.string(), text))) changed_.push_back(relative.string());
    return {};
  }
  Expected<void> drop(const fs::path& relative) {
    if (left(relative)) return {};
    std::error_code error;
    if (fs::remove(folder_ / relative, error)) changed_.push_back(relative.string());
    if (error)
      return fail("Cannot remove " + (folder_ / relative).string() + ": " + error.message());
    return {};
  }
  // A folder left without files goes too (git keeps no empty folder).
  void dropIfEmpty(const fs::path& relative) {
    std::error_code error;
    if (!relative.empty() && fs::is_empty(folder_ / relative, error)) {
      fs::remove(folder_ / relative, error);
    }
  }
  // A folder's file brought up to the library: the entries it lists that
  // still are (`present`: the children the library gives), renamed ones in
  // their place, in its order; the folders it keeps stay. Entries it does
  // not list come after, by name, so that an added request changes no
  // other file.
  Expected<void> arrange(const fs::path& path, const std::vector<std::string>& present) {
    FolderFile old = folderFileAt(folder_ / path / kFolderFile);
    auto renamed = [&](std::string& entry) {
      auto found = renames_.find((path / entry).string());
      if (found != renames_.end() && fs::path(found->second).parent_path() == path) {
        entry = fs::path(found->second).filename().string();
      }
    };
    FolderFile next{.oauth = old.oauth};
    for (auto [name, icon] : old.folders) {
      renamed(name);
      next.folders.emplace_back(std::move(name), std::move(icon));
    }
    std::set<std::string_view> given(present.begin(), present.end());
    std::set<std::string> listed;
    std::error_code error;
    for (std::string entry : old.entries) {
      renamed(entry);
      // A subfolder without requests stays while it keeps folders of its own.
      if ((given.contains(entry) || next.keeps(entry) ||
           (!entry.ends_with(".yaml") &&
            fs::exists(folder_ / path / entry / kFolderFile, error))) &&
          listed.insert(entry).second) {
        next.entries.push_back(std::move(entry));
      }
    }
    TRY(settle(path, next));
    return {};
  }
  // Writes the folder's file, or removes it (and the folder, if empty)
  // where it has nothing to say.
  Expected<void> settle(const fs::path& path, const FolderFile& file) {
    if (!file.entries.empty() || !file.folders.empty() || !file.oauth.empty()) {
      return put(path / kFolderFile, folderText(file));
    }
    TRY(drop(path / kFolderFile));
    dropIfEmpty(path);
    return {};
  }
  Expected<void> putEnvironment(const Environment& environment) {
    return put(environmentPath(environment.Name), environmentText(environment));
  }
  static fs::path environmentPath(std::string_view name) {
    return fs::path(kEnvironments) / (escapeName(name) + ".yaml");
  }
  ChangedFiles take() { return std::move(changed_); }

 private:
  const fs::path& folder_;
  const std::vector<BrokenFile>& broken_;
  const Renames& renames_;
  ChangedFiles changed_;
};

}  // namespace

std::string requestPath(std::string_view name) {
  std::vector<std::string> pieces = escapedPieces(name);
  fs::path path = folderPath(parentOf(name));
  return (path / (pieces.back() + ".yaml")).string();
}

Expected<ChangedFiles> writeFolder(const fs::path& folder, const std::vector<Request>& requests,
                                   const std::vector<Environment>& environments,
                                   const std::vector<BrokenFile>& broken, const Renames& renames) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("Cannot make the folder " + folder.string() + ": " + error.message());
  FolderWriter writer(folder, broken, renames);
  TRY(writer.put("vantrel.yaml", "format: " + std::to_string(kFolderFormat) + "\n"));
  TRY(writer.put(".gitignore",
                 "# Written by Vantrel: files that stay on this machine.\n*.tmp-*\n"));

  std::set<fs::path> kept;
  for (const Request& request : requests) {
    fs::path path = requestPath(request.Name);
    TRY(writer.put(path, requestText(request)));
    kept.insert(path);
  }
  for (const Environment& environment : environments) {
    TRY(writer.putEnvironment(environment));
    kept.insert(FolderWriter::environmentPath(environment.Name));
  }
  // What the library no longer holds goes, so that git sees it deleted.
  std::vector<std::string_view> names;
  for (const Request& request : requests) names.push_back(request.Name);
  std::map<fs::path, std::vector<std::string>> present = folderEntries(names);
  std::vector<fs::path> folders = {fs::path()};
  // A request's or an environment's file that went; another's stays.
  auto ours = [&](const fs::path& relative) {
    if (environmentNameOf(relative.string())) return true;
    auto request = readRequestFile(folder, relative.string());
    return request && request->has_value();
  };
  for (auto entry = fs::recursive_directory_iterator(folder, error);
       entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    fs::path relative = entry->path().lexically_relative(folder);
    if (relative.begin()->string().starts_with('.')) {
      if (entry->is_directory()) entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_directory()) {
      if (relative != kEnvironments) folders.push_back(relative);
    } else if (entry->is_regular_file() && relative.extension() == ".yaml" &&
               relative != "vantrel.yaml" && relative.filename() != kFolderFile &&
               !kept.contains(relative) && ours(relative)) {
      TRY(writer.drop(relative));
    }
  }
  for (const auto& [path, entries] : present) folders.push_back(path);
  // Deepest first, so that a folder sees which of its subfolders stay.
  std::ranges::sort(folders, [](const fs::path& a, const fs::path& b) {
    auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
  });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  static const std::vector<std::string> kNone;
  for (const fs::path& path : folders) {
    auto found = present.find(path);
    TRY(writer.arrange(path, found == present.end() ? kNone : found->second));
  }
  return writer.take();
}

Expected<ChangedFiles> writeEdit(const fs::path& folder, const FolderEdit& edit,
                                 const NamesUnder& namesUnder,
                                 const std::vector<BrokenFile>& broken) {
  Renames renames;
  for (const auto& [from, to] : edit.renamed) renames.emplace(requestPath(from), requestPath(to));
  FolderWriter writer(folder, broken, renames);
  // The folders whose entries may have gone, by depth.
  std::map<std::size_t, std::set<std::string, std::less<>>, std::greater<>> folders;
  auto note = [&](std::string_view name) {
    std::string_view parent = parentOf(name);
    folders[parent.empty() ? 0 : 1 + std::ranges::count(parent, '/')].emplace(parent);
  };
  for (const Request& request : edit.saved) {
    TRY(writer.put(requestPath(request.Name), requestText(request)));
  }
  for (const std::string& name : edit.removed) {
    TRY(writer.drop(requestPath(name)));
    note(name);
  }
  for (const Environment& environment : edit.savedEnvironments) {
    TRY(writer.putEnvironment(environment));
  }
  for (const std::string& name : edit.removedEnvironments) {
    TRY(writer.drop(FolderWriter::environmentPath(name)));
  }
  // Deepest first: a folder left without requests leaves its parent's entries too.
  for (auto& [depth, names] : folders) {
    for (const std::string& name : names) {
      fs::path path = folderPath(name);
      std::vector<std::string> under = TRY(namesUnder(name));
      auto entries = folderEntries(under);
      auto found = entries.find(path);
      TRY(writer.arrange(
          path, found == entries.end() ? std::vector<std::string>() : std::move(found->second)));
      if (under.empty() && depth > 0) note(name);
    }
  }
  return writer.take();
}

namespace {

// The folders that have a file, as paths relative to the folder.
std::vector<fs::path> arrangedFolders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  if (fs::exists(folder / kFolderFile, error)) found.emplace_back();
  for (auto entry = fs::recursive_directory_iterator(folder, error);
       entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    fs::path relative = entry->path().lexically_relative(folder);
    if (!entry->is_directory(error)) continue;
    if (relative.filename().string().starts_with('.') || relative == kEnvironments) {
      entry.disable_recursion_pending();
    } else if (fs::exists(entry->path() / kFolderFile, error)) {
      found.push_back(relative);
    }
  }
  return found;
}

}  // namespace

Expected<Arrangement> readArrangement(const fs::path& folder,
                                      const std::map<std::string, std::string, std::less<>>& ids,
                                      const std::optional<std::vector<fs::path>>& arranged) {
  Arrangement arrangement;
  for (const fs::path& path : arranged ? *arranged : arrangedFolders(folder)) {
    std::string name = folderName(path);
    std::string prefix = name.empty() ? "" : name + "/";
    FolderFile file = folderFileAt(folder / path / kFolderFile);
    for (const auto& [child, icon] : file.folders) {
      arrangement.Folders.push_back({prefix + unescapeName(child), icon});
    }
    for (std::string_view entry : file.entries) {
      if (!entry.ends_with(".yaml")) {
        arrangement.Order.push_back("f:" + prefix + unescapeName(entry));
      } else if (auto id = ids.find(prefix + unescapeName(entry.substr(0, entry.size() - 5)));
                 id != ids.end()) {
        arrangement.Order.push_back(id->second);
      }
    }
  }
  return arrangement;
}

Expected<ChangedFiles> writeArrangement(const fs::path& folder, const Arrangement& arrangement,
                                        const std::vector<std::pair<std::string, std::string>>& ids,
                                        const std::vector<BrokenFile>& broken) {
  std::map<std::string, std::size_t, std::less<>> position;
  for (const std::string& key : arrangement.Order) position.emplace(key, position.size());
  auto at = [&](std::string_view key) {
    auto found = position.find(key);
    return found == position.end() ? position.size() : found->second;
  };
  // Each folder's subfolders and requests as (entry, key), in library order.
  struct Children {
    std::vector<std::pair<std::string, std::string>> folders, requests;
    std::vector<std::pair<std::string, std::string>> kept;
  };
  std::map<fs::path, Children> children;
  auto reach = [&](std::string_view name) {
    // Every folder on the way to `name` (a folder's full name) is a child of the one above.
    fs::path parent;
    std::string full;
    for (const std::string& piece : escapedPieces(name)) {
      full += (full.empty() ? "" : "/") + unescapeName(piece);
      auto& folders = children[parent].folders;
      if (std::ranges::find(folders, piece, &std::pair<std::string, std::string>::first) ==
          folders.end()) {
        folders.emplace_back(piece, "f:" + full);
      }
      parent /= piece;
    }
    children.try_emplace(parent);
  };
  for (const auto& [name, id] : ids) {
    std::string_view parent = parentOf(name);
    if (!parent.empty()) reach(parent);
    children[folderPath(parent)].requests.emplace_back(escapedPieces(name).back() + ".yaml", id);
  }
  for (const FolderEntry& entry : arrangement.Folders) {
    if (trimSpace(entry.Path).empty()) continue;
    reach(entry.Path);
    children[folderPath(parentOf(entry.Path))].kept.emplace_back(escapedPieces(entry.Path).back(),
                                                                 entry.Icon);
  }
  FolderWriter writer(folder, broken);
  std::set<fs::path> written;
  for (auto& [path, found] : children) {
    auto byOrder = [&](std::vector<std::pair<std::string, std::string>>& list) {
      std::ranges::stable_sort(list, {}, [&](const auto& child) { return at(child.second); });
    };
    byOrder(found.folders);
    byOrder(found.requests);
    // Only what the page placed is listed; the rest follows by name.
    FolderFile file{.folders = found.kept,
                    .oauth = folderFileAt(folder / path / kFolderFile).oauth};
    for (const auto& list : {&found.folders, &found.requests}) {
      for (const auto& [entry, key] : *list) {
        if (position.contains(key)) file.entries.push_back(entry);
      }
    }
    TRY(writer.settle(path, file));
    written.insert(path);
  }
  // Folders no longer there lose their files, deepest first.
  std::vector<fs::path> gone = arrangedFolders(folder);
  for (auto path = gone.rbegin(); path != gone.rend(); ++path) {
    if (!written.contains(*path)) TRY(writer.settle(*path, {}));
  }
  return writer.take();
}

Expected<std::optional<OAuthSettings>> readCollectionOAuth(const fs::path& folder,
                                                           std::string_view collection) {
  auto text = readText(folder / folderPath(collection) / kFolderFile);
  if (!text) return std::nullopt;
  FolderFile file = TRY(parseFolderFile(*text));
  if (file.oauth.empty()) return std::nullopt;
  return JsonReader().read<OAuthSettings>(file.oauth);
}

Expected<ChangedFiles> writeCollectionOAuth(const fs::path& folder, std::string_view collection,
                                            const std::optional<OAuthSettings>& settings,
                                            const std::vector<BrokenFile>& broken) {
  fs::path path = folderPath(collection);
  FolderWriter writer(folder, broken);
  if (writer.left(path / kFolderFile)) {
    return fail("Resolve the merge conflict in " + (path / kFolderFile).string() + " first");
  }
  FolderFile file = folderFileAt(folder / path / kFolderFile);
  file.oauth = settings ? toJson(*settings) : "";
  TRY(writer.settle(path, file));
  return writer.take();
}

Expected<FolderFiles> folderFiles(const fs::path& folder, const fs::path& under) {
  FolderFiles files;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder / under, error);
       entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (name.starts_with('.')) {
      if (entry->is_directory()) entry.disable_recursion_pending();
      continue;
    }
    if (!name.ends_with(".yaml")) continue;
    if (auto stamp = fileStamp(entry->path())) {
      files.emplace(entry->path().lexically_relative(folder).string(), std::move(*stamp));
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("Cannot read the folder " + folder.string() + ": " + error.message());
  }
  return files;
}

std::string stampOf(const FolderFiles& files) {
  std::size_t hash = files.size();
  for (const auto& [path, stamp] : files) {
    hash = hash * 1'000'003 ^ std::hash<std::string>()(path + '\0' + stamp);
  }
  return std::to_string(files.size()) + "-" + std::to_string(hash);
}

std::optional<std::string> environmentNameOf(std::string_view path) {
  std::string_view directory = kEnvironments;
  if (!path.starts_with(directory) || path.substr(directory.size()).find('/') != 0 ||
      !path.ends_with(".yaml") || path.find('/', directory.size() + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return unescapeName(path.substr(directory.size() + 1, path.size() - directory.size() - 6));
}

Expected<std::optional<Request>> readRequestFile(const fs::path& folder, std::string_view path) {
  std::optional<std::string> name = requestNameOf(path);
  if (!name) return std::nullopt;
  return readRequestText(TRY(readText(folder / path)), std::move(*name));
}

Expected<Environment> readEnvironmentFile(const fs::path& folder, std::string_view path) {
  std::string json = TRY(yamlOf(TRY(readText(folder / path))));
  return JsonReader().read<Environment>(json);
}

Expected<FolderLibrary> readFolder(const fs::path& folder) {
  auto format = readText(folder / "vantrel.yaml");
  if (!format) return fail(folder.string() + " is not a Vantrel folder: it has no vantrel.yaml");
  if (TRY(yamlOf(*format)) != "{\"format\":" + std::to_string(kFolderFormat) + "}") {
    return fail("This folder is of a format this version does not read");
  }
  FolderLibrary library;
  // Requests under each folder in the order its _folder.yaml gives, then
  // any it does not name (added by hand or by a merge), by name.
  std::function<Expected<void>(const fs::path&, int)> walk = [&](const fs::path& relative,
                                                                 int depth) -> Expected<void> {
    if (depth > 64) return fail("Too many nested folders");
    std::vector<std::string> order;
    if (auto listed = readText(folder / relative / kFolderFile)) {
      if (auto file = parseFolderFile(*listed)) {
        order = std::move(file->entries);
      } else {
        library.broken.push_back({(relative / kFolderFile).string(), file.error().message()});
      }
    }
    std::set<std::string> present;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder / relative, error)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with('.') || name == kFolderFile || (depth == 0 && name == "vantrel.yaml") ||
          (depth == 0 && name == kEnvironments)) {
        continue;
      }
      if (entry.is_directory() || name.ends_with(".yaml")) present.insert(name);
    }
    std::vector<std::string> entries;
    for (const std::string& name : order) {
      if (present.erase(name)) entries.push_back(name);
    }
    entries.insert(entries.end(), present.begin(), present.end());
    for (const std::string& name : entries) {
      fs::path path = relative / name;
      if (fs::is_directory(folder / path)) {
        TRY(walk(path, depth + 1));
        continue;
      }
      auto request = readRequestFile(folder, path.string());
      if (request && *request) {
        library.requests.push_back(std::move(**request));
      } else if (!request) {
        library.broken.push_back({path.string(), request.error().message()});
      }
    }
    return {};
  };
  TRY(walk("", 0));
  std::error_code error;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder / kEnvironments, error)) {
    if (entry.path().extension() == ".yaml") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  for (const fs::path& file : files) {
    std::string relative = (fs::path(kEnvironments) / file.filename()).string();
    auto environment = readEnvironmentFile(folder, relative);
    if (environment) {
      library.environments.push_back(std::move(*environment));
    } else {
      library.broken.push_back({relative, environment.error().message()});
    }
  }
  return library;
}

}  // namespace vantrel
