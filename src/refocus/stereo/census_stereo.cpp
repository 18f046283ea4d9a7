// CDM driver, matcher object interface and final pass of the census stereo
// matcher.
#include "refocus/stereo/census_stereo.h"

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"
#include "refocus/stereo/block_match.h"
#include "refocus/stereo/census_pipeline.h"
#include "refocus/stereo/stereo_bands.h"
#include "refocus/stereo/stereo_guide.h"

namespace {

inline u32 RoundUp16(u32 n) { return (n + 15u) & ~15u; }

template <typename S>
inline S MaxOf(S a, S b) {
  return a > b ? a : b;
}

// The index tables hold u16 entries, so neither side of a view may pass
// 65536 pixels.
constexpr i32 kMaxSide = 65536;

// Reduced sizes and pixel count.
struct Reduced {
  i32 hs, ws;
  i64 n;
};
Reduced ReducedOf(i32 H, i32 W, const CensusStereoParams* p) {
  Reduced r;
  r.hs = CensusStereo_ReducedSize(H, p->iRowDiv, p->iRowMul);
  r.ws = CensusStereo_ReducedSize(W, p->iColDiv, p->iColMul);
  r.n = static_cast<i64>(r.hs) * r.ws;
  return r;
}

bool ModeAndLevelValid(const CensusStereoParams* p) {
  const i32 mode = p->iMode, level = p->iLevel;
  return (mode == 1 || mode == 2 || mode == 3 || mode == 7 || mode == 8) && level >= 1 && level <= 5;
}

// Sides the sizing can describe: views of 1..kMaxSide rows and columns whose
// reduced grid is not negative.
bool SidesValid(i32 H, i32 W, const Reduced& r) { return H >= 1 && W >= 1 && r.hs >= 0 && r.ws >= 0; }
bool SidesSupported(i32 H, i32 W, const Reduced& r) {
  return H <= kMaxSide && W <= kMaxSide && r.hs <= kMaxSide && r.ws <= kMaxSide;
}

// The matcher's working memory in unsigned U with maxima taken in signed S:
// U = u32, S = i32 is the step's own 32-bit sizing; U = u64, S = i64 the
// same formula without wrapping, which tells whether the 32-bit result is
// exact (it is while the 64-bit one stays below 2^31).
template <typename U, typename S>
U ModeBytes(i32 rows, i32 cols, const CensusStereoParams* params, const Reduced& r) {
  const i32 mode = params->iMode, level = params->iLevel;
  const U H = static_cast<U>(rows), W = static_cast<U>(cols);
  const U hs = static_cast<U>(r.hs), ws = static_cast<U>(r.ws), n = static_cast<U>(r.n);
  U A = 0, B = 0;
  switch (mode) {
    case 1: A = U(4) * hs * (U(2) * W + U(127)); B = (U(2) * W + U(135)) * (H + U(4)); break;
    case 2: A = U(8) * hs * (U(2) * W + U(127)); B = (U(2) * W + U(139)) * (H + U(8)); break;
    case 3: A = hs * (U(2) * W + U(127)); B = 0; break;
    case 7: A = U(5) * hs * (U(2) * W + U(127)); B = (U(2) * W + U(135)) * (H + U(4)); break;
    default: A = U(8) * hs * (U(2) * W + U(127)); B = U(5) * (H + U(4)) * (U(2) * W + U(135)); break;
  }
  // Largest stage working memory of levels 2 to 5.
  const U colorCost = (hs - U(1)) * ws + (ws - U(1)) * hs;
  const U guardMap = (U(11) * hs + U(22)) * ws + U(16);
  const U guardRefine = (U(6) * hs + U(12)) * ws + U(8);
  U M = static_cast<U>(MaxOf<S>(static_cast<S>(A + B), MaxOf<S>(static_cast<S>(colorCost), static_cast<S>(guardMap))));
  if (M < U(4) * n) M = U(4) * n;  // the one unsigned comparison
  M = static_cast<U>(MaxOf<S>(static_cast<S>(M), static_cast<S>(guardRefine)));
  U E = 0;
  switch (level) {
    case 1:
      E = A + U(2) * n;
      M = B +
          static_cast<U>(MaxOf<S>(static_cast<S>(B), static_cast<S>(CensusStereo_BlockMatchWorkSize(15, cols, 128))));
      break;
    case 2:
    case 3: {
      // Levels 2 and 3 take their cost volume (and level 3 its aggregated
      // volume, 16-bit unless the mode's sums fit in 8 bits) from this
      // memory too, sized for 128 disparities: a block the caller keeps
      // between runs then spares them the fresh pages of two heap blocks.
      const U volumes = U(128) * n * (level == 2 ? U(1) : (CensusStereo_ModePenalties(mode).tiny ? U(2) : U(3)));
      E = (W + U(128)) * H + H * W + U(4) * (H + W) + U(10) * n + volumes + U(32);
      break;
    }
    case 4: E = (W + U(128)) * H + U(11) * H * W + U(4) * (H + W) + U(10) * n; break;
    default:
      E = U(8) * (H + W) + U(5) * H * W + static_cast<U>(static_cast<S>(U(5) * (W + U(128)) * H) / 4) + U(6) * n +
          U(256);
      break;
  }
  const U speckle = U(9) * hs * ws;
  const U pointCheck = static_cast<U>(MaxOf<S>(static_cast<S>(U(5) * H * W + (H + U(4)) * (W + U(4))),
                                               static_cast<S>(U(9) * hs * ws))) +
                       U(2) * hs * ws + U(4096);
  M = static_cast<U>(MaxOf<S>(static_cast<S>(M), MaxOf<S>(static_cast<S>(speckle), static_cast<S>(pointCheck))));
  return U(7) * n + E + M + U(4194304);
}

// Bytes of the driver's block: reduced-grid copies and the four index tables.
template <typename U>
U DriverBlockBytes(i32 H, i32 W, const Reduced& r) {
  return U(7) * static_cast<U>(r.n) + U(2) * (static_cast<U>(H) + static_cast<U>(W) + static_cast<U>(r.hs) +
                                            static_cast<U>(r.ws));
}

// The step's working size before rounding; m is the matcher's part (0 when
// the mode or level is not one of the matcher's).
template <typename U, typename S>
U StepBytes(i32 rows, i32 cols, const Reduced& r, U m) {
  const U H = static_cast<U>(rows), W = static_cast<U>(cols);
  const U other = U(9) * static_cast<U>(r.hs) * static_cast<U>(r.ws) + H * W + (H + U(4)) * (W + U(4)) +
                  U(4) * H * W + U(2) * static_cast<U>(r.n) + U(1048576);
  return DriverBlockBytes<U>(rows, cols, r) + static_cast<U>(MaxOf<S>(static_cast<S>(m), static_cast<S>(other)));
}

// Whether the 32-bit sizing of the step is exact for this view: sides in
// range and the whole working size, rounded, below 2^31.
bool StepSizable(i32 rows, i32 cols, const CensusStereoParams* params, const Reduced& r) {
  if (!SidesValid(rows, cols, r) || !SidesSupported(rows, cols, r)) return false;
  const u64 m = ModeAndLevelValid(params) ? ModeBytes<u64, i64>(rows, cols, params, r) : 0;
  return m <= 0x7FFFFFF0u && StepBytes<u64, i64>(rows, cols, r, m) <= 0x7FFFFFF0u;
}

}  // namespace

