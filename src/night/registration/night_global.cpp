/*
 * Registers the frames of a burst against one reference image. NightReg_PrepareReference fills the
 * context with the reference image, its keypoints and the tracking templates.
 * NightReg_EstimateFrame then tracks those keypoints into a frame, turns the matches into point
 * pairs and passes them on for either one global transform or a grid of local ones. The grid is
 * estimated coarse to fine, from 3 x 3 cells over 6 x 6 to the final size, and smoothed at the
 * end. Per-frame weight records, allocated separately, feed an optional last refinement.
 */
#include "night/registration/night_global.h"

#include "platform/mmem.h"

void NightReg_SetIdentity(f32* m, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    f32* t = m + 9 * i;
    // Indices 0, 4 and 8 are the diagonal of the row-major 3 x 3.
    for (i32 k = 0; k < 9; ++k) t[k] = (k == 0 || k == 4 || k == 8) ? 1.0f : 0.0f;
  }
}

i32 NightMesh_AllocFrames(NightMeshState* s) {
  if (s->frameCount < 1) return NIGHT_REG_OK;
  const i32 n = s->gridSize;
  s->records = static_cast<NightCellWeights*>(MMemAlloc(s->mem, sizeof(NightCellWeights) * s->frameCount));
  if (!s->records) return NIGHT_REG_NO_MEMORY;
  // Zeroing comes before the first buffer is requested: if a later allocation fails, the untouched
  // records hold null pointers, not garbage, when NightMesh_FreeFrames walks all frameCount of
  // them. It also starts every ready flag at 0.
  MMemSet(s->records, 0, sizeof(NightCellWeights) * s->frameCount);
  for (i32 f = 0; f < s->frameCount; ++f) {
    NightCellWeights& r = s->records[f];
    r.cols = r.rows = n;
    r.weights = static_cast<f32*>(MMemAlloc(s->mem, sizeof(f32) * n * n));
    if (!r.weights) return NIGHT_REG_NO_MEMORY;
    r.spare = static_cast<f32*>(MMemAlloc(s->mem, sizeof(f32) * n * n * 9));
    if (!r.spare) return NIGHT_REG_NO_MEMORY;
  }
  return NIGHT_REG_OK;
}

void NightMesh_FreeFrames(NightMeshState* s) {
  if (!s->records) return;
  for (i32 f = 0; f < s->frameCount; ++f) {
    MMemFree(s->mem, s->records[f].weights);
    MMemFree(s->mem, s->records[f].spare);
  }
  // The array goes last because it holds the buffer pointers. Clearing the field turns a second
  // call into a no-op and switches off the record refinement in NightReg_EstimateMesh.
  MMemFree(s->mem, s->records);
  s->records = nullptr;
}

#include <cstring>

#include "night/align/night_reg_driver.h"
#include "night/registration/night_fits.h"
#include "night/registration/night_keypoints.h"
#include "night/registration/night_lk.h"
#include "night/registration/night_mesh.h"
#include "night/registration/night_reduce.h"

i32 NightReg_PrepareReference(NightRegContext* ctx, WorkerPool* pool, const ImageFrame* reference, i64,
                              const ImageFrame* mask, const u8* labels) {
  (void)labels;
  if (!reference || !reference->pu8Plane[0] || reference->iWidth < 1 || reference->iHeight < 1)
    return NIGHT_REG_BAD_ARG;
  DenseMat_Release(&ctx->refImage);
  DenseMat_FromImage(&ctx->refImage, reference);
  // ready stays 0 until every stage has succeeded, so a failure part way leaves the context marked
  // as not prepared. The argument check above returns before anything in the context changes.
  ctx->ready = 0;
  DenseMat quarter;
  DenseMat_Init(&quarter);
  const DenseMat* detection = &ctx->refImage;
  i32 status = NIGHT_REG_OK;
  if (ctx->scale[0] == 4) {
    // Adding 3 before the shift rounds up, so a partial block at the edge still gets a pixel: 4001
    // columns give 1001, 4000 give 1000. Keypoints found on this image are stored in its own
    // pixels, not in those of the full reference.
    DenseMat_Create(&quarter, ctx->NightKltBase::mem, (DenseMat_Rows(&ctx->refImage) + 3) >> 2,
                    (DenseMat_Cols(&ctx->refImage) + 3) >> 2, ctx->refImage.elemSize, 0);
    if (quarter.bEmpty) return NIGHT_REG_NO_MEMORY;
    status = NightImg_Quarter(pool, &ctx->refImage, &quarter);
    detection = &quarter;
  }
  if (status == NIGHT_REG_OK && !ctx->skipDetection)
    status = NightOrb_DetectPoints(ctx, pool, detection, &ctx->refKeypoints, mask);
  if (status == NIGHT_REG_OK && !ctx->skipTemplates)
    status = NightLk_PrepareReference(ctx, pool, &ctx->refImage, detection, &ctx->refKeypoints);
  DenseMat_Release(&quarter);
  if (status != NIGHT_REG_OK) return status;
  ctx->ready = 1;
  return NIGHT_REG_OK;
}

