// Packed weights of the output-channel lanes form (mcnn_conv_lanes.h), made
// once when a net is built and owned by the net.
//
// The lanes form reads each layer's weights as [group][input channel][tap]
// [16]; packing them on every forward repeated the same copy each call (and
// a team waited on it). A built net packs every convolution the form can run
// (groups 1, square 1 x 1 at stride 1 or 2 or 3 x 3 at stride 1 or 2,
// dilation 1, at least 8 output channels) into one block beside the net,
// with the packer the per-call path uses, so the form reads the same values
// in the same order and gives the same bytes. The forward loop arms a
// layer's pack on the calling thread while the layer runs; the form takes it
// only when it was made from that kernel for those channel counts, and packs
// per call otherwise (grouped layers, nets built for the NEON twin, kernels
// reached by other layers).
#ifndef VORLUNE_CNN_CPU_MCNN_CONV_PACKS_H
#define VORLUNE_CNN_CPU_MCNN_CONV_PACKS_H

#include "cnn/cpu/mcnn_net.h"

// One layer's packed weights.
struct McnnLanePack {
  const float* kernel;  // the kernel matrix they were made from (output channel 0's row)
  i32 Co;               // output channels
  i32 C;                // input channels
  i32 taps;             // kh x kw
  const float* packed;  // mcnn_lanes::PackedFloats(Co, C, taps) floats; null: no pack
};

// Packs every convolution of a built net that the lanes form can run (none
// where the direct kernels take the NEON twin) into one block held in
// net->pvdLanePacks. 0, or MCNN_ERR_NO_MEMORY with nothing held.
u32 mcCreateLanePacks(McnnNet* net);
// Frees the block and clears the pointer; a net without one is left as is.
void mcReleaseLanePacks(McnnNet* net);
// Unit `unit`'s pack, or null when it has none.
const McnnLanePack* mcLanePackOf(const McnnNet* net, i32 unit);

#endif
