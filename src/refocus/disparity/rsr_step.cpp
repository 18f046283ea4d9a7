#include "refocus/disparity/rsr_step.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_keepmat.h"
#include "refocus/kernels/imgop_tone.h"

namespace {

constexpr i32 kBands = 8;

// Truncated map coordinate held inside [lo, hi].
inline i32 Coord(f32 v, i32 lo, i32 hi) {
  if (!(v > static_cast<f32>(lo))) return lo;  // also not a number
  if (v >= static_cast<f32>(hi)) return hi;
  return static_cast<i32>(v);
}

// Coord over a run of entries in one branch-free pass the compiler
// vectorises: the value is held at the ends in float and then truncated.
// With both ends exact in float (|lo|, |hi| below 2^24, CoordsExact) that is
// Coord's integer: an end converts back to itself, a value strictly between
// them truncates as Coord truncates it, and a not-a-number fails "above" and
// reads as lo.
constexpr i32 kCoordRun = 256;

inline bool CoordsExact(i32 lo, i32 hi) { return lo > -(1 << 24) && lo < (1 << 24) && hi > -(1 << 24) && hi < (1 << 24); }

inline void Coords(const f32* __restrict v, i32 n, i32 lo, i32 hi, i32* __restrict out) {
  const f32 lf = static_cast<f32>(lo), hf = static_cast<f32>(hi);
  for (i32 i = 0; i < n; ++i) {
    const f32 a = v[i];
    const bool above = a > lf, top = a >= hf;
    const f32 c = above ? (top ? hf : a) : lf;
    out[i] = static_cast<i32>(c);
  }
}

struct RemapBand {
  VlRowBand rows;
  const u8* luma;  // unpadded origin of the source
  i32 lumaStep;
  i32 srcW, srcH;
  const u8* chroma;  // unpadded origin, pairs
  i32 chromaStep;
  u8* out;
  i32 outStep;
  u8* outChroma;
  i32 outChromaStep;
  i32 outW;
  const f32* X;
  const f32* Y;
  i32 border;
};

inline u8 Mean4(const u8* p, i32 step) { return static_cast<u8>((p[0] + p[1] + p[step] + p[step + 1] + 2) >> 2); }

}  // namespace

i32 Rsr_MapBorder(const f32* X, const f32* Y, i32 mapW, i32 mapH, i32 imageW, i32 imageH) {
  f32 minX = 0.0f, maxX = static_cast<f32>(mapW - 2);
  for (i32 r = 0; r < mapH; ++r) {
    const f32 a = X[static_cast<size_t>(r) * mapW], b = X[static_cast<size_t>(r) * mapW + mapW - 1];
    minX = std::min(minX, std::min(a, b));
    maxX = std::max(maxX, std::max(a, b));
  }
  f32 minY = 0.0f, maxY = static_cast<f32>(mapH - 2);
  for (i32 c = 0; c < mapW; ++c) {
    const f32 a = Y[c], b = Y[static_cast<size_t>(mapH - 1) * mapW + c];
    minY = std::min(minY, std::min(a, b));
    maxY = std::max(maxY, std::max(a, b));
  }
  // In double: map entries of any size (or infinite ones) give a border the
  // caller refuses, never an overflow. Within the i32 range the result is
  // that of the integer rule.
  const f64 right = std::ceil(static_cast<f64>(maxX)) + 2.0 - imageW, left = -std::floor(static_cast<f64>(minX));
  const f64 bottom = std::ceil(static_cast<f64>(maxY)) + 2.0 - imageH, top = -std::floor(static_cast<f64>(minY));
  const f64 need = std::max(std::max(right, left), std::max(top, bottom));
  return need < static_cast<f64>(INT32_MAX) ? static_cast<i32>(need) : INT32_MAX;
}

