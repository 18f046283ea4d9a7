// Generator of the detectors' read-only data (src/detect/tables/):
//   head_weights.bin  the head network's float32 weight table: for each
//                     convolution in network order its weights (filter,
//                     input channel, kernel row, kernel column), then its
//                     biases.
//
// No trained values exist for this network here: the generated table is the
// inert variant of tools/detect/head_weights.h, which finds nothing.
//
//   vorlune_gen_detect_data OUT_DIR
#include <cstdio>
#include <string>
#include <vector>

#include "head_weights.h"

namespace {

bool Write(const std::string& path, const std::vector<float>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (!Write(dir + "/head_weights.bin", headweights::Make(headweights::Variant::kInert))) {
    std::fprintf(stderr, "cannot write %s/head_weights.bin\n", dir.c_str());
    return 1;
  }
  return 0;
}
