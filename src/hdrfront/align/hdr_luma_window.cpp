/*
 * Cuts a rectangle out of a frame's luma row by row, zeroing rows outside the frame and building
 * the others from left zeros, copied samples and right zeros.
 */
#include "hdrfront/align/hdr_luma_window.h"

#include <string.h>

extern "C" i32 HdrFront_CopyLumaWindow(const u8* src, i32 srcWidth, i32 srcHeight, i32 srcPitch, u8* dst, i32 width,
                                       i32 height, i32 dstPitch, i32 x0, i32 y0, u32 format) {
  i32 step = 1, lumaOffset = 0;
  switch (format) {
    case PIXFMT_YUYV: step = 2; break;
    case PIXFMT_UYVY: step = 2; lumaOffset = 1; break;
    case PIXFMT_I420: case PIXFMT_I422H: case PIXFMT_NV12: case PIXFMT_NV21: case PIXFMT_NV16: break;
    default: return VL_OK;
  }
  if (!src || !dst || width <= 0) return VL_OK;
  i32 leftZero = -x0;
  if (leftZero < 0) leftZero = 0;
  if (leftZero > width) leftZero = width;
  // Counts the window columns right of the frame; zero or less means none. x0 = 6, width = 8,
  // srcWidth = 10 gives 4, so 4 are copied.
  const i32 overhang = x0 + width - srcWidth;
  const i32 firstCol = x0 > 0 ? x0 : 0;
  for (i32 r = 0; r < height; ++r) {
    u8* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
    const i32 y = y0 + r;
    if (y < 0 || y >= srcHeight) {
      memset(d, 0, static_cast<size_t>(dstPitch));
      continue;
    }
    memset(d, 0, static_cast<size_t>(leftZero));
    // Reached when x0 >= srcWidth; the memset at the end of the row could otherwise start before
    // d.
    if (width <= overhang) {
      memset(d + leftZero, 0, static_cast<size_t>(width - leftZero));
      continue;
    }
    const i32 n = width - leftZero - (overhang > 0 ? overhang : 0);
    const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch + static_cast<ptrdiff_t>(step) * firstCol + lumaOffset;
    if (step == 1) {
      if (n > 0) memcpy(d + leftZero, s, static_cast<size_t>(n));
    } else {
      for (i32 i = 0; i < n; ++i) d[leftZero + i] = s[2 * i];
    }
    if (overhang > 0) memset(d + width - overhang, 0, static_cast<size_t>(overhang));
  }
  return VL_OK;
}
