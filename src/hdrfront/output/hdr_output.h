// Output set-up of the front end and its process driver.
//
// After the analysis stages the set-up fixes the geometry of the result (the
// valid area every aligned frame covers, the work rectangle and the crop),
// builds the gain look-up tables and the per-level grid and row buffers the
// per-format merge passes read without further checks, and stores the output
// plane pointers. HdrFront_Process runs the whole shot: stages, set-up, the
// merge into the input frames on eight threads and the final crop.
//
// Gain look-up tables (pu16GainLutA / B, HDRF_GAIN_LUT_BYTES each, rows of 256
// u16): A row 0, 1, 2 the curves of the darkest, brightest and reference
// frame at pu16Linear[v] (rows 0 and 2 shifted by iLutShiftB and iLutShiftB -
// iLutShiftA), row 3 pu16CurveLut, rows 4.. pi32Recip narrowed to u16
// (iFrameCount x 256). B zero; with iDetailFlag rows 0, 1, 2 = 0,
// pu16Linear[v] << 2, pu16Linear[255] << 2 and rows 3.. as in A.
//
// Level grid blocks (api32LevelGrid0..3[l]) are one block of iGridColsPad x
// 10 i32 per level, owned through api32LevelGrid0[l]; grids 1, 2, 3 start 1,
// 2 and 4 padded rows later. Carry blocks: apCarry[0][j] owns block j,
// apCarry[1][j] and apCarry[2][j] point into it; pu16GainRing likewise owns
// pu16GainRingA / B.
#ifndef VORLUNE_HDRFRONT_OUTPUT_HDR_OUTPUT_H
#define VORLUNE_HDRFRONT_OUTPUT_HDR_OUTPUT_H

#include <stdint.h>

#include "hdrfront/hdr_front.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDRF_GAIN_LUT_BYTES 12032
#define HDRF_GAIN_LUT_ROWS 3

// The neutral gain grids of a prepared shot (the table generator's rule, see
// tools/hdr/gen_front_tables.cpp): pi16GainGrid, pi16GainGridSrc and
// pi16GridAux and the three ghost-grid copies pu16GhostCopyC/A/B, each
// iGridColsPad x iGridRowsPad elements, all 0 (no gain offset). One block the
// context owns (pGainGridBlock; a former block is freed first, Destroy frees
// the last). 2 for a null context or a shot without grid geometry, 4 when the
// block cannot be had (pointers then unchanged).
i32 HdrFrontTables_AttachGainGrids(MemHandle mem, HdrFrontContext* ctx);

// Valid area of `count` frames shifted by shifts[k] (dx, dy) and warped by
// their displacement grids, within a W x H frame. Writes fullRect (left, top,
// width, height = 0, 0, W8, H2; W8 = W rounded down to 8, H2 to even, top
// four bits cleared), iValidLeft/Top/Width/Height, iBandRowLimit = (H2 >> 8)
// x 128 and the crop rectangle iValid*C (Bayer mode: aligned to 16 and
// intersected with its current value). With lDeferredStatus set, or when the
// intersection leaves fewer than 8 columns or 2 rows, the whole frame is
// used; in the second case lDeferredStatus becomes 5. Always 0.
i32 HdrFront_ComputeValidArea(HdrFrontContext* ctx, const i32 shifts[3][2], i32 count, i32 W, i32 H,
                              i32 fullRect[4]);

// The merge set-up of HdrFront_Process: valid area (aiShift), the first carry
// block freed, gain levels, eight merge row-buffer pairs of (iRowWidth + 64)
// x 3 and (iRowWidth + 64) u16. The gain levels' status when not 0, else 0
// or 4.
i32 HdrFront_PrepareOutput(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount,
                           ImageFrame* outFrames, i32 outCount, HdrProgressFn progress, void* user);
// Gain tables on the luma planes of pSrcFrames, then the grid and row
// buffers of levels 1 .. 7. 0, the tables' status, 2 without source frames,
// 4 when memory runs out (what was obtained stays in the context).
i32 HdrFront_PrepareGainLevels(MemHandle mem, HdrFrontContext* ctx, ImageFrame* outFrames, i32 outCount,
                               const i32 rect[4], i32 zero, const i32 shifts[][2]);
// The gain-grid driver's form: tables, progress + 2 (6 stops), level 1's
// grid block, two carry blocks and the shared carry block of 387 rows of
// outFrames[2]'s plane-0 pitch (parts at 129 rows of plane-0 and 129 rows of
// plane-1 pitch), level 1's row buffers. 0, 2 (no outFrames[2]), 4 or 6.
i32 HdrFront_PrepareGainLevel1(MemHandle mem, HdrFrontContext* ctx, const u8* const lumaPlanes[], i32 count,
                               ImageFrame* outFrames, i32 outCount, i32 w, i32 h, i32 pitch, const i32 rect[4],
                               i32 zero, const i32 shifts[][2], HdrProgressFn progress, void* user);
// Look-up tables, step grids of the displacement grids, the remapped and
// despeckled gain grid, ghost-grid copies and the output plane pointers.
// 4 when a required table or grid is missing (the curves and pu16Grid
// included) or memory runs out; 0 otherwise.
i32 HdrFront_PrepareGainTables(MemHandle mem, HdrFrontContext* ctx, const u8* const lumaPlanes[], i32 count,
                               ImageFrame* outFrames, i32 outCount, i32 w, i32 h, i32 pitch, const i32 rect[4],
                               i32 zero, const i32 shifts[][2]);
