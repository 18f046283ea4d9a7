// subject_nets_gen: writes the subject detector's two networks in the CNN
// engine's blob formats (deterministic, untrained weights; the inert variant,
// which finds nothing).
//
//   subject_nets_gen OUTPUT_DIR
//
// writes subject256_proto.bin, subject256_weights.bin, subject192_proto.bin
// and subject192_weights.bin.
#include <cstdio>
#include <string>
#include <vector>

#include "subject_nets.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (int side : {256, 192}) {
    mcnnw::Model m(1, 3);
    subjectnets::Build(m, side, subjectnets::Heads::kInert);
    const std::vector<float> p = m.Proto();
    const std::vector<uint8_t> w = m.Weights();
    const std::string base = dir + "/subject" + std::to_string(side);
    if (!mcnnw::WriteFile(base + "_proto.bin", p.data(), p.size() * 4) ||
        !mcnnw::WriteFile(base + "_weights.bin", w.data(), w.size())) {
      std::fprintf(stderr, "cannot write %s blobs\n", base.c_str());
      return 1;
    }
    std::printf("%s: %zu words, %zu weight bytes, %d layers\n", base.c_str(), p.size(), w.size(), m.Layers());
  }
  return 0;
}
