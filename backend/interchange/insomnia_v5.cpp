// Insomnia's v5 collections are YAML trees of requests and folders with one
// base environment and its sub-environments. They are rewritten as the v4
// export's flat list of resources, so that both formats go through the one
// Insomnia reader and import alike.
#include "interchange/json_document.hpp"
#include "interchange/readers.hpp"
#include "interchange/yaml.hpp"

namespace vantrel {
namespace {

// The request members that v4 and v5 share, copied as they stand.
constexpr std::string_view kRequestMembers[] = {
    "url", "method", "headers", "body", "authentication", "parameters", "pathParameters"};

class Resources {
 public:
  std::string take() && {
    return "{\"_type\":\"export\",\"__export_format\":4,\"resources\":[" + out_ + "]}";
  }

  // Adds one resource of `kind`; returns its ID.
  std::string add(std::string_view kind, JsonElement value, const std::string& parent,
                  const std::string& extra = "") {
    std::string id;
    if (auto meta = member(value, "meta")) id = textMember(*meta, "id");
    if (id.empty()) id = "v5-" + std::to_string(++made_);
    if (!out_.empty()) out_ += ',';
    out_ += "{\"_id\":" + quotedJson(id) + ",\"_type\":" + quotedJson(kind) +
            ",\"parentId\":" + quotedJson(parent) +
            ",\"name\":" + quotedJson(textMember(value, "name")) + extra + "}";
    return id;
  }

  void tree(JsonElement items, const std::string& parent, int depth) {
    if (depth > 64) return;
    for (JsonElement item : vantrel::items(items)) {
      if (auto children = member(item, "children")) {
        tree(*children, add("request_group", item, parent), depth + 1);
        continue;
      }
      std::string copied;
      for (std::string_view key : kRequestMembers) {
        if (auto value = member(item, key)) {
          copied += "," + quotedJson(key) + ":" + simdjson::minify(*value);
        }
      }
      add("request", item, parent, copied);
    }
  }

  void environment(JsonElement value, const std::string& parent) {
    std::string extra;
    if (auto data = member(value, "data"); data && data->is_object()) {
      extra += ",\"data\":" + simdjson::minify(*data);
    }
    if (auto hidden = member(value, "isPrivate"))
      extra += ",\"isPrivate\":" + simdjson::minify(*hidden);
    std::string id = add("environment", value, parent, extra);
    if (auto subs = member(value, "subEnvironments")) {
      for (JsonElement sub : items(*subs)) environment(sub, id);
    }
  }

 private:
  std::string out_;
  int made_ = 0;
};

}  // namespace

std::optional<std::string> insomniaV5AsV4(std::string_view text) {
  auto json = yamlToJson(text);
  if (!json) return std::nullopt;
  simdjson::dom::parser parser;
  JsonElement root;
  std::string kept;
  if (parseDocument(parser, *json, kept, root) != simdjson::SUCCESS ||
      !textMember(root, "type").starts_with("collection.insomnia.rest/5")) {
    return std::nullopt;
  }
  Resources resources;
  std::string workspace = resources.add("workspace", root, "");
  if (auto environments = member(root, "environments")) {
    resources.environment(*environments, workspace);
  }
  if (auto collection = member(root, "collection")) resources.tree(*collection, workspace, 0);
  return std::move(resources).take();
}

}  // namespace vantrel
