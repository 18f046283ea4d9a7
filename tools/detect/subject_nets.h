// The subject detector's two networks (shared by their generator, the tests
// and the benchmark): a whole-frame network of 256 x 256 and a region network
// of 192 x 192, both with input "data" (3 channels of R, G, B scaled to 0..1)
// and two detection heads "layer50-conv" (the coarse grid, stride 32) and
// "layer62-conv" (twice as fine), 18 channels each (3 anchors x tx, ty, tw,
// th, objectness, class).
//
// The weights are drawn deterministically, not trained. Two variants share
// every layer but the heads' objectness rows:
// - inert (built into the library): those rows have zero weights and a bias
//   far below both cut-offs, so no cell of any picture passes and the
//   detector finds nothing until trained networks replace these;
// - fixture (built by the tests that need hits): small weights next to the
//   biases below, so the logits stay near the biases and the tests know
//   which cells pass the thresholds.
//
// A trained pair replaces the generated blobs by the same files (same input,
// output names and map shapes).
#ifndef VORLUNE_TOOLS_DETECT_SUBJECT_NETS_H
#define VORLUNE_TOOLS_DETECT_SUBJECT_NETS_H

#include "mcnn_model_writer.h"

namespace subjectnets {

// Biases of one head's 18 channels: per anchor slot tx, ty, tw, th, then the
// objectness below, then the class value (positive: class 0).
constexpr float kClassBias = 1.0f;
// Objectness biases per network (0 full, 1 region), head and anchor slot:
// slot 0 of the coarse head passes well above both thresholds, slot 2 of the
// fine head sits at its network's cut-off (logit 0 for the score threshold
// 0.5, -0.405 for 0.4: its cells pass by content), the rest stay far below.
constexpr float kObjBias[2][2][3] = {{{2.5f, -6.0f, -6.0f}, {-6.0f, -6.0f, 0.0f}},
                                     {{2.5f, -6.0f, -6.0f}, {-6.0f, -6.0f, -0.405f}}};
// Bounds of the heads' uniform weights (their inputs reach a few hundred):
// objectness rows move the logits by about +-0.5, box rows by about +-0.1.
constexpr float kObjWeightScale = 0.004f;
constexpr float kBoxWeightScale = 0.001f;

// The objectness bias of the inert variant: sigmoid(-30) is about 1e-13.
constexpr float kInertObjBias = -30.0f;

enum class Heads { kInert, kFixture };

// Builds the network of `side` 256 (whole frame) or 192 (region).
void Build(mcnnw::Model& m, int side, Heads heads);

}  // namespace subjectnets

#endif
