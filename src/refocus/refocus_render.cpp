// Render driver, disparity-record loader and filter mask: the engine's side
// of the bokeh render (refocus/render), whose context the driver makes on the
// first render, fills from the engine's settings and runs through one of the
// three render paths.
#include "refocus/refocus_render.h"

#include <algorithm>
#include <cstring>

#include "common/imgop_framecopy.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_convert.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_params.h"
#include "refocus/render/render_setup.h"
#include "refocus/render/render_stages.h"

namespace {

// A first word at or above this value is a header whose two lowest bits are flags; anything lower
// is already the map's width. The two cannot be confused, because a width this large would need
// row bytes above INT32_MAX, which the loader refuses.
const u32 kHeaderBase = 0xFFFF0000u;

// Reads through memcpy because a field may sit at any byte offset in the record. The value is
// taken in the machine's own byte order.
inline u32 Get32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

bool FrameHasPixels(const ImageFrame* f) { return f && f->iWidth >= 1 && f->iHeight >= 1 && f->pu8Plane[0]; }

bool HasMap(const cv::Mat* m) { return m && m->data && m->total() != 0; }

// An empty map gives lo = 255 and hi = 0, an inverted range.
void MapLevels(const cv::Mat& map, i32* lo, i32* hi) {
  i32 a = 255, b = 0;
  for (i32 y = 0; y < map.rows; ++y) {
    const u8* row = map.ptr(y);
    for (i32 x = 0; x < map.cols; ++x) {
      a = std::min<i32>(a, row[x]);
      b = std::max<i32>(b, row[x]);
    }
  }
  *lo = a;
  *hi = b;
}

// A render context on the process heap, built for the engine's pool.
RenderContext* NewContext(WorkerPool* pool) {
  // The allocator returns raw memory, so the context is usable only after the construct call. It
  // must be given back through FreeContext, not with delete.
  RenderContext* ctx = static_cast<RenderContext*>(MMemAlloc(0, sizeof(RenderContext)));
  if (ctx) RenderContext_Construct(ctx, pool);
  return ctx;
}

// Releases the context in the reverse order of its making: its resources, its members, then the
// memory. The caller's pointer becomes null, which is what makes the next render build a new
// context.
void FreeContext(RenderContext** ctx) {
  if (!*ctx) return;
  RenderContext_Destroy(*ctx);
  (*ctx)->~RenderContext();
  MMemFree(0, *ctx);
  *ctx = nullptr;
}

// The engine's settings as the render reads them.
RenderEngineState EngineState(const RefocusEngineCtx* e, f32 strength) {
  // A snapshot taken anew for every render. The face codes and rectangles are not copied but
  // pointed to, so the snapshot must not outlive the engine or be used across a change of its
  // regions.
  RenderEngineState st;
  st.iShineFlag = static_cast<i64>(e->renderShineFlag);
  st.iRenderMode = e->renderPath;
  st.iKernelShape = e->effectMode;
  st.iArtDegree = e->artDegree;
  st.iBlurOption = static_cast<i32>(e->renderStageOption);
  st.iBlurOption2 = e->renderTuneA[2];
  st.iStageFlag = e->renderFlag;
  st.iNearWeight = e->renderLevels;
  st.iBlurCapTenths = e->renderLevelsAux;
  st.fGammaBlend = e->gammaSwitch ? e->gammaValue : 0.0f;
  st.iMaxLevel = e->maxBlurLevel;
  st.iQuarterSize = static_cast<i64>(e->levelHalving);
  st.iFullSize = static_cast<i64>(e->renderSwitch);
  st.iPreSmooth = e->blurMode;  // the full/weak blur setting
  st.iShineLevel = e->shine1;
  st.iShineThresh = e->shine2;
  st.fStrength = strength;
  st.iNoiseMode = e->grainType;
  st.iNoiseDetailThresh = e->grainShapeA;
  st.iNoiseDetailRadius = e->grainShapeB;
  st.fNoiseStrength = e->grainStrength;
  st.fNoiseSparsity = e->grainFraction;
  st.iNoiseWholeImage = static_cast<i64>(e->grainEnable);
  st.iNoiseFilterKind = e->grainMode;
  // Held between 0 and the capacity of the engine's region arrays, which the two pointers below
  // lead to.
  st.iFaceNum = std::min(std::max(e->regionCount, 0), REFOCUS_MAX_REGIONS);
  st.piFaceOrient = const_cast<i32*>(e->regionValue);
  st.pstFaceRect = const_cast<IntRect*>(e->regionRect);
  return st;
}

// First render of a context: bind the frames, initialise from the map, the
// level image and the radius table ("RFIN").
i32 BuildContext(RefocusEngineCtx* e, cv::Mat* map, u32 L, u32 U, const ImageFrame* in, ImageFrame* out,
                 f32 strength) {
  RenderContext* ctx = NewContext(e->pool4);
  if (!ctx) return VL_NO_MEMORY;
  RenderContext_BindImages(ctx, const_cast<ImageFrame*>(in), out);
  const RenderEngineState st = EngineState(e, strength);
  RenderContext_CopyCreationSettings(ctx, &st);
  // The creation settings must be in the context before this call. If it fails, the context is
  // freed here and e->render stays null, so a later render starts afresh instead of meeting a
  // half-built context.
  const i32 rc = RenderInit(ctx, map, static_cast<u8>(L), static_cast<u8>(U), e->kernelPrep);
  if (rc != VL_OK) {
    FreeContext(&ctx);
    return rc;
  }
  e->render = ctx;
  Render_LevelFromMap(ctx, map);
  RenderContext_CopyRenderSettings(ctx, &st);
  if (e->renderPath == 1 || e->renderPath == 2) Render_BuildRadiusTable(ctx);
  REFOCUS_LOG("RFIN end \n");
  return VL_OK;
}

// The common early exit: the output gets the unblurred input. A stage's failure takes precedence
// over the result of the copy. With status VL_OK the copy's own result counts, so a flat map with
// a format pair that cannot be converted still returns VL_UNSUPPORTED.
i32 Exit(RefocusEngineCtx* e, const ImageFrame* in, ImageFrame* out, i32 status) {
  const i32 pass = RefocusRender_PassThrough(e, in, out);
  REFOCUS_LOG("DF all end \n");
  return status != VL_OK ? status : pass;
}

}  // namespace

