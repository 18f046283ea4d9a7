/*
 * Shrinks interleaved 8-bit images by a whole factor, making one destination pixel from a few
 * samples of each source block. The two byte-image entries only settle the pitches; a shared
 * routine then checks the arguments, takes a work table, picks the kernel by factor and frees the
 * table. The frame entry wraps this by format: grey is reduced first and tripled afterwards, while
 * NV12 and NV21 are converted to B, G, R first and reduced afterwards.
 */
#include "depth/depth_downscale.h"

#include <cstring>

#include "depth/depth_convert.h"
#include "depth/depth_matrix.h"
#include "platform/mmem.h"

// Equals 3 * dstW rounded up to 128, plus another 128: dstW = 100 gives 555 & ~127 = 512, that is
// 384 + 128. Destination buffers must be sized with this pitch, not with 3 * dstW.
i32 DownScale_AlignedPitch(i32 dstW) { return (3 * dstW + 255) & ~127; }

// Four bytes sum to at most 1020, so the shifted result fits a byte. The shift truncates: 1, 1, 1,
// 0 gives 0.
void DownScale_Area_Half(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstW, i32 dstH, i32 channels) {
  const i32 c = channels;
  for (i32 y = 0; y < dstH; ++y) {
    const u8* a = src + static_cast<size_t>(2 * y) * srcPitch;
    const u8* b = a + srcPitch;
    u8* o = dst + static_cast<size_t>(y) * dstPitch;
    for (i32 x = 0; x < dstW; ++x)
      for (i32 k = 0; k < c; ++k) {
        const i32 i = 2 * x * c + k;
        o[x * c + k] = static_cast<u8>((a[i] + a[i + c] + b[i] + b[i + c]) >> 2);
      }
  }
}

void DownScale_Area_Third(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstW, i32 dstH, i32 channels) {
  const i32 c = channels;
  for (i32 y = 0; y < dstH; ++y) {
    const u8* a = src + static_cast<size_t>(3 * y) * srcPitch;
    // Row 2 of the block. Only the corners of the 3 x 3 block count, which keeps the divisor at 4
    // and the division a shift.
    const u8* b = a + 2 * static_cast<size_t>(srcPitch);
    u8* o = dst + static_cast<size_t>(y) * dstPitch;
    for (i32 x = 0; x < dstW; ++x)
      for (i32 k = 0; k < c; ++k) {
        const i32 i = 3 * x * c + k;
        o[x * c + k] = static_cast<u8>((a[i] + a[i + 2 * c] + b[i] + b[i + 2 * c]) >> 2);
      }
  }
}

void DownScale_Area_Quarter(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstW, i32 dstH, i32 channels) {
  const i32 c = channels;
  for (i32 y = 0; y < dstH; ++y) {
    // Starts at row 1 of the block, so b is row 2. The samples are columns 1 and 3 of row 1 and
    // columns 0 and 2 of row 2.
    const u8* a = src + static_cast<size_t>(4 * y + 1) * srcPitch;
    const u8* b = a + srcPitch;
    u8* o = dst + static_cast<size_t>(y) * dstPitch;
    for (i32 x = 0; x < dstW; ++x)
      for (i32 k = 0; k < c; ++k) {
        const i32 i = 4 * x * c + k;
        // Rows 1 and 2 of the block, staggered by one column.
        o[x * c + k] = static_cast<u8>((a[i + c] + a[i + 3 * c] + b[i] + b[i + 2 * c]) >> 2);
      }
  }
}

void DownScale_Area_Taps(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstW, i32 dstH, i32 channels,
                         i32 scale, const i32* taps, const i32* cols, i32 n) {
  // Reciprocal of n in 12-bit fixed point, rounded down, so a result can fall below the true mean:
  // nine taps of 255 give 2295 * 455 >> 12 = 254. With n = 16 the factor is exactly 256. n must
  // not be 0.
  const u32 k = 4096u / static_cast<u32>(n);
  for (i32 y = 0; y < dstH; ++y) {
    const u8* row = src + static_cast<size_t>(y) * scale * srcPitch;
    u8* o = dst + static_cast<size_t>(y) * dstPitch;
    for (i32 j = 0; j < dstW * channels; ++j) {
      const u8* b = row + cols[j];
      u32 s = 0;
      for (i32 t = 0; t < n; ++t) s += b[taps[t]];
      o[j] = static_cast<u8>((s * k) >> 12);
    }
  }
}

