#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A fresh folder under the build folder's scratch area, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating its parent folders.
void write_file(const std::filesystem::path& file, const std::string& bytes);
// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& file);

}  // namespace testing_support
