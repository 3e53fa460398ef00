// The folder scan through the program, on trees made at test time.
#include "scan/scan.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/dialogue_text.h"
#ifndef _WIN32
#include "support/fault_shim.h"
#endif
#include "support/in_process.h"
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct scan_outcome {
  int count = -1;
  std::string layer2;
  run_result run;
};

// Scans `folder` with the answers 1, 2, 5 and reads off the count and the
// layer-2 text.
scan_outcome scan(const fs::path& folder, bool unprivileged = false) {
  scan_outcome o;
  o.run = run_program({{folder.string()}, "1\n2\n5\nC\n", {}, unprivileged});
  const std::string head = banner + scanning + "TOTAL FILES SCANNED:\n";
  if (o.run.out.compare(0, head.size(), head) != 0) return o;
  std::size_t at = head.size();
  const std::size_t blank = o.run.out.find(" \n", at);
  o.count = std::stoi(o.run.out.substr(at, blank - at));
  at = blank + 2 + second_prompt.size();
  o.layer2 = o.run.out.substr(at, o.run.out.find('\n', at) - at);
  return o;
}

void make_sparse(const fs::path& file, std::uintmax_t size) {
  std::ofstream(file.string()).close();
  fs::resize_file(file, size);
}

TEST(Scan, CountsEntriesByTheirKind) {
  const struct {
    const char* name;
    void (*make)(const scratch_dir&);
    int count;
    std::string read;  // bytes of the file whose layer-2 text remains
  } cases[] = {
      {"an empty folder", [](const scratch_dir&) {}, 0, ""},
      {"a subfolder, a.txt inside, b.doc and c.TXT",
       [](const scratch_dir& d) {
         d.write("sub/a.txt", "twenty bytes of text");
         d.write("sub/b.doc", "doc");
         d.write("c.TXT", "upper");
       },
       2, "twenty bytes of text"},
      {"a file named .txt", [](const scratch_dir& d) { d.write(".txt", "x"); }, 0, ""},
      {"archive.tar.txt qualifies", [](const scratch_dir& d) { d.write("archive.tar.txt", "t"); },
       1, "t"},
      {"notes.txt.bak does not", [](const scratch_dir& d) { d.write("notes.txt.bak", "b"); }, 0,
       ""},
      {"a hidden .txt file", [](const scratch_dir& d) { d.write(".hidden.txt", "h"); }, 1, "h"},
      {"an empty .txt file", [](const scratch_dir& d) { d.write("empty.txt", ""); }, 1, ""},
#ifndef _WIN32
      // Tested on Windows by the cross-platform test: under Wine, only Unix
      // programs can make links.
      {"a link to a file qualifies with its content",
       [](const scratch_dir& d) {
         d.write("data/target.bin", "through the link");
         fs::create_symlink(d.path() / "data/target.bin", d.path() / "link.txt");
       },
       2, "through the link"},
      {"a link to a folder is counted, not entered",
       [](const scratch_dir& d) {
         d.write("real/inside.txt", "x");
         fs::create_directory_symlink(d.path() / "real", d.path() / "view");
       },
       3, "x"},
      {"a broken link",
       [](const scratch_dir& d) {
         fs::create_symlink(d.path() / "missing", d.path() / "broken.txt");
       },
       1, ""},
      {"a link loop and a link that goes through one",
       [](const scratch_dir& d) {
         fs::create_symlink("loop.txt", d.path() / "loop.txt");
         fs::create_symlink("loop.txt/x", d.path() / "through.txt");
       },
       2, ""},
      {"a FIFO", [](const scratch_dir& d) { ::mkfifo((d.path() / "pipe.txt").c_str(), 0644); }, 1,
       ""},
#endif
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    c.make(dir);
    const scan_outcome o = scan(dir.path());
    EXPECT_EQ(o.run.status, 0) << c.name << "\n" << o.run.err;
    EXPECT_EQ(o.count, c.count) << c.name;
    EXPECT_TRUE(same_text(o.layer2, layer2_of(c.read))) << c.name;
  }
}