namespace {

// Tap offsets (first n entries) and column offsets (dstW * channels entries
// after scale * scale) of the table; returns n.
i32 FillTables(i32* table, i32 scale, i32 channels, i32 srcPitch, i32 dstW) {
  // Needs scale >= 3, since a step of 0 would never end the loops. Scale 5 gives step 1 and 25
  // taps, scale 6 step 2 and 9 taps, scale 7 step 2 and 16 taps.
  const i32 step = scale / 3;
  i32 n = 0;
  for (i32 r = 0; r < scale; r += step)
    for (i32 c = 0; c < scale; c += step) table[n++] = r * srcPitch + c * channels;
  i32* cols = table + scale * scale;
  for (i32 x = 0; x < dstW; ++x)
    for (i32 k = 0; k < channels; ++k) cols[x * channels + k] = x * channels * scale + k;
  return n;
}

// The common body of DownScale_Area and DownScale_Area_stride; copyBlock:
// the factor-1 form of the strided entry.
void Reduce(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height, i32 srcPitch, i32 dstPitch, i32 scale,
            i32 channels, bool copyBlock) {
  if (scale < 1 || channels < 1 || width < 1 || height < 1) return;
  const i32 dstW = width / scale, dstH = height / scale;
  const size_t entries = static_cast<size_t>(scale) * scale + static_cast<size_t>(dstW) * channels;
  i32* table = static_cast<i32*>(MMemAlloc(mem, entries * sizeof(i32)));
  if (!table) return;
  KESTRUM_CHECK(src && dst, "pSrcImg&&pDstImg");
  i32 n = 0;
  if (scale >= 4) n = FillTables(table, scale, channels, srcPitch, dstW);
  switch (scale) {
    case 1: {
      // The strided form copies row padding along with the pixels, so the narrower pitch limits it
      // and neither row is overrun; the other form copies the pixel bytes alone.
      const size_t bytes = copyBlock ? static_cast<size_t>(srcPitch < dstPitch ? srcPitch : dstPitch)
                                     : static_cast<size_t>(channels) * dstW;
      for (i32 y = 0; y < dstH; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * dstPitch, src + static_cast<size_t>(y) * srcPitch, bytes);
      break;
    }
    case 2: DownScale_Area_Half(src, srcPitch, dst, dstPitch, dstW, dstH, channels); break;
    case 3: DownScale_Area_Third(src, srcPitch, dst, dstPitch, dstW, dstH, channels); break;
    case 4: DownScale_Area_Quarter(src, srcPitch, dst, dstPitch, dstW, dstH, channels); break;
    default:
      DownScale_Area_Taps(src, srcPitch, dst, dstPitch, dstW, dstH, channels, scale, table, table + scale * scale, n);
  }
  MMemFree(mem, table);
}

}  // namespace

void DownScale_Area(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height, i32 scale, i32 channels) {
  // Tested here as well as in Reduce, because width / scale is evaluated before that call.
  if (scale < 1) return;
  Reduce(mem, src, dst, width, height, channels * width, DownScale_AlignedPitch(width / scale), scale, channels,
         false);
}

void DownScale_Area_stride(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height, i32 srcStride,
                           i32 dstStride, i32 scale, i32 channels) {
  Reduce(mem, src, dst, width, height, channels * srcStride, channels * dstStride, scale, channels, true);
}

void DownScale_Area_Color(MemHandle mem, const ImageFrame* src, ImageFrame* dst, i32 scale) {
  if (!src || !dst || scale < 1 || src->iWidth < 1 || src->iHeight < 1) return;
  const i32 W = src->iWidth, H = src->iHeight;
  const i32 dstW = W / scale, dstH = H / scale;
  const i32 P = DownScale_AlignedPitch(dstW);
  switch (src->uPixFmt) {
    case PIXFMT_BGR24:
    case PIXFMT_RGB24:
    case PIXFMT_YUV444_PACKED:
      DownScale_Area(mem, src->pu8Plane[0], dst->pu8Plane[0], W, H, scale, 3);
      dst->uPixFmt = src->uPixFmt;
      dst->iPitch[0] = P;
      return;
    case PIXFMT_GRAY8: {
      // The reduction uses the three-channel pitch P for one channel too, so the temporary must be
      // sized by it.
      u8* tmp = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(P) * (dstH > 0 ? dstH : 1)));
      if (!tmp) return;
      // Cleared first: a reduction that cannot get its table writes nothing.
      std::memset(tmp, 0, static_cast<size_t>(P) * (dstH > 0 ? dstH : 1));
      DownScale_Area(mem, src->pu8Plane[0], tmp, W, H, scale, 1);
      // The caller's destination size, held to what the reduction made.
      const i32 ow = dst->iWidth < dstW ? dst->iWidth : dstW, oh = dst->iHeight < dstH ? dst->iHeight : dstH;
      // The output pitch follows the caller's width, not the reduced one; ow and oh keep the loop
      // inside both images when the two differ.
      const i32 pitch = 3 * dst->iWidth;
      for (i32 y = 0; y < oh; ++y) {
        u8* o = dst->pu8Plane[0] + static_cast<size_t>(y) * pitch;
        const u8* t = tmp + static_cast<size_t>(y) * P;
        for (i32 x = 0; x < ow; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = t[x];
      }
      MMemFree(mem, tmp);
      dst->uPixFmt = PIXFMT_RGB24;
      dst->iPitch[0] = pitch;
      return;
    }
    case PIXFMT_NV12:
    case PIXFMT_NV21: {
      u8* tmp = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(3) * W * H));
      if (!tmp) return;
      // Each plane is read at its own place and pitch.
      ColorConvert_Nv21ToBgrPlanes(src->pu8Plane[0], src->iPitch[0], src->pu8Plane[1], src->iPitch[1], tmp, 3 * W,
                                   W, H);
      // The temporary is packed at 3 * W bytes per row, the source pitch DownScale_Area works
      // with.
      DownScale_Area(mem, tmp, dst->pu8Plane[0], W, H, scale, 3);
      MMemFree(mem, tmp);
      dst->uPixFmt = PIXFMT_BGR24;
      dst->iPitch[0] = P;
      return;
    }
    default: return;
  }
}
