#include "shell/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ranges>

#include "core/json_reader.hpp"
#include "core/record_schema.hpp"
#include "execute/event_stream.hpp"
#include "execute/testing/test_server.hpp"
#include "interchange/codegen.hpp"
#include "shell/command_help.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::readFile;
using testing::TemporaryFolder;
using testing::TestServer;

// Rewinds first, since the command left the position at the end of what it wrote. Closing deletes
// a file made by std::tmpfile, so each stream can be read just once.
std::string contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, got);
  }
  std::fclose(file);
  return text;
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library as the window leaves it: saved requests and environments.
    window([&](Client& client) {
      // base holds the test server's address, so the saved URLs can stay fixed. token gives a
      // later --var something to override.
      ASSERT_TRUE(client.SaveEnvironment(
          {.Name = "Dev", .Values = TextMap{{"base", server.url("")}, {"token", "from-env"}}}));
      for (auto [name, url] : {std::pair{"api/echo", "{{base}}/echo?t={{token}}"},
                               {"api/missing", "{{base}}/status/404"},
                               {"ok/one", "{{base}}/text/3"},
                               {"ok/two", "{{base}}/echo"}}) {
        ASSERT_TRUE(client.Save({.Name = name, .Method = "GET", .URL = url}));
      }
    });
  }

  // Works on the library the way the window does, between two commands.
  template <class Work>
  void window(Work&& work) {
    // The Client is shut down before window returns, so the next command opens the folder afresh.
    // If opening fails, ASSERT_TRUE leaves window without calling work, but the calling test goes
    // on.
    auto client = openClient(folder.path(), keychain);
    ASSERT_TRUE(client) << client.error().message();
    work(**client);
    shutdown(**client);
  }

  Ran run(std::vector<std::string_view> args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Terminal terminal{out, err, false};
    // Refers to the fixture's folder and keychain, which outlive the command. Saved data therefore
    // carries over from one run to the next, while each command opens a Client of its own.
    OpenLibrary open = [&] { return openClient(folder.path(), keychain); };
    int status = runCommandLine(args, open, terminal);
    // Both files are read after runCommandLine has returned, when its Library is gone and nothing
    // more can be written to them.
    return {status, contents(out), contents(err)};
  }

  TestServer server;
  TemporaryFolder folder;
  MemoryKeychain keychain;
};

TEST_F(CommandLineTest, send_prepares_a_saved_request_with_the_environment_and_variables) {
  // Dev sets token to from-env, so t=given in the echoed path proves that --var wins over --env.
  Ran ran = run({"send", "api/echo", "--env", "Dev", "--var", "token=given", "-i"});
  EXPECT_EQ(ran.status, kExitOk) << ran.err;
  EXPECT_THAT(ran.out, AllOf(::testing::StartsWith("200 OK\r\n"),
                             HasSubstr("\r\nContent-Type: application/json\r\n"),
                             HasSubstr("\r\n\r\n{\"method\": \"GET\""),
                             HasSubstr("\"path\": \"/echo?t=given\"")));
  EXPECT_EQ(ran.err, "");

  // Without -i only the body; a URL is sent as a GET.
  Ran url = run({"send", server.url("/text/5")});
  EXPECT_EQ(url.status, kExitOk) << url.err;
  EXPECT_EQ(url.out, "aaaaa");
}

TEST_F(CommandLineTest, send_writes_the_whole_body_past_the_preview_limit) {
  // Three million bytes take writeBody three rounds of its 1 MiB buffer, so a lost or repeated
  // piece would show in the comparison.
  std::string url = server.url("/text/3000000");
  Ran ran = run({"send", url});
  EXPECT_EQ(ran.out, std::string(3'000'000, 'a'));

  std::string file = (folder.path() / "body.txt").string();
  Ran saved = run({"send", url, "-o", file});
  EXPECT_EQ(saved.status, kExitOk) << saved.err;
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(readFile(file), std::string(3'000'000, 'a'));
}

