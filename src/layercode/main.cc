#include "layercode/filter.h"

int main(int argc, char** argv) {
  return file_scanner::layercode::run_layercode(argc, argv);
}
