// Border padding, patch unfolding, channel bias, feature-map crop and kernel
// re-layout: the copy steps the convolution-type layers share.
#ifndef VORLUNE_CNN_CPU_MCNN_PAD_H
#define VORLUNE_CNN_CPU_MCNN_PAD_H

#include "cnn/core/mcnn_types.h"

// Status codes of these routines.
enum McnnPadStatus {
  MCNN_PAD_NULL = 290,       // null source or destination
  MCNN_PAD_BAD_RECORD = 292, // enPadType >= 2 or a negative margin
  MCNN_IM2COL_NULL = 514,    // null source or destination
  MCNN_IM2COL_NO_MEMORY = 515,
  MCNN_CROP_NO_MEMORY = 531,  // (kernel re-layout) null source or destination
  MCNN_CROP_MISMATCH = 532
};

// Copies `channels` planes of H x W (srcPitch floats apart) into planes of
// (top + H + bottom) x (left + W + right) rows (dstPitch apart) with the
// record's border: constant fPadVal (enPadType 0) or the nearest edge element
// (1). enPadTerm is not read. 0, 290 (null pointer, checked first) or 292;
// nothing is written unless every check passes. Floats of a destination plane
// past its rows are not written. mcAddPad logs its refusals, mcAddPadQuiet
// does not.
u32 mcAddPad(const float* pfSrc, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pstPad, i32 dstPitch,
             float* pfDst);
u32 mcAddPadQuiet(const float* pfSrc, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pstPad, i32 dstPitch,
                  float* pfDst);

// Column matrix of a convolution: row (c x kh + ky) x kw + kx holds the OH x OW
// input values under tap (ky, kx) of channel c, bordered first when the
// record's enPadTerm is 1. 0, 514 (null), 515 (no memory for the border), or
// the border's status. Strides (1, 1) and (2, 2) have loops of their own;
// other strides go to mcIm2ColGeneral.
u32 mcIm2Col(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, i32 kh, i32 kw, i32 stride_h, i32 stride_w,
             const McnnPad* pad, i32 dilation_h, i32 dilation_w, float* dst);
u32 mcIm2ColGeneral(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, i32 kh, i32 kw, i32 stride_h,
                    i32 stride_w, const McnnPad* pad, i32 dilation_h, i32 dilation_w, float* dst);

// Adds bias[c] to the first width x height floats of plane c (planes pitch
// apart); the rest of each plane is not touched.
void mcAddChlBias(float* data, i32 channels, i32 width, i32 height, i32 pitch, const float* bias);
void mcAddChlBias_C(float* data, i32 channels, i32 width, i32 height, i32 pitch, const float* bias);
void mcAddChlBias_NEON(float* data, i32 channels, i32 width, i32 height, i32 pitch, const float* bias);

// Cuts the crop record's four margins off every plane of `in` into `out`:
// 0, or 532 when out is not in's channels by (H - top - bottom) x
// (W - left - right); nothing is copied then.
u32 mcCropImg(const McnnImage* in, const McnnPad* crop, McnnImage* out);
// Copies rows x cols floats from (x0, y0) of a plane of rows srcRowLen long
// into a dense block; always 0.
u32 mcCopyImgBlock(const float* src, i32 srcRowLen, i32 x0, i32 y0, i32 rows, i32 cols, float* dst);
// Copies n groups of a x b blocks of kh x kw floats; with flag 1 the source
// [n][b][a][K] becomes [n][a][b][K]. 0, or 531 for a null pointer.
u32 mcTransposeKnlChnl(const float* src, float* dst, i32 n, i32 a, i32 b, i32 kh, i32 kw, i32 flag);

#endif