TEST_F(CommandLineTest, send_json_writes_the_result_record) {
  Ran ran = run({"send", "ok/one", "--env", "Dev", "--json"});
  ASSERT_EQ(ran.status, kExitOk) << ran.err;
  // Reading the output back as a Result also shows that no raw body was mixed into it.
  auto result = fromJson<Result>(ran.out);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->Status, "200 OK");
  EXPECT_EQ(result->Body, "aaa");
  EXPECT_TRUE(ran.out.ends_with("}\n"));
}

TEST_F(CommandLineTest, exit_statuses_and_messages) {
  std::string base = server.url("");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"send", "api/missing", "--env", "Dev"}, kExitOk, ""},
      {{"send", "api/missing", "--env", "Dev", "--fail"},
       kExitHttpError,
       "vantrel: The server answered 404 Not Found\n"},
      {{"send", "http://127.0.0.1:1/"}, kExitFailure, "vantrel: Failed to connect to 127.0.0.1"},
      {{"send", "nope"},
       kExitFailure,
       "vantrel: No saved request named \"nope\". See vantrel list\n"},
      {{"send", "api/echo", "--env", "Prod"},
       kExitFailure,
       "vantrel: No environment named \"Prod\". See vantrel list --environments\n"},
      {{"send", "api/echo", "--space", "Work"},
       kExitFailure,
       "vantrel: No space named \"Work\". See vantrel list --spaces\n"},
      {{"send", "api/echo", "--var", "1x=2"},
       kExitUsage,
       "vantrel: Write --var as NAME=VALUE with a variable name such as base_url. See vantrel "
       "send --help\n"},
      {{"send", "api/echo", "--timeout", "0"},
       kExitUsage,
       "vantrel: Choose a timeout from 1 to 3600 seconds. See vantrel send --help\n"},
      {{"send", "api/echo", "--auth", "basic"},
       kExitUsage,
       "vantrel: Choose --auth none, keychain or oauth2. See vantrel send --help\n"},
      {{"send", "api/echo", "--auth", "keychain", "--env", "Dev"},
       kExitFailure,
       "vantrel: No accessible Keychain token for this environment and origin\n"},
      {{"send", "--bogus", "x"},
       kExitUsage,
       "vantrel: Unknown option --bogus. See vantrel send --help\n"},
      {{"send"}, kExitUsage, "vantrel: Name the saved request or URL. See vantrel send --help\n"},
      {{"send", "a", "b"},
       kExitUsage,
       "vantrel: Give only one saved request or URL. See vantrel send --help\n"},
      {{"send", "a", "-o"}, kExitUsage, "vantrel: Give -o a value. See vantrel send --help\n"},
      {{"import", "x"}, kExitUsage, "vantrel: Give --from SOURCE. See vantrel import --help\n"},
      {{"list", "--spaces", "x"},
       kExitUsage,
       "vantrel: This command takes no operand. See vantrel list --help\n"},
      {{"frob"}, kExitUsage, "vantrel: Unknown command \"frob\". See vantrel --help\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> args(c.args.begin(), c.args.end());
    Ran ran = run(args);
    EXPECT_EQ(ran.status, c.status) << c.args[0] << " " << c.args[1] << ": " << ran.err;
    if (c.err.ends_with('\n')) {
      EXPECT_EQ(ran.err, c.err) << c.args[1];
    } else {
      EXPECT_THAT(ran.err, HasSubstr(c.err)) << c.args[1];
    }
    if (c.status != kExitOk) {
      EXPECT_EQ(ran.out, "") << c.args[1];
    }
  }
}

