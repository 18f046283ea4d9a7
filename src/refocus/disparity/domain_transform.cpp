#include "refocus/disparity/domain_transform.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <new>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_header.h"

namespace {

constexpr i32 kDtBands = 8;
constexpr f32 kSqrt3 = 1.7320508f;
// Ceiling of the window radius.
constexpr i32 kDtRadiusCap = 10000000;

// Float to int without undefined behaviour for NaN or huge values; negative
// radii make every window empty, as a radius of 0 does.
i32 RadiusToInt(f32 r) {
  if (!(r > 0.0f)) return 0;
  if (r > 1.0e7f) return kDtRadiusCap;
  return static_cast<i32>(r);
}

// The ratio as the integer kernels need it: integral and in 0..255.
bool IntegralRatio(f32 sigmaS, f32 sigmaR, u32* k) {
  const f32 q = sigmaS / sigmaR;
  if (!std::isfinite(q) || q != std::floor(q) || q < 0.0f || q > 255.0f) return false;
  *k = static_cast<u32>(q);
  return true;
}

// Dx of one row: 1 at column 0, 1 + k |g(x) - g(x - 1)| after it.
template <VlPath P>
void DerivRowX(const u8* __restrict g, u16* __restrict dx, i32 cols, u32 k) {
  dx[0] = 1;
  i32 x = 1;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint8x8_t kv = simde_vdup_n_u8(static_cast<u8>(k));
    const simde_uint16x8_t one = simde_vdupq_n_u16(1);
    for (; x + 8 <= cols; x += 8) {
      const simde_uint8x8_t d = simde_vabd_u8(simde_vld1_u8(g + x), simde_vld1_u8(g + x - 1));
      simde_vst1q_u16(dx + x, simde_vaddq_u16(simde_vmull_u8(d, kv), one));
    }
  }
  for (; x < cols; ++x) {
    const i32 d = g[x] > g[x - 1] ? g[x] - g[x - 1] : g[x - 1] - g[x];
    dx[x] = static_cast<u16>(1u + k * static_cast<u32>(d));
  }
}

// Dy of the row of `below`: 1 + k |below(x) - above(x)|.
template <VlPath P>
void DerivRowY(const u8* __restrict above, const u8* __restrict below, u16* __restrict dy, i32 cols, u32 k) {
  i32 x = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint8x8_t kv = simde_vdup_n_u8(static_cast<u8>(k));
    const simde_uint16x8_t one = simde_vdupq_n_u16(1);
    for (; x + 8 <= cols; x += 8) {
      const simde_uint8x8_t d = simde_vabd_u8(simde_vld1_u8(below + x), simde_vld1_u8(above + x));
      simde_vst1q_u16(dy + x, simde_vaddq_u16(simde_vmull_u8(d, kv), one));
    }
  }
  for (; x < cols; ++x) {
    const i32 d = below[x] > above[x] ? below[x] - above[x] : above[x] - below[x];
    dy[x] = static_cast<u16>(1u + k * static_cast<u32>(d));
  }
}

// Window mean of one pixel in the integer kernels.
inline u32 WindowMean(u64 S, i32 n) {
  if (n <= 0) return 0;
  if (n <= 100) return static_cast<u32>((static_cast<u64>(DtRecipQ15[n]) * S + 16384u) >> 15);
  return static_cast<u32>((S + static_cast<u64>(n / 2)) / static_cast<u64>(n));
}

// Longest line the pass filters through its unwrapped copy on the stack
// (coordinates and prefix sums of one line, 32 KiB); longer lines and
// radii out of range unwrap as they go.
constexpr i32 kDtLineCap = 4096;

// Largest radius whose windows hold at most the table's 100 samples.
constexpr i32 kDtShortRadius = 50;

// One sample of a line's unwrapped copy: the true coordinate of x less that
// of 0, and the sum of the values before x.
struct DtLineEntry {
  i32 c;
  u32 p;
};

