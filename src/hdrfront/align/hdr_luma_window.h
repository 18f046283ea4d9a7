// Luma windows: a rectangle of a frame's luma cut into a packed 8-bit
// buffer, zero wherever the window lies outside the frame.
#ifndef VORLUNE_HDRFRONT_ALIGN_HDR_LUMA_WINDOW_H
#define VORLUNE_HDRFRONT_ALIGN_HDR_LUMA_WINDOW_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies the width x height window at (x0, y0) (either may be negative, the
// window may reach past the frame) of plane 0 of a frame into dst (dstPitch
// bytes between rows). Formats: PIXFMT_YUYV and PIXFMT_UYVY (luma at even /
// odd bytes of the packed plane), PIXFMT_I420, PIXFMT_I422H, PIXFMT_NV12,
// PIXFMT_NV21, PIXFMT_NV16 (luma plane); any other code writes nothing.
// Window columns outside the frame become 0; a window row outside the frame
// becomes dstPitch zero bytes; bytes past width of rows inside the frame are
// not touched. Always VL_OK.
i32 HdrFront_CopyLumaWindow(const u8* src, i32 srcWidth, i32 srcHeight, i32 srcPitch, u8* dst, i32 width, i32 height,
                            i32 dstPitch, i32 x0, i32 y0, u32 format);

#ifdef __cplusplus
}
#endif

#endif
