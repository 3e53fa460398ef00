#include <malloc.h>

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/dialogue.h"

int main(int argc, char** argv) {
#ifdef M_MMAP_MAX
  // The long texts of a run, tens of megabytes each, are released at every
  // hand-over and made anew by the next pass. Kept in the heap, the memory
  // that one pass releases is what the next pass writes into, so the system
  // never has to clear fresh pages for it; the peak stays what the data
  // model holds at once.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
#endif
  // A write past the file size limit then fails with EFBIG and is reported,
  // instead of the signal ending the program with a core dump.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> arguments;
  try {
    arguments.assign(argv, argv + argc);
  } catch (const std::bad_alloc&) {
    file_scanner::write_err("Out of memory");
    return 1;
  }
  return file_scanner::run_dialogue(arguments);
}