// One line from its unwrapped copy E (W + 1 entries). Every step is at least
// 1, so E[].c rises strictly and the window of x, the samples j with E[j].c
// in [E[x].c - r, E[x].c + r), is the run l..u-1 where l is the first index
// with E[l].c >= E[x].c - r and u the first with E[u].c >= E[x].c + r. Both
// rise with x, so each is found by walking on from its place at x - 1. With
// r >= 0, E[l].c < E[x].c - r <= E[x].c means l < x: the start never passes
// x; the sentinel E[W].c stops the end at W, and keeps the start within W
// as well when r < 0 (whose windows are empty: u - l <= 0 gives 0, as in
// the walk that unwraps as it goes). The sum is exact, so the window mean
// is the same integer however it is formed.
// Bounds: the coordinates stay below kDtLineCap * 65026 < 2^28 and |r| at
// most kDtRadiusCap < 2^24 (the caller sends larger radii to the walk that
// unwraps), so E[x].c +- r stays below the sentinel and above -2^31; the
// prefix sums stay below kDtLineCap * 65535 < 2^32.
//
// kShort: 1 <= r <= kDtShortRadius. A window then holds x itself (its
// coordinate lies in [E[x].c - r, E[x].c + r)) and, its samples' coordinates
// being distinct integers in a range of 2 r, at most 2 r <= 100 samples: the
// mean is the table's without the checks of WindowMean.
template <typename T, bool kShort>
void PassLineUnwrapped(const T* __restrict v, const u16* __restrict c, T* __restrict out, i32 dstPitch, i32 W,
                       i32 r, DtLineEntry* __restrict E) {
  i32 cx = 0;
  u32 sum = 0;
  E[0].c = 0;
  for (i32 x = 1; x <= W; ++x) {
    sum += v[x - 1];
    E[x].p = sum;
    if (x < W) {
      cx += static_cast<u16>(c[x] - c[x - 1]);
      E[x].c = cx;
    }
  }
  E[0].p = 0;
  E[W].c = 0x7fffffff;
  const DtLineEntry* pl = E;
  const DtLineEntry* pu = E;
  const DtLineEntry* const end = E + W;
  for (const DtLineEntry* px = E; px != end; ++px) {
    const i32 lo = px->c - r;
    const i32 hi = px->c + r;
    while (pl->c < lo) ++pl;
    while (pu->c < hi) ++pu;
    const i32 n = static_cast<i32>(pu - pl);
    if constexpr (kShort) {
      *out = static_cast<T>((static_cast<u64>(DtRecipQ15[n]) * (pu->p - pl->p) + 16384u) >> 15);
    } else {
      *out = static_cast<T>(WindowMean(pu->p - pl->p, n));
    }
    out += dstPitch;
  }
}

// One line of any length, its coordinates unwrapped as the indices advance.
template <typename T>
void PassLineWrapped(const T* v, const u16* c, T* out, i32 dstPitch, i32 W, i32 r) {
  i32 l = 0;
  i32 u = 0;
  // Unsigned sum: a window start that briefly passes the end (both then
  // catch up) wraps and unwraps.
  u64 S = 0;
  // The stored coordinates are running sums modulo 65536. Every step lies
  // in 1 .. 1 + 255 * 255 = 65026, so the difference of neighbours modulo
  // 65536 is the step itself: the true coordinates of x, of the window
  // start and of the window end are rebuilt as their indices advance, and
  // a row whose coordinates pass 65535 keeps windows of its own pixels.
  // Below 65536 they equal the stored values.
  i64 cx = c[0];
  i64 cl = c[0];
  i64 cu = c[0];  // coordinate of u while u < W
  for (i32 x = 0; x < W; ++x) {
    if (x > 0) cx += static_cast<u16>(c[x] - c[x - 1]);
    const i64 lo = cx - r;
    const i64 hi = cx + r;
    while (l < W - 1 && cl < lo) {
      S -= v[l];
      ++l;
      cl += static_cast<u16>(c[l] - c[l - 1]);
    }
    while (u < W && cu < hi) {
      S += v[u];
      ++u;
      if (u < W) cu += static_cast<u16>(c[u] - c[u - 1]);
    }
    out[static_cast<ptrdiff_t>(x) * dstPitch] = static_cast<T>(WindowMean(S, u - l));
  }
}

