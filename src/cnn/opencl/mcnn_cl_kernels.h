// Every kernel slot of the device back end: group, slot within the group,
// kernel name, and the source of its program (a prefix of defines and a
// body, or null, null for a slot built inside another slot's program or
// named only). The program table and the launchers' names of the slots
// (McnnClKernel) are both generated from this one list; include it only
// where MC_SRC_* are defined (the program table) or ignored (the names).
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_KERNELS_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_KERNELS_H

// Lists every kernel as one X(group, slot, name, source) row, so whoever passes X decides what the
// rows become. Values come from the group and slot pair, not the row's position, so gaps (slot 3
// of group 0, group 13) are harmless. A pair used twice still compiles, as two names with one
// value, so keep pairs unique and slots below MCNN_CL_GROUP_SLOTS; 11 is the highest used. Rows
// whose source macro takes a quoted name repeat the kernel name there, so rename both. Each row
// but the last ends in a backslash, so notes inside need the block form: a line comment would
// swallow the following rows.
#define MCNN_CL_KERNELS(X) \
  X(0, 0, mcBNImg, MC_SRC_SIMPLE) \
  X(0, 1, mcAddConstPad, nullptr, nullptr) \
  X(0, 2, mcAddEdgePad, nullptr, nullptr) \
  X(0, 4, mcConvFullDepth, "", kMcnnClFullDepthSource) \
  X(0, 5, mcBNVec, nullptr, nullptr) \
  X(0, 6, mcCutPad, nullptr, nullptr) \
  X(0, 7, mcIntegral, MC_SRC_NORM) \
  X(0, 8, mcUpSampleNN2x2, MC_SRC_NORM) \
  X(0, 9, mcDropOutknl, MC_SRC_SIMPLE) \
  X(0, 10, mcConv4x4S1, MC_SRC_CONV("mcConv4x4S1", 4, 4, 1, 1, 1, 1)) \
  X(1, 0, mcConv3x3S1, MC_SRC_CONV("mcConv3x3S1", 3, 3, 1, 1, 1, 1)) \
  X(1, 1, mcConv1x1S1, MC_SRC_CONV("mcConv1x1S1", 1, 1, 1, 1, 1, 1)) \
  X(1, 2, mcConv1x1S2, MC_SRC_CONV("mcConv1x1S2", 1, 1, 2, 2, 1, 1)) \
  X(1, 3, mcConv3x3S2, MC_SRC_CONV("mcConv3x3S2", 3, 3, 2, 2, 1, 1)) \
  X(1, 4, mcConv5x5S1, MC_SRC_CONV("mcConv5x5S1", 5, 5, 1, 1, 1, 1)) \
  X(1, 5, mcConv5x5S2, MC_SRC_CONV("mcConv5x5S2", 5, 5, 2, 2, 1, 1)) \
  X(1, 6, mcConv7x7S1, MC_SRC_CONV("mcConv7x7S1", 7, 7, 1, 1, 1, 1)) \
  X(1, 7, mcConv3x3S1D2, MC_SRC_CONV("mcConv3x3S1D2", 3, 3, 1, 1, 2, 2)) \
  X(1, 8, mcConv3x3S1D4, MC_SRC_CONV("mcConv3x3S1D4", 3, 3, 1, 1, 4, 4)) \
  X(1, 9, mcConv3x3S1D8, MC_SRC_CONV("mcConv3x3S1D8", 3, 3, 1, 1, 8, 8)) \
  X(1, 10, mcConv7x7S2, MC_SRC_CONV("mcConv7x7S2", 7, 7, 2, 2, 1, 1)) \
  X(1, 11, mcConv7x7S2DW, MC_SRC_CONV("mcConv7x7S2DW", 7, 7, 2, 2, 1, 1)) \
  X(2, 0, mcConvBSR1x1S1, MC_SRC_CONV("mcConvBSR1x1S1", 1, 1, 1, 1, 1, 1)) \
  X(2, 1, mcConvBSR1x1S2, MC_SRC_CONV("mcConvBSR1x1S2", 1, 1, 2, 2, 1, 1)) \
  X(2, 2, mcConvBSR1x3S1, MC_SRC_CONV("mcConvBSR1x3S1", 1, 3, 1, 1, 1, 1)) \
  X(2, 3, mcConvBSR3x1S1, MC_SRC_CONV("mcConvBSR3x1S1", 3, 1, 1, 1, 1, 1)) \
  X(2, 4, mcConvBSR3x3S1, MC_SRC_CONV("mcConvBSR3x3S1", 3, 3, 1, 1, 1, 1)) \
  X(2, 5, mcConv3x3S1D4DW, MC_SRC_CONV("mcConv3x3S1D4DW", 3, 3, 1, 1, 4, 4)) \
  X(2, 6, mcConv1x3S1, MC_SRC_CONV("mcConv1x3S1", 1, 3, 1, 1, 1, 1)) \
  X(2, 7, mcConv3x1S1, MC_SRC_CONV("mcConv3x1S1", 3, 1, 1, 1, 1, 1)) \
  X(2, 8, mcConv1x3S1DW, MC_SRC_CONV("mcConv1x3S1DW", 1, 3, 1, 1, 1, 1)) \
  X(2, 9, mcConv3x1S1DW, MC_SRC_CONV("mcConv3x1S1DW", 3, 1, 1, 1, 1, 1)) \
  X(2, 10, mcConvBSR3x3S2, MC_SRC_CONV("mcConvBSR3x3S2", 3, 3, 2, 2, 1, 1)) \
  X(2, 11, mcConv3x3S1D2DW, MC_SRC_CONV("mcConv3x3S1D2DW", 3, 3, 1, 1, 2, 2)) \
  X(3, 0, mcMaxEltImg, MC_SRC_SIMPLE) \
  X(3, 1, mcProdEltImg, MC_SRC_SIMPLE) \
  X(3, 2, mcSumEltImg, MC_SRC_SIMPLE) \
  X(3, 3, mcMadEltImg, nullptr, nullptr) \
  X(3, 4, mcSumEltVec, nullptr, nullptr) \
  X(3, 5, mcConvBSR3x3s1d2, MC_SRC_CONV("mcConvBSR3x3s1d2", 3, 3, 1, 1, 2, 2)) \
  X(3, 6, mcConvBSR3x3s1d4, MC_SRC_CONV("mcConvBSR3x3s1d4", 3, 3, 1, 1, 4, 4)) \
  X(3, 7, mcConvBSR3x3s1d8, MC_SRC_CONV("mcConvBSR3x3s1d8", 3, 3, 1, 1, 8, 8)) \
  X(3, 8, mcSumEltReluImg0, MC_SRC_BLEND) \
  X(3, 9, mcChlProdEltImg, MC_SRC_SIMPLE) \
  X(4, 0, mcInnerProductKnlImg, MC_SRC_SIMPLE) \
  X(4, 1, mcInnerProductKnlVec, "", kMcnnClInnerProductVecSource) \
  X(4, 2, mcConv7x1S1, MC_SRC_CONV("mcConv7x1S1", 7, 1, 1, 1, 1, 1)) \
  X(4, 3, mcConv1x7S1, MC_SRC_CONV("mcConv1x7S1", 1, 7, 1, 1, 1, 1)) \
  X(4, 6, mcInnerProduct1x1KnlImg, nullptr, nullptr) \
  X(4, 7, mcInnerProductKnlImgS1, nullptr, nullptr) \
  X(4, 8, mcInnerProductKnlImgS2, nullptr, nullptr) \
  X(4, 10, mcGlobalPoolingMAXImg, nullptr, nullptr) \
  X(4, 11, mcGlobalPoolingAVEImg, nullptr, nullptr) \
  X(5, 0, mcConvBSR5x5S2, MC_SRC_CONV("mcConvBSR5x5S2", 5, 5, 2, 2, 1, 1)) \
  X(5, 1, mcConvBSR7x7S1, MC_SRC_CONV("mcConvBSR7x7S1", 7, 7, 1, 1, 1, 1)) \
  X(5, 2, mcConvBSR7x7S2, MC_SRC_CONV("mcConvBSR7x7S2", 7, 7, 2, 2, 1, 1)) \
  X(5, 3, mcConvBSR1x1S1DW, MC_SRC_CONV("mcConvBSR1x1S1DW", 1, 1, 1, 1, 1, 1)) \
  X(5, 4, mcConvBSR1x1S2DW, MC_SRC_CONV("mcConvBSR1x1S2DW", 1, 1, 2, 2, 1, 1)) \
  X(5, 5, mcConvBSR1x3S1DW, MC_SRC_CONV("mcConvBSR1x3S1DW", 1, 3, 1, 1, 1, 1)) \
  X(5, 6, mcConvBSR3x1S1DW, MC_SRC_CONV("mcConvBSR3x1S1DW", 3, 1, 1, 1, 1, 1)) \
  X(5, 7, mcConvBSR3x3S1DW, MC_SRC_CONV("mcConvBSR3x3S1DW", 3, 3, 1, 1, 1, 1)) \
  X(5, 8, mcConvBSR3x3S2DW, MC_SRC_CONV("mcConvBSR3x3S2DW", 3, 3, 2, 2, 1, 1)) \
  X(5, 9, mcConvBSR5x5S2DW, MC_SRC_CONV("mcConvBSR5x5S2DW", 5, 5, 2, 2, 1, 1)) \
  X(5, 10, mcConvBSR7x7S1DW, MC_SRC_CONV("mcConvBSR7x7S1DW", 7, 7, 1, 1, 1, 1)) \
  X(5, 11, mcConvBSR7x7S2DW, MC_SRC_CONV("mcConvBSR7x7S2DW", 7, 7, 2, 2, 1, 1)) \
  X(6, 0, mcPooling2x2S2Max, MC_SRC_POOL("mcPooling2x2S2Max", 2, 2, 2, 2, 1)) \
  X(6, 1, mcPooling2x2S2AVE, MC_SRC_POOL("mcPooling2x2S2AVE", 2, 2, 2, 2, 0)) \
  X(6, 2, mcPooling3x3S1MAX, MC_SRC_POOL("mcPooling3x3S1MAX", 3, 3, 1, 1, 1)) \
  X(6, 3, mcPooling3x3S1AVE, MC_SRC_POOL("mcPooling3x3S1AVE", 3, 3, 1, 1, 0)) \
  X(6, 4, mcPooling3x3S2MAX, MC_SRC_POOL("mcPooling3x3S2MAX", 3, 3, 2, 2, 1)) \
  X(6, 5, mcPooling3x3S2AVE, MC_SRC_POOL("mcPooling3x3S2AVE", 3, 3, 2, 2, 0)) \
  X(6, 6, mcPooling5x5S1MAX, MC_SRC_POOL("mcPooling5x5S1MAX", 5, 5, 1, 1, 1)) \
  X(6, 7, mcPooling5x4S4AVE, MC_SRC_POOL("mcPooling5x4S4AVE", 5, 4, 4, 4, 0)) \
  X(6, 8, mcPooling4x4S1AVE, MC_SRC_POOL("mcPooling4x4S1AVE", 4, 4, 1, 1, 0)) \
  X(6, 9, mcGlobalPoolingMAX, MC_SRC_GPOOL("mcGlobalPoolingMAX", 1)) \
  X(6, 10, mcGlobalPoolingAVE, MC_SRC_GPOOL("mcGlobalPoolingAVE", 0)) \
  X(6, 11, mcPooling7x7S1AVE, MC_SRC_POOL("mcPooling7x7S1AVE", 7, 7, 1, 1, 0)) \
  X(7, 0, mcReluImg, MC_SRC_SIMPLE) \
  X(7, 1, mcReluVec, nullptr, nullptr) \
  X(8, 0, mcSoftmaxD1AxisW, nullptr, nullptr) \
  X(8, 1, mcSoftmaxD2AxisH, nullptr, nullptr) \
  X(8, 2, mcSoftmaxD2AxisW, nullptr, nullptr) \
  X(8, 3, mcSoftmaxD3AxisC, MC_SRC_SIMPLE) \
  X(8, 4, mcSoftmaxD3AxisH, nullptr, nullptr) \
  X(8, 5, mcSoftmaxD3AxisW, nullptr, nullptr) \
  X(9, 0, mcDeConv2x2S2, MC_SRC_DECONV("mcDeConv2x2S2", 2, 2, 2, 2)) \
  X(9, 1, mcDeConv3x3S1, MC_SRC_DECONV("mcDeConv3x3S1", 3, 3, 1, 1)) \
  X(9, 2, mcDeConv4x4S2, MC_SRC_DECONV("mcDeConv4x4S2", 4, 4, 2, 2)) \
  X(9, 3, mcDeConv4x4S4, MC_SRC_DECONV("mcDeConv4x4S4", 4, 4, 4, 4)) \
  X(9, 4, mcDeConv4x4S1, MC_SRC_DECONV("mcDeConv4x4S1", 4, 4, 1, 1)) \
  X(9, 5, mcDeConv8x8S4, MC_SRC_DECONV("mcDeConv8x8S4", 8, 8, 4, 4)) \
  X(9, 6, mcDeConv3x3S2, MC_SRC_DECONV("mcDeConv3x3S2", 3, 3, 2, 2)) \
  X(9, 7, mcDeConv16x16S8, MC_SRC_DECONV("mcDeConv16x16S8", 16, 16, 8, 8)) \
  X(9, 8, mcDeConv8x8S8, MC_SRC_DECONV("mcDeConv8x8S8", 8, 8, 8, 8)) \
  X(9, 9, mcDeConv18x18S18, MC_SRC_DECONV("mcDeConv18x18S18", 18, 18, 18, 18)) \
  X(10, 0, mcSubMean, MC_SRC_MEANNORM("mcSubMean", 1, 0)) \
  X(10, 1, mcNorm, MC_SRC_MEANNORM("mcNorm", 0, 1)) \
  X(10, 2, mcSubMeanAndNorm, MC_SRC_MEANNORM("mcSubMeanAndNorm", 1, 1)) \
  X(10, 3, mcDeConv2x2S2DW, MC_SRC_DECONV("mcDeConv2x2S2DW", 2, 2, 2, 2)) \
  X(10, 4, mcDeConv3x3S1DW, MC_SRC_DECONV("mcDeConv3x3S1DW", 3, 3, 1, 1)) \
  X(10, 5, mcDeConv3x3S2DW, MC_SRC_DECONV("mcDeConv3x3S2DW", 3, 3, 2, 2)) \
  X(10, 6, mcDeConv4x4S1DW, MC_SRC_DECONV("mcDeConv4x4S1DW", 4, 4, 1, 1)) \
  X(10, 7, mcDeConv4x4S4DW, MC_SRC_DECONV("mcDeConv4x4S4DW", 4, 4, 4, 4)) \
  X(10, 8, mcDeConv8x8S8DW, MC_SRC_DECONV("mcDeConv8x8S8DW", 8, 8, 8, 8)) \
  X(10, 9, mcNVxx_to_R_G_B, MC_SRC_INPUT) \
  X(11, 0, mcConcatDim1Axis0Knl, MC_SRC_SHAPE) \
  X(11, 1, mcConcatDim2Axis0Knl, MC_SRC_SHAPE) \
  X(11, 2, mcConcatDim2Axis1Knl, MC_SRC_SHAPE) \
  X(11, 3, mcConcatDim3Axis0Knl, MC_SRC_SHAPE) \
  X(11, 4, mcConcatDim3Axis1Knl, MC_SRC_SHAPE) \
  X(11, 5, mcConcatDim3Axis2Knl, MC_SRC_SHAPE) \
  X(11, 6, mcSliceDim1AxisWKnl, MC_SRC_SHAPE) \
  X(11, 7, mcSliceDim2AxisHKnl, MC_SRC_SHAPE) \
  X(11, 8, mcSliceDim2AxisWKnl, MC_SRC_SHAPE) \
  X(11, 9, mcSliceDim3AxisCKnl, MC_SRC_SHAPE) \
  X(11, 10, mcSliceDim3AxisHKnl, MC_SRC_SHAPE) \
  X(11, 11, mcSliceDim3AxisWKnl, MC_SRC_SHAPE) \
  X(12, 0, mcScaleOutplace, MC_SRC_SIMPLE) \
  X(12, 1, mcDeConv4x4S2DW, MC_SRC_DECONV("mcDeConv4x4S2DW", 4, 4, 2, 2)) \
  X(12, 2, mcDeConv8x8S4DW, MC_SRC_DECONV("mcDeConv8x8S4DW", 8, 8, 4, 4)) \
  X(12, 3, mcDeConv16x16S8DW, MC_SRC_DECONV("mcDeConv16x16S8DW", 16, 16, 8, 8)) \
  X(12, 4, mcDeConv4x4S2DWHalf, nullptr, nullptr) \
  X(12, 5, mcConv3x3S1DW, MC_SRC_CONV("mcConv3x3S1DW", 3, 3, 1, 1, 1, 1)) \
  X(12, 6, mcConv1x1S1DW, MC_SRC_CONV("mcConv1x1S1DW", 1, 1, 1, 1, 1, 1)) \
  X(12, 7, mcConv1x1S2DW, MC_SRC_CONV("mcConv1x1S2DW", 1, 1, 2, 2, 1, 1)) \
  X(12, 8, mcConv3x3S2DW, MC_SRC_CONV("mcConv3x3S2DW", 3, 3, 2, 2, 1, 1)) \
  X(12, 9, mcConv5x5S1DW, MC_SRC_CONV("mcConv5x5S1DW", 5, 5, 1, 1, 1, 1)) \
  X(12, 10, mcConv5x5S2DW, MC_SRC_CONV("mcConv5x5S2DW", 5, 5, 2, 2, 1, 1)) \
  X(12, 11, mcConv7x7S1DW, MC_SRC_CONV("mcConv7x7S1DW", 7, 7, 1, 1, 1, 1)) \
  X(14, 0, mcSigmoidVec, nullptr, nullptr) \
  X(14, 1, mcSigmoidImg, MC_SRC_SIMPLE) \
  X(14, 2, mcPixelSquare, MC_SRC_NORM) \
  X(14, 3, mcLrn, MC_SRC_NORM) \
  X(14, 4, LrnWCLS3, MC_SRC_LRNW("LrnWCLS3", 3)) \
  X(14, 5, LrnWCLS5, MC_SRC_LRNW("LrnWCLS5", 5)) \
  X(14, 6, LrnWCLS7, MC_SRC_LRNW("LrnWCLS7", 7)) \
  X(14, 7, mcChnlShuffle, MC_SRC_SIMPLE) \
  X(15, 0, mcFloat2Half, MC_SRC_EDGE) \
  X(15, 1, mcHalf2Float, MC_SRC_EDGE) \
  X(17, 0, mcPooling1x1S2, MC_SRC_POOL("mcPooling1x1S2", 1, 1, 2, 2, 1)) \
  X(17, 1, mcPooling1x1S4, MC_SRC_BLEND) \
  X(17, 2, mcResizeBilinearUp, MC_SRC_BLEND) \
  X(17, 3, mcConv3x3S1M2DW, MC_SRC_CONV("mcConv3x3S1M2DW", 3, 3, 1, 1, 1, 1)) \
  X(17, 4, mcConv3x3S2M2DW, MC_SRC_CONV("mcConv3x3S2M2DW", 3, 3, 2, 2, 1, 1)) \
  X(18, 0, mcNormalizeArcossChannel, MC_SRC_STATS) \
  X(19, 0, mcFlattenAxis0_2, MC_SRC_SHAPE) \
  X(21, 0, mcReshapeD1ToD3, MC_SRC_SHAPE) \
  X(21, 1, mcReshapeD3ToD3, MC_SRC_SHAPE) \
  X(23, 0, mcPriorBox, MC_SRC_PRIOR) \
  X(23, 1, mcDeConvRelu2x2s2, MC_SRC_DECONV("mcDeConvRelu2x2s2", 2, 2, 2, 2)) \
  X(26, 0, mcPermuteD3Type3, MC_SRC_SHAPE) \
  X(26, 1, mcPermuteD1Type3, nullptr, nullptr) /* built in the program of slot 0 */ \
  X(29, 0, mcConv1x1S1EltSum, MC_SRC_CONV("mcConv1x1S1EltSum", 1, 1, 1, 1, 1, 1)) \
  X(29, 1, mcConv3x3S1EltSum, MC_SRC_CONV("mcConv3x3S1EltSum", 3, 3, 1, 1, 1, 1)) \
  X(32, 0, mcPixelMean, MC_SRC_STATS) \
  X(32, 1, mcPixelVar, MC_SRC_STATS) \
  X(32, 2, mcInstanceNorm, MC_SRC_STATS) \
  X(32, 3, mcPixelMeanStep0, nullptr, nullptr) \
  X(32, 4, mcPixelMeanStep1, nullptr, nullptr) \
  X(32, 5, mcPixelVarStep0, nullptr, nullptr) \
  X(32, 6, mcPixelVarStep1, nullptr, nullptr) \
  X(35, 0, mcMVN, MC_SRC_STATS) \
  X(38, 0, mcFloatCHW2UcharHWC, MC_SRC_EDGE) \
  X(38, 1, mcFloatCHW2NVxx, MC_SRC_EDGE) \
  X(39, 0, mcBlendImg, nullptr, nullptr) \
  X(39, 1, mcGaussFlt5x5, nullptr, nullptr) \
  X(39, 2, mcNewBlendImg, MC_SRC_BLEND)

// Turns a row into one enumerator with a trailing comma, which C++ accepts after the last one too.
// The variadic tail swallows the source columns, so this works whether they are two arguments, as
// in a null pair, or one MC_SRC_ call left unexpanded because the macro is undefined here. The
// launcher undoes the sum by division and remainder: mcPermuteD1Type3 is 26 * MCNN_CL_GROUP_SLOTS
// + 1 and splits back into group 26, slot 1. That holds only while a slot stays below
// MCNN_CL_GROUP_SLOTS; a larger one would land in the next group.
#define MCNN_CL_KERNEL_ENUM(group, slot, name, ...) MCNN_CL_K_##name = (group) * MCNN_CL_GROUP_SLOTS + (slot),
// A kernel slot by name: group x MCNN_CL_GROUP_SLOTS + slot.
enum McnnClKernel : int { MCNN_CL_KERNELS(MCNN_CL_KERNEL_ENUM) };
#undef MCNN_CL_KERNEL_ENUM

#endif