void Rsr_RemapYuvTask(void* arg) {
  const RemapBand& t = *static_cast<const RemapBand*>(arg);
  const i32 b = t.border;
  const i32 xLo = -b, xHi = t.srcW + b - 2, yLo = -b, yHi = t.srcH + b - 2;
  const bool exact = CoordsExact(xLo, xHi) && CoordsExact(yLo, yHi);
  const i32 cs = t.chromaStep;
  i32 sxs[kCoordRun], sys[kCoordRun];
  for (i32 yy = t.rows.first; yy < t.rows.end; ++yy) {
    const f32* xr = t.X + static_cast<size_t>(yy) * t.outW;
    const f32* yr = t.Y + static_cast<size_t>(yy) * t.outW;
    u8* o = t.out + static_cast<ptrdiff_t>(yy) * t.outStep;
    // Bands start on even rows: the first row of each pair also gives the
    // chroma row, each even column's sample giving the pair's.
    u8* oc = ((yy - t.rows.first) & 1) == 0 ? t.outChroma + static_cast<ptrdiff_t>(yy / 2) * t.outChromaStep : nullptr;
    for (i32 x0 = 0; x0 < t.outW; x0 += kCoordRun) {
      const i32 n = std::min(kCoordRun, t.outW - x0);
      if (exact) {
        Coords(xr + x0, n, xLo, xHi, sxs);
        Coords(yr + x0, n, yLo, yHi, sys);
      } else {
        for (i32 i = 0; i < n; ++i) {
          sxs[i] = Coord(xr[x0 + i], xLo, xHi);
          sys[i] = Coord(yr[x0 + i], yLo, yHi);
        }
      }
      for (i32 i = 0; i < n; ++i)
        o[x0 + i] = Mean4(t.luma + static_cast<ptrdiff_t>(sys[i]) * t.lumaStep + sxs[i], t.lumaStep);
      if (!oc) continue;
      // Runs hold an even number of columns, so x0 + i is even with i.
      for (i32 i = 0; i < n; i += 2) {
        const u8* c = t.chroma + static_cast<ptrdiff_t>(sys[i] >> 1) * cs + (sxs[i] & ~1);
        u8* q = oc + x0 + i;
        q[0] = static_cast<u8>((c[0] + c[2] + c[cs] + c[cs + 2] + 2) >> 2);
        q[1] = static_cast<u8>((c[1] + c[3] + c[cs + 1] + c[cs + 3] + 2) >> 2);
      }
    }
  }
}

void Rsr_RemapPlaneTask(void* arg) {
  const RemapBand& t = *static_cast<const RemapBand*>(arg);
  const i32 b = t.border;
  const i32 xLo = -b, xHi = t.srcW + b - 2, yLo = -b, yHi = t.srcH + b - 2;
  const bool exact = CoordsExact(xLo, xHi) && CoordsExact(yLo, yHi);
  i32 sxs[kCoordRun], sys[kCoordRun];
  for (i32 y = t.rows.first; y < t.rows.end; ++y) {
    const f32* xr = t.X + static_cast<size_t>(y) * t.outW;
    const f32* yr = t.Y + static_cast<size_t>(y) * t.outW;
    u8* o = t.out + static_cast<ptrdiff_t>(y) * t.outStep;
    if (!exact) {
      for (i32 x = 0; x < t.outW; ++x) {
        const i32 sx = Coord(xr[x], xLo, xHi), sy = Coord(yr[x], yLo, yHi);
        o[x] = Mean4(t.luma + static_cast<ptrdiff_t>(sy) * t.lumaStep + sx, t.lumaStep);
      }
      continue;
    }
    for (i32 x0 = 0; x0 < t.outW; x0 += kCoordRun) {
      const i32 n = std::min(kCoordRun, t.outW - x0);
      Coords(xr + x0, n, xLo, xHi, sxs);
      Coords(yr + x0, n, yLo, yHi, sys);
      for (i32 i = 0; i < n; ++i)
        o[x0 + i] = Mean4(t.luma + static_cast<ptrdiff_t>(sys[i]) * t.lumaStep + sxs[i], t.lumaStep);
    }
  }
}

namespace {

RemapBand PlaneProto(const cv::Mat* src, cv::Mat* out, const f32* X, const f32* Y, i32 border) {
  RemapBand proto{};
  proto.luma = src->ptr<u8>();
  proto.lumaStep = static_cast<i32>(src->step[0]);
  proto.srcW = src->cols;
  proto.srcH = src->rows;
  proto.out = out->ptr<u8>();
  proto.outStep = static_cast<i32>(out->step[0]);
  proto.outW = out->cols;
  proto.X = X;
  proto.Y = Y;
  proto.border = border;
  return proto;
}

RemapBand YuvProto(const cv::Mat* srcLuma, cv::Mat* outLuma, const cv::Mat* srcChroma, cv::Mat* outChroma,
                   const f32* X, const f32* Y, i32 border) {
  RemapBand proto = PlaneProto(srcLuma, outLuma, X, Y, border);
  proto.chroma = srcChroma->ptr<u8>();
  proto.chromaStep = static_cast<i32>(srcChroma->step[0]);
  proto.outChroma = outChroma->ptr<u8>();
  proto.outChromaStep = static_cast<i32>(outChroma->step[0]);
  return proto;
}

// A band of either view: the main view's records carry a chroma output, the
// auxiliary view's none.
void RemapViewTask(void* arg) {
  if (static_cast<const RemapBand*>(arg)->outChroma)
    Rsr_RemapYuvTask(arg);
  else
    Rsr_RemapPlaneTask(arg);
}

// Both views' remaps as one batch on the pool: the main view's kBands bands
// of an even number of rows, then the auxiliary view's kBands bands, claimed
// one at a time by the calling thread and the pool's workers. One join
// instead of two, and threads that end their share of the main view go on
// with the auxiliary one instead of waiting at the first join for a band
// held up on a thread that lost its processor. Each band writes only its own
// rows of its own output and both read only the sources and the maps, so the
// bytes are those of the two remaps run one after the other. The records
// come from one heap block: VL_NO_MEMORY (nothing written) without it.
i32 RemapViews(WorkerPool* pool, const RemapBand& yuv, i32 yuvRows, const RemapBand& plane, i32 planeRows) {
  RemapBand* recs = static_cast<RemapBand*>(MMemAlloc(0, sizeof(RemapBand) * 2 * kBands));
  if (!recs) return VL_NO_MEMORY;
  for (i32 i = 0; i < kBands; ++i) {
    recs[i] = yuv;
    recs[i].rows = VlBand_Rows(yuvRows, kBands, i, true);
    recs[kBands + i] = plane;
    recs[kBands + i].rows = VlBand_Rows(planeRows, kBands, i);
  }
  VlBand_Run(pool, RemapViewTask, recs, 2 * kBands);
  MMemFree(0, recs);
  return VL_OK;
}

}  // namespace

