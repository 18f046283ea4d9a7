// OpenCL C source of the kernels that move feature-map values without
// arithmetic: concat and slice of two parts along one axis, the channels-last
// permute, flatten to a vector and reshape.
//
// The launches carry no output sizes (concat and slice give only the first
// part's extent along the axis): every kernel guards its writes by the
// target image's own size. Pond images are at least the map's size, so the
// values written past the map (the rounded-up work items, the lanes past the
// width of a row's last texel) land in the image's unused margin and are
// never read back as map values.
#include "cnn/opencl/mcnn_cl_shape.h"

// Holds, as one string, the device code that copies feature-map values between images, four
// consecutive row values to a texel. Joins and cuts along rows or channels can move whole texels,
// because the split never falls inside one. A split along the width can, so those kernels pick
// single values when the column is not a multiple of 4. Flatten and reshape turn an output
// position into a running value number and divide that back into input channel, row and column.
// Kernels share no state; what one launch leaves for the next is in the images it wrote.
extern const char kMcnnClShapeSources[];
// The extern declaration before this definition matters: a const array at namespace scope has
// internal linkage in C++, so without it other source files could not link to the string. The text
// is compiled at run time, where kernels are looked up by name and arguments set by index, so
// renaming a kernel or reordering its parameters must be matched in the launch code. mcLane, mcAt,
// mcPut, kSmp, READ_IMAGET, WRITE_IMAGET and CONVERT_OUT must already be defined when the compiler
// reaches this text. The closing delimiter of the raw string must not occur inside it.
const char kMcnnClShapeSources[] = R"CLC(
inline float mcAt1(__read_only image1d_t im, int x) {
  return mcLane(convert_float4(READ_IMAGET(im, kSmp, x >> 2)), x & 3);
}
inline int mcFits(__write_only image2d_array_t im, int tx, int y, int c) {
  return tx < get_image_width(im) && y < get_image_height(im) && c < (int)get_image_array_size(im);
}
inline void mcPutIf(__write_only image2d_array_t im, int tx, int y, int c, float4 v) {
  if (mcFits(im, tx, y, c)) mcPut(im, tx, y, c, v);
}
inline void mcPut1If(__write_only image1d_t im, int tx, float4 v) {
  if (tx < get_image_width(im)) WRITE_IMAGET(im, tx, CONVERT_OUT(v));
}
// Four values of row y of channel c from column x on (x need not be a
// multiple of 4).
inline float4 mcRow4(__read_only image2d_array_t im, int c, int y, int x) {
  if ((x & 3) == 0) return convert_float4(READ_IMAGET(im, kSmp, (int4)(x >> 2, y, c, 0)));
  return (float4)(mcAt(im, c, y, x), mcAt(im, c, y, x + 1), mcAt(im, c, y, x + 2), mcAt(im, c, y, x + 3));
}
inline float4 mcVec4(__read_only image1d_t im, int x) {
  if ((x & 3) == 0) return convert_float4(READ_IMAGET(im, kSmp, x >> 2));
  return (float4)(mcAt1(im, x), mcAt1(im, x + 1), mcAt1(im, x + 2), mcAt1(im, x + 3));
}
// Texel tx of a row joined from a first part of w0 values and a second part.
inline float4 mcJoinRow(__read_only image2d_array_t a, __read_only image2d_array_t b, int c, int y, int tx, int w0) {
  float r[4];
  for (int j = 0; j < 4; ++j) {
    const int x = tx * 4 + j;
    r[j] = x < w0 ? mcAt(a, c, y, x) : mcAt(b, c, y, x - w0);
  }
  return (float4)(r[0], r[1], r[2], r[3]);
}

