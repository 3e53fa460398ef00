# The codec's own tests and what they share, in one list: built into
# file_scanner_tests natively, and on their own for each WebAssembly build of
# the codec (tests/wasm).
set(FILE_SCANNER_CODEC_TESTS
  ${PROJECT_SOURCE_DIR}/src/base/grow_test.cc
  ${PROJECT_SOURCE_DIR}/src/base/kernel_test.cc
  ${PROJECT_SOURCE_DIR}/src/bittext/bits_test.cc
  ${PROJECT_SOURCE_DIR}/src/layers/decode_test.cc
  ${PROJECT_SOURCE_DIR}/src/layers/encode_test.cc
  ${PROJECT_SOURCE_DIR}/src/layers/stream_test.cc
  ${PROJECT_SOURCE_DIR}/tests/support/same_text.cc
  ${PROJECT_SOURCE_DIR}/tests/support/stream_pieces.cc
  ${PROJECT_SOURCE_DIR}/tests/support/test_main.cc
)
