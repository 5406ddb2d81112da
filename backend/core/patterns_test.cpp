/*
 * Compiles each shared pattern, then matches sample texts against some of them and checks the
 * captured names.
 */
#include "core/patterns.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(Patterns, all_compile) {
  const Patterns& p = patterns();
  // Listed by hand: a pattern added to the struct is checked only once it is added here.
  for (const Pattern* pattern :
       {&p.backslashEscape, &p.sensitiveName, &p.lettersOnly, &p.variableReference,
        &p.insomniaReference, &p.variableName, &p.escapableReference, &p.pathParameter,
        &p.vaultName, &p.vaultReference}) {
    // This conversion triggers the compilation; RE2 reports a bad pattern through ok().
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
  EXPECT_TRUE(RE2::PartialMatch("X-Api-KEY", p.sensitiveName));
  EXPECT_FALSE(RE2::PartialMatch("Accept", p.sensitiveName));
  // Each alternative has its own group, so a name in braces lands in the second.
  std::string colon, braces;
  EXPECT_TRUE(RE2::FullMatch("{org_id}", p.pathParameter, &colon, &braces));
  EXPECT_EQ(braces, "org_id");
  // One first character plus at most 63 more: 64 match, 65 do not.
  EXPECT_TRUE(RE2::FullMatch(std::string(64, 'a'), p.vaultName));
  EXPECT_FALSE(RE2::FullMatch(std::string(65, 'a'), p.vaultName));
  EXPECT_TRUE(RE2::FullMatch("{{vault.api_key}}", p.vaultReference, &name));
  EXPECT_EQ(name, "api_key");
}

}  // namespace
}  // namespace vantrel
