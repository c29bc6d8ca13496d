// A temporary XDG_CONFIG_HOME (and HOME) for tests that read and write config.json.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velto::test_support {

// XDG_CONFIG_HOME points at root/xdg and HOME at root, a fresh folder from mkdtemp; both variables
// are put back and the folder removed after each test.
class TempConfigHome : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_xdg_ = get("XDG_CONFIG_HOME");
        saved_home_ = get("HOME");
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velto-cfg-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the created folder;
        // if it fails, the assertion ends SetUp.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ / "xdg");
        ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
        ::setenv("HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        restore("XDG_CONFIG_HOME", saved_xdg_);
        restore("HOME", saved_home_);
        std::error_code ec;
        // The error_code form keeps TearDown from throwing when the removal fails.
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path xdg() const { return root_ / "xdg"; }
    void write_config(std::string_view text) const {
        std::filesystem::create_directories(xdg() / "velto");
        // Binary mode with trunc writes the bytes exactly and replaces any earlier content.
        std::ofstream(xdg() / "velto" / "config.json", std::ios::binary | std::ios::trunc) << text;
    }

  private:
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        // A variable that was unset before the test is unset again, not set to an empty value.
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::filesystem::path root_;
    std::optional<std::string> saved_xdg_, saved_home_;
};

}  // namespace velto::test_support