u32 RefocusRender_FocusMedian(const cv::Mat* map, i32 x, i32 y) {
  if (!map || map->empty() || map->type() != CV_8UC1) return 0;
  // The window shrinks at the borders instead of repeating pixels. At a corner of a large map it
  // holds 3 x 3 = 9 values, one pixel in from the left edge 4 x 5 = 20, and inside 25.
  const i32 x0 = std::max(x - 2, 0), x1 = std::min(x + 2, map->cols - 1);
  const i32 y0 = std::max(y - 2, 0), y1 = std::min(y + 2, map->rows - 1);
  u8 v[25];
  i32 n = 0;
  for (i32 r = y0; r <= y1; ++r) {
    const u8* row = map->ptr(r);
    for (i32 c = x0; c <= x1; ++c) v[n++] = row[c];
  }
  // Reached when the point lies so far outside the map that the clipped window is empty.
  if (n == 0) return 0;
  // Selection up to the middle: the smallest remaining value (its first
  // occurrence) moves to position i.
  for (i32 i = 0; i <= n / 2; ++i) {
    i32 k = i;
    for (i32 j = i + 1; j < n; ++j)
      if (v[j] < v[k]) k = j;
    std::swap(v[i], v[k]);
  }
  // With 25 values, the answer is v[12]. With 20, it is the mean of v[9] and v[10]: 10 and 13 give
  // (10 + 13 + 1) >> 1 = 12.
  if (n & 1) return v[n / 2];
  // An even window (clipped at a border) averages its two middle values,
  // rounding up; both lie in the sorted part.
  return (static_cast<u32>(v[n / 2 - 1]) + v[n / 2] + 1) >> 1;
}

