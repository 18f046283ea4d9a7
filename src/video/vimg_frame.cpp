/*
 * Allocates, frees, checks and copies grey, two-plane and three-plane half-chroma frames, and
 * keeps the context's growable job buffer and a process-wide sample threshold. A frame copy moves
 * luma first, then lets the destination's format choose a chroma routine, which converts pair
 * order or plane order according to the source's format. Both chroma routines rest on the same
 * lookups for where V lies. An allocated frame is one block owned through plane 0, so allocation
 * and freeing must go together.
 */
#include "video/vimg_frame.h"

#include <atomic>

#include "platform/mmem.h"

namespace {

// Relaxed loads and stores suffice while the number stands alone: they order no other data between
// threads.
std::atomic<size_t> g_minPoolSamples{VIDEO_MIN_POOL_SAMPLES};

bool TwoPlane(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21; }
bool ThreePlane(u32 f) { return f == PIXFMT_I420 || f == PIXFMT_YV12; }
bool Known(u32 f) { return f == PIXFMT_GRAY8 || TwoPlane(f) || ThreePlane(f); }

// Index of V in a two-plane pair, and the three-plane plane holding V.
i32 VIndexOfPair(u32 f) { return f == PIXFMT_NV21 ? 0 : 1; }
// Chroma lies in planes 1 and 2, so 3 - VPlaneOf(f) is the U plane: YV12 has V in 1 and U in 2.
i32 VPlaneOf(u32 f) { return f == PIXFMT_YV12 ? 1 : 2; }

// Copies `rows` rows of `bytes` bytes; one move when the pitches agree, which
// stops at the last row's end (a plane need not hold the last row's pitch).
void CopyPlane(u8* d, i32 dp, const u8* s, i32 sp, size_t bytes, i32 rows) {
  if (!d || !s || d == s || rows < 1 || bytes == 0) return;
  // The single move also overwrites the destination's padding between rows. With pitch 64, 60
  // bytes and 3 rows it moves 64 * 2 + 60 = 188 bytes.
  if (dp == sp && static_cast<size_t>(dp) >= bytes) {
    MMemCpy(d, s, static_cast<size_t>(dp) * (rows - 1) + bytes);
    return;
  }
  for (i32 y = 0; y < rows; ++y) MMemCpy(d + static_cast<size_t>(dp) * y, s + static_cast<size_t>(sp) * y, bytes);
}

void FillPlane(u8* d, i32 dp, size_t bytes, i32 rows, u8 v) {
  if (!d) return;
  for (i32 y = 0; y < rows; ++y) MMemSet(d + static_cast<size_t>(dp) * y, v, bytes);
}

// Chroma of a two-plane destination from src.
void ChromaToTwoPlane(ImageFrame* dst, const ImageFrame* src) {
  const i32 w = src->iWidth, rows = src->iHeight / 2, pairs = w / 2;
  u8* d = dst->pu8Plane[1];
  if (!d) return;
  if (src->uPixFmt == PIXFMT_GRAY8) {
    // Grey has no chroma, so both channels get 128, the neutral level.
    FillPlane(d, dst->iPitch[1], static_cast<size_t>(w), rows, 128);
    return;
  }
  if (src->uPixFmt == dst->uPixFmt) {
    // Whole pairs only, as the converting paths below: an odd width's last
    // luma column has no chroma pair of its own.
    CopyPlane(d, dst->iPitch[1], src->pu8Plane[1], src->iPitch[1], static_cast<size_t>(2 * pairs), rows);
    return;
  }
  const i32 vd = VIndexOfPair(dst->uPixFmt);
  if (TwoPlane(src->uPixFmt)) {  // the other pair order
    const u8* s = src->pu8Plane[1];
    if (!s || s == d) return;
    for (i32 y = 0; y < rows; ++y) {
      const u8* sr = s + static_cast<size_t>(src->iPitch[1]) * y;
      u8* dr = d + static_cast<size_t>(dst->iPitch[1]) * y;
      for (i32 x = 0; x < pairs; ++x) {
        // Both bytes are read before either is written. The exchange is its own inverse, so one
        // loop serves NV12 to NV21 and back.
        const u8 a = sr[2 * x], b = sr[2 * x + 1];
        dr[2 * x] = b;
        dr[2 * x + 1] = a;
      }
    }
    return;
  }
  const i32 vp = VPlaneOf(src->uPixFmt);
  const u8* sv = src->pu8Plane[vp];
  const u8* su = src->pu8Plane[3 - vp];
  if (!sv || !su) return;
  for (i32 y = 0; y < rows; ++y) {
    const u8* vr = sv + static_cast<size_t>(src->iPitch[vp]) * y;
    const u8* ur = su + static_cast<size_t>(src->iPitch[3 - vp]) * y;
    u8* dr = d + static_cast<size_t>(dst->iPitch[1]) * y;
    for (i32 x = 0; x < pairs; ++x) {
      // For NV12 vd is 1, so pair 3 puts V at byte 7 and U at byte 6; NV21 reverses them.
      dr[2 * x + vd] = vr[x];
      dr[2 * x + 1 - vd] = ur[x];
    }
  }
}

// Chroma of a three-plane destination from src.
void ChromaToThreePlane(ImageFrame* dst, const ImageFrame* src) {
  const i32 rows = src->iHeight / 2, cw = src->iWidth / 2;
  const i32 vp = VPlaneOf(dst->uPixFmt);
  u8* dv = dst->pu8Plane[vp];
  u8* du = dst->pu8Plane[3 - vp];
  if (src->uPixFmt == PIXFMT_GRAY8) {
    FillPlane(dv, dst->iPitch[vp], static_cast<size_t>(cw), rows, 128);
    FillPlane(du, dst->iPitch[3 - vp], static_cast<size_t>(cw), rows, 128);
    return;
  }
  if (ThreePlane(src->uPixFmt)) {
    // Planes are matched by role, not by index: from I420 to YV12, source plane 2 goes to plane 1
    // and source plane 1 to plane 2.
    const i32 sv = VPlaneOf(src->uPixFmt);
    CopyPlane(dv, dst->iPitch[vp], src->pu8Plane[sv], src->iPitch[sv], static_cast<size_t>(cw), rows);
    CopyPlane(du, dst->iPitch[3 - vp], src->pu8Plane[3 - sv], src->iPitch[3 - sv], static_cast<size_t>(cw), rows);
    return;
  }
  const u8* s = src->pu8Plane[1];
  if (!s || !dv || !du) return;
  const i32 vs = VIndexOfPair(src->uPixFmt);
  for (i32 y = 0; y < rows; ++y) {
    const u8* sr = s + static_cast<size_t>(src->iPitch[1]) * y;
    u8* vr = dv + static_cast<size_t>(dst->iPitch[vp]) * y;
    u8* ur = du + static_cast<size_t>(dst->iPitch[3 - vp]) * y;
    for (i32 x = 0; x < cw; ++x) {
      vr[x] = sr[2 * x + vs];
      ur[x] = sr[2 * x + 1 - vs];
    }
  }
}

}  // namespace

