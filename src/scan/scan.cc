#include "scan/scan.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "bittext/reader.h"
#include "layers/stages.h"
#include "platform/io.h"
#include "platform/output.h"
#include "platform/paths.h"

namespace file_scanner {

namespace fs = std::filesystem;

// The reader stops where the scan's size test does.
static_assert(largest_input == input_size_limit - 1);

namespace {

bool cannot_scan(const fs::path& path, const std::error_code& error) {
  write_err("Cannot scan " + platform::shown_text(platform::quoted_text(path)) + ": " +
            error.message());
  return false;
}

bool invalid_folder(const fs::path& folder) {
  write_err(platform::shown_text(platform::quoted_text(folder)) + " IS NOT A VALID DIRECTORY.");
  return false;
}

// The counted entry's work: read, encode, or pass over. False once the scan
// has to end.
bool visit(workspace& ws, const fs::path& path) {
  // The entry's type and size, both following symbolic links, from one
  // look: not found for an entry that no longer exists or a link whose target
  // is missing.
  const platform::entry_status facts = platform::status_of(path);
  if (facts.error != 0) {
    return cannot_scan(path, std::error_code(facts.error, std::generic_category()));
  }
  if (facts.type != platform::entry_type::regular) {
    ++ws.scan_count;
    return true;
  }
  if (path.extension() != fs::path(".txt")) return true;
  if (facts.size >= input_size_limit) {
    ++ws.scan_count;
    return true;
  }
  const std::string path_text = platform::text_of(path);
  const read_outcome read = append_bit_text(ws, path_text);
  if (read.how == read_outcome::end::cannot_open) {
    write_err({"Cannot open ", platform::shown_text(path_text)});
    return false;
  }
  if (read.how == read_outcome::end::read_error) {
    write_err({"Cannot read ", platform::shown_text(platform::quoted_text(path)), ": ",
               platform::error_text(read.error)});
    return false;
  }
  ws.cursor = 0;
  ws.level = 0;
  ws.single_step = 0;
  ws.pair_state = 15;
  encode_layer1(ws);
  encode_layer2(ws);
  ++ws.scan_count;
  return true;
}

}  // namespace

bool scan_folder(workspace& ws, const std::string& folder_text) {
  const fs::path folder = platform::path_of(folder_text);
  // No file name holds a zero byte; the system calls would read the text only
  // up to it and scan some other folder.
  if (folder_text.find('\0') != std::string::npos) return invalid_folder(folder);
  const platform::entry_status status = platform::status_of(folder);
  if (status.error == ENAMETOOLONG) return invalid_folder(folder);
  if (status.error != 0) {
    return cannot_scan(folder, std::error_code(status.error, std::generic_category()));
  }
  if (status.type != platform::entry_type::directory) return invalid_folder(folder);

  write_out("NUMBER OF FILES BEING SCANNED:\n");
  flush_out();

  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error);
  if (error) return cannot_scan(folder, error);
  const fs::recursive_directory_iterator end;
  while (walk != end) {
    // Kept apart from the walk: a failure to descend names this entry.
    const fs::path path = walk->path();
    if (!visit(ws, path)) return false;
    if (platform::is_folder_link(path)) walk.disable_recursion_pending();
    walk.increment(error);
    if (error) return cannot_scan(path, error);
  }
  return true;
}

}  // namespace file_scanner