i32 CensusStereo_ModeWorkSize(i32 rows, i32 cols, const CensusStereoParams* params, u32* out) {
  if (!params || !out) return VL_BAD_ARG;
  *out = 0;
  if (!ModeAndLevelValid(params)) return VL_BAD_ARG;
  const Reduced r = ReducedOf(rows, cols, params);
  if (!SidesValid(rows, cols, r)) return VL_BAD_ARG;
  if (!SidesSupported(rows, cols, r) || ModeBytes<u64, i64>(rows, cols, params, r) > 0x7FFFFFFFu)
    return VL_UNSUPPORTED;
  *out = ModeBytes<u32, i32>(rows, cols, params, r);
  return VL_OK;
}

u32 CensusStereo_WorkSize(i32 rows, i32 cols, const CensusStereoParams* params) {
  if (!params) return 0;
  const Reduced r = ReducedOf(rows, cols, params);
  if (!StepSizable(rows, cols, params, r)) return 0;
  u32 m = 0;
  if (CensusStereo_ModeWorkSize(rows, cols, params, &m) != VL_OK) m = 0;
  // Whole granules of the memory manager, so that a manager over a block of
  // exactly this size is the smallest one that serves the step.
  return RoundUp16(StepBytes<u32, i32>(rows, cols, r, m));
}