#ifdef _WIN32
TEST(Scan, LinksAndPipesAmongTheEntries) {
  GTEST_SKIP() << "Windows has no FIFOs, and under Wine only Unix programs can make links: "
                  "the cross-platform test walks a tree with links on both builds";
}
#endif

TEST(Scan, TheSizeLimitIsStrictlyBelowTenMebibytes) {
  scratch_dir dir;
  make_sparse(dir.path() / "at the limit.txt", 10'485'760);
  scan_outcome o = scan(dir.path());
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.layer2.size(), 0u) << "the file was read";

  // A zero byte is "2222" in layer 1 and so "66" in layer 2.
  make_sparse(dir.path() / "at the limit.txt", 10'485'759);
  o = scan(dir.path());
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.layer2.size(), 20'971'518u);
  EXPECT_EQ(o.layer2.find_first_not_of('6'), std::string::npos);
}

// Scans `folder` in this process on `ws`; the scan's result.
bool scan_here(workspace& ws, const fs::path& folder) {
  bool ok = false;
  with_standard_streams("", [&] { ok = scan_folder(ws, folder.string()); });
  return ok;
}

TEST(Scan, EachFileStartsFromTheEncodersStartValues) {
  // What the passes over an earlier file leave behind.
  workspace after_a_file;
  after_a_file.work_text = "67";
  after_a_file.cursor = 9;
  after_a_file.level = 2;
  after_a_file.single_step = 1;
  const struct {
    const char* name;
    workspace before;
    std::string content;
    std::string work_text;
    int level, pair_state;
  } cases[] = {
      // No pass runs over an empty file: the start values stay.
      {"an empty file in a new workspace", workspace{}, "", "", 0, 15},
      {"an empty file after another file", after_a_file, "", "", 0, 15},
      {"a file of two bytes", after_a_file, "Hi", layer2_of("Hi"), 2, 0},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("only.txt", c.content);
    workspace ws = c.before;
    ASSERT_TRUE(scan_here(ws, dir.path())) << c.name;
    EXPECT_TRUE(same_text(ws.work_text, c.work_text)) << c.name;
    EXPECT_TRUE(same_text(ws.accumulator, "")) << c.name;
    EXPECT_EQ(ws.level, c.level) << c.name;
    EXPECT_EQ(ws.pair_state, c.pair_state) << c.name;
    EXPECT_EQ(ws.single_step, 0) << c.name;
    if (c.content.empty()) {
      EXPECT_EQ(ws.cursor, 0) << c.name;
    }
    EXPECT_EQ(ws.scan_count, 1) << c.name;
  }
}

TEST(Scan, OnlyTheLastQualifyingFileRemains) {
  scratch_dir dir;
  dir.write("one.txt", "first");
  dir.write("two.txt", "second");
  dir.write("sub/three.txt", "third");
  // The walk's own order decides which file is last: take it from a listing.
  std::string last;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) last = scratch_dir::read(e.path());
  }
  const scan_outcome o = scan(dir.path());
  EXPECT_EQ(o.count, 4);
  EXPECT_TRUE(same_text(o.layer2, layer2_of(last)));
}

// Opens the scratch folder to the unprivileged user that some tests run as.
void share(const scratch_dir& dir) {
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
}

TEST(Scan, AFileThatCannotBeOpenedEndsTheRun) {
  if (const std::string why = cannot_keep_a_user_out(); !why.empty()) GTEST_SKIP() << why;
  scratch_dir dir;
  share(dir);
  const fs::path secret = dir.write("secret.txt", "no one may read this");
  fs::permissions(secret, fs::perms::none);
  const scan_outcome o = scan(dir.path(), true);
  EXPECT_TRUE(same_text(o.run.out, banner + scanning));
  EXPECT_EQ(o.run.err, "Cannot open " + secret.string() + "\n");
  EXPECT_EQ(o.run.status, 1);
}