TEST_F(CommandLineTest, values_of_credential_variables_are_not_written_back) {
  window([&](Client& client) {
    ASSERT_TRUE(client.Save({.Name = "api/secret", .Method = "GET", .URL = "{{host}}/x"}));
  });
  // The value of api_key also sits inside host, so a message quoting the URL would show it. Masks
  // replaces by text, so it is caught there too.
  Ran ran = run({"send", "api/secret", "--var", "host=http://hunter22-key:1", "--var",
                 "api_key=hunter22-key"});
  EXPECT_EQ(ran.status, kExitFailure);
  EXPECT_THAT(ran.err, AllOf(HasSubstr("REDACTED"), Not(HasSubstr("hunter22"))));

  // Nor in the redirect journey of the result record.
  window([&](Client& client) {
    // The redirect's target contains the variable, so the second step of the journey would show
    // its value once the URL is filled in.
    ASSERT_TRUE(client.Save({.FollowRedirects = true,
                             .Name = "api/moved",
                             .Method = "GET",
                             .URL = server.url("/status/302?location=/status/200/{{api_key}}")}));
  });
  Ran json = run({"send", "api/moved", "--var", "api_key=hunter22-key", "--json"});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  Result result = fromJson<Result>(json.out).value();
  ASSERT_TRUE(result.Journey);
  ASSERT_EQ(result.Journey->size(), 2u);
  EXPECT_THAT((*result.Journey)[1],
              AllOf(HasSubstr("/status/200/REDACTED"), Not(HasSubstr("hunter22"))));
}

TEST_F(CommandLineTest, run_sends_a_folder_in_library_order_and_reports_it) {
  std::string report = (folder.path() / "report.xml").string();
  Ran ok = run({"run", "ok", "--env", "Dev", "--junit", report});
  EXPECT_EQ(ok.status, kExitOk) << ok.err;
  // PASS is padded to five characters and followed by two more spaces, hence three before the
  // name. Times vary, so they are matched as digits.
  EXPECT_THAT(ok.out,
              ::testing::MatchesRegex("PASS   one  200 OK  [0-9]+ ms\n"
                                      "PASS   two  200 OK  [0-9]+ ms\n"
                                      "2 requests: 2 passed, 0 failed, 0 errors in [0-9]+ ms\n"));
  EXPECT_THAT(readFile(report),
              AllOf(HasSubstr("<testsuite name=\"ok\" tests=\"2\" failures=\"0\" errors=\"0\""),
                    HasSubstr("<testcase classname=\"ok\" name=\"one\" time=\"")));

  // A 404 fails the run; a request without an answer makes it an error.
  Ran failed = run({"run", "api/", "--env", "Dev", "--junit", report});
  // The folder is given as api/ here, and its trailing slash is cut before names are compared.
  // echo passes and missing answers 404, so one failure and no error give status 22.
  EXPECT_EQ(failed.status, kExitHttpError) << failed.err;
  EXPECT_THAT(failed.out, HasSubstr("FAIL   missing  404 Not Found  "));
  EXPECT_THAT(readFile(report), HasSubstr("<failure message=\"404 Not Found\" type=\"status\"/>"));

  window([&](Client& client) {
    // The angle brackets try the escaping in the report, and the address is one that refuses the
    // connection, so no answer comes.
    ASSERT_TRUE(
        client.Save({.Name = "api/zz <down>", .Method = "GET", .URL = "http://127.0.0.1:1"}));
  });
  Ran broken = run({"run", "api", "--env", "Dev", "--junit", report});
  // One failure and one error in the same run: the error decides, so the status is 1 and not 22.
  EXPECT_EQ(broken.status, kExitFailure);
  EXPECT_THAT(broken.out, AllOf(HasSubstr("ERROR  zz <down>  Failed to connect"),
                                HasSubstr("3 requests: 1 passed, 1 failed, 1 error in ")));
  // The same name that is printed as it stands on standard output has to be escaped in the XML.
  EXPECT_THAT(readFile(report), AllOf(HasSubstr("name=\"zz &lt;down&gt;\""),
                                      HasSubstr("<error message=\"Failed to connect")));

  Ran none = run({"run", "nothing"});
  EXPECT_EQ(none.status, kExitFailure);
  EXPECT_EQ(none.err, "vantrel: No saved requests under \"nothing\". See vantrel list\n");
}