template <typename T>
void PassRows(const T* src, i32 srcPitch, const u16* coords, i32 coordPitch, T* dst, i32 dstPitch, i32 W, i32 r,
              i32 rowStart, i32 rowEnd) {
  if (W <= 0) return;
  if (W > kDtLineCap || r > kDtRadiusCap || r < -kDtRadiusCap) {
    for (i32 j = rowStart; j < rowEnd; ++j)
      PassLineWrapped<T>(src + static_cast<ptrdiff_t>(j) * srcPitch, coords + static_cast<ptrdiff_t>(j) * coordPitch,
                         dst + j, dstPitch, W, r);
    return;
  }
  DtLineEntry E[kDtLineCap + 1];
  const bool shortWindows = r >= 1 && r <= kDtShortRadius;
  for (i32 j = rowStart; j < rowEnd; ++j) {
    const T* v = src + static_cast<ptrdiff_t>(j) * srcPitch;
    const u16* c = coords + static_cast<ptrdiff_t>(j) * coordPitch;
    if (shortWindows) {
      PassLineUnwrapped<T, true>(v, c, dst + j, dstPitch, W, r, E);
    } else {
      PassLineUnwrapped<T, false>(v, c, dst + j, dstPitch, W, r, E);
    }
  }
}

// Dx of rows rowStart..rowEnd-1 and Dy of the rows below them.
template <VlPath P>
void DerivativeRows(const u8* guide, i32 guidePitch, u16* dx, u16* dy, i32 pitch, i32 cols, u32 k, i32 rowStart,
                    i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const u8* g = guide + static_cast<ptrdiff_t>(y) * guidePitch;
    DerivRowX<P>(g, dx + static_cast<ptrdiff_t>(y) * pitch, cols, k);
    DerivRowY<P>(g, g + guidePitch, dy + static_cast<ptrdiff_t>(y + 1) * pitch, cols, k);
  }
}

typedef void (*DerivativeRowsFn)(const u8* guide, i32 guidePitch, u16* dx, u16* dy, i32 pitch, i32 cols, u32 k,
                                 i32 rowStart, i32 rowEnd);
typedef void (*DerivRowXFn)(const u8* g, u16* dx, i32 cols, u32 k);
typedef void (*DerivRowYFn)(const u8* above, const u8* below, u16* dy, i32 cols, u32 k);

enum DtStage { kStagePassU8, kStagePassU16 };

struct DtBandArgs {
  i32 stage;
  const void* src;
  i32 srcPitch;
  const u16* coords;
  i32 coordPitch;
  void* dst;
  i32 dstPitch;
  i32 count;  // values per line
  i32 r;
  i32 start;
  i32 end;
};

void DtBandTask(void* arg) {
  const DtBandArgs& a = *static_cast<const DtBandArgs*>(arg);
  switch (a.stage) {
    case kStagePassU8:
      DomainTransform_PassU8(static_cast<const u8*>(a.src), a.srcPitch, a.coords, a.coordPitch,
                             static_cast<u8*>(a.dst), a.dstPitch, a.count, a.r, a.start, a.end);
      break;
    case kStagePassU16:
      DomainTransform_PassU16(static_cast<const u16*>(a.src), a.srcPitch, a.coords, a.coordPitch,
                              static_cast<u16*>(a.dst), a.dstPitch, a.count, a.r, a.start, a.end);
      break;
    default:
      break;
  }
}

// Eight bands of the n lines, or one inline call over all of them.
void RunStage(WorkerPool* pool, const DtBandArgs& proto, i32 n) {
  if (!pool) {
    DtBandArgs one = proto;
    one.start = 0;
    one.end = n;
    DtBandTask(&one);
    return;
  }
  VlBand_RunRows(pool, DtBandTask, proto, n, kDtBands, false, [](DtBandArgs& a, VlRowBand r, i32) {
    a.start = r.first;
    a.end = r.end;
  });
}

