/*
 * Checks which workspace fields the encoder and decoder stages leave behind, along with the text
 * they make. The encoder stages run in sequence on one workspace, since each reads the work_text
 * that the one before replaced, and each result is compared with the pure pass over the same
 * input.
 */
#include "layers/stages.h"

#include <gtest/gtest.h>
#include "support/same_text.h"

#include "layers/decode.h"
#include "layers/encode.h"

namespace file_scanner {
namespace {

// The start values the scan puts in place for each file.
workspace file_start(std::string bits) {
  workspace ws;
  ws.work_text = std::move(bits);
  // Nonzero, so it shows whether a stage reset the field or returned early.
  ws.pair_state = 15;
  return ws;
}

TEST(EncoderStages, LeaveTheFieldsAsTheDialogueExpects) {
  workspace ws = file_start("0100100001101001");
  encode_layer1(ws);
  EXPECT_TRUE(testing::same_text(ws.work_text, encode_layer1_text("0100100001101001")));
  EXPECT_TRUE(testing::same_text(ws.accumulator, ""));
  EXPECT_EQ(ws.level, 1);
  EXPECT_EQ(ws.pair_state, 0);
  EXPECT_EQ(ws.single_step, 0);
  const std::string layer1 = ws.work_text;

  encode_layer2(ws);
  EXPECT_TRUE(testing::same_text(ws.work_text, merge_text(layer2_table, layer1)));
  EXPECT_TRUE(testing::same_text(ws.accumulator, ""));
  EXPECT_EQ(ws.level, 2);
  EXPECT_EQ(ws.pair_state, 0);
  EXPECT_EQ(ws.single_step, 0);
  const std::string layer2 = ws.work_text;

  // The stage overwrites this 9 with 0 on entry and with 4 after its pass.
  ws.layer3_state = 9;
  encode_layer3(ws);
  EXPECT_TRUE(testing::same_text(ws.work_text, merge_text(layer3_table, layer2)));
  EXPECT_TRUE(testing::same_text(ws.accumulator, ""));
  EXPECT_EQ(ws.level, 2);
  EXPECT_EQ(ws.layer3_state, 4);
  EXPECT_EQ(ws.pair_state, 0);
  EXPECT_EQ(ws.single_step, 0);
}

TEST(EncoderStages, AnEmptyFileRunsNoPass) {
  workspace ws = file_start("");
  encode_layer1(ws);
  encode_layer2(ws);
  EXPECT_TRUE(testing::same_text(ws.work_text, ""));
  EXPECT_EQ(ws.level, 0);
  // Layers 1 and 2 return before touching a field, so the 15 survives.
  EXPECT_EQ(ws.pair_state, 15);
  EXPECT_EQ(ws.single_step, 0);

  ws.layer3_state = 4;
  encode_layer3(ws);
  EXPECT_TRUE(testing::same_text(ws.work_text, ""));
  // Layer 3 resets its fields before it looks at the text, so 4 and 15 become 0 though no pass
  // runs.
  EXPECT_EQ(ws.layer3_state, 0);
  EXPECT_EQ(ws.pair_state, 0);
  EXPECT_EQ(ws.level, 0);
}

TEST(DecodeLevels, EndStates) {
  const struct {
    std::string line;
    // 2 for an empty line, 1 when no character gives bits, -1 when some do.
    int level;
    std::string bits;
  } cases[] = {
      {"", 2, ""},
      {"0100100001101001", 1, ""},
      {"ABC 89\r", 1, ""},
      {"2", -1, decode_code("2")},
      {" a b\r", -1, decode_code("ab")},
  };
  for (const auto& c : cases) {
    workspace ws;
    ws.work_text = c.line;
    ws.single_step = 5;
    decode_levels(ws);
    EXPECT_EQ(ws.level, c.level) << '"' << c.line << '"';
    EXPECT_TRUE(testing::same_text(ws.accumulator, c.bits)) << '"' << c.line << '"';
    EXPECT_EQ(ws.single_step, 0);
    EXPECT_TRUE(testing::same_text(ws.decode_out, ""));
    EXPECT_TRUE(testing::same_text(ws.work_text, c.line));
  }
}

}  // namespace
}  // namespace file_scanner
