// The program entry: finds the data folder, opens the personal store and
// serves it. A start-up failure is fatal: the error goes to standard error
// with a date-and-time prefix and the process exits with status 1.
#include <cstdio>
#include <ctime>
#include <string_view>

#include "core/patterns.hpp"
#include "shell/client.hpp"

namespace {

[[noreturn]] void fatal(std::string_view message) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(message.size()), message.data());
  std::exit(1);
}

}  // namespace

int main() {
  vantrel::patterns();
  auto config = vantrel::userConfigDirectory();
  if (!config) fatal(config.error().message());
  auto keychain = vantrel::systemKeychain();
  auto client = vantrel::openClient(*config / "Vantrel", *keychain);
  if (!client) fatal(client.error().message());

  // The desktop shell comes next; until then the program opens the store,
  // says where it is and stops.
  std::printf("Vantrel: personal store open at %s\n", ((*client)->dir / "library.db").c_str());
  vantrel::shutdown(**client);
  return 0;
}
