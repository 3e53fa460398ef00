// The whole dialogue on arbitrary standard input. Every run ends with status
// 0 or 1; status 0 has said nothing on standard error and reached the closing
// prompt, status 1 has said exactly one line there; and nothing but the
// reconstruction file is ever written.
//
// Each input runs in this process, in a scratch folder made once, with
// standard output and error on in-memory files. The input's first byte says
// how the program is started, the rest is what it gets:
//
//   bits 0-1  the number of arguments after the program's name, 0 to 3; each
//             is a line taken from the start of the rest, up to a zero byte,
//             as a command line can hold none
//   bit 2     standard input is a pipe; otherwise an in-memory file
//
// The seeds start with a digit for it: "0" types everything at the prompts,
// "1" gives the folder as the argument, "4" feeds a pipe, "5" both.
//
// The folder to scan comes from the input; a folder that could leave the
// scratch folder (an absolute path or one through "..") is not run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/dialogue.h"
#include "dialogue/workspace.h"
#include "support/nameless_file.h"

// Where the sanitizers report; set to the real standard error, since the
// dialogue's own standard error is captured while it runs.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

constexpr std::string_view banner =
    "9 DI VIDUR IVIVAVEZI ZAR IDERODOVE:\n"
    "ENTER 1 TO CRYPT OR ENTER 4 TO DECRYPT AND MAKE A TEXT FILE:\n";
constexpr std::string_view folder_prompt = "ENTER THE FOLDER TO SCAN AND COMPRESS TEXT FILES: ";
constexpr std::string_view closing_prompt = "ENTER C TO CLOSE FILE SCANNER.\n";
constexpr const char* reconstruction = "Original data.txt";

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dialogue_fuzz: %s\n", what);
    std::abort();
  }
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(2);
  }
}

struct harness {
  std::string scratch;
  int home = -1;  // the real current directory, returned to after each run
  int in = -1, out = -1, err = -1;
  int saved_out = -1, saved_err = -1;
};

void put(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  must(fd >= 0 &&
           ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
       path.c_str());
  ::close(fd);
}

void remove_tree(const std::string& path) {
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      if (entry->d_type == DT_DIR) {
        remove_tree(child);
      } else {
        ::unlink(child.c_str());
      }
    }
    ::closedir(dir);
  }
  ::rmdir(path.c_str());
}

// The scratch folder's name, in static storage that outlives every
// destructor, for the removal at exit.
char scratch_name[] = "/tmp/dialogue_fuzz.XXXXXX";

harness& state() {
  static harness h = [] {
    harness s;
    must(::mkdtemp(scratch_name) != nullptr, "mkdtemp");
    s.scratch = scratch_name;
    // A small tree to scan: nested, with a link to a file, a link to a
    // folder, a file of another extension and an empty file.
    const std::string in = s.scratch + "/in";
    must(::mkdir(in.c_str(), 0755) == 0 && ::mkdir((in + "/sub").c_str(), 0755) == 0, "mkdir");
    put(in + "/a.txt", "Hi");
    put(in + "/sub/b.txt", "line one\r\nline two\n");
    put(in + "/c.TXT", "not read");
    put(in + "/empty.txt", "");
    must(::symlink("a.txt", (in + "/link.txt").c_str()) == 0 &&
             ::symlink("sub", (in + "/dirlink").c_str()) == 0,
         "symlink");
    // Apart, so that scanning "in" stays quick: a file whose layer-2 text is
    // longer than the console's output buffer.
    const std::string long_folder = s.scratch + "/long";
    must(::mkdir(long_folder.c_str(), 0755) == 0, "mkdir");
    std::string prose;
    while (prose.size() < 40'000) prose += "The quick brown fox jumps over the lazy dog.\n";
    put(long_folder + "/prose.txt", prose);
    // A pipe whose reader has gone must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    s.home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    s.in = file_scanner::testing::nameless_file("stdin");
    s.out = file_scanner::testing::nameless_file("stdout");
    s.err = file_scanner::testing::nameless_file("stderr");
    s.saved_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    s.saved_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    must(s.home >= 0 && s.in >= 0 && s.out >= 0 && s.err >= 0 && s.saved_out >= 0 &&
             s.saved_err >= 0,
         "descriptors");
    if (__sanitizer_set_report_fd) {
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(s.saved_err)));
    }
    std::atexit([] { remove_tree(scratch_name); });
    return s;
  }();
  return h;
}

