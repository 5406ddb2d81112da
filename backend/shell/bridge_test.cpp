#include "shell/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <fstream>
#include <map>

#include "shell/client_testing.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::TemporaryFolder;

// The order of the members matters: they are destroyed from the last to the first, so the bridge
// goes before the Client it refers to, and the Client before its keychain and folder.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::move(openClient(folder.path(), keychain).value());
    bridge = std::make_unique<Bridge>(*client);
  }
  // Runs before the members are destroyed, while the Client is still whole.
  void TearDown() override { shutdown(*client); }
  // The context is new for each call and is not cancelled, so a test sees the method's plain
  // outcome.
  std::string call(std::string_view method, std::string_view arguments) {
    CallContext context;
    return bridge->call(context, method, arguments);
  }

  TemporaryFolder folder;
  MemoryKeychain keychain;
  std::unique_ptr<Client> client;
  std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, calls_methods_by_name_with_positional_arguments) {
  EXPECT_THAT(
      call("Save", R"([{"name":" c/a ","method":"GET","url":"https://h/<x>"}])"),
      MatchesRegex(
          R"(\{"value":\{"Notes":"",.*"ID":"[A-Z2-7]{26}","Name":"c/a",.*"URL":"https://h/\\u003cx\\u003e".*\}\})"));
  EXPECT_THAT(call("Library", "[]"), HasSubstr(R"("Name":"c/a")"));
  EXPECT_EQ(call("Delete", R"(["c/a"])"), R"({"value":null})");
  EXPECT_EQ(call("Library", "[]"), R"({"value":[]})");
  EXPECT_EQ(call("Spaces", "[]"), R"({"value":{"":"Personal"}})");
  EXPECT_EQ(call("ExportCurl", R"([{"Method":"GET","URL":"https://h/"},{}])"),
            R"({"value":"curl -X 'GET' --url 'https://h/'"})");
  // A refusal by the method itself arrives in the same error form as one by the bridge.
  EXPECT_EQ(call("Save", R"([{"Name":""}])"), R"({"error":"Enter a request name"})");
}

TEST_F(BridgeTest, refuses_unknown_methods_and_wrong_arguments) {
  struct Case {
    std::string method;
    std::string arguments;
    std::string answer;
  };
  // One case for each kind of refusal: name, count, type, list form, and errors of the Client.
  // Positions in messages count from 1, and a record of the wrong type is named by its type,
  // Request, not by its position.
  const Case cases[] = {
      {"Nothing", "[]", R"({"error":"Unknown method Nothing"})"},
      {"Library", R"([1])", R"({"error":"Library takes 0 arguments"})"},
      {"Delete", "[]", R"({"error":"Delete takes 1 argument"})"},
      {"MoveRequest", R"(["a"])", R"({"error":"MoveRequest takes 2 arguments"})"},
      {"Delete", R"([7])",
       R"({"error":"Cannot read Delete.argument 1: expected a text, found a number"})"},
      {"Save", R"(["x"])", R"({"error":"Cannot read Request: expected an object, found a text"})"},
      {"Delete", R"({"a":1})", R"({"error":"The arguments of Delete must be a list"})"},
      {"ChooseFile", "[]",
       R"({"error":"File dialogs need a display. Start Vantrel on the desktop to choose files"})"},
      {"OpenWindow", R"(["NOSUCH"])", R"({"error":"Unknown space"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.arguments), c.answer) << c.method;
  // Only the start is compared, because the rest is the JSON reader's own wording.
  EXPECT_THAT(call("Delete", "["), ::testing::StartsWith(R"({"error":"Invalid JSON: )"));
}

TEST_F(BridgeTest, a_body_that_is_not_json_is_refused_whole) {
  // In turn: a broken literal deep in the arguments, half of a surrogate pair, text after the end,
  // and a missing closing brace. The method name can be read in each, so a status of 400 shows
  // that it was not enough to start the call.
  const char* bodies[] = {
      R"({"id":"1","method":"SessionCookies","args":["",{},{},tru]})",
      R"({"id":"2","method":"Delete","args":["\ud800"]})",
      R"({"id":"3","method":"Delete","args":["a"]} trailing)",
      R"({"id":"4","method":"Delete","args":["a"])",
  };
  for (const char* body : bodies) {
    auto reply = bridge->handleCall(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, "") << body;
  }
  // Read outside the bridge, a malformed value is still no type error.
  EXPECT_THAT(call("Delete", R"(["\ud800"])"),
              ::testing::StartsWith(R"({"error":"Invalid JSON: )"));
  // A well-formed counterpart, which shows that the form of the bodies above was what got them
  // refused.
  EXPECT_EQ(bridge->handleCall(R"({"id":"5","method":"Delete","args":["a"]})").status, 200);
}

// The call's members in any order and letter case, as records are read;
// the arguments are the member that reading keeps.
TEST_F(BridgeTest, a_call_body_is_read_as_a_record) {
  // Something to lose: several cases below mention kept in arguments that must not be used, and
  // deleting it would show in the count at the end.
  ASSERT_TRUE(client->Save(Request{.Name = "kept", .Method = "GET"}));
  struct Case {
    std::string body;
    std::string answer;
  };
  // A member given twice counts with its last value, also when the letter case differs. An args of
  // null is not the same as no args: it is a value that is not a list. An args inside another
  // member is ignored.
  const Case cases[] = {
      {R"({"args":["nothing"],"method":"Delete","id":"1"})", R"({"value":null})"},
      {R"({"Method":"Delete","ARGS":[]})", R"({"error":"Delete takes 1 argument"})"},
      {R"({"method":"Delete"})", R"({"error":"Delete takes 1 argument"})"},
      {R"({"method":"Delete","args":null})",
       R"({"error":"The arguments of Delete must be a list"})"},
      {R"({"method":"Delete","args":["kept"],"args":["a","b"]})",
       R"({"error":"Delete takes 1 argument"})"},
      {R"({"method":"Delete","args":["a","b"],"Args":["kept"]})",
       R"({"error":"Delete takes 1 argument"})"},
      {R"({"method":"Library","method":"Nothing"})", R"({"error":"Unknown method Nothing"})"},
      {R"({"method":"Library","extra":{"args":[1]}})", R"({"value":[{)"},
  };
  for (const auto& c : cases) {
    auto reply = bridge->handleCall(c.body);
    EXPECT_EQ(reply.status, 200) << c.body;
    // Compares as many characters as the case gives, since the full answer of Library holds a
    // generated ID; for that case it is the first 11.
    EXPECT_EQ(reply.body.substr(0, c.answer.size()), c.answer) << c.body;
  }
  // An id that is no text, or a body that is no object, leaves no readable head, so no answer is
  // made.
  EXPECT_EQ(bridge->handleCall(R"({"id":1,"method":"Library"})").status, 400);
  EXPECT_EQ(bridge->handleCall(R"([1])").status, 400);
  EXPECT_EQ(client->Library().value().size(), 1u);
}

TEST_F(BridgeTest, space_forms_reach_the_space_and_qualify_environment_names) {
  std::string id = client->NameSpace("", "Work").value();
  // The first nine characters, {"value":, are enough to tell success from an error; the rest holds
  // a generated ID.
  EXPECT_EQ(call("SpaceSave", "[\"" + id + R"(",{"Name":"w/a","Method":"GET"}])").substr(0, 9),
            R"({"value":)");
  EXPECT_THAT(call("SpaceLibrary", "[\"" + id + "\"]"), HasSubstr("w/a"));
  EXPECT_EQ(call("Library", "[]"), R"({"value":[]})");
  EXPECT_EQ(call("SpaceLibrary", R"(["NOSUCH"])"), R"({"error":"Unknown space"})");
  // Unlike SpaceLibrary just above, a release in an unknown space is no error.
  EXPECT_EQ(call("SpaceReleaseResponse", R"(["NOSUCH","x"])"), R"({"value":null})");

  EXPECT_EQ(call("SpaceStoreToken", "[\"" + id + R"(","https://h/",{"Name":"Dev"},"t1"])"),
            R"({"value":null})");
  // The doubled backslashes make this the four visible characters \x00, not a zero byte: the
  // account holds the quoted and escaped form of the qualified name.
  std::string spaceAccount = "\"\\x00" + id + "\\x00Dev\" https://h";
  EXPECT_EQ(keychain.read(kBearerService, spaceAccount).value(), "t1");
  // The token must not be found under the plain name, or a space would share its secrets with the
  // personal Client.
  EXPECT_FALSE(keychain.read(kBearerService, "\"Dev\" https://h"));
  EXPECT_EQ(call("ForgetToken", R"(["https://h/",{"Name":"Dev"}])"),
            R"({"error":"secret not found in keyring"})");
}

TEST_F(BridgeTest, temporary_windows_open_on_a_known_space) {
  // Keeps the addresses in order instead of opening anything.
  struct Recorder final : Windows {
    std::vector<std::string> opened;
    Expected<void> open(std::string_view address) override {
      opened.emplace_back(address);
      return {};
    }
  } windows;
  client->windows = &windows;
  std::string id = client->NameSpace("", "Work").value();
  EXPECT_EQ(call("OpenWindow", R"([""])"), R"({"value":null})");
  EXPECT_EQ(call("OpenWindow", "[\"" + id + "\"]"), R"({"value":null})");
  EXPECT_EQ(call("OpenWindow", R"(["a/b"])"), R"({"error":"Unknown space"})");
  // Two entries for three calls: the refused space never got as far as open. The empty ID stands
  // for the personal space and leaves the address without a value.
  EXPECT_EQ(windows.opened, (std::vector<std::string>{"/?temporary=", "/?temporary=" + id}));
}

TEST_F(BridgeTest, dialog_methods_follow_the_scripted_answers) {
  std::filesystem::create_directory(folder.path() / "out");
  auto upload = folder.path() / "upload.txt";
  // The temporary stream closes at the end of this statement, so all 5 bytes are in the file
  // before ChooseFile reports its size.
  std::ofstream(upload) << "hello";
  auto backup = folder.path() / "out" / "backup.json";
  auto exported = folder.path() / "out" / "export.json";
  // Each dialog takes the next answer, and an empty one is a cancel. So ChooseFile gives the file
  // and then null, Backup gives true and then false, and the last path goes to ExportSelection.
  ScriptedDialogs dialogs({upload.string(), "", backup.string(), "", exported.string()});
  client->dialogs = &dialogs;
  EXPECT_THAT(call("ChooseFile", "[]"),
              MatchesRegex(R"(\{"value":\{"ID":"[A-Z2-7]{26}","Name":"upload.txt","Size":5\}\})"));
  EXPECT_EQ(call("ChooseFile", "[]"), R"({"value":null})");
  ASSERT_TRUE(client->Save(Request{.Name = "c/r", .Method = "GET"}));
  EXPECT_EQ(call("Backup", "[]"), R"({"value":true})");
  EXPECT_THAT(testing::readFile(backup), HasSubstr(R"("Name": "c/r")"));
  EXPECT_EQ(call("Backup", "[]"), R"({"value":false})");
  std::string id = client->Library().value().at(0).ID;
  EXPECT_EQ(call("ExportSelection", R"(["",[")" + id + R"("],[],false,true,""])"),
            R"({"value":"saved"})");
  EXPECT_THAT(testing::readFile(exported), HasSubstr(R"("format": "httpie")"));
  EXPECT_EQ(call("Download", R"(["NOSUCH"])"), R"({"error":"Response no longer available"})");
  // The answers have run out: every further dialog cancels.
  EXPECT_EQ(call("SetTrust", R"(["",{"URL":"https://h:8443/"},{},false])"), R"({"value":""})");
  EXPECT_EQ(call("SetTrust", R"(["",{"URL":"http://h/"},{},false])"),
            R"({"error":"Choose an HTTPS URL first"})");
}

TEST_F(BridgeTest, reads_and_searches_a_whole_held_body_until_it_is_released) {
  BodySink sink;
  ASSERT_TRUE(sink.write(R"({"list":[1,2],"word":"needle"})"));
  Result result;
  ASSERT_TRUE(sink.finish(HttpHeaders{}, result, ClientInternals::downloads(*client)));
  std::string id = "\"" + result.DownloadID + "\"";
  EXPECT_EQ(call("BodyRows", "[" + id + ",true,0,10]"),
            R"({"error":"Prepare the whole body first"})");
  EXPECT_EQ(
      call("PrepareBody", "[" + id + ",true]"),
      R"({"value":{"Ready":true,"Done":30,"Total":30,"Rows":7,"Lines":7,"Pretty":true,"Bytes":52}})");
  EXPECT_EQ(call("BodyRows", "[" + id + ",true,1,2]"),
            R"({"value":{"First":1,"Texts":["  \"list\": [","    1,"],"Lines":[2,3]}})");
  EXPECT_EQ(call("BodyLineRow", "[" + id + ",true,6]"), R"({"value":5})");
  EXPECT_EQ(
      call("SearchBody", "[" + id + R"(,true,"NEEDLE",false,false,0,100])"),
      R"({"value":{"Matches":[5,11,5,17],"Offsets":[43,49],"Next":52,"Done":true,"Limited":false}})");
  EXPECT_EQ(call("ReadResponse", "[" + id + ",2,4]"), R"({"value":"list"})");
  EXPECT_EQ(call("FilterBody", "[" + id + R"(,"$.list[1]"])"),
            R"({"value":{"Count":1,"Text":"[2]"}})");
  EXPECT_EQ(call("SpaceReadResponse", R"(["NOSUCH",)" + id + ",2,4]"),
            R"({"error":"Unknown space"})");

  EXPECT_EQ(call("ReleaseResponse", "[" + id + "]"), R"({"value":null})");
  for (auto [method, arguments] : {std::pair{"PrepareBody", ",true]"},
                                   {"BodyRows", ",true,0,1]"},
                                   {"BodyLineRow", ",false,1]"},
                                   {"SearchBody", R"(,false,"x",false,false,0,1])"},
                                   {"ReadResponse", ",0,1]"},
                                   {"FilterBody", R"(,"$"])"}}) {
    EXPECT_EQ(call(method, "[" + id + arguments), R"({"error":"Response no longer available"})")
        << method;
  }
}

// The page declares every bound method once, with its arguments; the
// bridge's table must say the same, argument by argument.
TEST_F(BridgeTest, the_pages_declaration_of_the_methods_matches_the_bridge) {
  simdjson::dom::parser parser;
  simdjson::dom::element declared;
  ASSERT_EQ(parser.load(VANTREL_PAGE_METHODS).get(declared), simdjson::SUCCESS);
  std::map<std::string, Bridge::Signature, std::less<>> listed;
  for (std::string_view form : {"space", "explicitSpace", "plain"}) {
    simdjson::dom::object methods;
    ASSERT_EQ(declared[form].get(methods), simdjson::SUCCESS) << form;
    for (auto [name, arguments] : methods) {
      Bridge::Signature& signature = listed[std::string(name)];
      signature.form = form;
      for (auto type : arguments.get_array()) {
        signature.arguments.emplace_back(std::string_view(type.get_string().value()));
      }
    }
  }
  for (const auto& [name, signature] : bridge->signatures()) {
    auto found = listed.find(name);
    // Bound for other callers; the page imports through PreviewImport.
    if (name == "PreviewHTTPie") continue;
    if (found == listed.end()) {
      ADD_FAILURE() << name << " is not declared for the page";
      continue;
    }
    EXPECT_EQ(found->second.form, signature.form) << name;
    EXPECT_EQ(found->second.arguments, signature.arguments) << name;
    listed.erase(found);
  }
  for (const auto& [name, signature] : listed) ADD_FAILURE() << name << " is not bound";
}

}  // namespace
}  // namespace vantrel