// Integer arithmetic that drops the fraction: level 20 gives 725 / 100 = 7, while level 7 gives 2
// and is raised to 3.
i32 RefocusRender_Radius(i32 finalLevel) {
  const i32 r = (finalLevel * 35 + 25) / 100;
  return r < 3 ? 3 : r;
}

// Scales the requested level by how far the scene's depth spreads around the focus. It also leaves
// spreadValue and scaleBase in the engine. Without a focus pair there is no disparity scale, so
// the request is only clamped and neither field is written.
void RefocusRender_Level(RefocusEngineCtx* e, i32 lvl, u32 L, u32 U, u32 d, i32* finalLevel, f32* ratio) {
  if (e->focusPair[0] == 0 && e->focusPair[1] == 0) {
    *finalLevel = std::min(std::max(lvl, 0), e->maxBlurLevel);
    *ratio = 1.0f;
    return;
  }
  const f32 b = static_cast<f32>(e->focusPair[0]), a = static_cast<f32>(e->focusPair[1]);
  // Maps a level back to a disparity, (255 - v + b) * a / 255 - b, so with a positive a higher
  // levels give smaller values. With a = 51 and b = 0, level 200 gives 11, level 50 gives 41 and
  // level 180 gives 15.
  auto g = [a, b](u32 v) { return ((255.0f - static_cast<f32>(v) + b) * a * 16.0f / 255.0f) * 0.0625f - b; };
  const f32 pU = g(U), pL = g(L), pF = g(d);
  // p is the spread from the focus to level L and q the spread from the focus to level U. For L =
  // 50, U = 200 and d = 180 in the example above, p = 26 and q = 4.
  const f32 p = pL - pF, q = pF - pU;
  f32 c;
  if (p > q)
    c = p * 11.0f * 0.03125f > q ? 11.0f : q * 32.0f / p;
  else
    c = 32.0f;
  // For spreads that are not negative, the cases for c come down to the larger of q and 11/32 of
  // p, so the L side counts only when it is nearly three times the U side. With p = 26 and q = 4,
  // s = 8.9375; with p = 10 and q = 20, s = 20.
  const f32 s = std::max(q, p * c * 0.03125f);
  e->spreadValue = s;
  f32 sc = s;
  if (sc > static_cast<f32>(e->spreadMax)) sc = static_cast<f32>(e->spreadMax);
  if (sc < static_cast<f32>(e->spreadMin)) sc = static_cast<f32>(e->spreadMin);
  const i32 mid = (e->spreadMax + e->spreadMin) / 2;
  // The divisor is the half of the spread range that sc falls into. It is 0 when the limits
  // coincide, or when they differ by 1 and sc is in the lower half; the next step tests for that
  // before dividing.
  const f32 D = sc > static_cast<f32>(mid) ? static_cast<f32>(e->spreadMax - mid) : static_cast<f32>(mid - e->spreadMin);
  // K grows with the spread and reaches 1 at the middle. With limits 4 and 20 and weight 0.5, a
  // spread of 8.9375 gives K of about 0.81, 12 gives 1 and 20 gives 1.5. The floor of 0.4 below
  // keeps a narrow scene from losing nearly all blur.
  f32 K = D != 0.0f ? (sc - static_cast<f32>(e->spreadMin)) / D * e->spreadWeight + (1.0f - e->spreadWeight)
                    : 1.0f - e->spreadWeight;
  if (K < 0.4f) K = 0.4f;
  e->scaleBase = K;
  const f32 v = K * static_cast<f32>(lvl);
  // Rounds to the nearest level, except that a positive value below 1.5 becomes 1. Plain rounding
  // would turn 0.4 into 0, which the render treats as nothing to blur. A request of 10 at K = 0.81
  // gives 8.
  i32 level;
  if (v <= 0.0f)
    level = 0;
  else if (v < 1.5f)
    level = 1;
  else
    level = std::max(static_cast<i32>(v + 0.5f), 0);
  *finalLevel = std::min(level, e->maxBlurLevel);
  // The ratio is 1 up to the middle and falls to 0 at spreadMax, so the strength is drawn back
  // where K raises the level. With limits 4 and 20, a spread of 16 gives 0.5.
  const i32 spreadTop = e->spreadMax - mid;
  *ratio = sc > static_cast<f32>(mid) && spreadTop != 0
               ? (static_cast<f32>(e->spreadMax) - sc) / static_cast<f32>(spreadTop)
               : 1.0f;
}