i32 NightReg_EstimateGlobal(NightMeshState* state, const NightPointList* src, const NightPointList* dst,
                            f32 global[9], u8* mask) {
  // Fewer than 10 pairs are refused before any fit. On this return and on a failed fit global is
  // not written; NightReg_EstimateFrame then supplies the identity.
  if (src->size < 10 || src->size != dst->size) return NIGHT_REG_BAD_ARG;
  f64 m[9];
  const i32 st = state->fitKind == NIGHT_FIT_AFFINE ? NightReg_FitAffine(src, dst, m, mask, state->fitThreshold)
                                                    : NightReg_FitHomography(src, dst, m, mask, state->fitThreshold);
  if (st != NIGHT_FIT_OK) return NIGHT_REG_NO_MODEL;
  for (i32 k = 0; k < 9; ++k) global[k] = static_cast<f32>(m[k]);
  return NIGHT_REG_OK;
}

i32 NightReg_EstimateMesh(NightMeshState* state, WorkerPool* pool, const ImageFrame* mask, const u8* labels,
                          NightPointList* src, NightPointList* dst, f32* mesh, f32* region, i32 width, i32 height,
                          i32 cols, i32 rows, i32 frame) {
  if (src->size != dst->size) return NIGHT_REG_BAD_ARG;
  // G starts as the identity, which itself passes NightReg_AcceptTransform (determinant 1, no
  // shift, no shear), so the fallback below has a valid model even if no other is stored in G.
  f64 G[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  f64 m3[9][9];
  std::memset(m3, 0, sizeof(m3));
  const i32 st = NightReg_EstimateCells(0, pool, mask, labels + NIGHT_LABELS_3, src, dst, m3, G, region, width, height);
  if (st == NIGHT_REG_NO_MESH) {
    // Global fallback: the accepted affine model in every cell, else the
    // identity.
    if (NightReg_AcceptTransform(0, G)) {
      for (i32 c = 0; c < cols * rows; ++c) {
        f32* t = mesh + 9 * c;
        for (i32 k = 0; k < 6; ++k) t[k] = static_cast<f32>(G[k]);
        // The bottom row is set, not copied, which keeps w at 1 for every point.
        t[6] = 0, t[7] = 0, t[8] = 1;
      }
    } else {
      NightReg_SetIdentity(mesh, cols * rows);
    }
    return NIGHT_REG_OK;
  }
  if (st != NIGHT_REG_OK) return st;
  NightMesh_CoverageWeights(state, src, NightMesh_Size(width, height), frame);
  f64 m6[36][9];
  // Each 3 x 3 cell seeds a 2 x 2 block of the finer grid: row 3, column 5 takes m3[1 * 3 + 2],
  // entry 5.
  for (i32 r = 0; r < 6; ++r)
    for (i32 c = 0; c < 6; ++c) std::memcpy(m6[r * 6 + c], m3[(r / 2) * 3 + c / 2], sizeof(m6[0]));
  i32 s = NightReg_RefineMeshLevel(state, m6, labels + NIGHT_LABELS_6, src, dst, width, height, 6, 6);
  if (s != NIGHT_REG_OK) return s;
  // mn has room for 12 x 12 cells, so the grid size must be settled before the copy below.
  if (cols != rows || (cols != 6 && cols != 12)) return NIGHT_REG_BAD_ARG;
  f64 mn[144][9];
  // The factor is 1 for a 6 x 6 grid and 0.5 for 12 x 12, where row 7, column 10 starts from row
  // 3, column 5 of m6.
  const f32 sc = 1.0f / static_cast<f32>(cols / 6);
  for (i32 r = 0; r < rows; ++r)
    for (i32 c = 0; c < cols; ++c)
      std::memcpy(mn[r * cols + c], m6[static_cast<i32>(sc * r) * 6 + static_cast<i32>(sc * c)], sizeof(mn[0]));
  // The labels of the grid's own size (12 x 12 in use).
  const u8* ln = labels + (cols == 12 ? NIGHT_LABELS_12 : NIGHT_LABELS_6);
  s = NightReg_RefineMeshLevel(state, mn, ln, src, dst, width, height, cols, rows);
  if (s != NIGHT_REG_OK) return s;
  // Until this step the refined path works in doubles only; here the result first reaches the
  // caller's float mesh.
  s = NightReg_SmoothMesh(0, mn, reinterpret_cast<f32(*)[9]>(mesh), cols, rows);
  if (s != NIGHT_REG_OK) return s;
  if (state->records && frame >= 0 && frame < state->frameCount && state->records[frame].ready == 1)
    NightMesh_RefineCellTransforms(state, mesh, NightMesh_Size(width, height), frame);
  return NIGHT_REG_OK;
}

i32 NightReg_EstimateTransforms(NightMeshState* state, WorkerPool* pool, const ImageFrame* mask, const u8* labels,
                                NightPointList* src, NightPointList* dst, f32* global, f32* mesh, f32* region,
                                i32 cols, i32 rows, i32 width, i32 height, u8* maskScratch, i32 frame) {
  // A negative levelMode selects the single transform and leaves mesh and region alone; otherwise
  // global is not written.
  if (state->levelMode < 0) return NightReg_EstimateGlobal(state, src, dst, global, maskScratch);
  return NightReg_EstimateMesh(state, pool, mask, labels, src, dst, mesh, region, width, height, cols, rows, frame);
}

i32 NightReg_EstimateFrame(NightRegContext* ctx, WorkerPool* pool, const DenseMat* frame,
                           NightArray<DenseMat>* pyramid, f32* global, f32* mesh, f32* region,
                           NightArray<NightPoint2f>* tracked, i64 unused, i32 frameIndex) {
  const i32 n = ctx->gridSize;
  NightArrayHolder<MatchRec> matches;
  NightArrayHolder<NightPoint2f> src, dst;
  NightArrayHolder<u8> mask;
  i32 status = NightReg_TrackFrameEx(ctx, pool, frame, pyramid, tracked, unused, matches.get());
  if (status == NIGHT_REG_OK) {
    const f32 s = static_cast<f32>(ctx->scale[1]);
    for (i32 i = 0; i < matches.size() && status == NIGHT_REG_OK; ++i) {
      const MatchRec& m = matches[i];
      const NightPoint2f& k = ctx->refKeypoints.pData[m.trainIdx];
      // Reference points are scaled by scale[1], tracked points are taken as they are: with a
      // factor of 4, keypoint (100.5, 20) becomes (402, 80). Both lists grow together, because the
      // estimators pair them by index and reject unequal sizes.
      if (!NightArray_PushBack(src.get(), NightPoint2f{k.x * s, k.y * s}) ||
          !NightArray_PushBack(dst.get(), tracked->pData[m.queryIdx]))
        status = NIGHT_REG_NO_MEMORY;
    }
  }
  // The fit writes one inlier byte per pair. At least one byte is requested, so an empty match
  // list still gets a real buffer.
  if (status == NIGHT_REG_OK && !NightArray_Resize(mask.get(), src.size() > 1 ? src.size() : 1))
    status = NIGHT_REG_NO_MEMORY;
  if (status == NIGHT_REG_OK)
    status = NightReg_EstimateTransforms(ctx, pool, ctx->guideMask, ctx->labels, src.get(), dst.get(), global, mesh,
                                         region, n, n, DenseMat_Cols(frame), DenseMat_Rows(frame), mask->pData,
                                         frameIndex);
  // The status is still returned, but the caller can apply global and mesh regardless. region is
  // not reset here.
  if (status != NIGHT_REG_OK) {
    NightReg_SetIdentity(global, 1);
    NightReg_SetIdentity(mesh, n * n);
    return status;
  }
  // A cell shifted by more than 200 pixels along either axis is reset alone; its neighbours keep
  // their transforms. Exactly 200 still passes.
  for (i32 c = 0; c < n * n; ++c) {
    const f32* t = mesh + 9 * c;
    if (t[2] > 200 || t[2] < -200 || t[5] > 200 || t[5] < -200) NightReg_SetIdentity(mesh + 9 * c, 1);
  }
  return NIGHT_REG_OK;
}
