// mcnn_builtin_nets: generates the blobs of the three built-in networks (the
// depth network, the segmentation network, the HDR network) with the
// inputs, output names, layer types and sizes the engines rely on, and
// deterministic weights: placeholders until trained networks are converted.
//
//   mcnn_builtin_nets OUTPUT_DIR
//
// writes depth_proto.bin, depth_weights.bin, seg_proto.bin, seg_weights.bin,
// hdr_proto.bin and hdr_weights.bin.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mcnn_builtin_nets.h"
#include "mcnn_model_writer.h"

namespace {

bool Write(const std::string& dir, const char* name, mcnnw::Model& m) {
  const std::vector<float> p = m.Proto();
  const std::vector<uint8_t> w = m.Weights();
  return mcnnw::WriteFile(dir + "/" + name + "_proto.bin", p.data(), p.size() * 4) &&
         mcnnw::WriteFile(dir + "/" + name + "_weights.bin", w.data(), w.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  mcnnw::Model depth(1, 3, 1, 1, 31, 0);
  mcnnw::BuildDepthNet(depth, false);
  mcnnw::SegShape seg;
  mcnnw::HdrShape hdr;
  if (!mcnnw::SearchSeg(&seg, 0, mcnnw::kSegProtoWords, mcnnw::kSegWeightBytes) ||
      !mcnnw::SearchHdr(&hdr, mcnnw::kHdrProtoWords, mcnnw::kHdrWeightBytes)) {
    std::fprintf(stderr, "no network shape of the required sizes\n");
    return 1;
  }
  mcnnw::Model segM(187, 0);
  mcnnw::BuildSegNet(segM, false, seg);
  mcnnw::Model hdrM(1, 0);
  mcnnw::BuildHdrNet(hdrM, false, hdr);
  bool ok = Write(dir, "depth", depth) && Write(dir, "seg", segM) && Write(dir, "hdr", hdrM);
  if (!ok) {
    std::fprintf(stderr, "cannot write to %s\n", dir.c_str());
    return 1;
  }
  std::printf("depth %zu words %zu bytes; seg %zu words %zu bytes; hdr %zu words %zu bytes\n", depth.Proto().size(),
              depth.Weights().size(), segM.Proto().size(), segM.Weights().size(), hdrM.Proto().size(),
              hdrM.Weights().size());
  return 0;
}