i32 RefocusRender_PassThrough(RefocusEngineCtx* e, const ImageFrame* in, ImageFrame* out) {
  if (!e || !FrameHasPixels(in) || !FrameHasPixels(out)) return VL_BAD_ARG;
  // Equal formats are left to the frame copy before the size comparison below, which applies to
  // conversions only.
  if (in->uPixFmt == out->uPixFmt) return ImgOp_FrameCopy(out, in);
  const bool toNv21 = out->uPixFmt == PIXFMT_NV21 && (in->uPixFmt == PIXFMT_BGR24 || in->uPixFmt == PIXFMT_RGB24);
  const bool toYuyv = in->uPixFmt == PIXFMT_BGR24 && out->uPixFmt == PIXFMT_YUYV;
  if (!toNv21 && !toYuyv) return VL_UNSUPPORTED;
  if (in->iWidth != out->iWidth || in->iHeight != out->iHeight) return VL_BAD_ARG;
  // NV21 keeps its chroma in a second plane, which FrameHasPixels does not test.
  if (toNv21 && !out->pu8Plane[1]) return VL_BAD_ARG;
  if (toYuyv)
    ImgOp_Cvt201To501Parallel(e->pool4, 8, in, out);
  else if (in->uPixFmt == PIXFMT_BGR24)
    ImgOp_Cvt201To802Parallel(e->pool4, 8, in, out);
  else
    ImgOp_Cvt204To802Parallel(e->pool4, 8, in, out);
  return VL_OK;
}

