#include "layers/stream.h"

#include <bit>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "bittext/bits.h"
#include "layers/decode.h"
#include "layers/encode.h"

namespace file_scanner::stream {

namespace {

// The carries of the layer-2 and layer-3 passes between two bytes. A byte's
// eight bits always make whole layer-1 pairs, so layer 1 carries nothing.
using carries = std::pair<int, int>;

struct passes_result {
  std::string text;
  carries after;
};

// Runs the core's passes up to `layer` on one byte from the given carries.
passes_result run_passes(int layer, carries from, unsigned char byte) {
  std::string bits, l1, l2, l3;
  const char c = static_cast<char>(byte);
  append_bits(std::string_view(&c, 1), bits);
  layer1_carry c1;
  layer1_chunk(c1, bits, l1);
  if (c1.pending >= 0) throw std::logic_error("layer 1 left a byte unfinished");
  if (layer == 1) return {l1, from};
  merge_carry c2{from.first};
  merge_chunk(layer2_table, c2, l1, l2);
  if (layer == 2) return {l2, {c2.pending, -1}};
  merge_carry c3{from.second};
  merge_chunk(layer3_table, c3, l2, l3);
  return {l3, {c2.pending, c3.pending}};
}

// What the passes up to `layer` give at the end of the input.
std::string finish_passes(int layer, carries from) {
  std::string l1, l2, l3;
  layer1_carry c1;
  layer1_finish(c1, l1);
  if (layer == 1) return l1;
  merge_carry c2{from.first};
  merge_chunk(layer2_table, c2, l1, l2);
  merge_finish(layer2_table, c2, l2);
  if (layer == 2) return l2;
  merge_carry c3{from.second};
  merge_chunk(layer3_table, c3, l2, l3);
  merge_finish(layer3_table, c3, l3);
  return l3;
}

}  // namespace

encode_table make_encode_table(int layer) {
  if (layer < 1 || layer > 3) throw std::invalid_argument("no such layer");
  // The states reachable from the start, numbered in the order they are met.
  std::vector<carries> states = {{-1, -1}};
  std::map<carries, std::uint8_t> index = {{states[0], 0}};
  encode_table t;
  for (std::size_t s = 0; s < states.size(); ++s) {
    t.finish.push_back(finish_passes(layer, states[s]));
    for (unsigned b = 0; b < 256; ++b) {
      passes_result r = run_passes(layer, states[s], static_cast<unsigned char>(b));
      auto [it, added] = index.try_emplace(r.after, static_cast<std::uint8_t>(states.size()));
      if (added) states.push_back(r.after);
      if (r.text.size() > max_code_per_byte || states.size() > 256) {
        throw std::logic_error("the layer code does not fit the encoder's steps");
      }
      encode_step step{};
      std::memcpy(step.text.data(), r.text.data(), r.text.size());
      step.length = static_cast<std::uint8_t>(r.text.size());
      step.next = it->second;
      t.steps.push_back(step);
      t.next.push_back(static_cast<std::uint16_t>(step.next * 256));
    }
  }
  return t;
}

namespace {

// Writes one step's code at `out` and returns its end. Always eight bytes: the
// characters past the step's own are overwritten by the next step or lie past
// the end returned.
inline char* emit(const encode_step& step, char* out) {
  std::uint64_t word;
  std::memcpy(&word, &step, sizeof word);
  std::memcpy(out, &word, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    // The length is the seventh byte of the word: no second load.
    return out + ((word >> 48) & 0xff);
  } else {
    return out + step.length;
  }
}

// Follows the states over `in` from `state`, writing the code at `out`.
char* run_chain(const encode_table& table, unsigned& state, const unsigned char* in,
                std::size_t size, char* out) {
  const std::uint16_t* next = table.next.data();
  const encode_step* steps = table.steps.data();
  unsigned s = state;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned step = s + in[i];
    out = emit(steps[step], out);
    s = next[step];
  }
  state = s;
  return out;
}

}  // namespace

