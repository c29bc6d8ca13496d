// A fresh temporary folder for the project-file, language and deploy tests, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/file_reader.h"

namespace velto::test_support {

// The constructor makes the folder and the destructor removes it with everything in it. Copying is
// deleted so that exactly one object owns the folder and removes it.
class TempFolder {
  public:
    TempFolder() {
        std::random_device rd;
        // The name ends in two random numbers from std::random_device, so folders made by tests
        // running at the same time are unlikely to share a path.
        path_ = std::filesystem::temp_directory_path() /
                ("velto-project-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    // Errors go into ec instead of being thrown, because a destructor must not throw. Only the top
    // folder's rights are restored before the removal.
    ~TempFolder() {
        std::error_code ec;
        // A test may have taken the owner's rights away.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The file is written in binary mode, so line endings are kept as given. The call returns the
    // folder, so writes can be chained, and the default empty text makes an empty file.
    const TempFolder& write(const std::string& name, const std::string& text = "") const {
        std::ofstream(path_ / name, std::ios::binary) << text;
        return *this;
    }
    std::string read(const std::string& name) const {
        return platform::read_regular_file(path_ / name).value();
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

  private:
    std::filesystem::path path_;
};

}  // namespace velto::test_support