// A login captures a token for the next request, which checks what the
// server saw; a failed check fails the run, and the report names it.
TEST_F(CommandLineTest, captures_chain_requests_and_failed_checks_fail_the_run) {
  window([&](Client& client) {
    ASSERT_TRUE(client.Save({.Name = "ci/1 login",
                             .Method = "GET",
                             .URL = "{{base}}/json-links",
                             .Checks = std::vector<Check>{{"status", "", "equals", "200"}},
                             .Captures = std::vector<Capture>{{"session", "jsonpath", "$.word"}}}));
    ASSERT_TRUE(client.Save(
        {.Name = "ci/2 call",
         .Method = "GET",
         .URL = "{{base}}/echo",
         .Headers = "X-Session: {{session}}\nX-Id: {{$uuid}}",
         .Checks = std::vector<Check>{{"jsonpath", "$.headers['X-Session']", "equals", "plain"},
                                      {"jsonpath", "$.method", "equals", "POST"}},
         .Requires = std::vector<std::string>{"ci/1 login"}}));
  });
  std::string report = (folder.path() / "report.xml").string();
  Ran ran = run({"run", "ci", "--env", "Dev", "--junit", report});
  EXPECT_EQ(ran.status, kExitHttpError) << ran.err;
  EXPECT_THAT(ran.out,
              AllOf(HasSubstr("PASS   1 login  200 OK"), HasSubstr("FAIL   2 call  200 OK"),
                    HasSubstr("       check failed: jsonpath $.method equals POST: "
                              "actual GET\n"),
                    Not(HasSubstr("X-Session"))));
  EXPECT_THAT(readFile(report),
              AllOf(HasSubstr("<failure message=\"jsonpath $.method equals POST: actual GET\" "
                              "type=\"check\"/>"),
                    Not(HasSubstr("type=\"status\""))));

  // Sent alone, the call runs its login first; --fail turns a failed check into 22.
  Ran alone = run({"send", "ci/2 call", "--env", "Dev", "--fail"});
  EXPECT_EQ(alone.status, kExitHttpError);
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(alone.err, "vantrel: Check failed: jsonpath $.method equals POST: actual GET\n");

  window([&](Client& client) {
    ASSERT_TRUE(client.Save({.Name = "ci/1 login",
                             .Method = "GET",
                             .URL = "{{base}}/json-links",
                             .Requires = std::vector<std::string>{"ci/2 call"}}));
    ASSERT_TRUE(client.Save({.Name = "ci/3 lost",
                             .Method = "GET",
                             .URL = "{{base}}/echo",
                             .Requires = std::vector<std::string>{"ci/none"}}));
    auto refused = client.Save({.Name = "ci/4", .Checks = std::vector<Check>{{"size"}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Unknown check source size");
  });
  EXPECT_EQ(run({"send", "ci/2 call", "--env", "Dev"}).err,
            "vantrel: Required requests run in a circle: ci/2 call \u2192 ci/1 login \u2192 "
            "ci/2 call\n");
  EXPECT_EQ(run({"send", "ci/3 lost", "--env", "Dev"}).err,
            "vantrel: The required request ci/none is not saved\n");
}

// An event stream is written event by event as it arrives.
TEST_F(CommandLineTest, send_writes_an_event_stream_as_its_events_arrive) {
  Ran raw = run({"send", server.url("/events/2")});
  EXPECT_EQ(raw.status, kExitOk) << raw.err;
  EXPECT_EQ(raw.out,
            ": stream\n\nid: 0\nevent: token\ndata: {\"n\": 0}\n\nid: 1\nevent: token\ndata: "
            "{\"n\": 1}\n\n");

  Ran json = run({"send", server.url("/events/3?ms=250"), "--json"});
  EXPECT_EQ(json.status, kExitOk) << json.err;
  std::vector<ServerEvent> events;
  for (auto line : std::views::split(std::string_view(json.out), '\n')) {
    if (line.empty()) continue;
    auto event = fromJson<ServerEvent>(std::string_view(line.begin(), line.end()));
    ASSERT_TRUE(event) << json.out;
    events.push_back(*event);
  }
  ASSERT_EQ(events.size(), 4u) << json.out;
  EXPECT_EQ(events[0].Comment, "stream");
  EXPECT_EQ(events[3].Event, "token");
  EXPECT_EQ(events[3].Data, "{\"n\": 2}");
  EXPECT_EQ(events[3].ID, "2");
  // Each was written when it came, not when the stream ended.
  EXPECT_GE(events[3].Millis - events[1].Millis, 400);
}

// --retry sends again until the checks hold, waiting between tries.
TEST_F(CommandLineTest, retry_repeats_a_request_until_its_checks_hold) {
  window([&](Client& client) {
    ASSERT_TRUE(client.Save({.Name = "poll/ready",
                             .Method = "GET",
                             .URL = "{{base}}/text/3",
                             .Checks = std::vector<Check>{{"body", "", "equals", "ready"}}}));
  });
  auto started = std::chrono::steady_clock::now();
  Ran ran = run(
      {"send", "poll/ready", "--env", "Dev", "--retry", "2", "--retry-interval", "100", "--fail"});
  EXPECT_EQ(ran.status, kExitHttpError);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_EQ(run({"send", "poll/ready", "--retry", "x"}).err,
            "vantrel: Write --retry as a whole number. See vantrel send --help\n");
}

TEST_F(CommandLineTest, import_previews_then_applies_and_a_dry_run_changes_nothing) {
  std::string collection = (folder.path() / "collection.json").string();
  {
    std::ofstream out(collection);
    out << R"({"info":{"name":"Shop","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},)"
        << R"("item":[{"name":"List","request":{"method":"GET","url":"https://shop.example/items",)"
        << R"("header":[{"key":"Authorization","value":"Bearer x"}]}}]})";
  }
  Ran dry = run({"import", collection, "--from", "postman", "--dry-run"});
  EXPECT_EQ(dry.status, kExitOk) << dry.err;
  // The Authorization header sets off the warning, which a dry run prints as well.
  EXPECT_THAT(dry.out, AllOf(HasSubstr("warning: Postman/List — Potential credential"),
                             HasSubstr("Would import 1 request and 0 environments into Personal:\n"
                                       "  Postman/List\n")));
  EXPECT_EQ(run({"list"}).out, "api/echo\napi/missing\nok/one\nok/two\n");

  Ran applied = run({"import", collection, "--from", "postman", "--prefix", "Store"});
  EXPECT_EQ(applied.status, kExitOk) << applied.err;
  EXPECT_THAT(applied.out, HasSubstr("Imported 1 request and 0 environments into Personal\n"));
  EXPECT_THAT(run({"list"}).out, HasSubstr("ok/two\nStore/List\n"));

  std::string command = (folder.path() / "command.sh").string();
  // The temporary stream is destroyed at the end of the statement, so the file is complete before
  // the import reads it.
  std::ofstream(command) << "curl -X POST https://api.example/v1/users/ -d a=1";
  EXPECT_EQ(run({"import", command, "--from", "curl"}).status, kExitOk);
  // The second import of the same command has to find a free name, hence the "(2)" below. The
  // slashes of the path are replaced by another character, so the request stays directly under
  // curl.
  EXPECT_EQ(run({"import", command, "--from", "curl"}).status, kExitOk);
  EXPECT_THAT(run({"list"}).out,
              HasSubstr("curl/api.example∕v1∕users\ncurl/api.example∕v1∕users (2)\n"));

  std::string description = (folder.path() / "zoo.yaml").string();
  std::ofstream(description) << "openapi: 3.1.0\ninfo: {title: Zoo}\n"
                                "servers: [{url: 'https://zoo.example'}]\n"
                                "paths: {/animals: {get: {summary: List animals}}}\n";
  Ran api = run({"import", description, "--from", "openapi"});
  EXPECT_EQ(api.status, kExitOk) << api.err;
  // The description's server becomes an environment and its single operation a request, which
  // gives the two counts.
  EXPECT_THAT(api.out, HasSubstr("Imported 1 request and 1 environment into Personal\n"));
  EXPECT_THAT(run({"list"}).out, HasSubstr("OpenAPI/List animals\n"));
  EXPECT_THAT(run({"list", "--environments"}).out, HasSubstr("OpenAPI / Zoo\n"));

  Ran missing = run({"import", "/no/such/file", "--from", "curl"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_EQ(missing.err, "vantrel: Cannot read /no/such/file: No such file or directory\n");
}

TEST_F(CommandLineTest, export_writes_what_the_window_exports) {
  // Declared outside the lambda, since the expected texts are computed from it after the Client is
  // closed.
  Request saved;
  window([&](Client& client) {
    saved = client
                .Save({.Name = "api/post",
                       .Method = "POST",
                       .URL = "{{base}}/items",
                       .Headers = "Authorization: Bearer abc\nAccept: text/plain",
                       .Body = "{\"a\":1}"})
                .value();
  });
  Authentication none{.Mode = "none"};
  // Without --as the export is curl. The expected text comes from the generator itself, so what is
  // checked here is the choice of language and the final line break, not the generated code.
  EXPECT_EQ(run({"export", "api/post"}).out, exportCurl(saved, none) + "\n");
  for (auto [name, language] : {std::pair{"httpie", CodeLanguage::HTTPie},
                                {"python", CodeLanguage::Python},
                                {"javascript", CodeLanguage::JavaScript}}) {
    Ran ran = run({"export", "api/post", "--as", name});
    EXPECT_EQ(ran.out, exportCode(saved, none, language).value() + "\n") << name;
    // abc is the token in the saved Authorization header, which must not reach the exported code.
    EXPECT_THAT(ran.out, Not(HasSubstr("abc"))) << name;
  }
}

TEST_F(CommandLineTest, a_backup_reads_back_into_another_space) {
  // An empty ID together with a name makes a new space, as list --spaces shows at the end.
  window([&](Client& client) { ASSERT_TRUE(client.NameSpace("", "Work")); });
  std::string backup = (folder.path() / "library.json").string();
  Ran saved = run({"backup", backup});
  EXPECT_EQ(saved.status, kExitOk) << saved.err;
  EXPECT_EQ(saved.out, "Saved the library of Personal to " + backup + "\n");

  // Written in lower case to show that the names of spaces match in any case, while the message
  // keeps the stored spelling.
  Ran restored = run({"import", backup, "--from", "vantrel", "--space", "work"});
  EXPECT_EQ(restored.status, kExitOk) << restored.err;
  EXPECT_THAT(restored.out, HasSubstr("Imported 4 requests and 1 environment into Work\n"));
  EXPECT_EQ(run({"list", "--space", "Work"}).out, "api/echo\napi/missing\nok/one\nok/two\n");
  EXPECT_EQ(run({"list", "--space", "Work", "--environments"}).out, "Dev\n");
  EXPECT_EQ(run({"list", "--spaces"}).out, "Personal\nWork\n");
}

TEST(CommandHelp, every_command_and_option_is_in_the_help_the_manual_and_the_completion) {
  std::string manual = manualPage();
  std::string completion = bashCompletion();
  for (const CommandHelp& command : commands()) {
    std::string help = commandHelp(command);
    EXPECT_THAT(programHelp(), HasSubstr("  " + std::string(command.name) + " "));
    EXPECT_THAT(manual, HasSubstr(".SS \"vantrel " + std::string(command.name)));
    EXPECT_THAT(completion, HasSubstr("    " + std::string(command.name) + ")\n"));
    for (const OptionHelp& option : command.options) {
      EXPECT_THAT(help, HasSubstr("  " + optionLabel(option))) << command.name;
      std::string roff;
      // The manual escapes each dash for roff, so --env has to appear there as \-\-env.
      for (char c : option.name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_THAT(manual, HasSubstr(".B " + roff)) << command.name;
    }
    // split yields views into help, so that string must stay alive throughout the loop. The
    // transform makes each piece a string_view, which has a size to check and can be printed.
    for (std::string_view line : std::views::split(help, '\n') | std::views::transform([](auto r) {
                                   return std::string_view(r.begin(), r.end());
                                 })) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

// Signing in with the local provider in Chromium, then sends that use and
// renew the tokens by themselves; no token in any file of the library.
TEST_F(CommandLineTest, auth_login_signs_in_and_send_and_run_use_and_renew_the_tokens) {
  testing::OidcProvider provider;
  ::setenv("VANTREL_BROWSER", testing::OidcProvider::browserProgram(folder.path()).c_str(), 1);
  window([&](Client& client) {
    ASSERT_TRUE(
        client.SaveEnvironment({.Name = "Idp", .Values = TextMap{{"idp", provider.url()}}}));
    ASSERT_TRUE(
        client.Save({.Name = "idp/me",
                     .Method = "GET",
                     .URL = "{{idp}}/api",
                     .OAuth = OAuthSettings{.Issuer = "{{idp}}",
                                            .ClientID = "native",
                                            .Scopes = "openid offline_access api",
                                            .Parameters = TextMap{{"prompt", "consent"}}}}));
    // A collection's client credentials serve its requests that have no settings.
    ASSERT_TRUE(client.SetCollectionOAuth(
        "svc", {.Grant = "client_credentials", .Issuer = "{{idp}}", .ClientID = "service"}, false));
    ASSERT_TRUE(client.Save({.Name = "svc/api", .Method = "GET", .URL = "{{idp}}/api"}));
  });
  Ran login = run({"auth", "login", "idp/me", "--env", "Idp"});
  ::unsetenv("VANTREL_BROWSER");
  ASSERT_EQ(login.status, kExitOk) << login.err;
  EXPECT_THAT(login.out, ::testing::MatchesRegex("Token valid for (59|60) min\n"));
  EXPECT_THAT(login.err, HasSubstr("code_challenge_method=S256"));
  Ran sent = run({"send", "idp/me", "--env", "Idp"});
  EXPECT_EQ(sent.status, kExitOk) << sent.err;
  EXPECT_THAT(sent.out, HasSubstr("\"sub\":\"alice\""));

  // Revoked early at the server: the 401 renews the token once, and the send goes again.
  std::string account = "\"Idp\" " + provider.url() + " \"native\" ";
  std::string access = keychain.read(kOAuthService, account + "access").value_or("");
  std::string token = access.substr(10, access.find('"', 10) - 10);
  ASSERT_EQ(access.substr(0, 10), "{\"Token\":\"");
  run({"send", provider.url("/test/revoke?access=" + token)});
  Ran renewed = run({"send", "idp/me", "--env", "Idp", "-i"});
  EXPECT_THAT(renewed.out, AllOf(::testing::StartsWith("200 OK"), HasSubstr("alice")))
      << renewed.err;
  EXPECT_THAT(run({"send", provider.url("/test/counts")}).out, HasSubstr("\"refresh\":1"));
  std::string refresh = keychain.read(kOAuthService, account + "refresh").value_or("");
  ASSERT_FALSE(refresh.empty());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = readFile(entry.path());
    EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(refresh), std::string::npos) << entry.path();
  }

  // The collection's sign-in needs no browser; --auth none sends nothing.
  window([&](Client& client) {
    CallContext call;
    Environment idp{.Name = "Idp", .Values = TextMap{{"idp", provider.url()}}};
    // The preview shows where the token goes, never the token.
    auto shown = client.Preview(*client.savedRequest("idp/me").value(), idp, {.Mode = "oauth2"});
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_THAT(*shown, HasSubstr("\nAuthorization: REDACTED"));
    ASSERT_TRUE(client.KeepOAuthSecret(call, {.Name = "svc/api"}, idp, "service-secret", false));
  });
  EXPECT_THAT(run({"run", "svc", "--env", "Idp"}).out, HasSubstr("200"));
  EXPECT_THAT(run({"send", "svc/api", "--env", "Idp"}).out, HasSubstr("\"client\":\"service\""));
  EXPECT_THAT(run({"send", "svc/api", "--env", "Idp", "--auth", "none", "-i"}).out,
              ::testing::StartsWith("401"));

  Ran logout = run({"auth", "logout", "idp/me", "--env", "Idp"});
  EXPECT_EQ(logout.out, "Forgot the OAuth 2.0 tokens\n") << logout.err;
  EXPECT_EQ(run({"send", "idp/me", "--env", "Idp"}).err,
            "vantrel: No OAuth 2.0 token for this environment. Get a new token first\n");
  EXPECT_EQ(run({"auth", "login", "--env", "Idp"}).err,
            "vantrel: Name a saved request or give --collection, not both\n");
}

}  // namespace
}  // namespace vantrel