__kernel void mcConcatDim1Axis0Knl(__read_only image1d_t pfInpImage0, __read_only image1d_t pfInpImage1,
                                   int iInpImgWth, __write_only image1d_t pfOutputImage) {
  const int tx = get_global_id(0);
  float r[4];
  for (int j = 0; j < 4; ++j) {
    const int x = tx * 4 + j;
    r[j] = x < iInpImgWth ? mcAt1(pfInpImage0, x) : mcAt1(pfInpImage1, x - iInpImgWth);
  }
  mcPut1If(pfOutputImage, tx, (float4)(r[0], r[1], r[2], r[3]));
}
__kernel void mcConcatDim2Axis0Knl(__read_only image2d_array_t pfInpImage0, __read_only image2d_array_t pfInpImage1,
                                   int iInpImgHigt, __write_only image2d_array_t pfOutputImage) {
  const int tx = get_global_id(0), y = get_global_id(1);
  const float4 v = y < iInpImgHigt ? read_imagef(pfInpImage0, kSmp, (int4)(tx, y, 0, 0))
                                   : read_imagef(pfInpImage1, kSmp, (int4)(tx, y - iInpImgHigt, 0, 0));
  mcPutIf(pfOutputImage, tx, y, 0, v);
}
__kernel void mcConcatDim2Axis1Knl(__read_only image2d_array_t pfInpImage0, __read_only image2d_array_t pfInpImage1,
                                   int iInpImgWth, __write_only image2d_array_t pfOutputImage) {
  const int tx = get_global_id(0), y = get_global_id(1);
  if (!mcFits(pfOutputImage, tx, y, 0)) return;
  mcPut(pfOutputImage, tx, y, 0, mcJoinRow(pfInpImage0, pfInpImage1, 0, y, tx, iInpImgWth));
}
__kernel void mcConcatDim3Axis0Knl(__read_only image2d_array_t pfInpImage0, __read_only image2d_array_t pfInpImage1,
                                   int iInputChanl, __write_only image2d_array_t pfOutputImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const float4 v = c < iInputChanl ? read_imagef(pfInpImage0, kSmp, (int4)(tx, y, c, 0))
                                   : read_imagef(pfInpImage1, kSmp, (int4)(tx, y, c - iInputChanl, 0));
  mcPutIf(pfOutputImage, tx, y, c, v);
}
__kernel void mcConcatDim3Axis1Knl(__read_only image2d_array_t pfInpImage0, __read_only image2d_array_t pfInpImage1,
                                   int iInpImgHigt, __write_only image2d_array_t pfOutputImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const float4 v = y < iInpImgHigt ? read_imagef(pfInpImage0, kSmp, (int4)(tx, y, c, 0))
                                   : read_imagef(pfInpImage1, kSmp, (int4)(tx, y - iInpImgHigt, c, 0));
  mcPutIf(pfOutputImage, tx, y, c, v);
}
__kernel void mcConcatDim3Axis2Knl(__read_only image2d_array_t pfInpImage0, __read_only image2d_array_t pfInpImage1,
                                   int iInpImgWth, __write_only image2d_array_t pfOutputImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (!mcFits(pfOutputImage, tx, y, c)) return;
  mcPut(pfOutputImage, tx, y, c, mcJoinRow(pfInpImage0, pfInpImage1, c, y, tx, iInpImgWth));
}

// Slices: one work item per input texel position; texel tx of the first
// output holds input columns 4tx.., texel tx of the second input columns
// w0 + 4tx.. (rows and channels likewise along their axes).
__kernel void mcSliceDim1AxisWKnl(__read_only image1d_t pfInpImage, int iInpImgWth, __write_only image1d_t pfOutputImage0,
                                  __write_only image1d_t pfOutputImage1) {
  const int tx = get_global_id(0);
  if (tx * 4 < iInpImgWth) mcPut1If(pfOutputImage0, tx, read_imagef(pfInpImage, kSmp, tx));
  mcPut1If(pfOutputImage1, tx, mcVec4(pfInpImage, iInpImgWth + tx * 4));
}
__kernel void mcSliceDim2AxisHKnl(__read_only image2d_array_t pfInpImage, int iOutImgHigt0,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  const int tx = get_global_id(0), y = get_global_id(1);
  const float4 v = read_imagef(pfInpImage, kSmp, (int4)(tx, y, 0, 0));
  if (y < iOutImgHigt0)
    mcPutIf(pfOutputImage0, tx, y, 0, v);
  else
    mcPutIf(pfOutputImage1, tx, y - iOutImgHigt0, 0, v);
}
__kernel void mcSliceDim2AxisWKnl(__read_only image2d_array_t pfInpImage, int iInpImgWth,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  const int tx = get_global_id(0), y = get_global_id(1);
  if (tx * 4 < iInpImgWth) mcPutIf(pfOutputImage0, tx, y, 0, read_imagef(pfInpImage, kSmp, (int4)(tx, y, 0, 0)));
  if (mcFits(pfOutputImage1, tx, y, 0)) mcPut(pfOutputImage1, tx, y, 0, mcRow4(pfInpImage, 0, y, iInpImgWth + tx * 4));
}
// Two rows per work item.
__kernel void mcSliceDim3AxisCKnl(__read_only image2d_array_t pfInpImage, int iInpImgChnl,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  const int tx = get_global_id(0), y0 = get_global_id(1) * 2, c = get_global_id(2);
  for (int y = y0; y < y0 + 2; ++y) {
    const float4 v = read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0));
    if (c < iInpImgChnl)
      mcPutIf(pfOutputImage0, tx, y, c, v);
    else
      mcPutIf(pfOutputImage1, tx, y, c - iInpImgChnl, v);
  }
}
// Two channels per work item.
__kernel void mcSliceDim3AxisHKnl(__read_only image2d_array_t pfInpImage, int iInpImgHigt,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  const int tx = get_global_id(0), y = get_global_id(1), c0 = get_global_id(2) * 2;
  for (int c = c0; c < c0 + 2; ++c) {
    const float4 v = read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0));
    if (y < iInpImgHigt)
      mcPutIf(pfOutputImage0, tx, y, c, v);
    else
      mcPutIf(pfOutputImage1, tx, y - iInpImgHigt, c, v);
  }
}
__kernel void mcSliceDim3AxisWKnl(__read_only image2d_array_t pfInpImage, int iInpImgWth,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx * 4 < iInpImgWth) mcPutIf(pfOutputImage0, tx, y, c, read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0)));
  if (mcFits(pfOutputImage1, tx, y, c)) mcPut(pfOutputImage1, tx, y, c, mcRow4(pfInpImage, c, y, iInpImgWth + tx * 4));
}

