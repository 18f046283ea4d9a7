// The head network's generated weight table (float32; for each convolution
// in network order its weights ordered by filter, input channel, kernel row
// and kernel column, then its biases), shared by the data generator and the
// tests.
//
// No trained values exist here: the weights are drawn deterministically
// (uniform, scaled to the fan-in so that feature maps keep their size
// through the layers). Two variants share every value except the output
// layer's objectness rows (channel 4 of each anchor's tx, ty, tw, th,
// objectness, class):
// - inert (stored in src/detect/tables and built into the library): zero
//   weights and a bias of -30, so every prediction's objectness is about
//   1e-13 on any picture and the detector reports nothing until a trained
//   table replaces it;
// - fixture (built by the tests that need hits): small weights and a bias
//   of 0.5, so a share of the predictions pass the detection threshold.
#ifndef VORLUNE_TOOLS_DETECT_HEAD_WEIGHTS_H
#define VORLUNE_TOOLS_DETECT_HEAD_WEIGHTS_H

#include <vector>

namespace headweights {

constexpr float kInertObjBias = -30.0f;

enum class Variant { kInert, kFixture };

std::vector<float> Make(Variant v);

}  // namespace headweights

#endif
