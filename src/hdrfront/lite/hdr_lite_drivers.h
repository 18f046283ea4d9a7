// The front end's two light drivers and its level-map stage.
//
// HdrFront_ProcessGainGrid measures the full-resolution frames, lets the
// three-frame grid stages estimate and build the gain grids, and applies the
// grid to the frames in two row jobs through the per-format gain passes.
// HdrFront_ProcessToneMap tone-maps one frame with the tone tables and the
// per-format tone-map passes. HdrFront_LevelMapStage measures per grid cell
// the exposure a fusion of the three frames would have and turns it into an
// 8-bit level map with a one-cell border and a 255-entry level table, which
// the context keeps (pu8LevelMap, pdLevelTable) until the per-run buffers are
// released.
//
// The grid services the gain-grid driver calls are the three-frame stages:
// the fusion entry is HdrFront_FuseStageAlign, the two block searches are the
// two halves of the block weight stage (HdrFront_FuseStageBlocksFirst through
// the measure task, HdrFront_FuseStageBlocksSecond on the calling thread) and
// the grid build is HdrFront_FuseStageFinish. The gain pass of a row job is
// the front end's 16-bit dispatcher (HdrFront_ApplyRows16) and the band save
// its band-save dispatcher (HdrFront_SaveBandRows, output/hdr_output.h),
// which also reports progress + 4 (6 stops) and adds 1.
//
// Statuses: 0, 2 (null context or frames, count outside 1..3), 4 (memory or a
// required table missing), 6 (the progress callback answered 6), or the
// status of a stage.
#ifndef VORLUNE_HDRFRONT_LITE_HDR_LITE_DRIVERS_H
#define VORLUNE_HDRFRONT_LITE_HDR_LITE_DRIVERS_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Tone-map driver --------------------------------------------------------

// Strengths the preparation derives from brightness level L (0..100):
// contrast a, table b, black point c and tone-map strength s.
typedef struct HdrToneMapStrengths {
  i32 a, b, c, s;
} HdrToneMapStrengths;
HdrToneMapStrengths HdrFront_ToneMapStrengths(const HdrFrontContext* ctx, i32 level);

// Settings, row widths, contrast curve, tables and levels, then the
// per-format preparation of `out` (0x501, 0x801..0x803, 0x601, 0x603, 0x605;
// other formats prepare nothing).
i32 HdrFront_ToneMapPrepare(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount, ImageFrame* out,
                            i32 level, i32 levelsParam, HdrProgressFn progress, void* user);
// Rows 0 .. iBandRowLimit - 1 (A) and the rest (B) of `out`.
i32 HdrFront_ToneMapPassA(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount, ImageFrame* out,
                          i32 level, i32 levelsParam, HdrProgressFn progress, void* user);
i32 HdrFront_ToneMapPassB(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount, ImageFrame* out,
                          i32 level, i32 levelsParam, HdrProgressFn progress, void* user);
// Prepare, pass A, pass B; the 8-bit tone table is restored from its saved
// copy; uProgress ends at 100 and the callback is told (6 stops).
i32 HdrFront_ProcessToneMap(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount, ImageFrame* out,
                            i32 level, i32 levelsParam, HdrProgressFn progress, void* user);

// Task record of the thread bodies (the fields of the calls they make).
typedef struct HdrLiteTask {
  MemHandle mem;
  HdrFrontContext* ctx;
  ImageFrame* frames;
  void* reserved;
  i32 frameCount;
  ImageFrame* outFrames;
  i32 outCount;
  void* reserved2;
  HdrProgressFn progress;
  void* user;
  i32 level, levelsParam;  // tone-map pass task
  const u32* job;          // gain task: row job of four words
  i32 status;              // the body's result
} HdrLiteTask;
i32 HdrFront_ToneMapPassATask(HdrLiteTask* task);

// ---- Gain-grid driver -------------------------------------------------------

i32 HdrFront_ProcessGainGrid(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                             ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress, void* user);
i32 HdrFront_GainGridStats(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                           HdrProgressFn progress, void* user);
i32 HdrFront_GainGridMeasure(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                             ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress,
                             void* user);
i32 HdrFront_GainGridMeasureAlt(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved,
                                i32 frameCount);
i32 HdrFront_GainGridBuild(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                           ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress, void* user);
i32 HdrFront_ApplyGainRows(const u32* job, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                           ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress, void* user);
i32 HdrFront_ApplyGainTask(HdrLiteTask* task);
i32 HdrFront_MeasureAltTask(HdrLiteTask* task);

// ---- Level-map stage --------------------------------------------------------

i32 HdrFront_LevelMapStage(MemHandle mem, HdrFrontContext* ctx, const u8* const luma[3], i32 frameCount, i32 W,
                           i32 H, i32 pitch, i32 smoothing, i32 reserved, i32 strength, i32 reserved2, u32 format,
                           HdrProgressFn progress, void* user);

// Cell statistics (3 per cell: fused mean of the dark class, or of the bright
// class without dark samples; bright frame's linear mean; dark frame's linear
// mean) and the 4096-bin histogram of fused values. Packed frames (0x501,
// 0x503) hold luma at every second byte (odd bytes for 0x503). Reads are kept
// inside the frames. 0 or 6.
i32 HdrFront_CellFusionStats(HdrFrontContext* ctx, const u8* const luma[3], i32 W, i32 H, i32 pitch, u32 format,
                             u32* stats, u32* hist, HdrProgressFn progress, void* user);
double HdrFront_HighlightLevel(const u32 hist[4096], i32 w, i32 h);
void HdrFront_CellExposure(const HdrFrontContext* ctx, const u32* stats, i32 n, i32 mode, double* out);
void HdrFront_MinMax(const double* v, i32 n, double* lo, double* hi);
// Codes of n levels around m (n = 255: 0 .. 254, 127 at m); table gets the
// 2 (n / 2) + 1 level values.
void HdrFront_QuantiseLevels(const double* v, i32 count, u8* codes, i32 n, double lo, double m, double hi,
                             double* table);
void HdrFront_CleanLevelMap(const u8* src, u8* dst, i32 w, i32 h, i32 radius, i32 threshold);
i32 HdrFront_ExtractChannel(const u8* src, i32 srcHalfPitch, u8* dst, i32 w, i32 h, i32 dstPitch, i32 mode);

// Frees the level map and table (fields cleared).
void HdrFront_ReleaseLevelMap(MemHandle mem, HdrFrontContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
