// The layers' step rules as the compiler runs them: the passes of encode.h
// over a few characters at a time, from every state the passes can be left
// in. stream_tables.cc computes every table of the stream codec from them;
// nothing here runs in the program.
#pragma once

#include <array>
#include <cstddef>

#include "layers/stream.h"
#include "layers/tables.h"

namespace file_scanner::stream::rules {

// A few characters, built at compile time.
struct small_text {
  std::array<char, 8> c{};
  std::size_t n = 0;
  constexpr void push(char x) { c[n++] = x; }
};

constexpr bool is_single(const merge_rows& rows, char c) {
  for (const char s : rows.singles) {
    if (s == c) return true;
  }
  return false;
}

constexpr bool begins_pair(const merge_rows& rows, char c) {
  for (const pair_row& row : rows.pairs) {
    if (row.first == c) return true;
  }
  return false;
}

// Every character a layer emits is one of its single rows' or its codes.
constexpr bool emits(const merge_rows& rows, char c) {
  for (const pair_row& row : rows.pairs) {
    if (row.code == c) return true;
  }
  return is_single(rows, c);
}

// A merging pass meets a character that no row matches only in a text that is
// not the output of the layer below; the encoder is never given one, so its
// steps need no state for the character such a step would pass over.
constexpr bool layers_chain() {
  for (const char d : layer1_digits) {
    if (!is_single(layer2_rows, d)) return false;
  }
  for (unsigned c = 1; c < 256; ++c) {
    if (emits(layer2_rows, static_cast<char>(c)) && !is_single(layer3_rows, static_cast<char>(c))) {
      return false;
    }
  }
  return true;
}
static_assert(layers_chain(), "each layer's alphabet must be the single rows of the next");

// One character into a merging pass whose step has begun at `pending` (-1:
// at no character). A step waits for its look-ahead only when its first
// character begins a pair row; otherwise it ends at once.
constexpr void merge_push(const merge_rows& rows, int& pending, char c, small_text& out) {
  if (pending >= 0) {
    const char first = static_cast<char>(pending);
    pending = -1;
    for (const pair_row& row : rows.pairs) {
      if (row.first == first && row.second == c) {
        out.push(row.code);
        return;
      }
    }
    out.push(first);  // a single row: the step takes one character
  }
  if (begins_pair(rows, c)) {
    pending = static_cast<unsigned char>(c);
  } else {
    out.push(c);
  }
}

// The end of the text: the look-ahead is the zero character, which
// completes no pair.
constexpr void merge_end(int& pending, small_text& out) {
  if (pending >= 0) out.push(static_cast<char>(pending));
  pending = -1;
}

// The carries of the layer-2 and layer-3 passes between two bytes. A byte's
// eight bits always make whole layer-1 pairs, so layer 1 carries nothing.
struct carries {
  int layer2 = -1;
  int layer3 = -1;
  constexpr bool operator==(const carries&) const = default;
};

// Hands the layer-2 output `text` on to layer 3 when the table is for it.
constexpr void to_layer3(int layer, carries& s, const small_text& text, small_text& out) {
  for (std::size_t i = 0; i < text.n; ++i) {
    if (layer == 2) {
      out.push(text.c[i]);
    } else {
      merge_push(layer3_rows, s.layer3, text.c[i], out);
    }
  }
}

// The passes up to `layer` over one layer-1 digit, from the carries `s`.
constexpr void run_digit(int layer, carries& s, char digit, small_text& out) {
  if (layer == 1) {
    out.push(digit);
    return;
  }
  small_text layer2;
  merge_push(layer2_rows, s.layer2, digit, layer2);
  to_layer3(layer, s, layer2, out);
}

// The passes up to `layer` over one byte, from the carries `s`.
constexpr small_text run_byte(int layer, carries& s, unsigned byte) {
  small_text out;
  for (int shift = 6; shift >= 0; shift -= 2) {
    run_digit(layer, s, layer1_digits[(byte >> shift) & 3], out);  // bits first to last
  }
  return out;
}

constexpr small_text finish_passes(int layer, carries s) {
  small_text out;
  if (layer == 1) return out;
  small_text layer2;
  merge_end(s.layer2, layer2);
  to_layer3(layer, s, layer2, out);
  if (layer == 3) merge_end(s.layer3, out);
  return out;
}

// Every state reachable from the start, numbered in the order they are met.
struct state_list {
  std::array<carries, max_states> carried{};
  unsigned count = 1;
};

constexpr state_list reachable_states(int layer) {
  state_list list;
  for (unsigned s = 0; s < list.count; ++s) {
    for (unsigned b = 0; b < 256; ++b) {
      carries after = list.carried[s];
      (void)run_byte(layer, after, b);
      unsigned next = 0;
      while (next < list.count && !(list.carried[next] == after)) ++next;
      if (next == list.count)
        list.carried[list.count++] = after;  // past max_states: not a constant
    }
  }
  return list;
}

// What one level of the decoder gives for a text: a pair row's code becomes
// its two characters, a single row's character stays, any other is dropped.
constexpr small_text undo_layer(const merge_rows& rows, const small_text& in) {
  small_text out;
  for (std::size_t i = 0; i < in.n; ++i) {
    bool code = false;
    for (const pair_row& row : rows.pairs) {
      if (row.code == in.c[i]) {
        out.push(row.first);
        out.push(row.second);
        code = true;
        break;
      }
    }
    if (!code && is_single(rows, in.c[i])) out.push(in.c[i]);
  }
  return out;
}

}  // namespace file_scanner::stream::rules
