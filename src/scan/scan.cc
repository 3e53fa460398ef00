#include "scan/scan.h"

#include <filesystem>
#include <system_error>

#include "bittext/reader.h"
#include "dialogue/console.h"
#include "layers/stages.h"
#include "platform/paths.h"

namespace file_scanner {

namespace fs = std::filesystem;

namespace {

bool cannot_scan(const fs::path& path, const std::error_code& error) {
  write_err("Cannot scan " + platform::quoted_text(path) + ": " + error.message());
  return false;
}

bool invalid_folder(const fs::path& folder) {
  write_err(platform::quoted_text(folder) + " IS NOT A VALID DIRECTORY.");
  return false;
}

// The counted entry's work: read, encode, or pass over. False once the scan
// has to end.
bool visit(workspace& ws, const fs::path& path) {
  std::error_code error;
  const platform::file_facts facts = platform::facts_of(path, error);
  if (error) return cannot_scan(path, error);
  if (facts.kind != platform::file_kind::regular) {
    ++ws.scan_count;
    return true;
  }
  if (path.extension() != fs::path(".txt")) return true;
  if (facts.size >= input_size_limit) {
    ++ws.scan_count;
    return true;
  }
  const std::string path_text = platform::text_of(path);
  if (!append_bit_text(ws, path_text)) {
    write_err("Cannot open " + path_text);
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
  std::error_code error;
  const platform::file_facts status = platform::facts_of(folder, error);
  if (error == std::errc::filename_too_long) return invalid_folder(folder);
  if (error) return cannot_scan(folder, error);
  if (status.kind != platform::file_kind::directory) return invalid_folder(folder);

  write_out("NUMBER OF FILES BEING SCANNED:\n");
  flush_out();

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
