// The built-in networks' builders (shared by the generator and the tests).
#ifndef VORLUNE_TOOLS_MCNN_BUILTIN_NETS_H
#define VORLUNE_TOOLS_MCNN_BUILTIN_NETS_H

#include <cstddef>
#include <vector>

#include "mcnn_model_writer.h"

namespace mcnnw {

// Sizes of the three networks' blobs.
constexpr size_t kDepthProtoWords = 2919, kDepthWeightBytes = 1269920;
constexpr size_t kSegProtoWords = 2511, kSegWeightBytes = 9978372;
constexpr size_t kHdrProtoWords = 3419, kHdrWeightBytes = 1442700;

// Level widths, then the fine choices that settle the weights' length: the
// ReLU layers that keep one slope per channel (bit k: the k-th ReLU), the
// eltwise layers that store their two coefficients (seg), the final bias.
struct SegShape {
  int widths[6];
  int dec[6];
  int full;  // channels of the full-size branch
  unsigned long long perChannelRelus;
  int coefficients;
  int finalBias;
};

struct HdrShape {
  int widths[6];
  int context;
  unsigned long long perChannelRelus;
  int finalBias;
};

void BuildDepthNet(Model& m, bool dry);
// reluChannels (optional) receives the channel count of each ReLU in order.
void BuildSegNet(Model& m, bool dry, const SegShape& shape, std::vector<int>* reluChannels = nullptr);
void BuildHdrNet(Model& m, bool dry, const HdrShape& shape, std::vector<int>* reluChannels = nullptr);
bool SearchSeg(SegShape* out, int platform, size_t protoWords, size_t weightBytes);
bool SearchHdr(HdrShape* out, size_t protoWords, size_t weightBytes);

}  // namespace mcnnw

#endif
