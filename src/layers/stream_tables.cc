// Every table of the stream codec, computed by the compiler from the rule
// constants of tables.h by running the step rules (stream_rules.h) on each
// byte from each state, and the checks, when the program is built, that the
// vector kernels' readings of the same code hold for every case.
#include "layers/stream_tables.h"

#include "layers/stream_rules.h"
#include "layers/tables.h"

namespace file_scanner::stream {

namespace {

using namespace rules;
using detail::classifier;
using detail::token_rules;

// Each byte's step from each reachable state.
constexpr encode_table make_encode_table(int layer) {
  encode_table t{};
  // State 0 is the empty carries a stream starts with, and the numbers are the order in which
  // reachable_states meets the rest. Each table index and each `next` below depends on that
  // numbering, and make_token_rules calls reachable_states again to get the same one.
  const state_list list = reachable_states(layer);
  const std::array<carries, max_states>& states = list.carried;
  const unsigned count = list.count;
  for (unsigned s = 0; s < count; ++s) {
    const small_text end = finish_passes(layer, states[s]);
    for (std::size_t i = 0; i < end.n; ++i) t.finish_text[s][i] = end.c[i];
    t.finish_length[s] = static_cast<std::uint8_t>(end.n);
    for (unsigned b = 0; b < 256; ++b) {
      // run_byte changes the carries it is given, so each byte starts from a fresh copy of the
      // state.
      carries after = states[s];
      const small_text text = run_byte(layer, after, b);
      // The search needs no bound: reachable_states has already followed each state through all
      // 256 bytes, so the state after is in the list.
      unsigned next = 0;
      while (!(states[next] == after)) ++next;
      encode_step& step = t.steps[s * 256 + b];
      for (std::size_t i = 0; i < text.n; ++i) step.text[i] = text.c[i];
      step.length = static_cast<std::uint8_t>(text.n);
      step.next = static_cast<std::uint8_t>(next);
      // The same state scaled by 256, as encode_stream::state holds it, so that adding the next
      // byte gives the index of its step.
      t.next[s * 256 + b] = static_cast<std::uint16_t>(next * 256);
    }
  }
  t.states = count;
  t.layer = layer;
  return t;
}

constexpr std::array<encode_table, 3> encode_tables = {make_encode_table(1), make_encode_table(2),
                                                       make_encode_table(3)};

constexpr int digit_value(char c) {
  for (unsigned v = 0; v < layer1_digits.size(); ++v) {
    if (layer1_digits[v] == c) return static_cast<int>(v);
  }
  return -1;
}

// The tokens that begin in a byte, the first digit taken or not, before a
// byte whose first digit is `next`; and whether the last token takes it.
struct token_step {
  small_text text;
  bool taken_next = false;
};
// Say 0 and 0 are a pair. Byte 0x00 with its first digit free has tokens at digits 0 and 2 and
// leaves the next byte's digit free; with its first digit taken it has them at 1 and 3, and the
// last one takes `next` when that is 0 too.
constexpr token_step byte_tokens(const token_rules& k, bool taken, unsigned byte, unsigned next) {
  const unsigned d[5] = {byte >> 6, (byte >> 4) & 3, (byte >> 2) & 3, byte & 3, next};
  token_step t;
  bool begins = !taken;
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned pair = d[i] * 4 + d[i + 1];
    if (begins) t.text.push(static_cast<char>(k.code[pair]));
    // A digit that begins no token was taken by the one before, so the digit after it is free
    // again.
    begins = !(begins && k.pair[pair] != 0);
  }
  t.taken_next = !begins;
  return t;
}

constexpr bool same_text(const small_text& a, const small_text& b) {
  if (a.n != b.n) return false;
  for (std::size_t i = 0; i < a.n; ++i) {
    if (a.c[i] != b.c[i]) return false;
  }
  return true;
}

// Derives the rules from two-digit runs, then tests them against the step table. Any mismatch
// returns a default token_rules, whose `usable` is false, so a change to the layer constants that
// breaks the token view turns the vector path off instead of giving wrong code.
constexpr token_rules make_token_rules(int layer) {
  token_rules k;
  for (unsigned pair = 0; pair < 16; ++pair) {
    carries s;
    small_text out;
    run_digit(layer, s, layer1_digits[pair / 4], out);
    run_digit(layer, s, layer1_digits[pair % 4], out);
    const small_text end = finish_passes(layer, s);
    for (std::size_t i = 0; i < end.n; ++i) out.push(end.c[i]);
    // One character means the two digits merged, two that the first stands alone; in both cases
    // the first character is the token's.
    if (out.n != 1 && out.n != 2) return token_rules{};
    k.pair[pair] = out.n == 1 ? 0xff : 0;
    k.code[pair] = static_cast<unsigned char>(out.c[0]);
  }
  const encode_table& table = encode_tables[static_cast<std::size_t>(layer - 1)];
  const state_list list = reachable_states(layer);
  for (unsigned s = 0; s < table.states; ++s) {
    // Only a digit waiting in layer 2 can take the next digit here. If a layer-3 carry mattered as
    // well, the comparisons below would fail.
    const int held = list.carried[s].layer2;
    for (unsigned next = 0; next < 4; ++next) {
      const int v = held < 0 ? -1 : digit_value(static_cast<char>(held));
      k.taken[s][next] = v >= 0 && k.pair[static_cast<unsigned>(v) * 4 + next] != 0 ? 1 : 0;
    }
  }
  for (unsigned b = 0; b < 256; ++b) {
    k.state_after[0][b] = table.steps[b].next;
    // Counting down lets the lowest-numbered state that takes this digit set the entry; the check
    // of `state_after` below proves that the other such states agree.
    for (unsigned s = table.states; s-- > 0;) {
      if (k.taken[s][b >> 6] != 0) k.state_after[1][b] = table.steps[s * 256 + b].next;
    }
  }
  // What the carries of a state give, before a byte whose first digit is
  // `next`: the first characters of its step, the same for every such byte.
  const auto held_code = [&table](unsigned s, unsigned next) {
    small_text held;
    // `next * 64` is the byte with that first digit and zeros after it, such as 128 for 2.
    const encode_step& step = table.steps[s * 256 + next * 64];
    for (std::size_t i = 0; i < table.finish_length[s] && i < step.length; ++i) {
      held.push(step.text[i]);
    }
    return held;
  };
  for (unsigned s = 0; s < table.states; ++s) {
    for (unsigned b = 0; b < 256; ++b) {
      const encode_step& step = table.steps[s * 256 + b];
      const std::size_t held = table.finish_length[s];
      if (step.length < held) return token_rules{};
      small_text own;
      for (std::size_t i = 0; i < step.length; ++i) {
        // The held characters may depend on the byte's first digit but on nothing else in it,
        // since start_chunk and the token before see no more than that.
        if (i < held && step.text[i] != held_code(s, b >> 6).c[i]) return token_rules{};
        if (i >= held) own.push(step.text[i]);
      }
      const bool taken = k.taken[s][b >> 6] != 0;
      if (k.state_after[taken][b] != step.next) return token_rules{};
      // The tokens of a byte must give its own characters and then what its carries release before
      // each possible next digit. With the mark passed on also matching, the result holds byte
      // after byte for a chunk of any length.
      for (unsigned next = 0; next < 4; ++next) {
        small_text expected = own;
        const small_text after = held_code(step.next, next);
        for (std::size_t i = 0; i < after.n; ++i) expected.push(after.c[i]);
        const token_step t = byte_tokens(k, taken, b, next);
        if (!same_text(t.text, expected)) return token_rules{};
        if (t.taken_next != (k.taken[step.next][next] != 0)) return token_rules{};
      }
    }
  }
  // The vector kernel finds the marks of many bytes at once as the carries
  // of an addition: a byte's last token takes the next digit always, never,
  // or when its own first digit is taken, but never only when it is free.
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned next = 0; next < 4; ++next) {
      if (byte_tokens(k, false, b, next).taken_next && !byte_tokens(k, true, b, next).taken_next) {
        return token_rules{};
      }
    }
  }
  k.usable = true;
  return k;
}