// Gain-grid remap through rows 0 and 2 of lut and the byte table (4096
// entries): mode 0 max(lo, T[L2[src]] - g), 1 min(hi, max(lo, T[L0[g]] - g)),
// 2 t0 for g <= 31 else max(t0, T[L0[g]] - g); other modes nothing. Grid and
// source values index the rows clamped to 0..255, row values the table
// clamped to 0..4095. Always 0.
i32 HdrFront_RemapGrid(i16* grid, const i16* src, i32 w, i32 h, const u16 lut[HDRF_GAIN_LUT_ROWS][256],
                       const u8* table, i32 mode);
// dst = src; an inner element above 20 with at least two of its four
// neighbours at 9 or less becomes min(neighbours, -10). threshold is not read.
i32 HdrFront_DespeckleGrid(const i16* src, i16* dst, i32 w, i32 h, i32 threshold);
// The pyramid chroma stage, then the work frames of the shot and the two
// work images are freed. Always 0.
i32 HdrFront_BlendStage(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, ImageFrame* outFrames);

// ---------------------------------------------------------------------------
// The process driver and its output merge.

struct HdrFrontMergeSync;

// One merge thread's record: its memory manager, the call's arguments and
// its row job (index, first row, end row, offset).
typedef struct HdrFrontMergeWorker {
  MemHandle mem;
  HdrFrontContext* ctx;
  ImageFrame* frames;
  void* reserved;
  i32 frameCount;
  ImageFrame* outFrames;
  i32 outCount;
  uintptr_t option;
  HdrProgressFn progress;
  void* user;
  u32* job;
  i32 status;                      // the band's result
  struct HdrFrontMergeSync* sync;  // shared stop flag and callback lock (null: none)
} HdrFrontMergeWorker;

// Merge families by pixel format (the first frame's format chooses).
enum HdrMergeFamily {
  HDRM_FAMILY_NONE = 0,
  HDRM_FAMILY_801 = 1,    // 0x801, 0x802
  HDRM_FAMILY_803 = 2,    // 0x803
  HDRM_FAMILY_501 = 3,    // 0x501
  HDRM_FAMILY_601 = 4,    // 0x601, 0x605
  HDRM_FAMILY_603 = 5,    // 0x603
  HDRM_FAMILY_BAYER = 6   // 0xD01 .. 0xD04
};
i32 HdrFront_MergeFamily(u32 format);

// A prepared shot becomes the HDR result written into frames (see the
// file comment): stages in order, progress in steps of 5 (6 from the
// callback stops with 6), the merge on eight threads (a band whose thread
// cannot start runs on the calling thread; the first band error is
// returned), the crop of the reference. 0, 2, 3, 4, 5, 6, 23, 24 or a
// stage's status.
i32 HdrFront_Process(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                     ImageFrame* outFrames, i32 outCount, uintptr_t option, HdrProgressFn progress, void* user);
// Step 23 of the process: eight memory managers over one block, the merge
// of the eight row jobs on eight threads into a copy of frames[iRefIdx]
// (grids no stage made are neutral: the reference alone; three-frame
// 0x801/0x802 shots the rule of output/hdr_fine_maps.h selects are merged in
// the fine-map mode from the correction planes and ghost weights, lent for
// the call only), then the copy written into frames[iRefIdx] when every band
// answered 0. The first band error in band order (6 when the callback
// stopped), 4 when the block, a manager, the copy, the neutral grids or the
// fine weight maps cannot be had; frames unchanged on any error.
i32 HdrFront_MergeOutput(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                         ImageFrame* outFrames, i32 outCount, uintptr_t option, HdrProgressFn progress, void* user);
// Thread body: the band's slot rows from the record's memory manager, then
// HdrFront_MergeRows. Stores and returns the band's status (6 at once when
// another band was stopped).
i32 HdrFront_MergeRowsTask(HdrFrontMergeWorker* worker);
// The merge dispatcher: the family's merge pass over one row job. 3 for a
// format no family serves.
i32 HdrFront_MergeRows(MemHandle mem, u32 job[4], HdrFrontContext* ctx, ImageFrame* frames, HdrProgressFn progress,
                       void* user);
// The 16-bit dispatcher: the family's 16-bit pass over one row job; 0 for a
// format no family serves.
i32 HdrFront_ApplyRows16(MemHandle mem, u32 job[4], HdrFrontContext* ctx, ImageFrame* frames,
                         HdrProgressFn progress, void* user);
// The band-save dispatcher over one row job: the family's band save, then
// progress + 4 reported (6 stops) and + 1 more; 0 for a format no family
// serves.
i32 HdrFront_SaveBandRowsJob(MemHandle mem, u32 job[4], HdrFrontContext* ctx, ImageFrame* frames,
                             HdrProgressFn progress, void* user);
// The band save after a two-job 16-bit pass: the dispatcher above on the
// second of the two jobs (the frame count is the context's).
i32 HdrFront_SaveBandRows(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                          ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress, void* user);

#ifdef __cplusplus
}
#endif

#endif  // VORLUNE_HDRFRONT_OUTPUT_HDR_OUTPUT_H
