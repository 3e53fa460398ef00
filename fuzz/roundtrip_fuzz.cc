// Arbitrary bytes through the bit text and the three encoders, then back
// through the decoder: every layer's text decodes to the bit text, the bit
// text packs to the bytes, feeding the passes in pieces changes nothing, and
// every kernel gives what the plain one gives. The stream codec (layercode's)
// gives the same code, in lines or not, and the same bytes back, on every
// kernel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/kernel.h"
#include "bittext/bits.h"
#include "dialogue/workspace.h"
#include "layers/decode.h"
#include "layers/encode.h"
#include "layers/stages.h"
#include "layers/stream.h"
#include "support/stream_pieces.h"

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

// The stream encoder's code of `bytes` for `layer`, fed in two pieces cut at
// `cut`, in lines of `wrap` characters (0: none).
std::string stream_code(std::string_view bytes, int layer, std::size_t cut, std::size_t wrap,
                        file_scanner::kernel k) {
  using namespace file_scanner::stream;
  const std::string_view pieces[] = {bytes.substr(0, cut), bytes.substr(cut)};
  return encode_pieces(encode_table_for(layer), pieces, wrap, k);
}

// The stream decoder's bytes for `code`, fed in two pieces cut at `cut`;
// the code is whole, so nothing is left over.
std::string stream_bytes(std::string_view code, std::size_t cut, file_scanner::kernel k) {
  using namespace file_scanner::stream;
  const decode_table& table = decode_table_for(false);
  decode_carry carry;
  std::string bytes;
  std::vector<char> out;
  for (const std::string_view piece : {code.substr(0, cut), code.substr(cut)}) {
    out.resize(piece.size() + 8);
    const decoded d =
        decode_chars(table, carry, reinterpret_cast<const unsigned char*>(piece.data()),
                     piece.size(), out.data(), k);
    require(!d.garbage);
    bytes.append(out.data(), static_cast<std::size_t>(d.end - out.data()));
  }
  out.resize(8);
  const char* end = decode_finish(carry, false, out.data());
  require(carry.count == 0);
  return bytes.append(out.data(), static_cast<std::size_t>(end - out.data()));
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

  // Every kernel encodes as the plain steps do: the layers' own texts, and
  // the input itself as a text of any bytes, foreign ones included.
  const std::string raw_layer1 = encode_layer1_text(bytes, kernel::plain);
  const std::string raw_layer2 = merge_text(layer2_table, bytes, kernel::plain);
  const std::string raw_layer3 = merge_text(layer3_table, bytes, kernel::plain);
  for (const kernel k : available_kernels()) {
    require(encode_layer1_text(bits, k) == layer1);
    require(merge_text(layer2_table, layer1, k) == layer2);
    require(merge_text(layer3_table, layer2, k) == layer3);
    require(encode_layer1_text(bytes, k) == raw_layer1);
    require(merge_text(layer2_table, bytes, k) == raw_layer2);
    require(merge_text(layer3_table, bytes, k) == raw_layer3);
  }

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

  // The stream codec, in lines of 0, 1, 76 or some other number of columns.
  const std::size_t wrap = std::array<std::size_t, 4>{0, 1, 76, 1 + cut * 5}[(cut >> 3) % 4];
  const std::string* texts[] = {&layer1, &layer2, &layer3};
  for (const kernel k : available_kernels()) {
    for (int layer = 1; layer <= 3; ++layer) {
      const std::string& text = *texts[layer - 1];
      std::string lines = text;
      if (wrap != 0) {
        lines.clear();
        for (std::size_t at = 0; at < text.size(); at += wrap) {
          lines.append(text, at, wrap).push_back('\n');
        }
      }
      const std::string code = stream_code(bytes, layer, (cut * 263) % (size + 1), wrap, k);
      require(code == lines);
      require(stream_bytes(code, code.empty() ? 0 : (cut * 11) % (code.size() + 1), k) == bytes);
    }
  }
  return 0;
}
