// Layers that move values: concat and slice along an axis code, flatten,
// reshape, permute, channel shuffle, nearest upsample and bilinear resize.
//
// Axis code: (dimension count << 8) | axis index from the outermost axis:
// 256 the width of a 1-D record; 512 height, 513 width of a 2-D image; 768
// channel, 769 height, 770 width of a 3-D image.
#ifndef VORLUNE_CNN_CPU_MCNN_SHAPE_H
#define VORLUNE_CNN_CPU_MCNN_SHAPE_H

#include "cnn/cpu/mcnn_layer_params.h"

enum McnnShapeStatus {
  MCNN_CONCAT_BAD = 644,
  MCNN_SLICE_NULL = 659,
  MCNN_SLICE_BAD = 660,
  MCNN_FLATTEN_NULL_RECORD = 802,
  MCNN_FLATTEN_NULL_DATA = 803,
  MCNN_FLATTEN_BAD = 804,
  MCNN_RESHAPE_NULL_RECORD = 850,
  MCNN_RESHAPE_NULL_DATA = 851,
  MCNN_RESHAPE_BAD = 852,
  MCNN_PERMUTE_NULL_RECORD = 770,
  MCNN_PERMUTE_NULL_DATA = 771,
  MCNN_PERMUTE_BAD = 772,
  MCNN_SHUFFLE_BAD = 100,
  MCNN_UPSAMPLE_BAD = 100,
  MCNN_RESIZE_BAD = 900
};

// Joins the inputs along the axis into the output, which must hold exactly
// their sum along it (and their other sizes): 0 or 644.
u32 mcConcatInter(const McnnTensor* inputs, u32 dims, u32 iAxis, McnnImage* output);
// Cuts the input along the axis into the outputs, whose extents must fit in
// the input's (and whose other sizes are the input's): 0, 659 or 660.
u32 mcSliceInter(const McnnImage* input, u32 iDims, i32 iAxis, McnnTensor* outputs);

// Dense copy of the H x W values of every plane; axis pairs (0, 1), (0, 2),
// (1, 2). 0, 802, 803, 804.
u32 mcFlattenInter(const McnnImage* input, i32 iAxis, i32 iEndAxis, McnnImage* output);
// Copies the values in their logical order into another shape of the same
// count. 0, 850, 851, 852.
u32 mcReshapeInter(const McnnImage* input, McnnImage* output);
// Padded planes to dense values (dst: C x H x W floats) and back (planes
// (H x W + 3) & ~3 apart); 0, or 852 for a negative channel count.
u32 mcDePitch(const McnnImage* src, float* dst);
u32 mcEnPitch(const float* src, McnnImage* dst);
// Axis orders 0 CHW, 1 CWH, 2 HCW, 3 HWC, 4 WCH, 5 WHC. 0, 770, 771, 772.
u32 mcPermuteInter(const McnnImage* input, u32 iPermuteType, McnnImage* output);
// Output plane j x g + i = input plane i x n + j (n = C / g). 0 or 100.
u32 mcChnlShuffleInter(const McnnImage* input, i32 iGroupNum, McnnImage* output);

// Nearest upsample times a multiplier per channel (one shared when the
// vector has one value). The first form does factor 2 only; the second any
// integer factors. 0 or 100.
u32 mcUpSampleInter(const McnnImage* input, i32 iUpScaleW, i32 iUpScaleH, const McnnVector* multipliers,
                    McnnImage* output);
u32 mcUpSampleInter_st(const McnnImage* input, i32 iUpScaleW, i32 iUpScaleH, const McnnVector* multipliers,
                       McnnImage* output);
// Bilinear resize of every plane (no half-pixel offset; iAlignCorners 1
// maps corners to corners). 0 or 900.
u32 mcResizeBilinearInter(const McnnImage* input, u32 iAlignCorners, McnnImage* output);

#endif
