// The word read of the closing prompt. Whitespace is the blank and the
// characters from tab to carriage return; the word ends before the first of
// them after it, which stays unread in the buffer, or at the end of input.
#include "dialogue/console.h"
#include "dialogue/console_input.h"

namespace file_scanner {

using namespace console;

namespace {

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

void read_word(std::string& word) {
  flush_out();
  word.clear();
  for (;;) {
    if (in.pos == in.end && !refill()) return;
    if (!is_space(in.buffer[in.pos])) break;
    ++in.pos;
  }
  for (;;) {
    if (in.pos == in.end && !refill()) return;
    const char c = in.buffer[in.pos];
    if (is_space(c)) return;
    word.push_back(c);
    ++in.pos;
  }
}

}  // namespace file_scanner