i32 VideoImg_FrameAlloc(MemHandle mem, i32 width, i32 height, u32 format, ImageFrame* out) {
  if (!out || width < 0 || height < 0) return VL_BAD_ARG;
  // Format and size are stored before the allocation, so they are set even when VL_NO_MEMORY is
  // returned; planes and pitches then keep their earlier values.
  out->uPixFmt = format;
  out->iWidth = width;
  out->iHeight = height;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  size_t bytes;
  if (TwoPlane(format)) {
    bytes = w * (h + h / 2);
  } else if (ThreePlane(format)) {
    // Covers luma and two halved planes, odd sizes included: 5 x 3 gives 45 >> 1 = 22 bytes, of
    // which the planes use 15 + 2 + 2 = 19.
    bytes = (3 * w * h) >> 1;
  } else if (format == PIXFMT_GRAY8) {
    bytes = w * h;
  } else {
    return VL_OK;
  }
  u8* block = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!block) return VL_NO_MEMORY;
  for (i32 p = 0; p < 4; ++p) {
    out->pu8Plane[p] = nullptr;
    out->iPitch[p] = 0;
  }
  out->pu8Plane[0] = block;
  out->iPitch[0] = width;
  if (TwoPlane(format)) {
    out->pu8Plane[1] = block + w * h;
    out->iPitch[1] = width;
  } else if (ThreePlane(format)) {
    out->pu8Plane[1] = block + w * h;
    out->pu8Plane[2] = out->pu8Plane[1] + (h >> 1) * (w >> 1);
    out->iPitch[1] = out->iPitch[2] = width >> 1;
  }
  return VL_OK;
}