// The walk sees a regular file, but by its open another program has put a
// pipe or a folder under its name: that is a file that cannot be opened, and
// the open does not wait for the pipe's writer.
TEST(Scan, AFileThatBecomesAPipeOrAFolderBeforeItsOpenEndsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs, and no library is preloaded into its programs";
#else
  for (const char* to : {"fifo", "folder"}) {
    scratch_dir dir;
    dir.write("in/b.txt", "second");
    const fs::path a = dir.write("in/a.txt", "first");
    run_options options{{(dir.path() / "in").string()}, "1\n2\n5\nC\n"};
    options.environment = with_fault_shim({{"FAULT_SWAP_PATH", a.string()}, {"FAULT_SWAP_TO", to}});
    options.deadline_seconds = 20;  // a wait for a writer fails, not hangs
    const run_result r = run_program(options);
    EXPECT_EQ(r.err, "Cannot open " + a.string() + "\n") << to;
    EXPECT_EQ(r.status, 1) << to;
    EXPECT_EQ(r.out.substr(0, banner.size() + scanning.size()), banner + scanning) << to;
  }
#endif
}

// A folder path that runs through a file names no folder.
TEST(Scan, AFolderPathThroughAFileIsNotAValidDirectory) {
  scratch_dir dir;
  dir.write("notes.txt", "not a folder");
  for (const std::string tail : {"notes.txt/sub", "notes.txt/"}) {
    const std::string folder = (dir.path() / tail).string();
    const run_result r = run_program({{folder}, "1\n"});
    EXPECT_EQ(r.err, inserted(folder) + " IS NOT A VALID DIRECTORY.\n") << tail;
    EXPECT_EQ(r.status, 1) << tail;
  }
}

