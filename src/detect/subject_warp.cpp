// Subject detector input: a uniform fit of the frame or a region into the
// network input, turned about the input's centre, sampled nearest through
// the inverse in 16.16 fixed point.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cnn/cpu/mcnn_omp.h"
#include "detect/subject_boxes.h"

namespace {

// Float to i32 by truncation, saturated (a non-number reads as 0), so no
// matrix of an odd frame size makes the conversion undefined.
inline i32 SafeTrunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return 0x7FFFFF80;
  if (v <= -2147483520.0f) return -0x7FFFFF80;
  return static_cast<i32>(v);
}

inline u8 Clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline void YuvToRgb(i32 Y, i32 U, i32 V, u8* d) {
  d[0] = Clamp255((1024 * Y + 1436 * V - 183763) >> 10);
  d[1] = Clamp255((1024 * Y - 731 * V - 325 * U + 138711) >> 10);
  d[2] = Clamp255((1024 * Y + 1815 * U - 232320) >> 10);
}

// The frame's R, G, B at (x, y) for frames of format kFmt (one reader per
// format, chosen once per warp, so that no sample tests the format).
template <u32 kFmt>
struct Reader {
  static constexpr u32 fmt = kFmt;
  const ImageFrame* f;
  void operator()(i32 x, i32 y, u8* d) const {
    const u8* p0 = f->pu8Plane[0] + static_cast<i64>(y) * f->iPitch[0];
    switch (fmt) {
      case PIXFMT_RGB24:
      case PIXFMT_RGBA32: {
        const u8* p = p0 + x * (fmt == PIXFMT_RGB24 ? 3 : 4);
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
        return;
      }
      case PIXFMT_BGR24:
      case PIXFMT_BGRA32: {
        const u8* p = p0 + x * (fmt == PIXFMT_BGR24 ? 3 : 4);
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        return;
      }
      case PIXFMT_I420:
      case PIXFMT_YV12: {
        const u8* a = f->pu8Plane[1] + static_cast<i64>(y / 2) * f->iPitch[1] + x / 2;
        const u8* b = f->pu8Plane[2] + static_cast<i64>(y / 2) * f->iPitch[2] + x / 2;
        const i32 U = fmt == PIXFMT_I420 ? *a : *b, V = fmt == PIXFMT_I420 ? *b : *a;
        YuvToRgb(p0[x], U, V, d);
        return;
      }
      default: {  // NV12, NV21
        const u8* c = f->pu8Plane[1] + static_cast<i64>(y / 2) * f->iPitch[1] + (x & ~1);
        const i32 U = fmt == PIXFMT_NV12 ? c[0] : c[1], V = fmt == PIXFMT_NV12 ? c[1] : c[0];
        YuvToRgb(p0[x], U, V, d);
        return;
      }
    }
  }
};

bool Supported(u32 fmt) {
  switch (fmt) {
    case PIXFMT_RGB24:
    case PIXFMT_RGBA32:
    case PIXFMT_BGR24:
    case PIXFMT_BGRA32:
    case PIXFMT_I420:
    case PIXFMT_YV12:
    case PIXFMT_NV12:
    case PIXFMT_NV21:
      return true;
    default:
      return false;
  }
}

bool PlanesPresent(const ImageFrame* f) {
  if (!f->pu8Plane[0]) return false;
  switch (f->uPixFmt) {
    case PIXFMT_I420:
    case PIXFMT_YV12:
      return f->pu8Plane[1] && f->pu8Plane[2];
    case PIXFMT_NV12:
    case PIXFMT_NV21:
      return f->pu8Plane[1] != nullptr;
    default:
      return true;
  }
}