// Channels last: out(c' = y, y' = x, x' = c) = in(c, y, x). One work item
// moves the 4 x 4 block of output columns 4tx.. (input channels) and output
// rows 4ty.. (input columns) of output channel c' (input row): four texel
// reads, transposed into four texel writes.
__kernel void mcPermuteD3Type3(__read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), ty = get_global_id(1), co = get_global_id(2);
  const float4 a = read_imagef(pfInpImage, kSmp, (int4)(ty, co, tx * 4 + 0, 0));
  const float4 b = read_imagef(pfInpImage, kSmp, (int4)(ty, co, tx * 4 + 1, 0));
  const float4 c = read_imagef(pfInpImage, kSmp, (int4)(ty, co, tx * 4 + 2, 0));
  const float4 d = read_imagef(pfInpImage, kSmp, (int4)(ty, co, tx * 4 + 3, 0));
  mcPutIf(pfOutImage, tx, ty * 4 + 0, co, (float4)(a.x, b.x, c.x, d.x));
  mcPutIf(pfOutImage, tx, ty * 4 + 1, co, (float4)(a.y, b.y, c.y, d.y));
  mcPutIf(pfOutImage, tx, ty * 4 + 2, co, (float4)(a.z, b.z, c.z, d.z));
  mcPutIf(pfOutImage, tx, ty * 4 + 3, co, (float4)(a.w, b.w, c.w, d.w));
}
// The same for a vector input (one channel, one row): value x becomes row x
// of a one-column map.
__kernel void mcPermuteD1Type3(__read_only image1d_t pfInpImage, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), ty = get_global_id(1), co = get_global_id(2);
  const float4 a = read_imagef(pfInpImage, kSmp, ty);
  mcPutIf(pfOutImage, tx, ty * 4 + 0, co, (float4)(a.x, 0.0f, 0.0f, 0.0f));
  mcPutIf(pfOutImage, tx, ty * 4 + 1, co, (float4)(a.y, 0.0f, 0.0f, 0.0f));
  mcPutIf(pfOutImage, tx, ty * 4 + 2, co, (float4)(a.z, 0.0f, 0.0f, 0.0f));
  mcPutIf(pfOutImage, tx, ty * 4 + 3, co, (float4)(a.w, 0.0f, 0.0f, 0.0f));
}

// Flatten over channels, rows and columns: work item k of the input grid
// (in row-major order of its texels) writes vector texel k, values 4k.. of
// the channel, row, column sequence.
__kernel void mcFlattenAxis0_2(__read_only image2d_array_t pfInpImage, int iInC, int iInH, int iInW, int iInWP,
                               __write_only image1d_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const int tw = iInWP >> 2;
  if (tx >= tw || y >= iInH || c >= iInC) return;
  const int k = (c * iInH + y) * tw + tx;
  const int n = iInC * iInH * iInW;
  if (k * 4 >= n) return;
  float r[4];
  for (int j = 0; j < 4; ++j) {
    const int i = min(k * 4 + j, n - 1);
    const int x = i % iInW, q = i / iInW;
    r[j] = mcAt(pfInpImage, q / iInH, q % iInH, x);
  }
  mcPut1If(pfOutImage, k, (float4)(r[0], r[1], r[2], r[3]));
}
// Reshape of a vector: output value (c, y, x) is vector value (c H + y) W + x,
// with C, H, W the output's sizes.
__kernel void mcReshapeD1ToD3(__read_only image1d_t pfInpImage, int iInC, int iInH, int iInW, int iInWP,
                              __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx * 4 >= iInWP || y >= iInH || c >= iInC || !mcFits(pfOutImage, tx, y, c)) return;
  const int base = (c * iInH + y) * iInW + tx * 4;
  mcPut(pfOutImage, tx, y, c, mcVec4(pfInpImage, base));
}
// Reshape between maps: output value (c, y, x) is value number
// (c oH + y) oW + x of the input in channel, row, column order.
__kernel void mcReshapeD3ToD3(__read_only image2d_array_t pfInpImage, int iInC, int iInH, int iInW, int iInWP, int iOutC,
                              int iOutH, int iOutW, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx * 4 >= iOutW || y >= iOutH || c >= iOutC || !mcFits(pfOutImage, tx, y, c)) return;
  const int n = iInC * iInH * iInW;
  float r[4];
  for (int j = 0; j < 4; ++j) {
    const int i = min((c * iOutH + y) * iOutW + tx * 4 + j, n - 1);
    const int x = i % iInW, q = i / iInW;
    r[j] = mcAt(pfInpImage, q / iInH, q % iInH, x);
  }
  (void)iInWP;
  mcPut(pfOutImage, tx, y, c, (float4)(r[0], r[1], r[2], r[3]));
}
)CLC";