i32 Rsr_RemapYuv(WorkerPool* pool, const cv::Mat* srcLuma, cv::Mat* outLuma, const cv::Mat* srcChroma,
                 cv::Mat* outChroma, const f32* X, const f32* Y, i32 border) {
  RemapBand proto = YuvProto(srcLuma, outLuma, srcChroma, outChroma, X, Y, border);
  const i32 rows = outLuma->rows;
  if (!pool) {
    proto.rows = VlRowBand{0, rows};
    Rsr_RemapYuvTask(&proto);
    return VL_OK;
  }
  RemapBand* recs = static_cast<RemapBand*>(MMemAlloc(0, sizeof(RemapBand) * kBands));
  if (!recs) return VL_NO_MEMORY;
  for (i32 i = 0; i < kBands; ++i) {
    const VlRowBand b = VlBand_Rows(rows, kBands, i, true);
    recs[i] = proto;
    recs[i].rows = b;
  }
  VlBand_Run(pool, Rsr_RemapYuvTask, recs, kBands);
  MMemFree(0, recs);
  return VL_OK;
}

i32 Rsr_RemapPlane(WorkerPool* pool, const cv::Mat* src, cv::Mat* out, const f32* X, const f32* Y, i32 border) {
  const RemapBand proto = PlaneProto(src, out, X, Y, border);
  VlBand_RunRows(pool, Rsr_RemapPlaneTask, proto, out->rows, pool ? kBands : 1);
  return VL_OK;
}

namespace {

bool FrameOk(const ImageFrame* f) {
  return f && (f->uPixFmt == PIXFMT_NV12 || f->uPixFmt == PIXFMT_NV21) && f->iWidth >= 2 && f->iHeight >= 2 &&
         f->pu8Plane[0] && f->pu8Plane[1] && f->iPitch[0] >= f->iWidth && f->iPitch[1] >= (f->iWidth & ~1);
}

bool PairOk(const RefocusMapPair& m) { return m.x && m.y && m.width >= 2 && m.height >= 2; }

// A padded copy (reflection without repeating the edge) in `buf`, or in a
// matrix of its own when buf is null, and the view of its centre.
// Without buf the padded copy comes from keep (the engine's keeper, so that
// a repeated call of the size finds its pages mapped; 0: the heap).
void Pad(const cv::Mat& src, i32 b, u8* buf, MemHandle keep, cv::Mat* padded, cv::Mat* centre) {
  const i32 type = src.type();
  if (buf) {
    ImgOp_MatWrap(padded, buf, src.cols + 2 * b, src.rows + 2 * b,
                  static_cast<i32>((src.cols + 2 * b) * src.elemSize()), type);
  } else {
    ImgOp_KeepMatCreate(keep, padded, src.rows + 2 * b, src.cols + 2 * b, type);
  }
  cv::copyMakeBorder(src, *padded, b, b, b, b, cv::BORDER_REFLECT_101);
  *centre = (*padded)(cv::Rect(b, b, src.cols, src.rows));
}

}  // namespace