// Rows [r0, r1) of the input. Positions wrap as 32-bit words (row r starts
// at C16 - r B16, F16 + r A16: the sum of r steps, also mod 2^32, so a band
// starting anywhere takes the positions of the rows before it); the bounds
// test keeps every read inside.
template <typename R>
void SampleRows(const ImageFrame* frame, const float* inv, ImageFrame* net, const R& read, i32 r0, i32 r1) {
  const i32 W = frame->iWidth, H = frame->iHeight;
  const i32 A16 = SafeTrunc(inv[0] * 65536), B16 = SafeTrunc(inv[1] * -65536);
  const i32 C16 = SafeTrunc(inv[2] * 65536), F16 = SafeTrunc(inv[5] * 65536);
  u32 rowX = static_cast<u32>(C16) - static_cast<u32>(r0) * static_cast<u32>(B16);
  u32 rowY = static_cast<u32>(F16) + static_cast<u32>(r0) * static_cast<u32>(A16);
  for (i32 r = r0; r < r1; ++r) {
    u8* d = net->pu8Plane[0] + static_cast<i64>(r) * net->iPitch[0];
    u32 X = rowX, Y = rowY;
    for (i32 q = 0; q < net->iWidth; ++q, d += 3) {
      const i32 sx = static_cast<i32>(X) >> 16, sy = static_cast<i32>(Y) >> 16;
      if (sx >= 0 && sx <= W - 2 && sy >= 0 && sy <= H - 2) read(sx, sy, d);
      X += static_cast<u32>(A16);
      Y += static_cast<u32>(B16);
    }
    rowX -= static_cast<u32>(B16);
    rowY += static_cast<u32>(A16);
  }
}

// Work units of a sample (two reads and the colour sums), for the team size.
constexpr uint64_t kSampleWork = 16;

// The rows in bands on the CNN engine's loop pool, with a team sized as the
// subject networks' layers are (their default of 4 threads, shared with the
// layers running at once, smaller for a small input): the samples of a
// 4000 x 3000 frame miss the cache one by one, so the warp waits on memory
// more than it computes. Every sample is computed alone: the split never
// changes a byte.
template <typename R>
void Sample(const ImageFrame* frame, const float* inv, ImageFrame* net, const R& read) {
  const i32 rows = net->iHeight;
  const McnnLayerThreads team(0, static_cast<uint64_t>(rows) * static_cast<uint64_t>(net->iWidth) * kSampleWork);
  McnnParallelRanges(rows, [&](i64 a, i64 b, i32) {
    SampleRows(frame, inv, net, read, static_cast<i32>(a), static_cast<i32>(b));
  });
}

}  // namespace

void Affine_Invert(const float* m, float* out) {
  if (!m || !out) return;
  const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const float D = a * e - b * d;
  const float E = b * d - a * e;
  out[0] = e / D;
  out[1] = -b / D;
  out[2] = (b * f - c * e) / D;
  out[3] = d / E;
  out[4] = a / D;  // the inverse's own diagonal term (a / (b d - a e) would turn its sign)
  out[5] = (a * f - c * d) / E;
}

bool SubjectDet_ForwardMatrix(i32 code, float s, float tx, float ty, i32 nw, i32 nh, float* m) {
  float c, k, mm;
  switch (code) {
    case SUBJECT_ORIENT_UP:
      c = 1;
      k = -0.0f;
      mm = 0;
      break;
    case SUBJECT_ORIENT_QUARTER:
      c = -4.371139e-8f;
      k = -1;
      mm = 1;
      break;
    case SUBJECT_ORIENT_QUARTER_BACK:
      c = -4.371139e-8f;
      k = 1;
      mm = -1;
      break;
    case SUBJECT_ORIENT_HALF:
      c = -1;
      k = 8.742278e-8f;
      mm = -8.742278e-8f;
      break;
    default:
      return false;
  }
  // Turn about the centre: (u, v) moves the centre back onto itself.
  const float cx = static_cast<float>(nw) / 2, cy = static_cast<float>(nh) / 2;
  const float u = (1 - c) * cx - k * cy;
  const float v = -mm * cx + (1 - c) * cy;
  m[0] = c * s;
  m[1] = k * s;
  m[2] = c * tx + k * ty + u;
  m[3] = mm * s;
  m[4] = c * s;
  m[5] = mm * tx + c * ty + v;
  return true;
}

