// The floor under file_scanner's runs: a program that does what the data
// model makes any implementation do, and nothing of the codec's own work.
// It reads the same input, holds the same texts at the same time on the same
// kind of memory (the heap, offered for large pages), and writes as many
// bytes to the same destinations; the texts' characters are not computed but
// filled in, each written once. scripts/bench times it beside file_scanner: the difference is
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

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace {

// Offers [begin, end) for large pages, where the system takes such advice.
void offer_large_pages([[maybe_unused]] std::uintptr_t begin, [[maybe_unused]] std::uintptr_t end) {
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// A text as the floor holds it: room from the heap, offered for large pages
// as the program's texts are, and characters written only once.
class text {
 public:
  text() = default;
  explicit text(std::size_t room) : data_(static_cast<char*>(std::malloc(room + 1))), room_(room) {
    if (data_ == nullptr) std::exit(1);
    constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t begin = (start + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t end = (start + room) & ~(large_page - 1);
    if (room >= 2 * large_page && end > begin) offer_large_pages(begin, end);
  }
  text(text&& other) noexcept { swap(other); }
  text& operator=(text&& other) noexcept {
    text(std::move(other)).swap(*this);
    return *this;
  }
  ~text() { std::free(data_); }

  void swap(text& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(room_, other.room_);
  }
  char* end() { return data_ + size_; }
  std::size_t size() const { return size_; }
  std::size_t room() const { return room_ - size_; }
  std::string_view view() const { return {data_, size_}; }
  void grow(std::size_t n) { size_ += n; }
  void fill(std::size_t n, char c) {
    std::memset(end(), c, n);
    size_ += n;
  }
  void cut(std::size_t n) { size_ = n; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0, room_ = 0;
};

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

// One line of standard input; a long line is read straight into its room,
// which is what a file on standard input still holds.
text read_line() {
  flush();
  std::string start;
  for (;;) {
    if (in_pos == in_end) {
      if (!start.empty()) break;
      const ssize_t n = ::read(0, in, sizeof in);
      if (n <= 0) return text();
      in_pos = 0;
      in_end = static_cast<std::size_t>(n);
    }
    const char* at = in + in_pos;
    if (const void* nl = std::memchr(at, '\n', in_end - in_pos)) {
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - at);
      start.append(at, n);
      in_pos += n + 1;
      text line(start.size());
      std::memcpy(line.end(), start.data(), start.size());
      line.grow(start.size());
      return line;
    }
    start.append(at, in_end - in_pos);
    in_pos = in_end;
  }
  struct stat st {};
  const off_t at = ::lseek(0, 0, SEEK_CUR);
  const std::size_t left =
      ::fstat(0, &st) == 0 && at >= 0 && st.st_size > at ? st.st_size - at : std::size_t{1} << 20;
  text line(start.size() + left + 1);
  std::memcpy(line.end(), start.data(), start.size());
  line.grow(start.size());
  for (;;) {
    const std::size_t before = line.size();
    const ssize_t n = ::read(0, line.end(), std::min<std::size_t>(1 << 20, line.room()));
    if (n <= 0) return line;
    line.grow(static_cast<std::size_t>(n));
    if (const void* nl =
            std::memchr(line.view().data() + before, '\n', static_cast<std::size_t>(n))) {
      const std::size_t end =
          static_cast<std::size_t>(static_cast<const char*>(nl) - line.view().data());
      in_end = line.size() - end - 1;
      std::memcpy(in, line.view().data() + end + 1, in_end);
      in_pos = 0;
      line.cut(end);
      return line;
    }
    if (line.room() == 0) return line;  // longer than the file said: enough for a floor
  }
}

// A pass: its output made in a fresh text of its length, handed over to the
// input's place, the input's memory given back.
void pass(text& work, std::size_t length, char fill) {
  text next(length + 1);
  next.fill(length, fill);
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
  const std::string folder(read_line().view());
  say("NUMBER OF FILES BEING SCANNED:\n");
  flush();
  text work;
  int count = 0;
  static char block[1 << 18];
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    ++count;
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    struct stat st {};
    ::fstat(fd, &st);
    work = text(8 * static_cast<std::size_t>(st.st_size));
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) {
      work.fill(8 * static_cast<std::size_t>(n), '0');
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
  say(work.view());
  say("\n");
  pass(work, layer3_length, 'a');
  say("ENCRYPTED DATA\n");
  say(work.view());
  say("\n");
  say(third);
  read_line();
  say(closing);
  read_line();
  flush();
  return 0;
}

// The dialogue up to the third answer when the first answer is not "1":
// nothing scanned, nothing shown.
void unscanned_opening() {
  say(banner);
  say(first);
  read_line();
  say("TOTAL FILES SCANNED:\n0 \n");
  say(second);
  read_line();
  say("ENCRYPTED DATA\n\n");
  say(third);
  read_line();
}

int decode(std::size_t bit_length) {
  unscanned_opening();
  say("ENTER DATA TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:\n");
  const text line = read_line();
  // The decoded bit text beside the line, then the writer's own copy.
  text bits(bit_length);
  bits.fill(bit_length, '0');
  text copy(bits.size() + 7);
  std::memcpy(copy.end(), bits.view().data(), bits.size());
  copy.grow(bits.size());
  copy.fill((8 - copy.size() % 8) % 8, '0');
  const int fd = ::open("Original data.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  // As many bytes as the packed copy, in blocks of the same size.
  constexpr std::size_t block = std::size_t{1} << 16;
  const std::size_t bytes = copy.size() / 8;
  for (std::size_t at = 0; at < bytes; at += block) {
    write_fd(fd, copy.view().substr(at, std::min(block, bytes - at)));
  }
  ::close(fd);
  say(closing);
  read_line();
  flush();
  return 0;
}

int empty() {
  unscanned_opening();
  say(closing);
  read_line();
  flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(M_MMAP_MAX) && defined(M_TRIM_THRESHOLD)
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
#endif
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
