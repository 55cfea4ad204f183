#pragma once
// For the store's tests: a fresh HOME per test and helpers for the files in it.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/temp_home.h"

namespace corvalen::store {

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path documents() const { return home_.home() / "Documents"; }
  std::filesystem::path base() const { return documents() / "Corvalen"; }

  void put_file(const std::filesystem::path& path, std::string_view text) {
    ASSERT_TRUE(fs::create_dirs(path.parent_path()));
    ASSERT_TRUE(fs::write_file(path, text));
  }
  std::string file_text(const std::filesystem::path& path) {
    auto text = fs::read_file(path);
    EXPECT_TRUE(text) << path << ": " << (text ? "" : text.error().text());
    return text ? *text : "";
  }

  platform::TempHome home_;
};

}  // namespace corvalen::store