void CensusStereo_ChooseWindow(i32 lower, i32 upper, i32* dispMin, i32* dispNum, i32* margin) {
  // 64-bit: the bounds may lie anywhere in the 32-bit range.
  i64 mg64 = 15 - static_cast<i64>(lower);
  if (mg64 < 0) mg64 = 0;
  if (mg64 > 60) mg64 = 60;
  const i32 mg = static_cast<i32>(mg64);
  const i64 t = mg64 + upper;
  i32 num = 128;
  if (t < 24) num = 32;
  else if (t < 40) num = 48;
  else if (t < 56) num = 64;
  else if (t < 72) num = 80;
  else if (t < 88) num = 96;
  else if (t < 104) num = 112;
  *dispMin = -mg;
  *dispNum = num;
  *margin = mg;
}

// ---------------------------------------------------------------------------
// Matcher object

i32 CensusStereo_Create(CensusStereoCtx** out, MemHandle mem, i32 level) {
  if (!out || level < 1 || level > 5) return VL_BAD_ARG;
  *out = nullptr;
  CensusStereoCtx* ctx = static_cast<CensusStereoCtx*>(MMemAlloc(0, sizeof(CensusStereoCtx)));
  if (!ctx) return VL_NO_MEMORY;
  MMemSet(ctx, 0, sizeof(*ctx));
  ctx->hMem = mem;
  *out = ctx;
  if (level == 4) {
    const i32 st = CensusStereo_GuideRecordCreate(ctx);
    if (st != VL_OK) return st;
    // The extension's planes come from the matcher's memory like its other
    // buffers.
    ctx->pExt->memHandle = mem;
  }
  return VL_OK;
}

i32 CensusStereo_Destroy(CensusStereoCtx** pctx) {
  if (!pctx || !*pctx) return VL_BAD_ARG;
  CensusStereoCtx* ctx = *pctx;
  if (ctx->pExt) {
    const i32 st = CensusStereo_GuideRecordDestroy(&ctx->pExt);
    if (st != VL_OK) return st;
  }
  MMemFree(ctx->hMem, ctx->pBlock);
  MMemFree(ctx->hMem, ctx->pPairs);
  MMemFree(0, ctx);
  *pctx = nullptr;
  return VL_OK;
}

i32 CensusStereo_SetBounds(CensusStereoCtx* ctx, i32 lower, i32 upper) {
  if (!ctx) return VL_BAD_ARG;
  ctx->iLowerBound = lower;
  ctx->iUpperBound = upper;
  return VL_OK;
}

i32 CensusStereo_SetPointPairs(CensusStereoCtx* ctx, const PointPair* pairs, i32 count) {
  if (!ctx) return VL_BAD_ARG;
  if (count < 0 || (count > 0 && !pairs)) return VL_BAD_ARG;
  MMemFree(ctx->hMem, ctx->pPairs);
  ctx->pPairs = nullptr;
  ctx->iPairCount = 0;
  PointPair* copy = static_cast<PointPair*>(MMemAlloc(ctx->hMem, static_cast<size_t>(count) * sizeof(PointPair)));
  if (!copy) return VL_NO_MEMORY;
  if (count > 0) MMemCpy(copy, pairs, static_cast<size_t>(count) * sizeof(PointPair));
  ctx->pPairs = copy;
  ctx->iPairCount = count;
  return VL_OK;
}

i32 CensusStereo_SetPairBypass(CensusStereoCtx* ctx, u64 value) {
  if (!ctx) return VL_BAD_ARG;
  ctx->u64PairBypass = value;
  return VL_OK;
}

