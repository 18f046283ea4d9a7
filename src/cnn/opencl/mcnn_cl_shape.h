// Layers that move feature-map values without arithmetic on the device:
// concat and slice along one axis, permute, flatten and reshape.
//
// Maps are McnnClImg records whose kind is their number of dimensions: 1 (a
// vector in a one-dimensional image), 2 (height x width) or 3 (channels x
// height x width), both of the latter in image arrays. Axes count from the
// outermost dimension; concat and slice take the code dimensions x 256 +
// axis: 256 (vector), 512 / 513 (height / width of a 2-D map), 768 / 769 /
// 770 (channels / height / width of a 3-D map).
//
// Concat and slice work pairwise: more than two inputs are joined (outputs
// cut) through two intermediate pond images whose ids the pond planning
// reserved, so a layer of n parts makes n - 1 launches, one op each.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_SHAPE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_SHAPE_H

#include "cnn/opencl/mcnn_cl_layers.h"

// Status codes of these layers (OpenCL's codes and the pond's pass through).
enum McnnClShapeStatus {
  MCNN_CL_ERR_PERMUTE = 772,              // permute form without a kernel
  MCNN_CL_ERR_FLATTEN = 804,              // flatten axes or output kind
  MCNN_CL_ERR_RESHAPE = 852,              // reshape kinds
  MCNN_CL_ERR_CONCAT_PARAM = 0x1100284,   // concat code / kind, fewer than two inputs
  MCNN_CL_ERR_SLICE_PARAM = 0x1100294,    // slice code / kind, fewer than two outputs
  MCNN_CL_ERR_SHAPE_SIZE = 0x1100324,     // flatten row padding; op cursor of flatten and reshape
  MCNN_CL_ERR_RESHAPE_SIZE = 0x1100354    // reshape row padding
};

// A count and an array of feature-map records.
typedef struct McnnClImgList {
  i32 iNum;
  McnnClImg* pstImg;
} McnnClImgList;

// Joins the inputs along the axis of `axisCode` into `out` (the member by
// code and the first input's kind; MCNN_CL_ERR_CONCAT_PARAM otherwise, or
// for fewer than two inputs). Every step runs; the result is the OR of all
// launch and pond codes.
u32 mcConcatInter_cl(McnnClNetInfo* ni, u32 interA, u32 interB, i32 axisCode, McnnClImgList* in, McnnClImg* out);
// Cuts `in` along the axis into the outputs, whose extents along it the
// records give (MCNN_CL_ERR_SLICE_PARAM for a code / kind without a member or
// fewer than two outputs).
u32 mcSliceInter_cl(McnnClNetInfo* ni, u32 interA, u32 interB, i32 axisCode, McnnClImg* in, McnnClImgList* out);
// Type 3 (channels last) of a kind-3 or vector input into a kind-3 output;
// anything else MCNN_CL_ERR_PERMUTE.
u32 mcPermuteInter_cl(McnnClNetInfo* ni, McnnClImg* in, i32 type, McnnClImg* out);
// Axes 0..2 into a vector (MCNN_CL_ERR_FLATTEN otherwise); inputs whose rows
// end in padding the launcher refuses: MCNN_CL_ERR_SHAPE_SIZE.
u32 mcFlattenInter_cl(McnnClNetInfo* ni, McnnClImg* in, i32 startAxis, i32 endAxis, McnnClImg* out);
// Vector to map, or map to map (MCNN_CL_ERR_RESHAPE otherwise); map inputs
// with refused row padding: MCNN_CL_ERR_RESHAPE_SIZE.
u32 mcReshapeInter_cl(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out);

// The members (one launch each; `a` the first part, `b` the second).
u32 ConCatKnlExeDim1Axis0(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out);
u32 ConCatKnlExeDim2Axis0(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out);
u32 ConCatKnlExeDim2Axis1(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out);
u32 ConCatKnlExeDim3Axis0(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out);
u32 ConCatKnlExeDim3Axis1(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out);
u32 ConCatKnlExeDim3Axis2(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out);
u32 mcSliceDim1AxisWSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1);
u32 mcSliceDim2AxisHSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1);
u32 mcSliceDim2AxisWSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1);
u32 mcSliceDim3AxisCSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1);
u32 mcSliceDim3AxisHSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1);
u32 mcSliceDim3AxisWSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1);
u32 mcSliceDim1AxisWKnlExe(McnnClNetInfo* ni, u32 interA, u32 interB, McnnClImg* in, McnnClImgList* out);
u32 mcSliceDim2AxisHKnlExe(McnnClNetInfo* ni, u32 interA, u32 interB, McnnClImg* in, McnnClImgList* out);
u32 mcSliceDim2AxisWKnlExe(McnnClNetInfo* ni, u32 interA, u32 interB, McnnClImg* in, McnnClImgList* out);
u32 mcSliceDim3AxisCKnlExe(McnnClNetInfo* ni, u32 interA, u32 interB, McnnClImg* in, McnnClImgList* out);
u32 mcSliceDim3AxisHKnlExe(McnnClNetInfo* ni, u32 interA, u32 interB, McnnClImg* in, McnnClImgList* out);
u32 mcSliceDim3AxisWKnlExe(McnnClNetInfo* ni, u32 interA, u32 interB, McnnClImg* in, McnnClImgList* out);
u32 mcPermuteD3Type3KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out);
u32 mcFlattenAxis0_2_KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out);
u32 mcReshapeD1ToD3KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out);
u32 mcReshapeD3ToD3KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out);

#endif
