/*
 * Gives a test a folder of its own under the system's temporary directory and removes it when the
 * object is destroyed. The constructor makes the folder, and `write` places its files relative to
 * it; `read` and `names_in` take whatever path they are given. Failures surface in three ways: the
 * constructor throws, `write` and `read` record a failed expectation and let the test go on, and
 * the destructor ignores errors.
 */
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/paths.h"

namespace file_scanner::testing {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
#ifdef _WIN32
  // No mkdtemp: a name of the process and a counter, made or failed at once.
  static unsigned made = 0;
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("file_scanner_test." + std::to_string(_getpid()) + "." + std::to_string(made++));
    std::error_code error;
    // False without an error means that the name already exists, so the loop tries the next
    // counter value; a real error throws below.
    if (fs::create_directory(path_, error)) break;
    if (error) throw std::runtime_error("cannot make " + path_.string() + ": " + error.message());
  }
#else
  std::string pattern = (fs::temp_directory_path() / "file_scanner_test.XXXXXX").string();
  // `mkdtemp` fills in the X's inside `pattern` itself, so the path is taken from it only
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // Folders a test made unreadable must be opened again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // `is_directory` follows links, so without the second test a link to a folder elsewhere would
    // have its target's permissions changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path scratch_dir::write(const std::string& relative, std::string_view content) const {
  const fs::path file = path_ / platform::path_of(relative);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << file;
  return file;
}

std::string scratch_dir::read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Lists one level only, in an order the library leaves open, hence the sort.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace file_scanner::testing