// Band i of the coordinates and of the first horizontal pass: rows band i
// of the image, columns band i of the image. The rows' part writes Dx and
// the running sums of its rows and the work image's columns of those rows;
// the columns' part writes Dy and the sums down its columns, then their
// copy into the rows of the transposed plane. Both parts only read the guide
// and the image (the same plane when the image guides itself: nothing
// writes the image before the vertical pass), and no band writes what
// another reads or writes, so all of it runs as one batch: the call waits
// for that batch and for the vertical pass, and the transpose is shared by
// the bands. Integer sums of the same terms: the bytes of the stages run
// one after another over the whole frame.
struct DtFirstBand {
  VlRowBand rows;
  VlRowBand cols;
  const u8* guide;
  i32 guidePitch;
  u16* dx;
  u16* dy;
  u16* cty;
  i32 height;
  i32 width;
  u32 k;
  DerivRowXFn derivX;
  DerivRowYFn derivY;
  // The horizontal pass of the first iteration (none when there is no
  // iteration): image rows into the columns of work.
  bool pass;
  bool wide;
  const void* src;
  i32 srcPitch;
  void* work;
  i32 r;
};

void DtFirstTask(void* arg) {
  const DtFirstBand& a = *static_cast<const DtFirstBand*>(arg);
  const i32 W = a.width, H = a.height;
  const ptrdiff_t gp = a.guidePitch;
  // Each row's walk follows its sums while they are still in the cache.
  for (i32 y = a.rows.first; y < a.rows.end; ++y) {
    a.derivX(a.guide + y * gp, a.dx + static_cast<ptrdiff_t>(y) * W, W, a.k);
    DomainTransform_RowCoords(a.dx, W, W, y, y + 1);
    if (!a.pass) continue;
    if (a.wide) {
      PassRows<u16>(static_cast<const u16*>(a.src), a.srcPitch, a.dx, W, static_cast<u16*>(a.work), H, W, a.r, y,
                    y + 1);
    } else {
      PassRows<u8>(static_cast<const u8*>(a.src), a.srcPitch, a.dx, W, static_cast<u8*>(a.work), H, W, a.r, y,
                   y + 1);
    }
  }
  const i32 c0 = a.cols.first, n = a.cols.end - a.cols.first;
  if (n <= 0) return;
  // Dy of row 0 is 1; row y adds its Dy to the sums of row y - 1.
  u16* d = a.dy + c0;
  for (i32 x = 0; x < n; ++x) d[x] = 1;
  for (i32 y = 1; y < H; ++y) {
    const u8* below = a.guide + y * gp + c0;
    const u16* up = d;
    d += W;
    a.derivY(below - gp, below, d, n, a.k);
    for (i32 x = 0; x < n; ++x) d[x] = static_cast<u16>(d[x] + up[x]);
  }
  cv::Mat from, to;
  ImgOp_MatWrap(&from, a.dy + c0, n, H, W * 2, CV_16UC1);
  ImgOp_MatWrap(&to, a.cty + static_cast<ptrdiff_t>(c0) * H, H, n, H * 2, CV_16UC1);
  cv::transpose(from, to);
}

