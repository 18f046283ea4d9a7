/*
 * Blurs the work-size picture by how far each pixel lies out of focus, then brings it to the
 * output frame and puts the sharp source back where it belongs. Three entry points share one
 * driver, which differs by mode in the number of aperture passes and in whether a shine pass
 * follows. The radius map yields an edge mask, a blur-value plane and block flags; level tables
 * turn blur values into kernel choices for the aperture passes. The context must already hold
 * bound frames, kernels, the weight and sum planes and the memory arena. The last steps are
 * composition, an edge median and grain, in that order.
 */
#include <algorithm>

#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_header.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/kernels/imgop_window.h"
#include "refocus/render/aperture_blur.h"
#include "refocus/render/blur_level.h"
#include "refocus/render/grain_noise.h"
#include "refocus/render/level_map.h"
#include "refocus/render/render_compose.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_sat.h"
#include "refocus/render/render_stages.h"
#include "refocus/render/render_stage_times.h"

namespace {

// kDefault makes one aperture pass; kDFDS makes the same pass and adds the shine pass; kDFTP makes
// two passes, the second fed with the first one's result, and then the shine pass.
enum Driver { kDefault, kDFDS, kDFTP };

// Level tables cover every 8-bit blur value: values above u8BlurMax (which the
// radius map's floor of 1 can give when the range is 0) take its entry.
constexpr i32 kLevels = 256;

// Needs 0 <= maxLevel <= 255. With maxLevel 100, entries 101 to 255 repeat t[100]; with 255 the
// loop does nothing.
void ExtendTable(i16* t, i32 maxLevel) {
  for (i32 i = maxLevel + 1; i < kLevels; ++i) t[i] = t[maxLevel];
}
void ExtendTable(u16* t, i32 maxLevel) {
  for (i32 i = maxLevel + 1; i < kLevels; ++i) t[i] = t[maxLevel];
}

// Headers over the caller's pixels: writing to outLuma or outChroma writes straight into the
// output frame.
struct FrameViews {
  cv::Mat srcLuma, srcChroma, outLuma, outChroma;
};

void WrapFrame(const ImageFrame* f, cv::Mat* luma, cv::Mat* chroma) {
  // A pitch of 0 means tightly packed rows. The chroma fallback is also iWidth, as iWidth / 2
  // pairs of two bytes fill that many bytes.
  const i32 lp = f->iPitch[0] ? f->iPitch[0] : f->iWidth;
  const i32 cp = f->iPitch[1] ? f->iPitch[1] : f->iWidth;
  ImgOp_MatWrap(luma, f->pu8Plane[0], f->iWidth, f->iHeight, lp, CV_8UC1);
  ImgOp_MatWrap(chroma, f->pu8Plane[1], f->iWidth / 2, f->iHeight / 2, cp, CV_8UC2);
}

// Working-size results into the output frame: 2x up-scaling or a copy.
i32 ToOutput(RenderContext* ctx, MMemOwnedList& blocks, FrameViews& v, bool* twice) {
  // Reports through twice whether the output is exactly double the work size, which later decides
  // on the edge median and the grain. For a 960 x 540 work plane, 1920 x 1080 is scaled, 960 x 540
  // copied, and other sizes are refused.
  const i32 bw = ctx->matLumaOut.cols, bh = ctx->matLumaOut.rows;
  const i32 ow = v.outLuma.cols, oh = v.outLuma.rows;
  *twice = ow == 2 * bw && oh == 2 * bh;
  if (*twice) {
    // 32 bytes for each output column, so 16 u16 values: 61440 bytes at a width of 1920.
    u16* scratch = static_cast<u16*>(blocks.Alloc(static_cast<size_t>(32) * ow));
    if (!scratch) return RENDER_NO_MEMORY;
    ImgOp_UpScale2x(ctx->pstPool, 8, ctx->matLumaOut.data, bw, bh, static_cast<i32>(ctx->matLumaOut.step),
                    v.outLuma.data, ow, oh, static_cast<i32>(v.outLuma.step), scratch);
    const i32 s = ImgOp_UpScale2xMid(ctx->pstPool, 8, ctx->matChromaOut.data, ctx->matChromaOut.cols,
                                     ctx->matChromaOut.rows, static_cast<i32>(ctx->matChromaOut.step),
                                     v.outChroma.data, ow / 2, oh / 2, static_cast<i32>(v.outChroma.step));
    // Handed back at once, before the composition asks the same arena for its own, larger scratch.
    blocks.Free(scratch);
    return s == 0 ? RENDER_OK : RENDER_NO_MEMORY;
  }
  if (ow == bw && oh == bh) {
    // The destination has the same size and type, so copyTo keeps its buffer and the pixels land
    // in the frame; a mismatch would make OpenCV allocate a new one.
    ctx->matLumaOut.copyTo(v.outLuma);
    ctx->matChromaOut.copyTo(v.outChroma);
    return RENDER_OK;
  }
  return RENDER_UNSUPPORTED;
}

i32 Grain(RenderContext* ctx, FrameViews& v, bool twice) {
  // Grain is added only to a doubled output. With noise off, or at equal size, the frame stays as
  // it is and the status is still RENDER_OK.
  if (ctx->iNoiseMode != 0 && twice)
    return GrainNoise_Apply(ctx->pstPool, ctx->hMemMgr, ctx->iNoiseMode, ctx->iNoiseDetailThresh,
                            ctx->iNoiseDetailRadius, ctx->fNoiseStrength, ctx->fNoiseSparsity,
                            static_cast<u64>(ctx->iNoiseWholeImage), ctx->iNoiseFilterKind, &v.srcLuma, &v.outLuma,
                            &ctx->matRadius, &ctx->matEdgeBand, ctx->iBlurFloor, ctx->iRefineMode);
  return RENDER_OK;
}

// A zero blur range: nothing is out of focus. The output is the source
// (the work planes at the output size when the frames differ in size).
i32 AllSharp(RenderContext* ctx, MMemOwnedList& blocks, FrameViews& v) {
  // The unblurred work planes stand in for the blur result, so that ToOutput can serve this path
  // too.
  ctx->matLuma.copyTo(ctx->matLumaOut);
  ctx->matChroma.copyTo(ctx->matChromaOut);
  bool twice = false;
  const i32 bw = ctx->matLumaOut.cols, bh = ctx->matLumaOut.rows;
  const i32 ow = v.outLuma.cols, oh = v.outLuma.rows;
  // Worked out here because the direct copy below skips ToOutput, while Grain still needs the
  // answer. Testing the size first also leaves the output untouched when it is refused.
  twice = ow == 2 * bw && oh == 2 * bh;
  if (!twice && !(ow == bw && oh == bh)) return RENDER_UNSUPPORTED;
  if (v.outLuma.size() == v.srcLuma.size()) {
    // When input and output share a plane, the picture is already in place and the copy is
    // skipped.
    if (v.outLuma.data != v.srcLuma.data) v.srcLuma.copyTo(v.outLuma);
    if (v.outChroma.data != v.srcChroma.data) v.srcChroma.copyTo(v.outChroma);
  } else {
    const i32 st = ToOutput(ctx, blocks, v, &twice);
    if (st != RENDER_OK) return st;
  }
  return Grain(ctx, v, twice);
}

// The order is fixed: masks and blur values from the radius map, tables, aperture passes, shine,
// transfer to the output, composition, edge median, grain. A failure returns at once, so the
// output frame may hold an intermediate result by then.
i32 Blur(RenderContext* ctx, i32 driver) {
  if (!ctx || !ctx->pstInImg || !ctx->pstOutImg) return RENDER_BAD_ARG;
  WorkerPool* pool = ctx->pstPool;
  const MemHandle mem = ctx->hMemMgr;
  const i32 W = ctx->matRadius.cols, H = ctx->matRadius.rows;
  const size_t P = static_cast<size_t>(W) * H;
  const ImageFrame* in = ctx->pstInImg;
  const i32 nK = ctx->iLumaKernelNum, nKc = ctx->iChromaKernelNum;
  const i32 maxLevel = ctx->u8BlurMax;
  MMemOwnedList blocks(mem);

  FrameViews v;
  WrapFrame(ctx->pstInImg, &v.srcLuma, &v.srcChroma);
  WrapFrame(ctx->pstOutImg, &v.outLuma, &v.outChroma);

  cv::Mat weightView;
  if (driver == kDFTP) {
    // The table must exceed the work size by exactly pad on each side: a diameter of 35 gives pad
    // 17, so 960 x 540 needs 994 x 574. The view skips that border, so its pixel (0, 0) matches
    // the picture's.
    const i32 pad = ctx->iLumaDiam / 2;
    if (ctx->matSplitSum16.rows != H + 2 * pad || ctx->matSplitSum16.cols != W + 2 * pad) return RENDER_BAD_ARG;
    weightView = ctx->matSplitSum16(cv::Rect(pad, pad, W, H));
  }
  // The planes below take 4 * P bytes plus W / 4 * H for the flags, which the fifth P covers. For
  // kDFTP the first part grows to the input area if that is larger.
  const size_t workBytes =
      driver == kDFTP ? std::max(4 * P, static_cast<size_t>(in->iWidth) * in->iHeight) + P : 5 * P;
  u8* work = static_cast<u8*>(blocks.Alloc(workBytes));
  // The kernel counts are tested only further down, so they can be 0 here. Asking for at least one
  // element lets a null result be read as out of memory.
  u32* lumaLen = blocks.Array<u32>(static_cast<size_t>(std::max(nK, 1)));
  const i32** lumaPtr = blocks.Array<const i32*>(static_cast<size_t>(std::max(nK, 1)));
  i16* lumaIdx = blocks.Array<i16>(kLevels);
  u16* lumaFrac = blocks.Array<u16>(kLevels);
  u32* chromaLen = blocks.Array<u32>(static_cast<size_t>(std::max(nKc, 1)));
  const i32** chromaPtr = blocks.Array<const i32*>(static_cast<size_t>(std::max(nKc, 1)));
  i16* chromaIdx = blocks.Array<i16>(kLevels);
  i16 *lumaIdxB = nullptr, *chromaIdxB = nullptr;
  u16 *scratchA = nullptr, *scratchB = nullptr;
  if (driver == kDFTP) {
    lumaIdxB = blocks.Array<i16>(kLevels);
    chromaIdxB = blocks.Array<i16>(kLevels);
    scratchA = blocks.Array<u16>(kLevels);
    scratchB = blocks.Array<u16>(kLevels);
  }
  // One test covers the whole group, the kDFTP extras only in that mode, where they were
  // requested.
  if (!work || !lumaLen || !lumaPtr || !lumaIdx || !lumaFrac || !chromaLen || !chromaPtr || !chromaIdx ||
      (driver == kDFTP && (!lumaIdxB || !chromaIdxB || !scratchA || !scratchB)))
    return RENDER_NO_MEMORY;

  const i32 range = ctx->iBlurTop - ctx->iBlurFloor;
  // Must come before the step is computed, since both range / nK and a blur without kernels depend
  // on these values being positive.
  if (range <= 0 || nK < 1 || nKc < 1) return AllSharp(ctx, blocks, v);

  cv::Mat plane[5];
  for (i32 i = 0; i < 4; ++i) ImgOp_MatWrap(&plane[i], work + i * P, W, H, W, CV_8UC1);
  // The flag plane is a quarter as wide as the others but just as tall.
  ImgOp_MatWrap(&plane[4], work + 4 * P, W / 4, H, W / 4, CV_8UC1);
  // The two names swap planes by mode; the code below goes through the names and must not assume
  // which plane is which.
  cv::Mat& edge = driver == kDFTP ? plane[1] : plane[0];
  cv::Mat& blurValue = driver == kDFTP ? plane[0] : plane[1];
  cv::Mat& flags = plane[4];
  // Blur values per luma kernel: a range of 120 over 40 kernels gives 3.0.
  const f32 step = static_cast<f32>(range) / static_cast<f32>(nK);

  const i32 rs = static_cast<i32>(ctx->matRadius.step);
  // plane[2] is a temporary with several lives. It holds the eroded radius until the edge mask is
  // made, then the dilated radius that is averaged into blurValue, and later serves the shine pass
  // and the composition as weight plane. Moving one of these steps would feed another the wrong
  // contents.
  if (ImgOp_ErodeB(pool, 8, ctx->matRadius.data, W, H, rs, plane[2].data, W, H, W) != 0) return RENDER_NO_MEMORY;
  LevelMap_EdgeMask(pool, 8, &plane[2], &ctx->matRadius, &edge, ctx->iBlurFloor, step);
  // Dilation lets a large radius spread over its border: a pixel of radius 10 beside one of 90
  // becomes 90 before the averaging softens the jump.
  if (ImgOp_DilateB(pool, 8, ctx->matRadius.data, W, H, rs, plane[2].data, W, H, W) != 0) return RENDER_NO_MEMORY;
  if (ImgOp_BoxMeanU8(pool, plane[2].data, W, H, W, blurValue.data, W, 1) != 0) return RENDER_NO_MEMORY;
  LevelMap_BlockFlags(pool, 8, &blurValue, &flags);
  RENDER_STAGE("blur: edge mask, blur values, flags");

  BokehKernel_GatherOffsets(ctx->vecLumaKernels, lumaLen, lumaPtr, nK);
  BokehKernel_GatherOffsets(ctx->vecChromaKernels, chromaLen, chromaPtr, nKc);
  i32 st;
  if (driver != kDFTP) {
    // Luma gets a kernel index and a fraction per blur value; chroma below asks for the index
    // alone by passing a null fraction table.
    BlurLevel_BuildTables(lumaIdx, lumaFrac, maxLevel, ctx->iBlurFloor, nK, 1, step);
    ExtendTable(lumaIdx, maxLevel);
    ExtendTable(lumaFrac, maxLevel);
    ApertureBlur_Luma(ctx, &blurValue, &flags, &ctx->matLumaWeightSum, &ctx->matLuma, &ctx->matLumaSum,
                      &ctx->matLumaOut, lumaLen, lumaPtr, lumaIdx, lumaFrac);
    // Divided by nKc + 1, unlike luma: a range of 120 with 19 chroma kernels gives a step of 6.0.
    const f32 cstep = static_cast<f32>(range) / static_cast<f32>(nKc + 1);
    BlurLevel_BuildTables(chromaIdx, nullptr, maxLevel, ctx->iBlurFloor, nKc, 0, cstep);
    ExtendTable(chromaIdx, maxLevel);
    ApertureBlur_Chroma(ctx, &blurValue, &flags, &ctx->matChromaWeightSum, &ctx->matChroma, &ctx->matChromaSum,
                        &ctx->matChromaOut, chromaLen, chromaPtr, chromaIdx);
    if (driver == kDFDS) {
      // The index tables have served both aperture passes and are handed over as scratch. That
      // works only because this path's composition uses the blur floor and top, not the tables.
      st = Render_ShinePass(ctx, reinterpret_cast<u16*>(lumaIdx), reinterpret_cast<u16*>(chromaIdx), &plane[2],
                            ctx->iBlurOption, ctx->iBlurOption2);
      if (st != 0) return st;
    }
    Render_RestoreChromaInMatte(mem, pool, &ctx->matLuma, &ctx->matLumaOut, &ctx->matChroma, &ctx->matChromaOut,
                                &ctx->matDispRefined);
  } else {
    const f32 fr = static_cast<f32>(range);
    // The diameters are halved as integers before the division: 41 gives 20, so a range of 120
    // gives a step of 6.0. Index 0 belongs to the first pass and 1 to the second.
    const f32 sA = fr / static_cast<f32>(ctx->aiSplitDiam[0] / 2), sB = fr / static_cast<f32>(ctx->aiSplitDiam[1] / 2);
    const f32 cA = fr / static_cast<f32>(ctx->aiSplitChromaDiam[0] / 2);
    const f32 cB = fr / static_cast<f32>(ctx->aiSplitChromaDiam[1] / 2);
    // One call fills the index tables of both passes. The luma fraction goes to the second pass
    // only; the first takes the index alone.
    BlurLevel_BuildPairTables(lumaIdx, lumaIdxB, lumaFrac, maxLevel, ctx->iBlurFloor, nK, 1, sA, sB);
    BlurLevel_BuildPairTables(chromaIdx, chromaIdxB, nullptr, maxLevel, ctx->iBlurFloor, nKc, 0, cA, cB);
    ExtendTable(lumaIdx, maxLevel);
    ExtendTable(lumaIdxB, maxLevel);
    ExtendTable(lumaFrac, maxLevel);
    ExtendTable(chromaIdx, maxLevel);
    ExtendTable(chromaIdxB, maxLevel);
    const i32 pad = ctx->iLumaDiam / 2;
    // First-pass tables come from the unblurred work planes. weightView lies inside matSplitSum16,
    // which is passed whole as well.
    st = Render_BuildSumTables(ctx, &ctx->matLuma, &ctx->matChroma, &weightView, &ctx->matSplitSum16, pad);
    if (st != 0) return st;
    RENDER_STAGE("blur: tables 1");
    ApertureBlur_LumaFixed(ctx, &blurValue, &flags, &ctx->matLumaWeightSum, &ctx->matLuma, &ctx->matLumaSum,
                           &ctx->matLumaOut, lumaLen, lumaPtr, lumaIdx);
    RENDER_STAGE("blur: luma pass 1");
    ApertureBlur_Chroma(ctx, &blurValue, &flags, &ctx->matChromaWeightSum, &ctx->matChroma, &ctx->matChromaSum,
                        &ctx->matChromaOut, chromaLen, chromaPtr, chromaIdx);
    RENDER_STAGE("blur: chroma pass 1");
    // Rebuilds the tables from the first pass's output. Both first-pass planes must be finished by
    // now, and the second pass then overwrites them.
    st = Render_BuildSumTablesFromOut(ctx, &ctx->matLumaOut, &ctx->matChromaOut, &weightView, &ctx->matSplitSum16,
                                      pad);
    if (st != 0) return st;
    RENDER_STAGE("blur: tables 2");
    ApertureBlur_Luma(ctx, &blurValue, &flags, &ctx->matLumaWeightSum, &ctx->matLuma, &ctx->matLumaSum,
                      &ctx->matLumaOut, lumaLen, lumaPtr, lumaIdxB, lumaFrac);
    RENDER_STAGE("blur: luma pass 2");
    ApertureBlur_Chroma(ctx, &blurValue, &flags, &ctx->matChromaWeightSum, &ctx->matChroma, &ctx->matChromaSum,
                        &ctx->matChromaOut, chromaLen, chromaPtr, chromaIdxB);
    RENDER_STAGE("blur: chroma pass 2");
    // Uses scratch of its own, because the composition still reads lumaIdx, lumaIdxB and lumaFrac.
    st = Render_ShinePass(ctx, scratchA, scratchB, &plane[2], ctx->iBlurOption, ctx->iBlurOption2);
    if (st != 0) return st;
    RENDER_STAGE("blur: shine pass");
  }

  bool twice = false;
  st = ToOutput(ctx, blocks, v, &twice);
  if (st != RENDER_OK) return st;
  RENDER_STAGE("output: 2x up-scaling");
  // Blends the sharp source into the output frame in place, so it has to follow ToOutput. The
  // kDFTP ramp comes from the two index tables, the other from the floor, the top and the kernel
  // count.
  if (driver == kDFTP)
    st = Render_ComposeFocusFromTables(pool, mem, &ctx->matRadius, &edge, &v.srcLuma, &v.outLuma, &v.srcChroma,
                                       &v.outChroma, &plane[2], lumaIdx, lumaIdxB, lumaFrac, &ctx->matDispRefined,
                                       &ctx->matBlend, maxLevel);
  else
    st = Render_ComposeFocus(pool, mem, &ctx->matRadius, &edge, &v.srcLuma, &v.outLuma, &v.srcChroma, &v.outChroma,
                             &plane[2], ctx->iBlurFloor, ctx->iBlurTop, nK, &ctx->matDispRefined, &ctx->matBlend);
  if (st != 0) return st;
  // The composition has already cleared and dilated the mask. Here the soft depth-edge band is
  // mixed into it by matBlend: at 255 the band replaces the mask, at 0 the mask stays.
  ImgOp_WeightedBlend(pool, 8, &edge, &ctx->matEdgeBand, &edge, &ctx->matBlend);
  RENDER_STAGE("output: edge softening mask");
  if (twice) {
    // The median reads neighbours that it would otherwise have overwritten already, so it works
    // from a copy. Radius 2 makes the window 5 x 5, against 7 x 7 for the weight in the
    // composition.
    u8* copy = static_cast<u8*>(blocks.Alloc(static_cast<size_t>(v.outLuma.cols) * v.outLuma.rows));
    if (!copy) return RENDER_NO_MEMORY;
    cv::Mat c;
    ImgOp_MatWrap(&c, copy, v.outLuma.cols, v.outLuma.rows, v.outLuma.cols, CV_8UC1);
    v.outLuma.copyTo(c);
    ImgOp_MaskedWindowRank(pool, 16, &c, &v.outLuma, &edge, 2);
    blocks.Free(copy);
    RENDER_STAGE("output: edge median");
  }
  st = Grain(ctx, v, twice);
  RENDER_STAGE("output: grain");
  return st;
}

}  // namespace

i32 Render_BlurDefault(RenderContext* ctx) { return Blur(ctx, kDefault); }
i32 Render_BlurDFDS(RenderContext* ctx) { return Blur(ctx, kDFDS); }
i32 Render_BlurDFTP(RenderContext* ctx) { return Blur(ctx, kDFTP); }
