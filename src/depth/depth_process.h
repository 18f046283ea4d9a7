// The depth engine's per-frame processes and their helpers: the main path
// (rectification and view maps on the owner's thread, the disparity task
// posted and collected a frame later, the output shifted by the camera
// motion measured since the task's input), the alternate path (rectification
// and remapping inside its update task), the classic packed-layout driver,
// and small image utilities.
#ifndef VORLUNE_DEPTH_DEPTH_PROCESS_H
#define VORLUNE_DEPTH_DEPTH_PROCESS_H

#include <stddef.h>

#include "depth/depth_engine.h"

// Flags of the per-frame processes.
enum DepthFrameFlags {
  DEPTH_FLAG_SKIP_OUTPUT = 0x01,  // the output map keeps its fill
  DEPTH_FLAG_FIXED_RANGE = 0x10,  // disparity range -30..90
};

// Statuses of the per-frame processes.
enum DepthFrameStatus {
  DEPTH_FRAME_OK = 0,
  DEPTH_FRAME_BAD_INPUT = 1,   // null engine or frame, differing formats, or no calibration maps yet
  DEPTH_FRAME_NO_RECTIFY = 2,  // the rectification estimate failed
  DEPTH_FRAME_BAD_FORMAT = 3,  // a format the remappers do not read
  DEPTH_FRAME_VIEWS_DIFFER = 5,
  DEPTH_FRAME_PENDING = 15,  // alternate path: no result yet
  DEPTH_FRAME_NO_MEMORY = -1,
};

// One frame pair of the main path (both frames of one format: 0x801, 0x802,
// 0x201, 0x204 or 0x701). The first frame waits for its task; later frames
// publish the newest collected map.
i32 DepthEngine_ProcessFrame(DepthEngine* eng, const ImageFrame* main, const ImageFrame* aux, u32 flags);

// Refines (dx, dy), the translation that maps the reference view onto the
// current one, by 16 Gauss-Newton passes over every second pixel inside a
// 10-pixel border whose mask value is below factor x the mask's mean. Two
// i32 planes from `mem`; without them nothing changes.
void DepthEngine_EstimateShift(f32 factor, MemHandle mem, const u8* reference, const u8* current, const u8* mask,
                               i32 width, i32 height, i32 pitch, f32* dx, f32* dy);

// Over the two grey working views (n pixels each): 2 (the estimate simply
// failed) or 5 (one camera covered or looking elsewhere).
i32 DepthEngine_JudgeViews(const u8* mainGrey, const u8* auxGrey, size_t n);

// Helpers both per-frame paths share.
typedef struct DepthViewStats {
  i64 meanA, meanB;  // (1 + sum) / n
  i64 madA, madB;    // mean absolute deviation from those means
} DepthViewStats;
DepthViewStats DepthEngine_ViewStats(const u8* mainGrey, const u8* auxGrey, size_t n);
// View maps of both views through the current homographies (which then hold
// the composed transforms) and their inverses.
void DepthEngine_BuildViewMaps(DepthEngine* eng);
// Mode 1: a span above 120 cut to 120 values, one of 35 or less widened to
// 36; the count updated. Other modes: nothing.
void DepthEngine_BoundRangeMode1(DepthEngine* eng);
// Both ends scaled by the view factor along the disparity axis.
void DepthEngine_ScaleRangeMode1(DepthEngine* eng);
// Mode 0: the estimate's range (working-size columns, 18 of slack at each
// end) as view columns: both ends scaled by the view factor along the
// disparity axis, outwards (floor of the lower end, ceiling of the upper).
void DepthEngine_ViewRangeMode0(DepthEngine* eng);
// Both ends scaled by the view factor along the disparity axis, outwards
// (floor of the lower end, ceiling of the upper).
void DepthEngine_ScaleRangeOutwards(DepthEngine* eng);
// The count, at most 120 values (the upper end lowered).
void DepthEngine_CapRange(DepthEngine* eng);
// Waits for the posted task, if any, and forgets its id.
void DepthEngine_WaitTask(DepthEngine* eng);
// `rows` rows of `width` bytes between pitches.
void DepthEngine_CopyRows(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 width, i32 rows);

// The alternate path: 15 until its first result, then as the main path.
i32 DepthEngine_ProcessFrameAsync(DepthEngine* eng, const ImageFrame* main, const ImageFrame* aux, u32 flags);
// The update task's rectification step (on the engine record it is given).
void DepthEngine_UpdateRectification(DepthEngine* eng);
// The alternate path's pool task (argument: the live engine; it works on the
// record captured at its post).
void DepthEngine_UpdateTask(void* engine);
// Domain-transform smoothing of the task map, then the unwarp; 0.
i32 DepthEngine_SmoothTaskMap(DepthEngine* eng);
void DepthEngine_EstimateShiftHeap(const u8* reference, const u8* current, const u8* mask, i32 width, i32 height,
                                   f32* dx, f32* dy, f32 factor);
// Each pixel: 0.8 old + 0.2 x the mean of `source` over its 7 x 7 window
// weighted by 1 / (|guide - source guide| + 15). Rows of width bytes.
void DepthEngine_TemporalSmooth(u8* map, const u8* guide, const u8* source, const u8* sourceGuide, i32 width,
                                i32 height);
// Pixel (x, y) takes the pixel k r further right and down (clamped), r its
// distance from the centre (W/2, H/2). 3 bytes a pixel, pitch 3 W; without
// memory nothing changes.
void DepthEngine_RadialWarp(MemHandle mem, ImageFrame* image, f32 k);
// A 0x401 colour view repacked in place as 0x802 (luma, then one pair a
// 2 x 2 block); other formats untouched. Returns the view record.
ImageFrame* DepthEngine_RepackMainColour(DepthEngine* eng);
ImageFrame* DepthEngine_RepackAuxColour(DepthEngine* eng);

typedef struct DepthSize {
  i32 iWidth;
  i32 iHeight;
} DepthSize;

// 3 for a nonzero flag, 2 when the sizes differ, -1 without memory, else 0
// (the image unchanged).
i32 DepthEngine_FilterStub(MemHandle mem, const DepthSize* size, ImageFrame* image, i32 flag);
// A new 0x201 image of the given size zoomed about the centre (1 / zoom
// source pixels per pixel; the horizontal start carries a factor 1.15); one
// block from the process heap holding record and pixels (release with
// free), or null.
ImageFrame* DepthEngine_CentredZoom(const DepthSize* size, const ImageFrame* source, f32 zoomX, f32 zoomY);

// The classic packed-layout driver: 0, 4 (no work block), 5 (iDispMax <
// iDispMin) or -1 (no confidence weights).
i32 DepthEngine_ClassicDisparity(DepthEngine* eng);

#endif