TEST(Scan, AFolderThatCannotBeListedEndsTheRun) {
  if (const std::string why = cannot_keep_a_user_out(); !why.empty()) GTEST_SKIP() << why;
  scratch_dir dir;
  share(dir);
  fs::create_directory(dir.path() / "locked");
  fs::permissions(dir.path() / "locked", fs::perms::none);
  scan_outcome o = scan(dir.path(), true);
  EXPECT_TRUE(same_text(o.run.out, banner + scanning));
  EXPECT_EQ(o.run.err,
            "Cannot scan \"" + (dir.path() / "locked").string() + "\": Permission denied\n");
  EXPECT_EQ(o.run.status, 1);

  o = scan(dir.path() / "locked", true);
  EXPECT_TRUE(same_text(o.run.out, banner + scanning));
  EXPECT_EQ(o.run.err,
            "Cannot scan \"" + (dir.path() / "locked").string() + "\": Permission denied\n");
  EXPECT_EQ(o.run.status, 1);

  // A folder that may be listed but not entered: its names are known, but
  // what they are cannot be asked.
  fs::remove(dir.path() / "locked");
  const fs::path inside = dir.write("shut/inside.txt", "Hi");
  fs::permissions(dir.path() / "shut",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  o = scan(dir.path(), true);
  EXPECT_TRUE(same_text(o.run.out, banner + scanning));
  EXPECT_EQ(o.run.err, "Cannot scan \"" + inside.string() + "\": Permission denied\n");
  EXPECT_EQ(o.run.status, 1);
}

TEST(Scan, FolderNamesAreTakenAsTheyAre) {
#ifdef _WIN32
  // Windows names hold no quotation mark or control character, do not end in
  // a blank, and are characters, not bytes; a backslash separates them.
  const std::string names[] = {
      "with  blanks", "'single'", "-dash", "--", "-", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac",
  };
#else
  const std::string names[] = {
      "with  blanks ",          "\"quoted\"",       "'single'", "back\\slash\\", "-dash", "--", "-",
      "not utf-8 \xff\xfe\xc3", "tab\tand\rreturn",
  };
#endif
  scratch_dir dir;
  for (const std::string& name : names) dir.write(name + "/a.txt", "Hi");
  const std::string found = banner + scanning + summary(1) + second_prompt + layer2_of("Hi") +
                            "\n" + encrypted(layer3_of("Hi")) + third_prompt + closing_prompt;
  for (const std::string& name : names) {
    // Relative to the current folder, so that a leading dash starts the text.
    run_result r = run_program({{name}, "1\n2\n5\n", dir.path()});
    EXPECT_TRUE(same_text(r.out, found)) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.status, 0) << name;
    r = run_program({{}, "1\n" + name + "\n2\n5\n", dir.path()});
    EXPECT_EQ(r.out, banner + folder_prompt + found.substr(banner.size())) << name;
    EXPECT_EQ(r.status, 0) << name;

    // A missing folder of that name is quoted by the path inserter's rule,
    // its control characters in octal.
    const std::string missing = name + "missing";
    std::string quoted = "\"";
    for (char c : missing) {
      if (c == '"' || c == '\\') quoted += '\\';
      if (c == '\t') {
        quoted += "\\011";
      } else if (c == '\r') {
        quoted += "\\015";
      } else {
        quoted += c;
      }
    }
    r = run_program({{missing}, "1\n", dir.path()});
    EXPECT_EQ(r.err, quoted + "\" IS NOT A VALID DIRECTORY.\n") << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  // Nothing was written beside the folders.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, std::size(names));
}

// A name that could steer the terminal, or break the message's line, shows
// its control characters in octal in every message that names a path, in
// the C locale and in a UTF-8 one; the rest of it stays as it is.
TEST(Scan, ControlCharactersInAPathAreShownInOctal) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names hold no control characters";
#else
  const struct {
    const char* what;
    std::string name, in_c, in_utf8;
  } names[] = {
      {"a title and a clear screen", "\x1b]2;X\a\x1b[2J", "\\033]2;X\\007\\033[2J",
       "\\033]2;X\\007\\033[2J"},
      {"a line break, a tab and a zero", "a\nb\tc", "a\\012b\\011c", "a\\012b\\011c"},
      {"DEL", "del\x7f", "del\\177", "del\\177"},
      {"a C1 byte", "c1 \x9b", "c1 \\233", "c1 \x9b"},
      {"U+009B", "u \xc2\x9b", "u \xc2\\233", "u \\302\\233"},
      {"UTF-8 and bytes that begin no character", "\xc3\xa9t\xc3\xa9 \xff\xa0",
       "\xc3\xa9t\xc3\xa9 \xff\xa0", "\xc3\xa9t\xc3\xa9 \xff\xa0"},
      {"the edges of the control bytes", "\x1f\x20~\x80\x9f\xa0", "\\037 ~\\200\\237\xa0",
       "\\037 ~\x80\x9f\xa0"},
      {"the edges of the C1 characters, and a character cut short",
       "\xc2\x80\xc2\x9f\xc2\xa0\xc2\x7f \xc2", "\xc2\\200\xc2\\237\xc2\xa0\xc2\\177 \xc2",
       "\\302\\200\\302\\237\xc2\xa0\xc2\\177 \xc2"},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const auto& n : names) {
      const std::string& shown = std::string(locale) == "C" ? n.in_c : n.in_utf8;
      const std::string what = std::string(n.what) + " in " + locale;
      scratch_dir dir;
      const std::string prefix = dir.path().string() + "/";
      run_options options{{prefix + n.name}, "1\n2\n5\nC\n"};
      options.environment = {{"LC_ALL", locale}};
      run_result r = run_program(options);
      EXPECT_EQ(r.err, "\"" + prefix + shown + "\" IS NOT A VALID DIRECTORY.\n") << what;

      // Cannot open: a pipe put in the file's place before its open.
      const fs::path file = dir.write("in/" + n.name + ".txt", "Hi");
      options.arguments = {(dir.path() / "in").string()};
      options.environment =
          with_fault_shim({{"FAULT_SWAP_PATH", file.string()}, {"LC_ALL", locale}});
      options.deadline_seconds = 20;
      r = run_program(options);
      EXPECT_EQ(r.err, "Cannot open " + prefix + "in/" + shown + ".txt\n") << what;
      EXPECT_EQ(r.status, 1) << what;

      // Cannot read: a file whose reads fail.
      if (::access("/proc/self/mem", R_OK) == 0) {
        fs::create_directory(dir.path() / "bad");
        fs::create_symlink("/proc/self/mem", dir.path() / "bad" / (n.name + ".txt"));
        options.arguments = {(dir.path() / "bad").string()};
        options.environment = {{"LC_ALL", locale}};
        r = run_program(options);
        EXPECT_EQ(r.err, "Cannot read \"" + prefix + "bad/" + shown +
                             ".txt\": " + std::strerror(EIO) + "\n")
            << what;
        EXPECT_EQ(r.status, 1) << what;
      }

      // Cannot scan: a folder that its user may not list.
      if (!cannot_keep_a_user_out().empty()) continue;
      share(dir);
      fs::create_directory(dir.path() / n.name);
      fs::permissions(dir.path() / n.name, fs::perms::none);
      options.arguments = {(dir.path() / n.name).string()};
      options.environment = {{"LC_ALL", locale}};
      options.unprivileged = true;
      r = run_program(options);
      EXPECT_EQ(r.err, "Cannot scan \"" + prefix + shown + "\": Permission denied\n") << what;
      EXPECT_EQ(r.status, 1) << what;
    }
  }
  if (const std::string why = cannot_keep_a_user_out(); !why.empty()) {
    GTEST_SKIP() << "Cannot scan not tried: " << why;
  }
