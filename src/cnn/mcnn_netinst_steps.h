// Steps of the instance runs and of the input preparation (the instance
// layer's own building blocks; engines call mcnn_netinst.h).
#ifndef VORLUNE_CNN_MCNN_NETINST_STEPS_H
#define VORLUNE_CNN_MCNN_NETINST_STEPS_H

#include "cnn/mcnn_netinst.h"

// The forward of one processing kind: prepares its inputs from the image and
// the instance's planes, runs its back end into `out` (iNetOutChnl planes of
// the instance size, (width + 3) & ~3 floats per row) and applies the kind's
// mask update. u8Run: the call comes from mcNetInstRunU8.
u32 mcNetInstKind1(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind2(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind3(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind4(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind5(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind6(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind7(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind8(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind11(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind12(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind15(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind16(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind18(McnnNetInst* inst, const u8* image, float* out);
u32 mcNetInstKind19(McnnNetInst* inst, const u8* image, float* out);

// 3-byte image resize (corner-aligned fixed point).
u32 mcNetInstResizeRgb(const u8* src, i32 srcW, i32 srcH, u8* dst, i32 dstW, i32 dstH);
// 0x201 to 0x201 with an optional crop (already clipped); 0, 2, or the
// primitive's code.
u32 mcNetInstCropResizeRgb(const ImageFrame* src, ImageFrame* dst, const IntRect* crop);
// 0x802 (0x801) frame, cropped, resized, turned and converted to a 0x201
// destination; the chroma is read from plane 1 at its own pitch.
u32 mcNetInstNv21ToRgb(i32 rotationDeg, const ImageFrame* src, ImageFrame* dst, const IntRect* crop);
u32 mcNetInstNv12ToRgb(i32 rotationDeg, const ImageFrame* src, ImageFrame* dst, const IntRect* crop);
// Turns a W x H image of b bytes per pixel: 0 / 360 copy, 90 clockwise, 270
// counter-clockwise, 180; 0, or 2 for other angles.
u32 mcNetInstRotateRgb(i32 angle, const u8* src, u8* dst, i32 b, i32 W, i32 H);

#endif
