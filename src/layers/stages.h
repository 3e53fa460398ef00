// The layer stages over the workspace: thin adapters over the pure passes in
// encode.h and decode.h that leave the workspace fields as the dialogue
// expects them. The encoder stages run their pass on the kernel given.
#pragma once

#include "base/kernel.h"
#include "dialogue/workspace.h"

namespace file_scanner {

// Bit text in work_text to its layer-1 text; nothing on an empty text.
void encode_layer1(workspace& ws, kernel k);
// Layer-1 text in work_text to its layer-2 text; nothing on an empty text.
void encode_layer2(workspace& ws, kernel k);
// The text in work_text to its layer-3 text.
void encode_layer3(workspace& ws, kernel k);
// The same on the default kernel. Finding which kernels the processor has
// takes a few CPUID instructions, each a trap to the host on a virtual
// machine; a run that has no text to encode never asks.
void encode_layer1(workspace& ws);
void encode_layer2(workspace& ws);
void encode_layer3(workspace& ws);
// The code line in work_text to its bit text in accumulator.
void decode_levels(workspace& ws);

}  // namespace file_scanner