// The fields are read and checked in full before the first write to the engine or the map, so a
// refused record leaves both as they were. The data then follows in a fixed order: regions of 20
// bytes each, focus pair, auxiliary rectangle and plane, and the map last.
i32 RefocusEngine_LoadDisparityRecord(RefocusEngineCtx* e, const u8* rec, i32 size, cv::Mat* map) {
  if (!e || !rec || !map || size < 16) return VL_MISSING_INPUT;
  const u32 first = Get32(rec);
  const bool header = first >= kHeaderBase;
  const u32 flags = header ? first & 3u : 0u;
  const bool focus = flags & 1u, aux = flags & 2u;
  // Fixed fields: header word, width, height, rowBytes, (aux sizes), count.
  const i64 fixed = (header ? 4 : 0) + 12 + (aux ? 12 : 0) + 4;
  if (size < fixed) return VL_MISSING_INPUT;
  const u8* p = rec + (header ? 4 : 0);
  const u32 width = Get32(p), height = Get32(p + 4), rowBytes = Get32(p + 8);
  p += 12;
  u32 auxW = 0, auxH = 0, auxRow = 0;
  if (aux) {
    auxW = Get32(p);
    auxH = Get32(p + 4);
    auxRow = Get32(p + 8);
    p += 12;
  }
  const u32 n = Get32(p);
  p += 4;
  if (n > REFOCUS_MAX_REGIONS || width > rowBytes || auxW > auxRow) return VL_MISSING_INPUT;
  // Rows of zero bytes would let any row count fit the record, so the size check could no longer
  // bound the height.
  if ((height > 0 && rowBytes == 0) || (auxH > 0 && auxRow == 0)) return VL_MISSING_INPUT;
  // Sizes a matrix can take: with the row bytes within range, the widths are,
  // and every row count is bounded by the record's size below.
  if (rowBytes > INT32_MAX || auxRow > INT32_MAX) return VL_MISSING_INPUT;
  // Products of two 32-bit fields are exact in 64 bits; each must fit the
  // record on its own before the sum is formed.
  const u64 mapBytes = static_cast<u64>(rowBytes) * height, auxBytes = static_cast<u64>(auxRow) * auxH;
  if (mapBytes > static_cast<u64>(size) || auxBytes > static_cast<u64>(size)) return VL_MISSING_INPUT;
  // The constants are the fixed fields: 16 or 20 bytes with the count, 8 for the focus pair, and
  // 28 for the three auxiliary sizes plus the rectangle. A record with header 0xFFFF0001, a 100 x
  // 75 map without padding and one region must hold 7500 + 20 + 20 + 8 = 7548 bytes.
  const u64 expected = mapBytes + 20 * static_cast<u64>(n) + (header ? 20 : 16) + (focus ? 8 : 0) +
                       (aux ? auxBytes + 28 : 0);
  if (expected != static_cast<u64>(size)) return VL_MISSING_INPUT;

  e->regionCount = static_cast<i32>(n);
  // A record's rectangles come from outside: each is held inside the map, so
  // that the render's arithmetic on them stays within the map's sides.
  const i32 mapW = static_cast<i32>(width), mapH = static_cast<i32>(height);
  for (u32 i = 0; i < n; ++i, p += 20) {
    e->regionValue[i] = static_cast<i32>(Get32(p));
    IntRect r;
    std::memcpy(&r, p + 4, 16);
    e->regionRect[i] = IntRect{std::clamp(r.left, 0, mapW), std::clamp(r.top, 0, mapH), std::clamp(r.right, 0, mapW),
                               std::clamp(r.bottom, 0, mapH)};
  }
  // Without its flag the record carries no pair, and the engine keeps the one it has.
  if (focus) {
    e->focusPair[0] = static_cast<i32>(Get32(p));
    e->focusPair[1] = static_cast<i32>(Get32(p + 4));
    p += 8;
  }
  if (aux) {
    std::memcpy(&e->auxRect, p, 16);
    p += 16;
    cv::Mat* plane = e->work[REFOCUS_SLOT_AUX_PLANE];
    // The plane is stored only if the engine has a slot for it, but p moves past its bytes either
    // way; otherwise the map would be read from the wrong place.
    if (plane && static_cast<i64>(auxRow) * auxH >= 1) {
      plane->create(static_cast<i32>(auxH), static_cast<i32>(auxW), CV_8UC1);
      if (auxW > 0)
        for (u32 y = 0; y < auxH; ++y)
          std::memcpy(plane->ptr(static_cast<i32>(y)), p + static_cast<size_t>(y) * auxRow, auxW);
    }
    p += static_cast<size_t>(auxRow) * auxH;
  }
  // Rows are copied one at a time because the record's row bytes may include padding and the
  // matrix has a stride of its own.
  map->create(static_cast<i32>(height), static_cast<i32>(width), CV_8UC1);
  // A map without columns holds no bytes to copy.
  if (width > 0)
    for (u32 y = 0; y < height; ++y)
      std::memcpy(map->ptr(static_cast<i32>(y)), p + static_cast<size_t>(y) * rowBytes, width);
  MapLevels(*map, &e->mapMinLevel, &e->mapMaxLevel);
  e->disparityReady = 1;
  return VL_OK;
}

