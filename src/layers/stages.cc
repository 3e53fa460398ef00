#include "layers/stages.h"

#include <string>

#include "layers/decode.h"
#include "layers/encode.h"
#include "platform/memory.h"

namespace file_scanner {

using platform::reserve_text;

namespace {

// The hand-over that ends every encoder pass: the pass's output replaces
// work_text in one piece, and the memory of the input is given back at once.
void hand_over(workspace& ws) {
  ws.work_text = std::move(ws.accumulator);
  ws.accumulator = std::string();
  ws.cursor = 0;
  ws.pair_state = 0;
  ws.single_step = 0;
}

void merge_pass(workspace& ws, const merge_table& table, kernel k) {
  ws.cursor = 0;
  reserve_text(ws.accumulator, ws.work_text.size() + encode_room_slack);
  merge_carry carry;
  merge_chunk(table, carry, ws.work_text, ws.accumulator, k);
  merge_finish(table, carry, ws.accumulator);
  hand_over(ws);
}

}  // namespace

void encode_layer1(workspace& ws, kernel k) {
  if (ws.work_text.empty()) return;
  ws.cursor = 0;
  reserve_text(ws.accumulator, ws.work_text.size() / 2 + encode_room_slack);
  layer1_carry carry;
  layer1_chunk(carry, ws.work_text, ws.accumulator, k);
  layer1_finish(carry, ws.accumulator);
  hand_over(ws);
  ws.level += 1;
}

void encode_layer2(workspace& ws, kernel k) {
  if (ws.work_text.empty()) return;
  merge_pass(ws, layer2_table, k);
  ws.level += 1;
}

void encode_layer3(workspace& ws, kernel k) {
  ws.layer3_state = 0;
  ws.accumulator.clear();
  ws.cursor = 0;
  ws.single_step = 0;
  ws.pair_state = 0;
  if (ws.work_text.empty()) return;
  merge_pass(ws, layer3_table, k);
  ws.layer3_state = 4;
}

namespace {

// The kernel an encoder stage runs on `text`: any one on an empty text,
// where no pass runs.
kernel kernel_for(const std::string& text) {
  return text.empty() ? kernel::plain : default_kernel();
}

}  // namespace

void encode_layer1(workspace& ws) {
  encode_layer1(ws, kernel_for(ws.work_text));
}

void encode_layer2(workspace& ws) {
  encode_layer2(ws, kernel_for(ws.work_text));
}

void encode_layer3(workspace& ws) {
  encode_layer3(ws, kernel_for(ws.work_text));
}

void decode_levels(workspace& ws) {
  ws.accumulator.clear();
  ws.decode_out.clear();
  ws.level = 2;
  ws.single_step = 0;
  if (ws.work_text.empty()) return;
  // All three levels at once, straight from the line: each code character
  // stands for a fixed bit string, and a level's output is empty only when its
  // input is, so level 2 producing nothing is the one early stop there is.
  // The room is for the longest result the tables allow, reserved once: no
  // growth, so a decode that fits in some memory fits in any larger. Only
  // what the result fills is ever backed by memory.
  reserve_text(ws.accumulator, max_bits_per_code_char * ws.work_text.size());
  decode_code_chunk(ws.work_text, ws.accumulator);
  ws.level = ws.accumulator.empty() ? 1 : -1;
}

}  // namespace file_scanner