// Undoes layer 3, then layer 2, and appends two bits for each digit left, first digit highest:
// digits of values 2 and 0 give value 8 and a count of 4. A line break gets neither bits nor the
// garbage mark, so decoding passes over it.
constexpr decode_entry decode_char(unsigned c) {
  small_text text;
  text.push(static_cast<char>(c));
  text = undo_layer(layer2_rows, undo_layer(layer3_rows, text));
  decode_entry e{};
  for (std::size_t i = 0; i < text.n; ++i) {
    for (unsigned v = 0; v < layer1_digits.size(); ++v) {
      if (layer1_digits[v] == text.c[i]) {
        e.value = static_cast<std::uint8_t>(e.value << 2 | v);
        e.meta = static_cast<std::uint8_t>(e.meta + 2);
      }
    }
  }
  if (e.meta == 0 && c != '\n') e.meta = decode_garbage;
  return e;
}

constexpr std::array<decode_entry, 256> make_singles() {
  std::array<decode_entry, 256> single{};
  for (unsigned c = 0; c < 256; ++c) single[c] = decode_char(c);
  return single;
}
constexpr std::array<decode_entry, 256> decode_singles = make_singles();

// Eight bits at most for each character keeps a pair's value within 16 bits, below the count that
// make_pairs puts at bit 16.
constexpr bool fits_entries() {
  for (const decode_entry e : decode_singles) {
    if ((e.meta & 0x0fu) > 8) return false;
  }
  return true;
}
static_assert(fits_entries(), "a code character stands for at most eight bits");