i32 SubjectDet_WarpInto(const ImageFrame* frame, const float* toFrame, ImageFrame* net) {
  for (i32 r = 0; r < net->iHeight; ++r)
    std::memset(net->pu8Plane[0] + static_cast<i64>(r) * net->iPitch[0], 128, static_cast<size_t>(net->iWidth) * 3);
  if (!Supported(frame->uPixFmt)) return VL_UNSUPPORTED;
  switch (frame->uPixFmt) {
    case PIXFMT_RGB24:
      Sample(frame, toFrame, net, Reader<PIXFMT_RGB24>{frame});
      break;
    case PIXFMT_RGBA32:
      Sample(frame, toFrame, net, Reader<PIXFMT_RGBA32>{frame});
      break;
    case PIXFMT_BGR24:
      Sample(frame, toFrame, net, Reader<PIXFMT_BGR24>{frame});
      break;
    case PIXFMT_BGRA32:
      Sample(frame, toFrame, net, Reader<PIXFMT_BGRA32>{frame});
      break;
    case PIXFMT_I420:
      Sample(frame, toFrame, net, Reader<PIXFMT_I420>{frame});
      break;
    case PIXFMT_YV12:
      Sample(frame, toFrame, net, Reader<PIXFMT_YV12>{frame});
      break;
    case PIXFMT_NV12:
      Sample(frame, toFrame, net, Reader<PIXFMT_NV12>{frame});
      break;
    default:  // NV21 (Supported admits no other)
      Sample(frame, toFrame, net, Reader<PIXFMT_NV21>{frame});
      break;
  }
  return VL_OK;
}

namespace {

i32 Prepare(i32 code, const ImageFrame* frame, ImageFrame* net, float s, float tx, float ty, float* toFrame) {
  float fwd[6];
  if (!SubjectDet_ForwardMatrix(code, s, tx, ty, net->iWidth, net->iHeight, fwd)) return VL_UNSUPPORTED;
  Affine_Invert(fwd, toFrame);
  return SubjectDet_WarpInto(frame, toFrame, net);
}

bool FrameUsable(const ImageFrame* f) { return f && f->iWidth > 0 && f->iHeight > 0 && PlanesPresent(f); }

}  // namespace

i32 SubjectDet_PrepareFrame(i32 code, const ImageFrame* frame, ImageFrame* net, float* toFrame) {
  if (!FrameUsable(frame) || !net || !toFrame) return VL_BAD_ARG;
  const float Nw = static_cast<float>(net->iWidth), Nh = static_cast<float>(net->iHeight);
  const float W = static_cast<float>(frame->iWidth), H = static_cast<float>(frame->iHeight);
  const float s = Nh / std::max(W, H);
  return Prepare(code, frame, net, s, Nw / 2 - s * W / 2, Nh / 2 - s * H / 2, toFrame);
}

i32 SubjectDet_PrepareRegion(i32 code, const ImageFrame* frame, ImageFrame* net, const IntRect* region,
                             float* toFrame) {
  if (!FrameUsable(frame) || !net || !toFrame || !region) return VL_BAD_ARG;
  float rw = static_cast<float>(region->right - region->left), rh = static_cast<float>(region->bottom - region->top);
  if (code != SUBJECT_ORIENT_UP && code != SUBJECT_ORIENT_HALF) std::swap(rw, rh);
  // An empty region has no scale.
  if (!(rw > 0) || !(rh > 0)) return VL_UNSUPPORTED;
  const float Nw = static_cast<float>(net->iWidth), Nh = static_cast<float>(net->iHeight);
  const float s = std::min(Nw / rw, Nh / rh);
  const float tx = Nw / 2 - s * (static_cast<float>(region->left + region->right) / 2);
  const float ty = Nh / 2 - s * (static_cast<float>(region->top + region->bottom) / 2);
  return Prepare(code, frame, net, s, tx, ty, toFrame);
}
