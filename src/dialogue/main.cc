#include <malloc.h>

#include <string>
#include <vector>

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
  return file_scanner::run_dialogue(std::vector<std::string>(argv, argv + argc));
}
