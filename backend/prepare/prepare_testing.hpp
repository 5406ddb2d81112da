// Helpers for preparation tests: files in a temporary folder, chosen into a
// registry as the user would choose them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "prepare/keychain.hpp"
#include "prepare/uploads.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel::testing {

inline std::filesystem::path writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

class FilesTest : public ::testing::Test {
 protected:
  // Writes a file and chooses it.
  Attachment choose(const std::string& name, std::string_view bytes) {
    auto attachment = selectFile(uploads, writeFile(folder.path() / name, bytes));
    EXPECT_TRUE(attachment) << attachment.error().message();
    return attachment.value_or(Attachment{});
  }

  TemporaryFolder folder;
  Uploads uploads;
};

// A request with the fields a test usually sets.
inline Request draft(std::string method, std::string url, std::string headers = "",
                     std::string body = "") {
  Request request;
  request.Method = std::move(method);
  request.URL = std::move(url);
  request.Headers = std::move(headers);
  request.Body = std::move(body);
  return request;
}

// A keychain that must not be asked.
class UntouchableKeychain final : public Keychain {
 protected:
  Expected<std::string> readStored(std::string_view, std::string_view) override {
    ADD_FAILURE() << "the keychain was read";
    return fail("read");
  }
  Expected<void> writeStored(std::string_view, std::string_view, std::string_view) override {
    ADD_FAILURE() << "the keychain was written";
    return fail("write");
  }
  Expected<void> removeStored(std::string_view, std::string_view) override {
    ADD_FAILURE() << "the keychain was changed";
    return fail("remove");
  }
};

// Open descriptors of this process, to show that nothing stays open.
inline std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace vantrel::testing
