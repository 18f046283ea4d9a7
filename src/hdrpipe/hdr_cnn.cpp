/*
 * Produces an 8-bit subject mask by running a segmentation network on a YUV 4:4:4 image.
 * HdrCnn_SubjectMask converts the image to NV21, creates the network inside a private memory
 * block, runs it, and passes the two score planes to HdrCnn_MapFromScores. That step yields a
 * square byte map turned back to the image's orientation, which HdrMask_ResizeBilinear then
 * stretches over the mask. CnnWork owns the temporary buffers, so early returns need no cleanup of
 * their own.
 */
#include "hdrpipe/hdr_cnn.h"

#include <math.h>
#include <string.h>

#include "cnn/mcnn_netinst.h"
#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_facemask.h"
#include "platform/mmem.h"

namespace {

// Source position of each destination index, corner-aligned.
void PositionMap(float* pos, i32 dstN, i32 srcN) {
  // Maps the first and last destination positions exactly onto the first and last source
  // positions. For dstN = 5 and srcN = 3, index 1 lands at 1 x 2 / 4 = 0.5. A single destination
  // element takes position 0, which avoids dividing by zero.
  for (i32 i = 0; i < dstN; ++i)
    pos[i] = dstN > 1 ? static_cast<float>(i) * static_cast<float>(srcN - 1) / static_cast<float>(dstN - 1) : 0.0f;
}

// Expects i to be the whole part of c, so that the two weights sum to 1. With a = 10, b = 20, i =
// 2 and c = 2.25 the result is 12.5, truncated to 12.
inline u8 Lerp(u8 a, u8 b, i32 i, float c) {
  return static_cast<u8>(static_cast<float>(a) * (static_cast<float>(i + 1) - c) +
                         static_cast<float>(b) * (c - static_cast<float>(i)));
}

// Everything the mask takes, released on every path.
struct CnnWork {
  MemHandle mem;
  ImageFrame* nv21 = nullptr;
  void* block = nullptr;
  MemHandle netMem = 0;
  McnnNetInst* net = nullptr;
  float* scores = nullptr;
  u8* map = nullptr;
  u8* input = nullptr;
  explicit CnnWork(MemHandle m) : mem(m) {}
  // The network is released first because it lives in netMem, and netMem is destroyed before the
  // block beneath it is freed.
  ~CnnWork() {
    mcNetInstRelease(&net);
    if (netMem) MMemMgrDestroy(netMem);
    MMemFree(mem, block);
    MMemFree(mem, scores);
    MMemFree(mem, map);
    MMemFree(mem, input);
    HdrImage_Free(&nv21, mem);
  }
};

}  // namespace

extern "C" {

i32 HdrMask_ResizeBilinear(MemHandle mem, const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW,
                           i32 dstH, i32 dstPitch) {
  if (!src || !dst || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return 2;
  // Holds the source rows after the horizontal pass. Its rows use the destination pitch, so
  // dstPitch must be at least dstW.
  u8* work = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(dstPitch) * srcH));
  float* cx = static_cast<float*>(MMemAlloc(mem, sizeof(float) * static_cast<size_t>(dstW)));
  float* cy = static_cast<float*>(MMemAlloc(mem, sizeof(float) * static_cast<size_t>(dstH)));
  if (!work || !cx || !cy) {
    MMemFree(mem, work);
    MMemFree(mem, cx);
    MMemFree(mem, cy);
    return 4;
  }
  PositionMap(cx, dstW, srcW);
  PositionMap(cy, dstH, srcH);
  for (i32 y = 0; y < srcH; ++y) {
    const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    u8* d = work + static_cast<ptrdiff_t>(y) * dstPitch;
    d[0] = s[0];
    for (i32 x = 1; x < dstW - 1; ++x) {
      i32 i = static_cast<i32>(cx[x]);
      // Keeps i + 1 inside the row even if float rounding pushes a position up to the last column.
      if (i > srcW - 2) i = srcW - 2 < 0 ? 0 : srcW - 2;
      d[x] = srcW > 1 ? Lerp(s[i], s[i + 1], i, cx[x]) : s[0];
    }
    if (dstW > 1) d[dstW - 1] = s[srcW - 1];
  }
  for (i32 y = 0; y < dstH; ++y) {
    u8* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    // A source of one row is copied to each destination row here, so the code below can rely on at
    // least two rows.
    if (y == 0 || y == dstH - 1 || srcH == 1) {
      memcpy(d, work + static_cast<ptrdiff_t>(y == 0 || srcH == 1 ? 0 : srcH - 1) * dstPitch, dstW);
      continue;
    }
    i32 i = static_cast<i32>(cy[y]);
    if (i > srcH - 2) i = srcH - 2;
    const u8* a = work + static_cast<ptrdiff_t>(i) * dstPitch;
    const u8* b = a + dstPitch;
    for (i32 x = 0; x < dstW; ++x) d[x] = Lerp(a[x], b[x], i, cy[y]);
  }
  MMemFree(mem, cy);
  MMemFree(mem, cx);
  MMemFree(mem, work);
  return 0;
}

