// A named pipe whose reader takes a few bytes and then goes away, as
// `head -c N` does at the end of a pipeline.
#pragma once

#include <filesystem>
#include <string>
#include <thread>

namespace file_scanner::testing {

class fifo_reader {
 public:
  // Makes the pipe at `path` and opens it for reading at once, so that a
  // writer that will not wait for a reader finds one; then reads `bytes`
  // bytes in the background (or up to the end of the writer's data) and
  // closes it.
  fifo_reader(const std::filesystem::path& path, std::size_t bytes);
  ~fifo_reader();
  fifo_reader(const fifo_reader&) = delete;
  fifo_reader& operator=(const fifo_reader&) = delete;

  // What was read, once the reader has gone.
  const std::string& got();

 private:
  int fd_ = -1;
  std::string got_;
  std::thread thread_;
};

}  // namespace file_scanner::testing