#endif
}

TEST(Scan, AFolderTextWithAZeroByteNamesNoFolder) {
  using namespace std::string_literals;
  scratch_dir dir;
  dir.write("in/a.txt", "Hi");
  const std::pair<std::string, std::string> folders[] = {
      {"in\0"s, "in\\000"},
      {"in\0/elsewhere"s, "in\\000/elsewhere"},
      {"\0"s, "\\000"},
  };
  for (const auto& [folder, shown] : folders) {
    const run_result r = run_program({{}, "1\n" + folder + "\n2\n5\n", dir.path()});
    EXPECT_TRUE(same_text(r.out, banner + folder_prompt));
    EXPECT_EQ(r.err, "\"" + shown + "\" IS NOT A VALID DIRECTORY.\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Scan, AnOverLongFolderNameIsNotAValidDirectory) {
  scratch_dir dir;
  dir.write("in/a.txt", "Hi");
  std::string deep;
  while (deep.size() <= 5000) deep += "in/";
  const std::string names[] = {
      std::string(256, 'n'),              // one name longer than a folder entry can be
      "in/" + std::string(300, 'n'),      // the same, below a folder that exists
      deep,                               // a path longer than the system takes
      std::string(100'000, 'n') + "/in",  // far longer
  };
  // A Windows command line holds at most 32767 characters.
  const std::size_t longest_argument = on_windows ? 32000 : std::string::npos;
  for (const std::string& name : names) {
    const std::string err = "\"" + name + "\" IS NOT A VALID DIRECTORY.\n";
    run_result r;
    if (name.size() <= longest_argument) {
      r = run_program({{name}, "1\n2\n5\n", dir.path()});
      EXPECT_TRUE(same_text(r.out, banner)) << name.size();
      EXPECT_TRUE(r.err == err) << name.size() << ": " << r.err.substr(0, 400);
      EXPECT_EQ(r.status, 1) << name.size();
    }
    r = run_program({{}, "1\n" + name + "\n2\n5\n", dir.path()});
    EXPECT_TRUE(same_text(r.out, banner + folder_prompt)) << name.size();
    EXPECT_TRUE(r.err == err) << name.size() << ": " << r.err.substr(0, 400);
    EXPECT_EQ(r.status, 1) << name.size();
  }
  if (on_windows) {
    GTEST_SKIP() << "the longest name was given at the prompt only: no command line holds it";
  }
}

TEST(Scan, AFileThatChangesWhileItIsRead) {
  scratch_dir dir;
  const fs::path file = dir.write("in/changing.txt", "");
  constexpr std::size_t full_size = 2 << 20;
  // Rewritten over and over while the program reads it: truncated to nothing,
  // then grown again in small writes, always with the same byte.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string block(1 << 14, 'A');
    while (!stop) {
      std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
      for (std::size_t n = 0; n < full_size && !stop; n += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
      }
    }
  });
  for (int run = 0; run < 5; ++run) {
    const scan_outcome o = scan(dir.path() / "in");
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.count, 1);
    // Whatever was read is some number of those bytes, never anything else.
    const std::string bytes = rule_bytes(o.layer2);
    EXPECT_LE(bytes.size(), full_size);
    EXPECT_EQ(bytes.find_first_not_of('A'), std::string::npos);
  }
  stop = true;
  writer.join();
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "in");
  }
}

}  // namespace
}  // namespace file_scanner
