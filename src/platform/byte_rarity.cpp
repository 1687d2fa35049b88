// How common each byte is in text (see byte_kernels.h).
#include "platform/byte_kernels.h"

namespace vornik {

uint8_t byte_commonness(uint8_t c) {
  static const char kOrder[] =
      " etaoinsrhldcumfpgwybv,.\nk\tTSAIx(){};=_-\"'jCMBPHWDRELNOFGq0123456789z/*:#&<>"
      "UYKVJ[]!?+|XQZ%@$^~`\\\r";
  static const struct Table {
    uint8_t rank[256] = {};
    Table() {
      const size_t n = sizeof kOrder - 1;
      for (size_t i = 0; i < n; ++i) rank[static_cast<uint8_t>(kOrder[i])] = static_cast<uint8_t>(255 - i);
    }
  } table;
  return table.rank[c];
}

}  // namespace vornik
