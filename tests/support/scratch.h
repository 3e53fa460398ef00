// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace file_scanner::testing {

class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the folder, making the folders on the way.
  std::filesystem::path write(const std::string& relative, std::string_view content) const;
  // Reads a whole file; the test fails if it cannot.
  static std::string read(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

// The names in a folder, sorted: to show that a run left nothing else there.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace file_scanner::testing