i32 RefocusStep_RSR(RefocusDispState* s, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                    cv::Mat* mainLuma, cv::Mat* auxLuma, cv::Mat* mainChroma) {
  if (!s || !s->calibRecord || !s->mapsReady) return VL_BAD_ARG;
  if (!mainLuma || !auxLuma || !mainChroma || mainLuma->empty() || auxLuma->empty() || mainChroma->empty())
    return VL_BAD_ARG;
  if (!FrameOk(mainFrame) || !FrameOk(auxFrame) || !PairOk(s->maps[0]) || !PairOk(s->maps[1])) return VL_BAD_ARG;
  const RefocusMapPair& m1 = s->maps[0];
  const RefocusMapPair& m2 = s->maps[1];
  if (mainLuma->type() != CV_8UC1 || mainLuma->cols != m1.width || mainLuma->rows != m1.height ||
      (m1.width & 1) || (m1.height & 1) || mainChroma->type() != CV_8UC2 || mainChroma->cols != m1.width / 2 ||
      mainChroma->rows != m1.height / 2 || auxLuma->type() != CV_8UC1 || auxLuma->cols != m2.width ||
      auxLuma->rows != m2.height)
    return VL_BAD_ARG;

  const i32 w = mainFrame->iWidth, h = mainFrame->iHeight;
  const i32 b = Rsr_MapBorder(m1.x, m1.y, m1.width, m1.height, w, h);
  if (b < 0 || b > std::max(w, h) / 2) return VL_MISSING_INPUT;
  cv::Mat srcLuma, srcChroma;
  ImgOp_MatWrap(&srcLuma, mainFrame->pu8Plane[0], w, h, mainFrame->iPitch[0], CV_8UC1);
  ImgOp_MatWrap(&srcChroma, mainFrame->pu8Plane[1], w / 2, h / 2, mainFrame->iPitch[1], CV_8UC2);
  // The padded copies of both views stay until both are remapped (the
  // shared block goes back however the step leaves).
  struct Block {
    MemHandle mem;
    u8* p;
    ~Block() {
      if (p) MMemFree(mem, p);
    }
  } block{s->mem, nullptr};
  cv::Mat padL, padC, lumaC = srcLuma, chromaC = srcChroma;
  const i32 c = b / 2 + 1;
  if (b > 0) {
    if (b < std::max(w, h) / 8) {
      const size_t lumaBytes = static_cast<size_t>(2 * b + h) * (2 * b + w);
      const size_t chromaBytes = static_cast<size_t>(2 * c + w / 2) * (2 * c + h / 2) * 2;
      block.p = static_cast<u8*>(MMemAlloc(s->mem, lumaBytes + chromaBytes));
      if (!block.p) return VL_NO_MEMORY;
      Pad(srcLuma, b, block.p, 0, &padL, &lumaC);
      Pad(srcChroma, c, block.p + lumaBytes, 0, &padC, &chromaC);
    } else {
      Pad(srcLuma, b, nullptr, s->keep, &padL, &lumaC);
      Pad(srcChroma, c, nullptr, s->keep, &padC, &chromaC);
    }
  }

  const i32 w2 = auxFrame->iWidth, h2 = auxFrame->iHeight;
  const i32 b2 = Rsr_MapBorder(m2.x, m2.y, m2.width, m2.height, w2, h2);
  if (b2 < 0 || b2 > std::max(w2, h2) / 2) return VL_MISSING_INPUT;
  cv::Mat aux, auxPad, auxC;
  ImgOp_MatWrap(&aux, auxFrame->pu8Plane[0], w2, h2, auxFrame->iPitch[0], CV_8UC1);
  auxC = aux;
  if (b2 > 0) Pad(aux, b2, nullptr, s->keep, &auxPad, &auxC);
  i32 st;
  if (s->pool) {
    st = RemapViews(s->pool, YuvProto(&lumaC, mainLuma, &chromaC, mainChroma, m1.x, m1.y, b), mainLuma->rows,
                    PlaneProto(&auxC, auxLuma, m2.x, m2.y, b2), auxLuma->rows);
  } else {
    st = Rsr_RemapYuv(nullptr, &lumaC, mainLuma, &chromaC, mainChroma, m1.x, m1.y, b);
    if (st == VL_OK) st = Rsr_RemapPlane(nullptr, &auxC, auxLuma, m2.x, m2.y, b2);
  }
  if (st != VL_OK) return st;

  if (s->toneWindow) {
    const cv::Rect win(s->toneWindowOffset[0], s->toneWindowOffset[1], mainLuma->cols, mainLuma->rows);
    ImgOp_HistToneCurveMat(mainLuma, auxLuma, &win);
  } else {
    ImgOp_HistToneCurve(mainLuma, auxLuma);
  }
  if (mainFrame->uPixFmt == PIXFMT_NV12) return ImgOp_ChromaPass(s->pool, kBands, mainChroma);
  return VL_OK;
}
