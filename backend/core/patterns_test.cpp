#include "core/patterns.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(Patterns, all_compile) {
  const Patterns& p = patterns();
  for (const Pattern* pattern :
       {&p.backslashEscape, &p.sensitiveWord, &p.lettersOnly, &p.variableReference,
        &p.insomniaReference, &p.variableName, &p.escapableReference, &p.pathParameter,
        &p.vaultName, &p.vaultReference}) {
    const RE2& re = *pattern;
    EXPECT_TRUE(re.ok()) << re.pattern() << ": " << re.error();
  }
}

TEST(Patterns, match_what_their_names_say) {
  const Patterns& p = patterns();
  std::string name;
  EXPECT_TRUE(RE2::FullMatch("{{ base }}", p.variableReference, &name));
  EXPECT_EQ(name, "base");
  EXPECT_TRUE(RE2::FullMatch("\\{{base}}", p.escapableReference, &name));
  std::string colon, braces;
  EXPECT_TRUE(RE2::FullMatch("{org_id}", p.pathParameter, &colon, &braces));
  EXPECT_EQ(braces, "org_id");
  EXPECT_TRUE(RE2::FullMatch(std::string(64, 'a'), p.vaultName));
  EXPECT_FALSE(RE2::FullMatch(std::string(65, 'a'), p.vaultName));
  EXPECT_TRUE(RE2::FullMatch("{{vault.api_key}}", p.vaultReference, &name));
  EXPECT_EQ(name, "api_key");
}

TEST(SensitiveName, matches_the_words_of_a_name) {
  for (std::string_view name :
       {"Authorization", "X-Api-KEY", "api_key", "X-Auth-Token", "keyId", "clientSecret", "APIKey",
        "apikey", "access_token", "Set-Cookie", "password", "AWS-Signature", "Proxy-Authorization",
        "x-xsrf-token", "credentials"}) {
    EXPECT_TRUE(isSensitiveName(name)) << name;
  }
  for (std::string_view name :
       {"author", "monkey", "Accept", "Keyboard-Layout", "authorId", "tokenizer", "",
        "Content-Type", "secretary", "passwordless_hint", "keyboard"}) {
    EXPECT_FALSE(isSensitiveName(name)) << name;
  }
}

}  // namespace
}  // namespace vantrel
