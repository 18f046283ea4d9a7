// Measurements of a burst before registration: a sharpness score per frame
// (the sum of the largest 5 % of halved gradients on a sub-sampled centre
// crop), the reference (sharpest) and worst frames, the selection of the
// frames to keep, and the noise level of flat areas of the reference. All
// read 8-bit luma only and never change the frames.
#ifndef VORLUNE_NIGHT_ALIGN_NIGHT_FRAME_SELECT_H
#define VORLUNE_NIGHT_ALIGN_NIGHT_FRAME_SELECT_H

#include "common/worker_pool.h"
#include "night/align/night_align_params.h"
#include "night/night_handle.h"

struct NightPoint2i {
  i32 x;
  i32 y;
};

// Score of one frame over the crop [offset, end) (mode 0: top 5 %; other
// modes: the sum of all halved gradients). scratch holds two rows of
// scratchRow bytes; cols x rows samples of the 4-pixel lattice. 0 for a
// format without an 8-bit luma plane.
u32 NightAlign_SharpnessScore(const ImageFrame* frame, u8* scratch, i32 cols, i32 rows, i32 pitch, i32 scratchRow,
                              NightPoint2i offset, NightPoint2i end, i32 mode);

struct NightAlignScoreTask {
  const ImageFrame* const* frames;
  u8* scratch;
  i32* scores;
  i32 first;
  i32 end;
  i32 index;
};
// scores[first..end) of frames (their own crop each).
void NightAlign_ScoreFrames(NightAlignScoreTask* task);
void NightAlign_ScoreTask(void* task);

// Scores every frame, then the best and worst of the used ones. VL_OK or
// VL_NO_MEMORY. *worst is -1 when no frame is worse than the best (equal
// scores) or, for at most four frames, when the worst is within 85 % of the
// best.
i32 NightAlign_RankFrames(MemHandle mem, WorkerPool* pool, const ImageFrame* const* frames, i32* scores,
                          const i32* used, i32 n, i32* ref, i32* worst);
// Kept frames in input order, the reference's position among them (*refPos:
// in the reference index, out its position) and their count.
void NightAlign_SelectFrames(const ImageFrame** kept, const NightFrameList* frames, NightAlignParams* p, i32* refPos,
                             i32* keptCount, i32 worst);
// Noise level of the frame's flat areas (and per brightness band). VL_OK or
// the status of the temporary image's allocation or blur.
i32 NightAlign_EstimateNoise(MemHandle mem, WorkerPool* pool, const ImageFrame* frame, f32* level, f32* bands,
                             i32 nBands, i32 mode);
f32 NightAlign_NoiseVariance(WorkerPool* pool, const u8* luma, i32 width, i32 height, i32 pitch, f32* bands, i32 nBands,
                             u8* blurred, i32 blurredPitch, i32 mode);

// Tasks of the ranking by frame count 0..12.
i32 NightAlign_ScoreTaskCount(i32 n);

#endif