// Integer paths. image holds u8 or u16 elements (elemSize 1 or 2).
i32 FilterInteger(WorkerPool* pool, const cv::Mat& guide, cv::Mat* image, u32 N, MemHandle mem, f32 sigmaS, u32 k) {
  const i32 rows = image->rows;
  const i32 cols = image->cols;
  const bool wide = image->depth() == CV_16U;
  const size_t plane = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  MMemOwnedList owned(mem);
  void* blocks[4] = {nullptr, nullptr, nullptr, nullptr};
  const size_t sizes[4] = {plane * 2, plane * 2, plane * 2, plane * (wide ? 2 : 1)};
  for (i32 i = 0; i < 4; ++i) {
    blocks[i] = owned.Alloc(sizes[i]);
    if (!blocks[i]) return VL_NO_MEMORY;
  }
  u16* dx = static_cast<u16*>(blocks[0]);
  u16* dy = static_cast<u16*>(blocks[1]);
  u16* cty = static_cast<u16*>(blocks[2]);

  if (rows > 0 && cols > 0) {
    const bool neon = VlSimd_Path(VL_K_DISP_DT_DERIVATIVES) == VL_PATH_NEON;
    const i32 imgPitch = static_cast<i32>(image->step[0] / image->elemSize());
    DtFirstBand first{};
    first.guide = guide.ptr<u8>(0);
    first.guidePitch = static_cast<i32>(guide.step[0]);
    first.dx = dx;
    first.dy = dy;
    first.cty = cty;
    first.height = rows;
    first.width = cols;
    first.k = k;
    first.derivX = neon ? DerivRowX<VL_PATH_NEON> : DerivRowX<VL_PATH_C>;
    first.derivY = neon ? DerivRowY<VL_PATH_NEON> : DerivRowY<VL_PATH_C>;
    first.pass = N >= 1;
    first.wide = wide;
    first.src = image->data;
    first.srcPitch = imgPitch;
    first.work = blocks[3];
    first.r = N >= 1 ? RadiusToInt(DomainTransform_Radius(sigmaS, 1, N) + 0.5f) : 0;
    if (!pool) {
      first.rows = VlRowBand{0, rows};
      first.cols = VlRowBand{0, cols};
      DtFirstTask(&first);
    } else {
      VlBand_RunRows(pool, DtFirstTask, first, rows, kDtBands, false, [cols](DtFirstBand& a, VlRowBand r, i32 i) {
        a.rows = r;
        a.cols = VlBand_Rows(cols, kDtBands, i);
      });
    }

    for (u32 i = 1; i <= N; ++i) {
      const i32 r = RadiusToInt(DomainTransform_Radius(sigmaS, i, N) + 0.5f);
      DtBandArgs pass{};
      pass.stage = wide ? kStagePassU16 : kStagePassU8;
      pass.r = r;
      if (i > 1) {
        // Horizontal: image rows into the columns of the work image (the
        // first iteration's ran with the coordinates).
        pass.src = image->data;
        pass.srcPitch = imgPitch;
        pass.coords = dx;
        pass.coordPitch = cols;
        pass.dst = blocks[3];
        pass.dstPitch = rows;
        pass.count = cols;
        RunStage(pool, pass, rows);
      }
      // Vertical: work rows (image columns) back into the image.
      pass.src = blocks[3];
      pass.srcPitch = rows;
      pass.coords = cty;
      pass.coordPitch = rows;
      pass.dst = image->data;
      pass.dstPitch = imgPitch;
      pass.count = rows;
      RunStage(pool, pass, cols);
    }
  }
  return VL_OK;
}

void PassRowsF32(const f32* src, i32 srcPitch, const f32* coords, i32 coordPitch, f32* dst, i32 dstPitch, i32 W,
                 f32 r, i32 rowCount) {
  for (i32 j = 0; j < rowCount; ++j) {
    const f32* v = src + static_cast<ptrdiff_t>(j) * srcPitch;
    const f32* c = coords + static_cast<ptrdiff_t>(j) * coordPitch;
    f32* out = dst + j;
    i32 l = 0;
    i32 u = 0;
    f32 S = 0.0f;
    for (i32 x = 0; x < W; ++x) {
      const f32 lo = c[x] - r;
      const f32 hi = c[x] + r;
      while (l < W - 1 && c[l] < lo) {
        S -= v[l];
        ++l;
      }
      while (u < W && c[u] < hi) {
        S += v[u];
        ++u;
      }
      const i32 n = u - l;
      f32 m = 0.0f;
      if (n > 0) m = n <= 100 ? S * DtRecipF32[n] : S * (1.0f / static_cast<f32>(n));
      out[static_cast<ptrdiff_t>(x) * dstPitch] = m;
    }
  }
}