// The probabilities are computed twice, once for their range and once for the bytes, which saves a
// float buffer. With a range of 0.2 to 0.7, p = 0.45 gives 0.25 x 510 = 127.5, stored as 127.
void HdrCnn_MapFromScores(const float* scores, i32 n, i32 rotation, u8* scratch, u8* map) {
  const size_t count = static_cast<size_t>(n) * n;
  float pmax = 0.0f, pmin = 1.0f;
  for (size_t i = 0; i < count; ++i) {
    const double e0 = exp(static_cast<double>(scores[i])), e1 = exp(static_cast<double>(scores[count + i]));
    const float p = static_cast<float>(e1) / static_cast<float>(e1 + e0);
    if (p > pmax) pmax = p;
    if (p < pmin) pmin = p;
  }
  // The network saw a turned image, so the map needs the opposite turn: 90 becomes 270 and the
  // reverse, while 180 undoes itself. With no turn the bytes go straight to map and scratch is
  // unused; otherwise the two must not overlap.
  const i32 back = (rotation == 90 || rotation == 270) ? 360 - rotation : rotation;
  u8* m = back == 0 ? map : scratch;
  // A flat result has no range to stretch, and the scale would divide by zero.
  if (pmax == pmin) {
    memset(m, 0, count);
  } else {
    const float scale = 255.0f / (pmax - pmin);
    for (size_t i = 0; i < count; ++i) {
      const double e0 = exp(static_cast<double>(scores[i])), e1 = exp(static_cast<double>(scores[count + i]));
      const float p = static_cast<float>(e1) / static_cast<float>(e1 + e0);
      m[i] = static_cast<u8>((p - pmin) * scale);
    }
  }
  if (back == 0) return;
  // An unsupported angle matches no branch below, so this clearing is what leaves the map all
  // zero.
  memset(map, 0, count);
  for (i32 y = 0; y < n; ++y)
    for (i32 x = 0; x < n; ++x) {
      const u8 v = scratch[static_cast<size_t>(y) * n + x];
      // A clockwise quarter turn: for n = 3 the top row of scratch becomes the right column of
      // map.
      if (back == 90) map[static_cast<size_t>(x) * n + (n - 1 - y)] = v;
      else if (back == 270) map[static_cast<size_t>(n - 1 - x) * n + y] = v;
      else if (back == 180) map[static_cast<size_t>(n - 1 - y) * n + (n - 1 - x)] = v;
    }
}

i32 HdrCnn_SubjectMaskStage(void* user, MemHandle mem, const ImageFrame* image, i32 rotation, ImageFrame* mask) {
  (void)user;
  return HdrCnn_SubjectMask(mem, image, rotation, mask);
}

i32 HdrCnn_SubjectMask(MemHandle mem, const ImageFrame* image, i32 rotation, ImageFrame* mask) {
  if (!image || !mask || image->uPixFmt != 0x604) return 2;
  CnnWork w(mem);
  if (HdrImage_Create(&w.nv21, image->iWidth, image->iHeight, 0x802, mem) != 0) return 4;
  HdrImage_Yuv444ToNv21(image, w.nv21->pu8Plane[0], &w.nv21->pu8Plane[1]);
  w.block = MMemAlloc(mem, HDR_CNN_BLOCK_BYTES);
  if (!w.block) return 4;
  w.netMem = MMemMgrCreate(w.block, HDR_CNN_BLOCK_BYTES);
  if (!w.netMem) return 4;
  u32 nw = 0, nh = 0;
  mcNetInstGetProcSize(HDR_CNN_NET_ID, &nw, &nh);
  // HdrCnn_MapFromScores takes a single side length, so the network's input has to be square.
  if (nw == 0 || nw != nh) return 2;
  const u32 made = mcNetInstCreate(w.netMem, HDR_CNN_NET_ID, mcGetHdrNetSetup(), &w.net);
  // A failing status is passed on, while success without an instance is reported as 4.
  if (made != 0 || !w.net) return made ? static_cast<i32>(made) : 4;
  const size_t count = static_cast<size_t>(nw) * nh;
  w.scores = static_cast<float*>(MMemAlloc(mem, count * 2 * sizeof(float)));
  w.map = static_cast<u8*>(MMemAlloc(mem, count * 2));
  w.input = static_cast<u8*>(MMemAlloc(mem, count * 3));
  if (!w.scores || !w.map || !w.input) return 4;
  memset(w.map, 0, count * 2);
  // An unsupported angle still runs the network unturned. The original rotation goes on to
  // HdrCnn_MapFromScores, which then returns an empty map.
  const bool turns = rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
  const u32 prep = mcNetInstPrepareInput(w.nv21, nullptr, turns ? rotation : 0, w.net, w.input);
  if (prep != 0) return static_cast<i32>(prep);
  const u32 ran = mcNetInstRunF32(w.net, w.input, static_cast<u64>(nw) * 3, w.scores, count * 2);
  if (ran != 0) return static_cast<i32>(ran);
  // First half the map as the network sees it, second half turned back.
  u8* out = w.map + count;
  HdrCnn_MapFromScores(w.scores, static_cast<i32>(nw), rotation, w.map, out);
  // The mask is first written here, so an earlier failure leaves it untouched.
  return HdrMask_ResizeBilinear(mem, out, mask->pu8Plane[0], static_cast<i32>(nw), static_cast<i32>(nh), static_cast<i32>(nw),
                                mask->iWidth, mask->iHeight, mask->iPitch[0]);
}

}  // extern "C"