constexpr std::array<std::uint32_t, 256 * 256> make_pairs() {
  std::array<std::uint32_t, 256 * 256> pairs{};
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const decode_entry a = decode_singles[first], b = decode_singles[second];
      const unsigned n = b.meta & 0x0fu;
      // The second character's bits go below the first's: 2 in two bits, then 8 in four, gives 40
      // with a count of 6. Garbage and line breaks have value 0 and count 0, so the other
      // character's bits come through unchanged.
      const std::uint32_t value = (std::uint32_t{a.value} << n) | b.value;
      const std::uint32_t count = (a.meta & 0x0fu) + n;
      const std::uint32_t garbage = (a.meta | b.meta) & decode_garbage;
      pairs[first * 256 + second] = value | count << 16 | garbage << 24;
    }
  }
  return pairs;
}
constexpr std::array<std::uint32_t, 256 * 256> decode_pairs = make_pairs();

constexpr decode_table strict_table = {false, decode_singles, &decode_pairs};
constexpr decode_table lax_table = {true, decode_singles, &decode_pairs};

// Takes for each high half the smallest offset that puts its code characters in free slots,
// without going back to earlier choices. '2' (0x32) and 'b' (0x62) share low bits 2, so their rows
// need different offsets; an offset of 7 moves 'b' to slot 9. The line break gets a slot as well,
// with an empty mask.
constexpr classifier make_classifier() {
  classifier k;
  k.expected.fill(0x80);  // a byte with its top bit set looks up zero
  for (unsigned high = 0; high < 8; ++high) {
    bool placed = false;
    for (unsigned d = 0; d < 16 && !placed; ++d) {
      // Offsets are tried on a copy, so one that fails halfway leaves no slots filled in `k`.
      classifier trial = k;
      trial.delta[high] = static_cast<unsigned char>(d);
      placed = true;
      for (unsigned c = high * 16; c < high * 16 + 16 && placed; ++c) {
        const decode_entry e = decode_singles[c];
        const unsigned n = e.meta & 0x0fu;
        if (e.meta & decode_garbage) continue;
        const unsigned slot = (c + d) & 15;
        // A slot has room for four bits, a sum of 0x80 or more would make the shuffle look up
        // zero, and 0x80 in `expected` marks a slot still free.
        if (n > 4 || c + d >= 0x80 || trial.expected[slot] != 0x80) {
          placed = false;
          break;
        }
        trial.expected[slot] = static_cast<unsigned char>(c);
        // Two bits of value 2 become 8 here, with a mask of 12.
        trial.value[slot] = static_cast<unsigned char>(e.value << (4 - n));
        trial.mask[slot] = static_cast<unsigned char>(((1u << n) - 1) << (4 - n));
      }
      if (placed) k = trial;
    }
    if (!placed) return classifier{};
  }
  // `delta` is chosen for high halves 0 to 7 alone, so a code character from 128 up could not be
  // recognised.
  for (unsigned c = 128; c < 256; ++c) {
    if (!(decode_singles[c].meta & decode_garbage)) return classifier{};
  }
  k.usable = true;
  return k;
}

}  // namespace

namespace detail {

// The extern declarations in stream_tables.h give these constants external linkage; without that
// header they would be private to this file.
constexpr std::array<token_rules, 3> token_tables = {make_token_rules(1), make_token_rules(2),
                                                     make_token_rules(3)};
constexpr classifier code_classes = make_classifier();

// The vector kernels rely on these: were a layer's code to change so that
// they no longer held, the kernels would be wrong, not slower.
static_assert(token_tables[0].usable && token_tables[1].usable && token_tables[2].usable,
              "every layer's code is the tokens of its digits");
static_assert(code_classes.usable, "byte shuffles classify the code characters");

}  // namespace detail

const encode_table& encode_table_for(int layer) {
  // Layer 0 wraps to a huge index, so `at` throws for it as it does for a layer above 3.
  return encode_tables.at(static_cast<std::size_t>(layer - 1));
}

const decode_table& decode_table_for(bool ignore_garbage) {
  return ignore_garbage ? lax_table : strict_table;
}

}  // namespace file_scanner::stream
