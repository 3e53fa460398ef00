/*
 * Checks the editor that turns typed or pasted UTF-16 units into a UTF-8 line and the echo to show
 * for it. A helper runs a fresh editor over the keys until it leaves the typing state, gathering
 * line, echo, final state and units taken; the tests compare these with what is expected. No
 * console is involved, so the echo is checked as text.
 */
#include "platform/console_editor.h"

#include <gtest/gtest.h>
#include "support/same_text.h"

#include <string>

namespace file_scanner::platform {
namespace {

struct edited {
  std::string line;
  std::u16string echo;
  console_editor::state state;
  std::size_t taken;
};

// Feeds the keys in pieces of `piece` units, as the console hands them over.
edited feed(std::u16string_view keys, std::size_t piece = 4096) {
  console_editor editor;
  // The braces zero `taken`, which the loop only adds to.
  edited e{};
  // The step is `piece`, not the count returned, so this relies on the editor taking the whole
  // piece while it is still typing, as read_console_paste does. Once the line or input has ended,
  // later pieces are not offered.
  for (std::size_t at = 0; at < keys.size() && editor.current() == console_editor::state::typing;
       at += piece) {
    e.taken += editor.feed(keys.substr(at, piece), e.line, e.echo);
  }
  e.state = editor.current();
  return e;
}

TEST(ConsoleEditor, EditsAsTheConsoleWould) {
  using state = console_editor::state;
  // Some literals are split because a hex escape takes in every hex digit after it: unsplit,
  // "\x1b" before "3a" would be read as one character.
  const struct {
    const char* name;
    std::u16string keys;
    std::string line;
    std::u16string echo;
    state end;
  } cases[] = {
      {"a line", u"3a2743\r", "3a2743", u"3a2743\r\n", state::line_ended},
      {"a pasted CR LF ends it at the CR", u"3a\r\nC", "3a", u"3a\r\n", state::line_ended},
      {"a LF alone ends it too", u"3a\n", "3a", u"3a\r\n", state::line_ended},
      {"Backspace takes back one character", u"3ab\b7\r", "3a7", u"3ab\b7\r\n", state::line_ended},
      {"DEL (Ctrl-Backspace) does as Backspace", u"3ab\x7f\r", "3a", u"3ab\b\r\n",
       state::line_ended},
      {"Backspace on nothing does nothing", u"\b\b3\r", "3", u"3\r\n", state::line_ended},
      {"Escape takes back the line",
       u"junk\x1b"
       u"3a\r",
       "3a",
       u"junk\x18"
       u"3a\r\n",
       state::line_ended},
      {"so does Ctrl-U",
       u"junk\x15"
       u"3a\r",
       "3a",
       u"junk\x18"
       u"3a\r\n",
       state::line_ended},
      {"Escape on nothing shows nothing",
       u"\x1b"
       u"3\r",
       "3", u"3\r\n", state::line_ended},
      {"Ctrl-Z on an empty line ends the input",
       u"\x1a"
       u"3a\r",
       "", u"", state::input_ended},
      {"so does Ctrl-D", u"\x04", "", u"", state::input_ended},
      {"so does either after the line was taken back", u"ab\x15\x1a", "", u"ab\x18",
       state::input_ended},
      {"within a line Ctrl-Z and Ctrl-D do nothing",
       u"3\x1a\x04"
       u"a\r",
       "3a", u"3a\r\n", state::line_ended},
      {"a tab is kept and shows as a blank", u"3\t4\b\b\r", "3", u"3 4\b\b\r\n", state::line_ended},
      {"other control characters are kept unseen",
       u"3\x01"
       u"4\b\b\r",
       "3", u"34\b\r\n", state::line_ended},
      {"characters beyond ASCII are UTF-8", u"\u00e9\u65e5\r", "\xc3\xa9\xe6\x97\xa5",
       u"\u00e9\u65e5\r\n", state::line_ended},
      {"Backspace takes a whole character", u"a\u00e9\b\r", "a", u"a\u00e9\b\r\n",
       state::line_ended},
      {"a surrogate pair is one character", u"\U0001F4C1\r", "\xf0\x9f\x93\x81", u"\U0001F4C1\r\n",
       state::line_ended},
      {"and one Backspace", u"a\U0001F4C1\b\r", "a", u"a\U0001F4C1\b\r\n", state::line_ended},
      {"a lone surrogate is U+FFFD", u"\xdc00\r", "\xef\xbf\xbd", u"\ufffd\r\n", state::line_ended},
      {"no line end yet", u"3a27", "3a27", u"3a27", state::typing},
  };
  for (const auto& c : cases) {
    // Small pieces show that the editor carries its state from call to call. With 1, the halves of
    // a surrogate pair arrive in separate calls; 4096 gives each case whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{4096}}) {
      const edited e = feed(c.keys, piece);
      EXPECT_TRUE(testing::same_text(e.line, c.line)) << c.name << ", pieces of " << piece;
      EXPECT_TRUE(e.echo == c.echo) << c.name << ", pieces of " << piece;
      EXPECT_EQ(e.state, c.end) << c.name << ", pieces of " << piece;
    }
  }
}

// The ending character counts as taken: '3', 'a' and CR make 3. read_console_paste looks at the
// last unit taken for a CR and keeps what follows as the rest.
TEST(ConsoleEditor, TakesNothingAfterTheLineEnds) {
  // What follows is the next read's (the closing word).
  EXPECT_EQ(feed(u"3a\rC\r").taken, 3u);
  EXPECT_EQ(feed(u"\x04"
                 u"C")
                .taken,
            1u);
}

TEST(ConsoleEditor, ALongPasteComesWhole) {
  std::u16string keys;
  std::string line;
  for (int i = 0; i < 100000; ++i) {
    keys.push_back(u"234567ab"[i % 8]);
    line.push_back("234567ab"[i % 8]);
  }
  // The 100001 units make twelve full pieces of 8192 and one of 1697 that ends in the CR, so the
  // line has to build up over thirteen calls.
  const edited e = feed(keys + u"\r", 8192);
  EXPECT_TRUE(testing::same_text(e.line, line));
  EXPECT_EQ(e.state, console_editor::state::line_ended);
}

}  // namespace
}  // namespace file_scanner::platform
