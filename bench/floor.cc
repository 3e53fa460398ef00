// The floor under file_scanner's runs: a program that does what the data
// model makes any implementation do, and nothing of the codec's own work.
// It reads the same input, holds the same texts at the same time on the same
// kind of memory (the heap, offered for large pages), and writes as many
// bytes to the same destinations; the texts' characters are not computed but
// filled in. scripts/bench times it beside file_scanner: the difference is
// what the passes cost.
//
//   floor encode LAYER2_LENGTH LAYER3_LENGTH  < answers (1, folder, 2, 5, C)
//   floor decode BIT_LENGTH                    < answers (x, x, 4, code, C)
//   floor empty                                < answers (x, x, 5, C)
//
// The lengths are those of the texts that file_scanner makes for the same
// input: the layer-2 and layer-3 texts that the encode run shows, and the bit
// text that the decode run packs.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The same room as the program's texts get: reserved ahead, offered for
// large pages.
void reserve(std::string& text, std::size_t n) {
  text.reserve(n);
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  if (text.capacity() < 2 * large_page) return;
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t begin = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t end = (start + text.capacity()) & ~(large_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) std::exit(1);
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

std::string out;
void say(std::string_view text) {
  if (out.size() + text.size() > (1 << 16)) {
    write_fd(1, out);
    out.clear();
  }
  if (text.size() >= (1 << 16)) {
    write_fd(1, text);
  } else {
    out.append(text);
  }
}
void flush() {
  write_fd(1, out);
  out.clear();
}

char in[1 << 16];
std::size_t in_pos = 0, in_end = 0;

// One line of standard input; long lines are read straight into the line,
// with room for what a file on standard input still holds.
std::string read_line() {
  flush();
  std::string line;
  for (;;) {
    if (in_pos == in_end) {
      if (line.size() > 0) {
        struct stat st {};
        const off_t at = ::lseek(0, 0, SEEK_CUR);
        if (::fstat(0, &st) == 0 && at >= 0 && st.st_size > at) {
          reserve(line, line.size() + static_cast<std::size_t>(st.st_size - at) + 1);
        }
        for (;;) {
          const std::size_t old = line.size();
          const std::size_t room = std::min<std::size_t>(1 << 20, line.capacity() - old);
          if (room == 0) {
            reserve(line, 2 * line.capacity());
            continue;
          }
          line.resize(old + room);
          const ssize_t n = ::read(0, line.data() + old, room);
          line.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
          if (n <= 0) return line;
          if (const void* nl = std::memchr(line.data() + old, '\n', static_cast<std::size_t>(n))) {
            const std::size_t at =
                static_cast<std::size_t>(static_cast<const char*>(nl) - line.data());
            in_end = line.size() - at - 1;
            std::memcpy(in, line.data() + at + 1, in_end);
            in_pos = 0;
            line.resize(at);
            return line;
          }
        }
      }
      const ssize_t n = ::read(0, in, sizeof in);
      if (n <= 0) return line;
      in_pos = 0;
      in_end = static_cast<std::size_t>(n);
    }
    const char* start = in + in_pos;
    if (const void* nl = std::memchr(start, '\n', in_end - in_pos)) {
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      line.append(start, n);
      in_pos += n + 1;
      return line;
    }
    line.append(start, in_end - in_pos);
    in_pos = in_end;
  }
}

// A pass: its output made in a fresh text of its length, handed over to the
// input's place, the input's memory given back.
void pass(std::string& work, std::size_t length, char fill) {
  std::string next;
  reserve(next, length + 1);
  next.append(length, fill);
  work = std::move(next);
}

constexpr std::string_view banner = "9 DI VIDUR IVIVAVEZI ZAR IDERODOVE:\n";
constexpr std::string_view first = "ENTER 1 TO CRYPT OR ENTER 4 TO DECRYPT AND MAKE A TEXT FILE:\n";
constexpr std::string_view second =
    "ENTER 2 TO CRYPT THE TEXT FILE OR ENTER 4 TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:\n";
constexpr std::string_view third =
    "ENTER 4 TO DECRYPT THE ENCRYPTED DATA OR ENTER 5 TO DO NOTHING:\n";
constexpr std::string_view closing = "ENTER C TO CLOSE FILE SCANNER.\n";

int encode(std::size_t layer2_length, std::size_t layer3_length) {
  say(banner);
  say(first);
  read_line();
  say("ENTER THE FOLDER TO SCAN AND COMPRESS TEXT FILES: ");
  const std::string folder = read_line();
  say("NUMBER OF FILES BEING SCANNED:\n");
  flush();
  std::string work;
  int count = 0;
  static char block[1 << 18];
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    ++count;
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    struct stat st {};
    ::fstat(fd, &st);
    work.clear();
    reserve(work, 8 * static_cast<std::size_t>(st.st_size));
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) {
      work.append(8 * static_cast<std::size_t>(n), '0');
    }
    ::close(fd);
    pass(work, work.size() / 2, '2');
    pass(work, layer2_length, '6');
  }
  say("TOTAL FILES SCANNED:\n");
  say(std::to_string(count));
  say(" \n");
  say(second);
  read_line();
  say(work);
  say("\n");
  pass(work, layer3_length, 'a');
  say("ENCRYPTED DATA\n");
  say(work);
  say("\n");
  say(third);
  read_line();
  say(closing);
  read_line();
  flush();
  return 0;
}

int decode(std::size_t bit_length) {
  say(banner);
  say(first);
  read_line();
  say("TOTAL FILES SCANNED:\n0 \n");
  say(second);
  read_line();
  say("ENCRYPTED DATA\n\n");
  say(third);
  read_line();
  say("ENTER DATA TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:\n");
  const std::string line = read_line();
  // The decoded bit text beside the line, then the writer's own copy.
  std::string bits;
  reserve(bits, bit_length);
  bits.append(bit_length, '0');
  std::string copy;
  reserve(copy, bits.size() + 7);
  copy.assign(bits);
  copy.append((8 - copy.size() % 8) % 8, '0');
  const int fd = ::open("Original data.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  // As many bytes as the packed copy, in blocks of the same size.
  constexpr std::size_t block = std::size_t{1} << 16;
  for (std::size_t at = 0; at < copy.size() / 8; at += block) {
    write_fd(fd, std::string_view(copy.data() + at, std::min(block, copy.size() / 8 - at)));
  }
  ::close(fd);
  say(closing);
  read_line();
  flush();
  return 0;
}

int empty() {
  say(banner);
  say(first);
  read_line();
  say("TOTAL FILES SCANNED:\n0 \n");
  say(second);
  read_line();
  say("ENCRYPTED DATA\n\n");
  say(third);
  read_line();
  say(closing);
  read_line();
  flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "encode" && argc == 4) {
    return encode(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
  }
  if (mode == "decode" && argc == 3) return decode(std::strtoull(argv[2], nullptr, 10));
  if (mode == "empty" && argc == 2) return empty();
  std::fputs("usage: floor encode LAYER2_LENGTH LAYER3_LENGTH | decode BIT_LENGTH | empty\n",
             stderr);
  return 2;
}