std::string contents(int fd) {
  std::string text;
  char buffer[1 << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

void rewind_empty(int fd) {
  must(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0, "ftruncate");
}

// How one input starts the program.
struct start {
  std::vector<std::string> arguments{"file_scanner"};
  bool pipe = false;
  std::string_view input;  // standard input
};

// The line at the start of `text`, which is moved past it.
std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

start start_of(std::string_view data) {
  start s;
  if (data.empty()) return s;
  const unsigned mode = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  for (unsigned n = mode & 3; n > 0; --n) {
    const std::string_view line = take_line(data);
    s.arguments.emplace_back(line.substr(0, line.find('\0')));
  }
  s.pipe = (mode & 4) != 0;
  s.input = data;
  return s;
}

// False when the folder that the run would scan could lead out of the
// scratch folder.
bool stays_inside(const start& s) {
  std::string_view input = s.input;
  if (take_line(input) != "1") return true;
  const std::string_view folder = s.arguments.size() == 2 ? s.arguments[1] : take_line(input);
  return folder.empty() || (folder[0] != '/' && folder.find("..") == std::string_view::npos);
}

// Makes standard input a pipe that holds `input` and then ends. The pipe is
// made large enough for all of it where the system allows, so that a run
// reads the same blocks every time; otherwise a thread feeds it, and is
// returned to be joined once the reading end is closed.
std::optional<std::thread> pipe_input(std::string_view input) {
  int ends[2];
#ifdef __linux__
  must(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
#else
  must(::pipe(ends) == 0, "pipe");
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
  // Standard input is closed between runs, so the pipe may be made on it.
  if (ends[0] != STDIN_FILENO) {
    must(::dup2(ends[0], STDIN_FILENO) == STDIN_FILENO, "dup2");
    ::close(ends[0]);
  }
  const int writer = ends[1];
#ifdef F_SETPIPE_SZ
  const int room = input.size() < (std::size_t{1} << 30)
                       ? ::fcntl(writer, F_SETPIPE_SZ, static_cast<int>(input.size()))
                       : -1;
#else
  const int room = -1;
#endif
  const auto feed = [writer, input] {
    std::string_view left = input;
    while (!left.empty()) {
      const ssize_t w = ::write(writer, left.data(), left.size());
      if (w <= 0) break;  // the dialogue has stopped reading
      left.remove_prefix(static_cast<std::size_t>(w));
    }
    ::close(writer);
  };
  if (room >= 0 && static_cast<std::size_t>(room) >= input.size()) {
    feed();
    return std::nullopt;
  }
  return std::thread(feed);
}

// The names in the scratch folder other than the tree to scan.
std::vector<std::string> written_names(const std::string& scratch) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(scratch.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "in" && name != "long") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const start how = start_of(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!stays_inside(how)) return -1;
  harness& h = state();

  rewind_empty(h.out);
  rewind_empty(h.err);
  must(::chdir(h.scratch.c_str()) == 0, "chdir");
  ::unlink(reconstruction);
  std::optional<std::thread> feeder;
  if (how.pipe) {
    feeder = pipe_input(how.input);
  } else {
    rewind_empty(h.in);
    must(::write(h.in, how.input.data(), how.input.size()) ==
                 static_cast<ssize_t>(how.input.size()) &&
             ::lseek(h.in, 0, SEEK_SET) == 0 && ::dup2(h.in, STDIN_FILENO) == STDIN_FILENO,
         "standard input");
  }
  must(::dup2(h.out, STDOUT_FILENO) == STDOUT_FILENO &&
           ::dup2(h.err, STDERR_FILENO) == STDERR_FILENO,
       "dup2");

  file_scanner::process_workspace() = file_scanner::workspace{};
  file_scanner::reset_console();
  const int status = file_scanner::run_dialogue(how.arguments);

  ::dup2(h.saved_out, STDOUT_FILENO);
  ::dup2(h.saved_err, STDERR_FILENO);
  ::close(STDIN_FILENO);
  if (feeder) feeder->join();
  const std::vector<std::string> names = written_names(h.scratch);
  must(::fchdir(h.home) == 0, "fchdir");

  const std::string out = contents(h.out);
  const std::string err = contents(h.err);
  require(status == 0 || status == 1, "status is neither 0 nor 1");
  require(out.substr(0, banner.size()) == banner, "output does not start with the banner");
  // The folder is asked for after the answer "1", unless it is the one argument.
  std::string_view input = how.input;
  const bool asked = take_line(input) == "1" && how.arguments.size() != 2;
  require((out.substr(banner.size(), folder_prompt.size()) == folder_prompt) == asked,
          "the folder prompt is shown when it should not be, or not shown when it should");
  if (status == 0) {
    require(err.empty(), "status 0 after a message");
    require(out.size() >= closing_prompt.size() &&
                out.substr(out.size() - closing_prompt.size()) == closing_prompt,
            "status 0 before the closing prompt");
  } else {
    require(!err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1,
            "status 1 without exactly one line on standard error");
  }
  for (const std::string& name : names) {
    require(name == reconstruction, "a file other than the reconstruction was written");
  }
  return 0;
}