void encode_bytes(const encode_table& table, encode_stream& stream, const unsigned char* in,
                  std::size_t size, char* out, code_pieces& code) {
  code.count = 0;
  const auto add = [&code](const char* begin, const char* end) {
    if (end != begin) code.piece[code.count++] = {begin, static_cast<std::size_t>(end - begin)};
  };
  // The states form one chain from byte to byte, and following it is what
  // limits the speed. So a long chunk is cut into lanes that are followed side
  // by side, each into its own stretch of `out`, every lane but the first from
  // a guess: the start state. Then each lane is followed again from its true
  // start, beside the guess, until the two meet; from there on they are the
  // same. The true code of that head goes to `stream`, and the lane's code
  // is that head, then its own stretch from where the two met.
  constexpr std::size_t lanes = encode_lanes;
  constexpr std::size_t min_lane = 1024;
  if (size < lanes * min_lane) {
    add(out, run_chain(table, stream.state, in, size, out));
    return;
  }

  const std::uint16_t* next = table.next.data();
  const encode_step* steps = table.steps.data();
  const std::size_t lane = size / lanes;  // the last lane also takes the rest
  const std::size_t last = size - (lanes - 1) * lane;
  // A lane's stretch, with room for its last step's eight-byte write.
  const std::size_t stretch = lane * max_code_per_byte + 8;
  std::array<unsigned, lanes> s = {stream.state};
  std::array<char*, lanes> w;
  for (std::size_t k = 0; k < lanes; ++k) w[k] = out + k * stretch;
  for (std::size_t i = 0; i < lane; ++i) {
    for (std::size_t k = 0; k < lanes; ++k) {
      const unsigned step = s[k] + in[k * lane + i];
      w[k] = emit(steps[step], w[k]);
      s[k] = next[step];
    }
  }
  w[lanes - 1] =
      run_chain(table, s[lanes - 1], in + lanes * lane, size - lanes * lane, w[lanes - 1]);
  add(out, w[0]);  // the first lane started from the true state

  const std::size_t head_room = last * max_code_per_byte + 8;
  if (stream.heads.size() < lanes * head_room) stream.heads.resize(lanes * head_room);
  for (std::size_t k = 1; k < lanes; ++k) {
    const unsigned char* at = in + k * lane;
    const std::size_t length = k + 1 == lanes ? last : lane;
    const char* guessed = out + k * stretch;
    unsigned t = s[k - 1], g = 0;
    std::size_t i = 0, replaced = 0;
    char* const head = stream.heads.data() + k * head_room;
    char* h = head;
    for (; i < length && t != g; ++i) {
      h = emit(steps[t + at[i]], h);
      replaced += steps[g + at[i]].length;
      t = next[t + at[i]];
      g = next[g + at[i]];
    }
    if (i == length) s[k] = t;
    add(head, h);
    add(guessed + replaced, w[k]);
  }
  stream.state = s[lanes - 1];
}

decode_table make_decode_table(bool ignore_garbage) {
  decode_table t{};
  for (unsigned c = 0; c < 256; ++c) {
    const std::string bits = decode_code(std::string(1, static_cast<char>(c)));
    if (bits.size() > max_bits_per_code_char) throw std::logic_error("code character too long");
    if (bits.empty()) {
      // The core drops every character that is not code.
      if (c != '\n' && !ignore_garbage) t.single[c].meta = decode_garbage;
      continue;
    }
    // The value of the bit text, as pack_bits reads it.
    const std::string byte = pack_text(bits + std::string(8 - bits.size(), '0'));
    t.single[c].value =
        static_cast<std::uint8_t>(static_cast<unsigned char>(byte[0]) >> (8 - bits.size()));
    t.single[c].meta = static_cast<std::uint8_t>(bits.size());
  }
  t.pairs.resize(256 * 256);
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const decode_entry a = t.single[first], b = t.single[second];
      const unsigned n = b.meta & 0x0fu;
      const std::uint32_t value = (std::uint32_t{a.value} << n) | b.value;
      const std::uint32_t count = (a.meta & 0x0fu) + n;
      const std::uint32_t garbage = (a.meta | b.meta) & decode_garbage;
      t.pairs[first * 256 + second] = value | count << 16 | garbage << 24;
    }
  }
  return t;
}

namespace {

// Appends one entry's bits; every 32 bits become four bytes at `out`.
inline char* add_bits(std::uint64_t& bits, unsigned& count, std::uint32_t value, unsigned n,
                      char* out) {
  bits = (bits << n) | value;
  count += n;  // below 48
  // Without a branch: the word is always stored, and kept only when whole.
  // Whether or not 32 bits are complete, the newest 32 start at count % 32.
  const auto group = static_cast<std::uint32_t>(bits >> (count & 31));
  const unsigned whole = count >> 5;
  count &= 31;
  const unsigned char be[4] = {
      static_cast<unsigned char>(group >> 24), static_cast<unsigned char>(group >> 16),
      static_cast<unsigned char>(group >> 8), static_cast<unsigned char>(group)};
  std::memcpy(out, be, 4);
  return out + 4 * whole;
}

}  // namespace

char* decode_chars(const decode_table& table, decode_carry& carry, const unsigned char* in,
                   std::size_t size, char* out) {
  std::uint64_t bits = carry.bits;
  unsigned count = carry.count;
  std::uint32_t seen = 0;
  const std::uint32_t* pairs = table.pairs.data();
  std::size_t i = 0;
  for (; i + 2 <= size; i += 2) {
    const std::uint32_t e = pairs[in[i] * 256u + in[i + 1]];
    seen |= e;
    out = add_bits(bits, count, e & 0xffff, (e >> 16) & 0xff, out);
  }
  if (i < size) {
    const decode_entry e = table.single[in[i]];
    seen |= std::uint32_t{e.meta} << 24;
    out = add_bits(bits, count, e.value, e.meta & 0x0fu, out);
  }
  carry.bits = bits;
  carry.count = count;
  return (seen >> 24) & decode_garbage ? nullptr : out;
}

char* decode_finish(decode_carry& carry, bool complete, char* out) {
  unsigned count = carry.count;
  for (; count >= 8; count -= 8) *out++ = static_cast<char>(carry.bits >> (count - 8));
  if (count != 0) {
    if (!complete) return nullptr;
    *out++ = static_cast<char>(carry.bits << (8 - count));
  }
  carry = decode_carry{};
  return out;
}

}  // namespace file_scanner::stream
