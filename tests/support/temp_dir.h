// A directory of the test's own under the system's temporary one, removed with everything
// in it at the end.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace com1vask::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "com1vask") { make(prefix); }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  // A failure here is fatal: a fixture holding the directory does not run its test.
  void make(std::string_view prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr) << name;
    path_ = name;
  }
  std::filesystem::path path_;
};

}  // namespace com1vask::testing