void VideoImg_FrameFree(MemHandle mem, ImageFrame* frame) {
  if (!frame) return;
  // Only plane 0 is freed because the other planes point into its block. Clearing all pointers
  // keeps them from dangling; size, format and pitches stay.
  MMemFree(mem, frame->pu8Plane[0]);
  for (i32 p = 0; p < 4; ++p) frame->pu8Plane[p] = nullptr;
}

// Compares pitches with row widths and does not look at the plane pointers. Chroma counts whole
// pairs, so a two-plane frame of width 5 needs a chroma pitch of 4.
bool VideoImg_RowsFit(const ImageFrame* f) {
  if (!f || !Known(f->uPixFmt)) return false;
  const i32 w = f->iWidth;
  if (w < 1 || f->iHeight < 1 || f->iPitch[0] < w) return false;
  if (TwoPlane(f->uPixFmt)) return f->iPitch[1] >= 2 * (w / 2);
  if (ThreePlane(f->uPixFmt)) return f->iPitch[1] >= w / 2 && f->iPitch[2] >= w / 2;
  return true;
}

i32 VideoImg_FrameCopy(ImageFrame* dst, const ImageFrame* src) {
  if (!dst || !src) return VL_BAD_ARG;
  if (dst->iWidth != src->iWidth || dst->iHeight != src->iHeight) return VL_BAD_ARG;
  if (!Known(dst->uPixFmt) || !Known(src->uPixFmt)) return VL_UNSUPPORTED;
  const i32 w = src->iWidth, h = src->iHeight;
  if (w < 1 || h < 1) return VL_OK;
  // A null luma plane on either side, or one shared by both frames, is skipped without an error. A
  // grey destination is finished after this step.
  CopyPlane(dst->pu8Plane[0], dst->iPitch[0], src->pu8Plane[0], src->iPitch[0], static_cast<size_t>(w), h);
  if (TwoPlane(dst->uPixFmt))
    ChromaToTwoPlane(dst, src);
  else if (ThreePlane(dst->uPixFmt))
    ChromaToThreePlane(dst, src);
  return VL_OK;
}

// The buffer only grows, and growing discards its contents, so pointers from an earlier call must
// not be used after a larger request.
void* VideoImg_JobBufferReserve(VideoRefocusCtx* ctx, size_t bytes) {
  if (!ctx) return nullptr;
  if (ctx->pu32JobBuffer && static_cast<size_t>(ctx->iJobBufferSize) >= bytes) return ctx->pu32JobBuffer;
  // The size is kept in an i32. Testing this before the free leaves the existing buffer in place
  // when the request is too large.
  if (bytes > 0x7fffffff) return nullptr;
  MMemFree(ctx->hMem, ctx->pu32JobBuffer);
  // Cleared before allocating, so a failed allocation leaves the context with no buffer and size 0
  // rather than a freed pointer.
  ctx->pu32JobBuffer = nullptr;
  ctx->iJobBufferSize = 0;
  u32* block = static_cast<u32*>(MMemAlloc(ctx->hMem, bytes));
  if (!block) return nullptr;
  ctx->pu32JobBuffer = block;
  ctx->iJobBufferSize = static_cast<i32>(bytes);
  return block;
}

size_t VideoImg_MinPoolSamples(void) { return g_minPoolSamples.load(std::memory_order_relaxed); }

void VideoImg_SetMinPoolSamples(size_t samples) { g_minPoolSamples.store(samples, std::memory_order_relaxed); }