i32 FilterFloat(const cv::Mat& guide, cv::Mat* image, u32 N, f32 sigmaS, f32 sigmaR) {
  try {
    const i32 rows = image->rows;
    const i32 cols = image->cols;
    const f32 k = sigmaS / sigmaR;
    cv::Mat g;
    cv::Mat img;
    guide.convertTo(g, CV_32F, 1.0, 0.0);
    image->convertTo(img, CV_32F, 1.0, 0.0);
    cv::Mat dx(rows, cols, CV_32F);
    cv::Mat dy(rows, cols, CV_32F);
    for (i32 y = 0; y < rows; ++y) {
      const f32* gr = g.ptr<f32>(y);
      f32* dxr = dx.ptr<f32>(y);
      f32* dyr = dy.ptr<f32>(y);
      dxr[0] = 1.0f;
      for (i32 x = 1; x < cols; ++x) dxr[x] = 1.0f + k * std::fabs(gr[x] - gr[x - 1]);
      if (y == 0) {
        for (i32 x = 0; x < cols; ++x) dyr[x] = 1.0f;
      } else {
        const f32* ga = g.ptr<f32>(y - 1);
        for (i32 x = 0; x < cols; ++x) dyr[x] = 1.0f + k * std::fabs(gr[x] - ga[x]);
      }
    }
    for (i32 y = 0; y < rows; ++y) {
      f32* p = dx.ptr<f32>(y);
      for (i32 x = 1; x < cols; ++x) p[x] += p[x - 1];
    }
    cv::Mat cty = dy.t();
    for (i32 y = 0; y < cols; ++y) {
      f32* p = cty.ptr<f32>(y);
      for (i32 x = 1; x < rows; ++x) p[x] += p[x - 1];
    }
    cv::Mat work(cols, rows, CV_32F);
    const i32 imgPitch = static_cast<i32>(img.step[0] / sizeof(f32));
    const i32 workPitch = static_cast<i32>(work.step[0] / sizeof(f32));
    for (u32 i = 1; i <= N; ++i) {
      const f32 r = DomainTransform_Radius(sigmaS, i, N);
      PassRowsF32(img.ptr<f32>(0), imgPitch, dx.ptr<f32>(0), static_cast<i32>(dx.step[0] / sizeof(f32)),
                  work.ptr<f32>(0), workPitch, cols, r, rows);
      PassRowsF32(work.ptr<f32>(0), workPitch, cty.ptr<f32>(0), static_cast<i32>(cty.step[0] / sizeof(f32)),
                  img.ptr<f32>(0), imgPitch, rows, r, cols);
    }
    img.convertTo(*image, image->type(), 1.0, 0.0);
  } catch (const cv::Exception&) {
    return VL_NO_MEMORY;
  } catch (const std::bad_alloc&) {
    return VL_NO_MEMORY;
  }
  return VL_OK;
}

}  // namespace

const u32 DtRecipQ15[101] = {
#define DT_Q(n) (32768u / ((n) == 0 ? 1u : (n)))
#define DT_Q10(b) DT_Q(b), DT_Q(b + 1), DT_Q(b + 2), DT_Q(b + 3), DT_Q(b + 4), DT_Q(b + 5), DT_Q(b + 6), \
                  DT_Q(b + 7), DT_Q(b + 8), DT_Q(b + 9)
    DT_Q10(0u), DT_Q10(10u), DT_Q10(20u), DT_Q10(30u), DT_Q10(40u), DT_Q10(50u), DT_Q10(60u), DT_Q10(70u),
    DT_Q10(80u), DT_Q10(90u), DT_Q(100u)
#undef DT_Q10
#undef DT_Q
};

const f32 DtRecipF32[101] = {
#define DT_F(n) (n == 0 ? 1.0f : 1.0f / static_cast<f32>(n))
#define DT_F10(b) DT_F(b), DT_F(b + 1), DT_F(b + 2), DT_F(b + 3), DT_F(b + 4), DT_F(b + 5), DT_F(b + 6), \
                  DT_F(b + 7), DT_F(b + 8), DT_F(b + 9)
    DT_F10(0), DT_F10(10), DT_F10(20), DT_F10(30), DT_F10(40), DT_F10(50), DT_F10(60), DT_F10(70),
    DT_F10(80), DT_F10(90), DT_F(100)
#undef DT_F10
#undef DT_F
};

