// Arbitrary bytes through the bit text and the three encoders, then back
// through the decoder: every layer's text decodes to the bit text, the bit
// text packs to the bytes, and feeding the passes in pieces changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bittext/bits.h"
#include "dialogue/workspace.h"
#include "layers/decode.h"
#include "layers/encode.h"
#include "layers/kernel.h"
#include "layers/stages.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// A merging pass fed in two pieces cut at `cut`.
std::string merge_in_two(const file_scanner::merge_table& table, std::string_view in,
                         std::size_t cut) {
  using namespace file_scanner;
  cut = in.empty() ? 0 : cut % (in.size() + 1);
  merge_carry carry;
  std::string out;
  merge_chunk(table, carry, in.substr(0, cut), out);
  merge_chunk(table, carry, in.substr(cut), out);
  merge_finish(table, carry, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace file_scanner;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::string bits;
  append_bits(bytes, bits);
  require(bits.size() == 8 * size);
  require(pack_text(bits) == bytes);

  // The stages as the scan and the dialogue run them.
  workspace ws;
  ws.work_text = bits;
  ws.pair_state = 15;
  encode_layer1(ws);
  const std::string layer1 = ws.work_text;
  encode_layer2(ws);
  const std::string layer2 = ws.work_text;
  encode_layer3(ws);
  const std::string layer3 = ws.work_text;
  require(ws.accumulator.empty());
  require(layer1.size() * 2 == bits.size());
  require(layer2.size() <= layer1.size() && 2 * layer2.size() >= layer1.size());
  require(layer3.size() <= layer2.size() && 2 * layer3.size() >= layer2.size());
  require(layer3.find_first_not_of("234567ab") == std::string::npos);

  for (const std::string* code : {&layer1, &layer2, &layer3}) {
    workspace dec;
    dec.work_text = *code;
    decode_levels(dec);
    require(dec.accumulator == bits);
  }

  // The pure passes agree with the stages, whole and in pieces.
  const std::size_t cut = size == 0 ? 0 : data[size - 1];
  require(encode_layer1_text(bits) == layer1);
  require(merge_text(layer2_table, layer1) == layer2);
  require(merge_in_two(layer2_table, layer1, cut * 7) == layer2);
  require(merge_in_two(layer3_table, layer2, cut * 3) == layer3);

  layer1_carry carry;
  std::string pieces;
  const std::size_t bit_cut = bits.empty() ? 0 : (cut * 13) % (bits.size() + 1);
  layer1_chunk(carry, std::string_view(bits).substr(0, bit_cut), pieces);
  layer1_chunk(carry, std::string_view(bits).substr(bit_cut), pieces);
  layer1_finish(carry, pieces);
  require(pieces == layer1);

  // Every kernel expands and packs alike, packing in two pieces.
  for (const kernel k : available_kernels()) {
    std::string expanded;
    append_bits(bytes, expanded, k);
    require(expanded == bits);
    pack_carry pack;
    std::string packed;
    pack_bits(pack, std::string_view(bits).substr(0, bit_cut), packed, k);
    pack_bits(pack, std::string_view(bits).substr(bit_cut), packed, k);
    pack_finish(pack, packed);
    require(packed == bytes);
  }
  return 0;
}