i32 CensusStereo_ExtSetInputs(CensusStereoCtx* ctx, i32 H, i32 W, const CensusStereoLevel4Inputs* in, i32 lower,
                              i32 upper, i32* outCount, i32* outMargin, const PointPair* pairs, i32 pairCount) {
  if (!ctx || !ctx->pExt || !in) return VL_BAD_ARG;
  static const i32 kNoRects[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  static const u8 kNoRecord[24] = {0};
  return CensusStereo_GuideRecordSetup(
      ctx, H, W, reinterpret_cast<u64>(in->pPriorSwitch), reinterpret_cast<u64>(in->pPrior2Switch),
      in->iRefineType, in->piRects ? in->piRects : kNoRects, in->iAngle, in->dScale, in->dOffset, in->image1,
      in->image2, in->image3, in->image4, in->pRefineRecord ? in->pRefineRecord : kNoRecord, lower, upper,
      reinterpret_cast<u64>(outCount), reinterpret_cast<u64>(outMargin), reinterpret_cast<u64>(pairs), pairCount);
}

namespace {

template <typename T>
i32 GetMap(CensusStereoCtx* ctx, const T* src, T* dst, i32 count) {
  if (!ctx) return VL_BAD_ARG;
  if (!src || !dst || count != ctx->iRows * ctx->iCols) return VL_BAD_ARG;
  MMemCpy(dst, src, static_cast<size_t>(count) * sizeof(T));
  return VL_OK;
}

}  // namespace

i32 CensusStereo_GetDisparity(CensusStereoCtx* ctx, i16* dst, i32 count) {
  return GetMap<i16>(ctx, ctx ? ctx->pDisp : nullptr, dst, count);
}
i32 CensusStereo_GetRawDisparity(CensusStereoCtx* ctx, i16* dst, i32 count) {
  return GetMap<i16>(ctx, ctx ? ctx->pRawDisp : nullptr, dst, count);
}
i32 CensusStereo_GetConfidence(CensusStereoCtx* ctx, u16* dst, i32 count) {
  return GetMap<u16>(ctx, ctx ? ctx->pConf : nullptr, dst, count);
}
i32 CensusStereo_GetGuardMap(CensusStereoCtx* ctx, u8* dst, i32 count) {
  return GetMap<u8>(ctx, ctx ? ctx->pGuard : nullptr, dst, count);
}

// ---------------------------------------------------------------------------
// Final pass

void CensusStereo_ExpandTable(u8* table, i32 N) {
  const i32 den = 16 * N;
  for (i32 i = 0; i < 2048; ++i) {
    const i32 q = den > 0 ? (255 * i + 8 * N) / den : 0;
    table[i] = static_cast<u8>((255 - q) & 255);
  }
}

namespace {

// One output row of each map from reduced row r; Col is the column lookup
// (the identity when the grids share their columns).
template <typename Col>
void ExpandRow(const CensusStereoExpandBand* b, i32 r, i32 y, Col col) {
  const i32 m = b->m;
  const u8* table = b->table;
  const i16* disp = b->redDisp + static_cast<i64>(r) * b->redDispPitch;
  const i16* raw = b->redRawDisp + static_cast<i64>(r) * b->redDispPitch;
  const u16* conf = b->redConf + static_cast<i64>(r) * b->redConfPitch;
  const u8* guard = b->redGuard + static_cast<i64>(r) * b->redGuardPitch;
  u8* oDisp = b->outDisp + static_cast<i64>(y) * b->outDispPitch;
  u8* oRaw = b->outRawDisp + static_cast<i64>(y) * b->outRawPitch;
  u32* oConf = b->outConf + static_cast<i64>(y) * b->outConfPitch;
  u8* oGuard = b->outGuard + static_cast<i64>(y) * b->outGuardPitch;
  const i32 W = b->W;
  for (i32 x = 0; x < W; ++x) oGuard[x] = guard[col(x)];
  for (i32 x = 0; x < W; ++x) {
    const i32 c = col(x);
    const i32 d = disp[c];
    const bool valid = d > m;
    const i32 i = valid ? d - m : 0;
    oDisp[x] = valid ? table[i < 2047 ? i : 2047] : 0;
    oConf[x] = valid ? conf[c] : 0;
  }
  for (i32 x = 0; x < W; ++x) {
    const i32 e = raw[col(x)];
    const i32 i = e > m ? e - m : 0;
    oRaw[x] = e > m ? table[i < 2047 ? i : 2047] : 0;
  }
}

}  // namespace

void CensusStereo_ExpandMapsRows(void* arg) {
  const CensusStereoExpandBand* b = static_cast<const CensusStereoExpandBand*>(arg);
  const i32 W = b->W;
  // Columns read one for one (the usual reduced grid keeps every column).
  bool identity = true;
  for (i32 x = 0; x < W && identity; ++x) identity = b->ColDown[x] == x;
  for (i32 y = b->first; y < b->end; ++y) {
    const i32 r = b->RowDown[y];
    if (y > b->first && b->RowDown[y - 1] == r) {
      // Another view row of the same reduced row: a copy of the row above.
      MMemCpy(b->outDisp + static_cast<i64>(y) * b->outDispPitch,
              b->outDisp + static_cast<i64>(y - 1) * b->outDispPitch, static_cast<size_t>(W));
      MMemCpy(b->outRawDisp + static_cast<i64>(y) * b->outRawPitch,
              b->outRawDisp + static_cast<i64>(y - 1) * b->outRawPitch, static_cast<size_t>(W));
      MMemCpy(b->outConf + static_cast<i64>(y) * b->outConfPitch,
              b->outConf + static_cast<i64>(y - 1) * b->outConfPitch, sizeof(u32) * static_cast<size_t>(W));
      MMemCpy(b->outGuard + static_cast<i64>(y) * b->outGuardPitch,
              b->outGuard + static_cast<i64>(y - 1) * b->outGuardPitch, static_cast<size_t>(W));
      continue;
    }
    if (identity) {
      ExpandRow(b, r, y, [](i32 x) { return x; });
    } else {
      const u16* cols = b->ColDown;
      ExpandRow(b, r, y, [cols](i32 x) { return static_cast<i32>(cols[x]); });
    }
  }
}

void CensusStereo_ExpandMaps(WorkerPool* pool, const i16* redDisp, const i16* redRawDisp, i32 redDispPitch,
                             const u16* redConf, i32 redConfPitch, const u8* redGuard, i32 redGuardPitch, i32 Hs,
                             i32 Ws, u8* outDisp, i32 outDispPitch, u8* outRawDisp, i32 outRawPitch, u32* outConf,
                             i32 outConfPitch, u8* outGuard, i32 outGuardPitch, i32 H, i32 W, i32 iDispMin,
                             i32 iDispNum, const u16* RowDown, const u16* ColDown) {
  (void)Hs;
  (void)Ws;
  u8 table[2048];
  CensusStereo_ExpandTable(table, iDispNum);
  const CensusStereoExpandBand proto{redDisp,
                                     redRawDisp,
                                     redDispPitch,
                                     redConf,
                                     redConfPitch,
                                     redGuard,
                                     redGuardPitch,
                                     outDisp,
                                     outDispPitch,
                                     outRawDisp,
                                     outRawPitch,
                                     outConf,
                                     outConfPitch,
                                     outGuard,
                                     outGuardPitch,
                                     W,
                                     iDispMin * 16,
                                     table,
                                     RowDown,
                                     ColDown,
                                     0,
                                     0};
  VlBand_RunRows(pool, CensusStereo_ExpandMapsRows, proto, H, CensusStereo_PoolBands(pool), false,
                 [](CensusStereoExpandBand& r, VlRowBand b, i32) {
                   r.first = b.first;
                   r.end = b.end;
                 });
}

// ---------------------------------------------------------------------------
// Matcher interface and driver

namespace {

// One of the four getters of the matcher's maps as a pool task.
struct GetterTask {
  CensusStereoCtx* ctx;
  i32 which;  // disparity, raw disparity, confidence, guard
  void* dst;
  i32 count;
  i32 status;
};

void RunGetter(void* arg) {
  GetterTask& t = *static_cast<GetterTask*>(arg);
  switch (t.which) {
    case 0: t.status = CensusStereo_GetDisparity(t.ctx, static_cast<i16*>(t.dst), t.count); break;
    case 1: t.status = CensusStereo_GetRawDisparity(t.ctx, static_cast<i16*>(t.dst), t.count); break;
    case 2: t.status = CensusStereo_GetConfidence(t.ctx, static_cast<u16*>(t.dst), t.count); break;
    default: t.status = CensusStereo_GetGuardMap(t.ctx, static_cast<u8*>(t.dst), t.count); break;
  }
}

}  // namespace

i32 CensusStereo_RunMatcher(WorkerPool* pool, MemHandle mem, const u8* luma, i32 lumaPitch, i32 H, i32 W,
                            const u8* chroma, i32 chromaPitch, const u8* aux, i32 auxPitch, i32 auxRows,
                            i32 auxCols, const IntRect* region, const CensusStereoLevel4Inputs* level4, i32 lower,
                            i32 upper, i32* outCount, i32* outMargin, const PointPair* pairs, i32 pairCount,
                            const CensusStereoParams* params, i16* redDisp, i16* redRawDisp, u16* redConf,
                            u8* redGuard, i32 Hs, i32 Ws, u64 bypass, MemHandle aggregationMem) {
  if (!params) return VL_BAD_ARG;
  ImageFrame mainFrame{};
  mainFrame.uPixFmt = PIXFMT_NV21;
  mainFrame.iWidth = W;
  mainFrame.iHeight = H;
  mainFrame.pu8Plane[0] = const_cast<u8*>(luma);
  mainFrame.pu8Plane[1] = const_cast<u8*>(chroma);
  mainFrame.iPitch[0] = lumaPitch;
  mainFrame.iPitch[1] = chromaPitch;
  ImageFrame auxFrame{};
  auxFrame.uPixFmt = PIXFMT_GRAY8;
  auxFrame.iWidth = auxCols;
  auxFrame.iHeight = auxRows;
  auxFrame.pu8Plane[0] = const_cast<u8*>(aux);
  auxFrame.iPitch[0] = auxPitch;

  CensusStereoCtx* ctx = nullptr;
  i32 st = CensusStereo_Create(&ctx, mem, params->iLevel);
  if (st == VL_OK) ctx->hArenaMem = aggregationMem;
  if (st == VL_OK) st = CensusStereo_SetPairBypass(ctx, bypass);
  if (st == VL_OK && bypass == 0) {
    if (pairCount < 0 || (pairCount > 0 && !pairs)) {
      st = VL_BAD_ARG;
    } else {
      const size_t bytes = static_cast<size_t>(pairCount) * sizeof(PointPair);
      PointPair* tmp = static_cast<PointPair*>(MMemAlloc(mem, bytes));
      if (!tmp) {
        st = VL_NO_MEMORY;
      } else {
        if (bytes) MMemCpy(tmp, pairs, bytes);
        st = CensusStereo_SetPointPairs(ctx, tmp, pairCount);
        if (st == VL_OK) st = CensusStereo_SetBounds(ctx, lower, upper);
        MMemFree(mem, tmp);
      }
    }
  }
  if (st == VL_OK && params->iLevel == 4) {
    if (!level4) st = VL_BAD_ARG;
    else st = CensusStereo_ExtSetInputs(ctx, H, W, level4, lower, upper, outCount, outMargin, pairs, pairCount);
  }
  if (st == VL_OK) st = CensusStereo_Compute(ctx, pool, &mainFrame, &auxFrame, region, params);
  if (st == VL_OK && (ctx->iRows != Hs || ctx->iCols != Ws)) st = VL_BAD_ARG;
  // The sizes match the matched grid, whose pixel count fits (the core
  // refuses grids that do not).
  const i32 count = st == VL_OK ? ctx->iRows * ctx->iCols : 0;
  if (st == VL_OK && pool && redDisp && redRawDisp && redConf && redGuard) {
    // Every getter succeeds here (the maps exist and count is theirs): the
    // four copies run side by side.
    GetterTask tasks[4] = {{ctx, 0, redDisp, count, VL_OK},
                           {ctx, 1, redRawDisp, count, VL_OK},
                           {ctx, 2, redConf, count, VL_OK},
                           {ctx, 3, redGuard, count, VL_OK}};
    VlBand_Run(pool, RunGetter, tasks, 4);
    for (const GetterTask& t : tasks)
      if (st == VL_OK) st = t.status;
  } else {
    if (st == VL_OK) st = CensusStereo_GetDisparity(ctx, redDisp, count);
    if (st == VL_OK) st = CensusStereo_GetRawDisparity(ctx, redRawDisp, count);
    if (st == VL_OK) st = CensusStereo_GetConfidence(ctx, redConf, count);
    if (st == VL_OK) st = CensusStereo_GetGuardMap(ctx, redGuard, count);
  }
  if (ctx) CensusStereo_Destroy(&ctx);
  return st;
}

i32 CensusStereo_Run(WorkerPool* pool, MemHandle mem, const u8* luma, i32 lumaPitch, i32 H, i32 W,
                     const u8* chroma, i32 chromaPitch, const u8* aux, i32 auxPitch, i32 auxRows, i32 auxCols,
                     const IntRect* region, const CensusStereoLevel4Inputs* level4, i32 lower, i32 upper,
                     i32* outCount, i32* outMargin, const PointPair* pairs, i32 pairCount, u8* outDisp,
                     u8* outRawDisp, i32 dispPitch, u32* outConf, i32 confPitch, u8* outGuard, i32 guardPitch,
                     CensusStereoParams* params, MemHandle aggregationMem) {
  if (!params || !luma || !chroma || !aux || !region || !outDisp || !outRawDisp || !outConf || !outGuard ||
      H <= 0 || W <= 0)
    return VL_BAD_ARG;
  const Reduced r = ReducedOf(H, W, params);
  if (r.hs <= 0 || r.ws <= 0) return VL_BAD_ARG;
  // Every row is read or written over its full width: a pitch below it would
  // make rows overlap. An NV21 chroma row holds the pairs of W rounded up to
  // even pixels.
  if (lumaPitch < W || chromaPitch < W + (W & 1) || auxCols < 1 || auxPitch < auxCols || dispPitch < W ||
      confPitch < W || guardPitch < W)
    return VL_BAD_ARG;
  // Views whose working size the 32-bit sizing cannot express.
  const u32 workBytes = CensusStereo_WorkSize(H, W, params);
  if (workBytes == 0) return VL_UNSUPPORTED;
  // The driver's block and the matcher's arena together are exactly the
  // step's working size.
  const u32 blockBytes = RoundUp16(DriverBlockBytes<u32>(H, W, r));
  MMemOwnedList owned(mem);
  u8* block = static_cast<u8*>(owned.Alloc(blockBytes));
  if (!block) return VL_NO_MEMORY;
  const size_t arenaBytes = workBytes > blockBytes ? workBytes - blockBytes : 16u;
  MMemStepArena arena(mem, arenaBytes);
  if (!arena.Ok()) return VL_NO_MEMORY;
  const MemHandle arenaMem = arena.Handle();
  const size_t n = static_cast<size_t>(r.n);
  u16* redConf = reinterpret_cast<u16*>(block);
  u16* RowDown = redConf + n;
  u16* RowUp = RowDown + H;
  u16* ColDown = RowUp + r.hs;
  u16* ColUp = ColDown + W;
  i16* redDisp = reinterpret_cast<i16*>(ColUp + r.ws);
  i16* redRaw = redDisp + n;
  u8* redGuard = reinterpret_cast<u8*>(redRaw + n);
  CensusStereo_BuildIndexTables(H, W, r.hs, r.ws, params->iRowDiv, params->iRowMul, RowDown, RowUp,
                                params->iColDiv, params->iColMul, ColDown, ColUp);
  i32 dMin = 0, dNum = 0, margin = 0;
  CensusStereo_ChooseWindow(lower, upper, &dMin, &dNum, &margin);
  params->iDispMin = dMin;
  params->iDispNum = dNum;
  if (outCount) *outCount = dNum;
  if (outMargin) *outMargin = margin;
  i32 st = CensusStereo_RunMatcher(pool, arenaMem, luma, lumaPitch, H, W, chroma, chromaPitch, aux, auxPitch,
                                   auxRows, auxCols, region, level4, lower, upper, outCount, outMargin, pairs,
                                   pairCount, params, redDisp, redRaw, redConf, redGuard, r.hs, r.ws, 0,
                                   aggregationMem);
  if (st == VL_OK) {
    CensusStereo_ExpandMaps(pool, redDisp, redRaw, r.ws, redConf, r.ws, redGuard, r.ws, r.hs, r.ws, outDisp,
                            dispPitch, outRawDisp, dispPitch, outConf, confPitch, outGuard, guardPitch, H, W, dMin,
                            dNum, RowDown, ColDown);
  }
  return st;
}