i32 RefocusEngine_Render(RefocusEngineCtx* e, const u8* record, i32 size, const ImageFrame* input,
                         RenderParams* params, ImageFrame* output) {
  if (!e || !params || !input || !output) return VL_BAD_ARG;
  // Every later step divides by the input's size and reads its planes.
  if (!FrameHasPixels(input) || !FrameHasPixels(output)) return VL_BAD_ARG;
  if (e->mode == 2 && !record && size <= 0) return VL_BAD_ARG;
  if (e->mode == 1 && !e->disparityReady) return VL_MISSING_INPUT;
  cv::Mat* map = e->work[REFOCUS_SLOT_MAP];
  if (!map) return VL_MISSING_INPUT;
  // A record is read only while the slot holds no map. Once one is loaded, later renders use it
  // and do not look at the record they are given.
  if (e->mode == 2 && !HasMap(map)) {
    if (!record) return VL_BAD_ARG;
    const i32 rc = RefocusEngine_LoadDisparityRecord(e, record, size, map);
    if (rc != VL_OK) return Exit(e, input, output, rc);
  }
  // These start values make an unmeasured map look flat. The difference is taken in signed 64 bits
  // because U - L would wrap around in u32 if U were below L. A span of 4 levels passes the input
  // through; 5 is enough to render.
  u32 L = 255, U = 0;
  if (map->rows > 0 && map->cols > 0) ImgOp_ImagePercentile(map, &L, &U, 20);
  if (map->rows < 1 || map->cols < 1 || static_cast<i64>(U) - static_cast<i64>(L) <= 4)
    return Exit(e, input, output, VL_OK);

  const i32 fx = std::min(std::max(params->focusX, 0), input->iWidth - 1);
  const i32 fy = std::min(std::max(params->focusY, 0), input->iHeight - 1);
  if (e->levelHalving) {
    // Rounding up keeps a request of 1 at 1; plain halving would make it 0 and end in the
    // pass-through.
    params->blurLevel = (params->blurLevel + 1) >> 1;
    e->maxBlurLevel = (e->maxBlurLevel + 1) >> 1;
  }
  // Scales the focus point from input to map pixels: x = 2000 in a 4000-wide input becomes 200 on
  // a 400-wide map. The clamp above keeps the result inside the map, and the 64-bit product cannot
  // overflow.
  const i32 mx = static_cast<i32>(static_cast<i64>(fx) * map->cols / input->iWidth);
  const i32 my = static_cast<i32>(static_cast<i64>(fy) * map->rows / input->iHeight);
  i32 finalLevel;
  f32 ratio;
  RefocusRender_Level(e, params->blurLevel, L, U, RefocusRender_FocusMedian(map, mx, my), &finalLevel, &ratio);
  if (finalLevel <= 0) return Exit(e, input, output, VL_OK);

  // Blends between no change and the full scale. With a scale of 1.8, ratio 1 gives 1.8, 0.5 gives
  // 1.4 and 0 gives 1.0.
  const f32 strength = static_cast<f32>(1.0 + static_cast<f64>(ratio) * (static_cast<f64>(e->scale) - 1.0));
  if (e->render) {
    const i32 rc = RenderContext_CheckFormats(e->render, const_cast<ImageFrame*>(input), output);
    // Frames of another size or format than the context was built for: the
    // context goes and the next lines build a new one as on a first render.
    if (rc == RENDER_CONTEXT_STALE) {
      FreeContext(&e->render);
      // A value no mode of 0 or above equals, so the highlight update further down runs for the
      // new context even if the settings are unchanged.
      e->lastEffectMode = -1;
    } else if (rc != VL_OK) {
      return Exit(e, input, output, rc);
    }
  }
  if (!e->render) {
    const i32 rc = BuildContext(e, map, L, U, input, output, strength);
    if (rc != VL_OK) return Exit(e, input, output, rc);
  }
  RenderContext* ctx = e->render;

  const i32 radius = RefocusRender_Radius(finalLevel);
  const i32 mdx = static_cast<i32>(static_cast<i64>(fx) * ctx->matDispNorm.cols / input->iWidth);
  const i32 mdy = static_cast<i32>(static_cast<i64>(fy) * ctx->matDispNorm.rows / input->iHeight);
  // The stages compare against the context's normalised map, so the focus level is measured again
  // there, with coordinates scaled to that map's own size. The level taken from the raw map above
  // served only the blur level.
  const u8 focus = static_cast<u8>(RefocusRender_FocusMedian(&ctx->matDispNorm, mdx, mdy));
  RenderEngineState st = EngineState(e, strength);
  // A context lives across renders, so the current settings are copied in each time and not just
  // when it is built.
  RenderContext_CopyRenderSettings(ctx, &st);
  Render_SetSpotThresholds(ctx, e->strength[0], e->strength[1], e->strength[2]);
  Render_SetParams(ctx, e->strength[0], e->renderParamA, e->renderParamC, e->renderParamB[0], e->renderParamB[1],
                   e->renderParamB[2]);
  if (e->artMask)
    Render_CopyMask(ctx, e->artMask->pu8Plane[0], e->artMask->iWidth, e->artMask->iHeight, e->artMask->iPitch[0]);
  ctx->iArtDegree = e->artDegree;
  ctx->fGammaBlend = st.fGammaBlend;

  // Highlights are kept between renders and redone only when one of these three settings changes.
  // The new values are recorded after success only, so a failed update is tried again on the next
  // render.
  if (e->effectMode != e->lastEffectMode || e->shine1 != e->lastShine1 || e->shine2 != e->lastShine2) {
    const i32 rc = Render_UpdateHighlights(ctx, &ctx->matDispNorm);
    if (rc != VL_OK) return Exit(e, input, output, rc);
    e->lastEffectMode = e->effectMode;
    e->lastShine1 = e->shine1;
    e->lastShine2 = e->shine2;
  }

  i32 rc = VL_OK;
  // Paths 1 and 2 accept these two kernel shapes only; the default path takes any other shape with
  // its default kernels.
  const bool shapeOk = ctx->iKernelShape == 0 || ctx->iKernelShape == 4;
  if (e->renderPath == 1) {
    if (!shapeOk) return Exit(e, input, output, VL_UNSUPPORTED);
    Render_SetupDefault(ctx, radius);
    // Its other answers leave the plain kernels, which still render; without
    // memory the art kernels are simply missing from the picture.
    rc = Render_SetupArtMask(ctx, ctx->iArtDegree, radius);
    if (rc == VL_NO_MEMORY) return Exit(e, input, output, rc);
    REFOCUS_LOG("SSMS end \n");
    // The stages depend on their order: kernels for the radius first, then the preparation around
    // the focus level, then the blur. A failure in either of the last two ends in the
    // pass-through.
    rc = Render_PrepareMNDS(ctx, &ctx->matDispNorm, focus);
    if (rc != VL_OK) return Exit(e, input, output, rc);
    REFOCUS_LOG("MNDS end \n");
    rc = Render_BlurDFDS(ctx);
    if (rc != VL_OK) return Exit(e, input, output, rc);
    REFOCUS_LOG("DFDS end \n");
  } else if (e->renderPath == 2) {
    if (!shapeOk) return Exit(e, input, output, VL_UNSUPPORTED);
    Render_SetupMode2(ctx, radius);
    rc = Render_SetupArtMask(ctx, ctx->iArtDegree, radius);
    if (rc == VL_NO_MEMORY) return Exit(e, input, output, rc);
    REFOCUS_LOG("SSMS end \n");
    rc = Render_PrepareMNTP(ctx, &ctx->matDispNorm, focus);
    if (rc != VL_OK) return Exit(e, input, output, rc);
    REFOCUS_LOG("MNTP end \n");
    rc = Render_BlurDFTP(ctx);
    if (rc != VL_OK) return Exit(e, input, output, rc);
    REFOCUS_LOG("DFTP end \n");
  } else {
    if (ctx->iKernelShape == 4)
      Render_SetupMaskKernels(ctx, radius, ctx->iArtDegree);
    else
      Render_SetupDefault(ctx, radius);
    rc = Render_PrepareDefault(ctx, &ctx->matDispNorm, focus);
    if (rc == VL_OK) rc = Render_BlurDefault(ctx);
    if (rc != VL_OK) return Exit(e, input, output, rc);
  }
  e->focusValue = Render_GetSpotStats(ctx, &e->focusPoint[0], &e->focusPoint[1]);
  // The blurred picture goes to the caller's frame only after all stages have succeeded; if this
  // write fails, the pass-through fills the frame instead.
  rc = RenderContext_WriteOutput(ctx, output);
  if (rc != VL_OK) return Exit(e, input, output, rc);
  REFOCUS_LOG("DF all end \n");
  return VL_OK;
}