f32 DomainTransform_Radius(f32 sigmaS, u32 i, u32 N) {
  const f32 pow2 = std::ldexp(1.0f, static_cast<int>(N - i));
  const f32 denom = std::sqrt(std::pow(4.0f, static_cast<f32>(N)) - 1.0f);
  f32 s = sigmaS * kSqrt3;
  s = s * pow2;
  s = s / denom;
  return s * kSqrt3;
}

void DomainTransform_Derivatives(const u8* guide, i32 guidePitch, u16* dx, u16* dy, i32 pitch, i32 cols, u32 k,
                                 i32 rowStart, i32 rowEnd) {
  VlSimd_Pick<DerivativeRowsFn>(VL_K_DISP_DT_DERIVATIVES, DerivativeRows<VL_PATH_C>, DerivativeRows<VL_PATH_NEON>)(
      guide, guidePitch, dx, dy, pitch, cols, k, rowStart, rowEnd);
}

void DomainTransform_RowCoords(u16* plane, i32 pitch, i32 cols, i32 rowStart, i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    u16* p = plane + static_cast<ptrdiff_t>(y) * pitch;
    for (i32 x = 1; x < cols; ++x) p[x] = static_cast<u16>(p[x] + p[x - 1]);
  }
}

void DomainTransform_ColCoords(u16* plane, i32 pitch, i32 rows, i32 colStart, i32 colEnd) {
  for (i32 y = 1; y < rows; ++y) {
    u16* __restrict p = plane + static_cast<ptrdiff_t>(y) * pitch;
    const u16* __restrict a = p - pitch;
    for (i32 x = colStart; x < colEnd; ++x) p[x] = static_cast<u16>(p[x] + a[x]);
  }
}

void DomainTransform_PassU8(const u8* src, i32 srcPitch, const u16* coords, i32 coordPitch, u8* dst, i32 dstPitch,
                            i32 width, i32 r, i32 rowStart, i32 rowEnd) {
  PassRows<u8>(src, srcPitch, coords, coordPitch, dst, dstPitch, width, r, rowStart, rowEnd);
}

void DomainTransform_PassU16(const u16* src, i32 srcPitch, const u16* coords, i32 coordPitch, u16* dst,
                             i32 dstPitch, i32 width, i32 r, i32 rowStart, i32 rowEnd) {
  PassRows<u16>(src, srcPitch, coords, coordPitch, dst, dstPitch, width, r, rowStart, rowEnd);
}

i32 DomainTransform_Filter(WorkerPool* pool, cv::Mat* image, u32 iterations, MemHandle mem, f32 sigmaS, f32 sigmaR) {
  if (!image || image->type() != CV_8UC1) return VL_BAD_ARG;
  u32 k = 0;
  if (!IntegralRatio(sigmaS, sigmaR, &k)) return VL_BAD_ARG;
  return FilterInteger(pool, *image, image, iterations, mem, sigmaS, k);
}

i32 DomainTransform_FilterGuided(WorkerPool* pool, const cv::Mat* guide, cv::Mat* image, u32 iterations,
                                 MemHandle mem, f32 sigmaS, f32 sigmaR) {
  if (!guide || !image || guide->rows != image->rows || guide->cols != image->cols || guide->channels() != 1 ||
      image->channels() != 1)
    return VL_BAD_ARG;
  u32 k = 0;
  const bool integral = IntegralRatio(sigmaS, sigmaR, &k);
  if (integral && guide->depth() == CV_8U && (image->depth() == CV_8U || image->depth() == CV_16U))
    return FilterInteger(pool, *guide, image, iterations, mem, sigmaS, k);
  if (image->rows == 0 || image->cols == 0) return VL_OK;
  return FilterFloat(*guide, image, iterations, sigmaS, sigmaR);
}
