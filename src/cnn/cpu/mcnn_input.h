// Input layer: the caller's pixels (planar u8/f32, or interleaved 8-bit
// layouts converted and reordered) resized to the net's input size and
// normalised into the first feature map.
#ifndef VORLUNE_CNN_CPU_MCNN_INPUT_H
#define VORLUNE_CNN_CPU_MCNN_INPUT_H

#include "cnn/cpu/mcnn_layer_params.h"

// Pixel layouts; a code (target << 16) | source converts source layout into
// target order.
enum McnnPixelLayout { PIXEL_RGB = 1, PIXEL_BGR = 2, PIXEL_GRAY = 4, PIXEL_RGBA = 8, PIXEL_R_G_B = 16 };

enum McnnInputStatus {
  MCNN_INPUT_NO_MEMORY = 0x260,    // the resize's buffer or tables
  MCNN_RESIZE_U8_NULL = 0x262,     // null source or destination
  MCNN_RESIZE_U8_SMALL = 0x263,    // a source below 2 x 2
  MCNN_RESIZE_U8_CHANNELS = 0x264, // channels other than 1, 3, 4
  MCNN_INPUT_FORMAT = 0x265,       // a code outside the table, or bytes/planes that do not match it
  MCNN_CVT_NULL = 0x242,           // null output data
  MCNN_CVT_SIZE = 0x244,           // output size differs from the pixels'
  MCNN_MEANNORM_SHAPE = 0x364      // first table: a mean/scale shape other than 0
};

// The layer: 0, or the first failing step's status (size of planar input,
// null pixels, unknown code or mismatching bytes per pixel, resize,
// conversion, normalisation).
u32 mcInpImgInter(i32 iSrcChnl, i32 iSrcWth, i32 iSrcHgt, u8* pvdSrcData, u32 iPixFmt, u32 iElemType,
                  McnnMeanNorm* stMeanNorm, McnnImage* stOutImg);
u32 mcInpImgInter_st(i32 iSrcChnl, i32 iSrcWth, i32 iSrcHgt, u8* pvdSrcData, u32 iPixFmt, u32 iElemType,
                     McnnMeanNorm* stMeanNorm, McnnImage* stOutImg);
// Fixed-point bilinear resize of interleaved bytes (weights in 1/2048, 16-bit
// row passes). 0, 0x260, 0x262, 0x263, 0x264.
u32 mcResizeBilinearU8(const u8* src, i32 channels, i32 srcW, i32 srcH, u8* dst, i32 dstW, i32 dstH);
// Interleaved pixels to planes by code; 0, 0x242, 0x244, 0x265 (a code
// outside the table).
u32 mcCvtPixelToPlanes(const u8* src, i32 W, i32 H, u32 iPixFmt, McnnImage* out);
// Source bytes per pixel and output planes of a code (0, 0 outside the table).
void mcPixelFormatShape(u32 iPixFmt, i32* srcBytes, i32* planes);
// x - mean, x x scale, or scale x (x - mean) per channel over the H x W values;
// 0, or 0x364 (first table) for a shape other than 0.
u32 mcSubMeanAndNorm_neon(McnnImage* img, const McnnMeanNorm* mn);
u32 mcSubMeanAndNorm_st(McnnImage* img, const McnnMeanNorm* mn);

#endif