// Builds the mask with a temporary context, so the one kept for rendering is not touched. A record
// loaded here fills a local matrix that is gone on return, while the loader's writes to the
// engine's regions, focus pair and level range remain.
i32 RefocusEngine_MakeFilterMask(RefocusEngineCtx* e, const u8* record, i32 size, const ImageFrame* target,
                                 const RenderParams* params, ImageFrame* mask) {
  if (!e || !params || !target || !mask || !mask->pu8Plane[0] || target->iWidth < 1 || target->iHeight < 1)
    return VL_BAD_ARG;
  if (e->mode == 2 && !record && size < 1) return VL_BAD_ARG;
  if (e->mode == 1 && !e->disparityReady) return VL_MISSING_INPUT;
  cv::Mat local;
  cv::Mat* map = e->work[REFOCUS_SLOT_MAP];
  if (!HasMap(map)) {
    map = &local;
    if (e->mode == 2) {
      if (!record) return VL_BAD_ARG;
      const i32 rc = RefocusEngine_LoadDisparityRecord(e, record, size, &local);
      if (rc != VL_OK) return rc;
    }
  }
  u32 L = 255, U = 0;
  if (map->rows > 0 && map->cols > 0) ImgOp_ImagePercentile(map, &L, &U, 20);
  // Clearing first makes zero the answer for an empty or flat map and for a mask smaller than the
  // map; both return VL_OK.
  MMemSet(mask->pu8Plane[0], 0, static_cast<size_t>(mask->iHeight) * static_cast<size_t>(mask->iPitch[0]));
  if (map->rows > 0 && map->cols > 0 && static_cast<i64>(U) - static_cast<i64>(L) >= 5) {
    const i32 fx = std::min(std::max(params->focusX, 0), target->iWidth - 1);
    const i32 fy = std::min(std::max(params->focusY, 0), target->iHeight - 1);
    const i32 mx = static_cast<i32>(static_cast<i64>(fx) * map->cols / target->iWidth);
    const i32 my = static_cast<i32>(static_cast<i64>(fy) * map->rows / target->iHeight);
    RenderContext* ctx = NewContext(e->pool4);
    if (!ctx) return VL_NO_MEMORY;
    ctx->fStrength = e->scale;
    // Must run before the size test and the focus median, which read the normalised map it leaves
    // in the context. It uses the level range stored with the map, not the percentiles, which
    // serve only the flatness test.
    Render_PostStretch(ctx, map, e->mapMinLevel, e->mapMaxLevel);
    // The curve writes one row per map row: the mask has the map's size.
    if (mask->iWidth >= ctx->matDispNorm.cols && mask->iHeight >= ctx->matDispNorm.rows &&
        mask->iPitch[0] >= ctx->matDispNorm.cols) {
      const u8 focus = static_cast<u8>(RefocusRender_FocusMedian(&ctx->matDispNorm, mx, my));
      Render_PostToneCurve(ctx, mask, focus);
    }
    // Freed here whether or not the mask was large enough to be written.
    FreeContext(&ctx);
  }
  return VL_OK;
}
