#include "shell/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using testing::TemporaryFolder;

TEST(Client, shutdown_closes_the_children_and_then_its_own_store) {
  TemporaryFolder folder;
  auto personal = openClient(folder.path());
  ASSERT_TRUE(personal) << personal.error().message();
  auto space = openClient(folder.path() / "spaces" / "SPACE", "SPACE");
  ASSERT_TRUE(space) << space.error().message();
  Client& child = **space;
  (*personal)->children.emplace("SPACE", std::move(*space));
  ASSERT_TRUE(child.Save(Request{.Name = "a/b"}));

  shutdown(**personal);
  EXPECT_EQ(child.Library().error().message(), "The store is closed");
  EXPECT_EQ((*personal)->Library().error().message(), "The store is closed");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "spaces" / "SPACE" / "library.db"));
}

TEST(UserConfigDirectory, follows_xdg_then_home) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;  // a path, or the error message
  };
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config"},
      {"", "/home/u", "/home/u/.config"},
      {nullptr, "/home/u", "/home/u/.config"},
      {"relative", "/home/u", "path in $XDG_CONFIG_HOME is relative"},
      {nullptr, nullptr, "neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto directory = userConfigDirectory();
    EXPECT_EQ(directory ? directory->string() : directory.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace vantrel
