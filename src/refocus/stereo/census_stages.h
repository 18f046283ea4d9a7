// Stages of the census stereo matcher that its levels share: run buffers,
// penalties and margins, the working views of a level, the view conversion,
// the cost volume per matching mode, cost filtering with semi-global
// aggregation, the clean-up of levels 3 to 5 and the point-pair tail.
//
// Cost volume V: Hs rows of pitch Ws * N bytes, the N costs of a reduced
// pixel contiguous, cost k standing for disparity iDispMin + N - 1 - k.
#ifndef VORLUNE_REFOCUS_STEREO_CENSUS_STAGES_H
#define VORLUNE_REFOCUS_STEREO_CENSUS_STAGES_H

#include <stddef.h>

#include "common/vl_bands.h"
#include "common/worker_pool.h"
#include "platform/mmem_scoped.h"
#include "platform/vl_types.h"
#include "refocus/stereo/census_stereo_types.h"

// Marks a large heap block (cost, sum and path volumes: fresh memory on every
// run, first touched by the stages) for transparent huge pages on Linux, so
// that the first touch takes one fault per 2 MiB instead of one per 4 KiB
// page. Blocks under 4 MiB and other hosts are left alone.
void CensusStereo_AdviseHugePages(void* p, size_t bytes);

// The buffers of one pipeline run, taken from the matcher's handle or from
// the process heap and all returned when the run ends (each handle's blocks
// latest first). Heap blocks get the huge-page advice.
class CensusStereoBuffers {
 public:
  explicit CensusStereoBuffers(MemHandle mem) : own_(mem), heap_(0) {}
  CensusStereoBuffers(const CensusStereoBuffers&) = delete;
  CensusStereoBuffers& operator=(const CensusStereoBuffers&) = delete;
  // A block of `bytes` from `mem` (the matcher's handle or 0); null when it
  // cannot be had.
  void* Take(MemHandle mem, size_t bytes) {
    void* p = (mem == own_.Handle() ? own_ : heap_).Alloc(bytes);
    if (p && mem == 0) CensusStereo_AdviseHugePages(p, bytes);
    return p;
  }
  // Returns one block early.
  void Release(void* p) {
    own_.Free(p);
    heap_.Free(p);
  }

 private:
  MMemOwnedList own_;
  MMemOwnedList heap_;
};

// Semi-global penalties of a mode and the width rules derived from them.
typedef struct CensusStereoPenalties {
  i32 P1;
  i32 P2;
  i32 Cmax;
  i32 narrow;  // Cmax + P2 < 256: 8-bit path kernels
  i32 tiny;    // Cmax + P2 < 64: 8-bit sum of the four paths
} CensusStereoPenalties;
CensusStereoPenalties CensusStereo_ModePenalties(i32 mode);

// The tail of every level: point-pair check (test 1 absolute differences,
// 2 census) on the refined map, valid range, raw-map range invalidation.
// Skipped (VL_OK) when the object's bypass value is set. The check's status.
i32 CensusStereo_PointPairStage(CensusStereoCtx* ctx, WorkerPool* pool, const u8* luma, i32 lumaPitch, i32 H,
                                i32 W, const u16* RowDown, const u16* ColDown, i32 test);

// Needed search margins of the auxiliary view around the region.
typedef struct CensusStereoMargins {
  i32 needL, needR;  // columns left and right of the region the search reads
  i32 lTake, rTake;  // of them, real auxiliary columns
  i32 Wp;            // padded row width W + needL + needR
  i32 Wc;            // copied width W + lTake + rTake
} CensusStereoMargins;
CensusStereoMargins CensusStereo_Margins(i32 W, i32 WB, const IntRect* region, i32 dMin, i32 N);

// Reduced BGR and grey images from NV21: pixel (j, i) from luma row RowUp[j],
// column ColUp[i]. Four row bands.
void CensusStereo_YuvToRgb(WorkerPool* pool, const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch,
                           i32 H, i32 W, u8* rgb, i32 rgbPitch, u8* grey, i32 greyPitch, i32 Hs, i32 Ws,
                           const u16* RowUp, const u16* ColUp);

typedef struct CensusStereoYuvBand {
  VlRowBand rows;
  const u8* luma;
  i32 lumaPitch;
  const u8* chroma;
  i32 chromaPitch;
  u8* rgb;
  i32 rgbPitch;
  u8* grey;
  i32 greyPitch;
  i32 Ws;
  const u16* RowUp;
  const u16* ColUp;
} CensusStereoYuvBand;
void CensusStereo_YuvToRgbRows(void* band);

// Cost volume of the mode (1: 5x5 census, 2: 9x7 census, 3: prefilter
// differences, 7: census and prefilter, 8: two-bit census) into V. main is
// H x W; aux is read from the region with the search margins (missing
// margins mirrored). VL_OK, VL_BAD_ARG (mode, or a view too small for the
// borders and margins), VL_NO_MEMORY or a stage's status.
i32 CensusStereo_TransformDriver(WorkerPool* pool, MemHandle mem, const u8* main, i32 mainPitch, i32 H, i32 W,
                                 const u8* aux, i32 auxPitch, i32 WB, const IntRect* region, u8* V, i32 VPitch,
                                 i32 Hs, i32 Ws, i32 dMin, i32 N, i32 mode, const u16* RowUp, const u16* ColUp);

// 5x5 census of two images (mirrored borders of 2) for the rows RowUp lists.
i32 CensusStereo_PaddedCensus(WorkerPool* pool, MemHandle mem, const u8* imgA, i32 pitchA, i32 rowsA, i32 colsA,
                              const u8* imgB, i32 pitchB, i32 rowsB, i32 colsB, u32* censusA, i32 censusAPitch,
                              u32* censusB, i32 censusBPitch, i32 Hs, const u16* RowUp);

// Cross-aggregates V into Vout with the arms, then aggregates along four
// directions into S with selection and left-right check (level 3 and 4).
// The working memory is one block from arenaMem (0: the process heap) with a
// private manager. keepSum 0: S is working memory only, its contents
// afterwards unspecified (the maps are the same).
i32 CensusStereo_FilterAndAggregateLR(WorkerPool* pool, const u8* grey, i32 greyPitch, const u8* const arms[4],
                                      i32 armPitch, u8* V, u8* Vout, void* S, i32 VPitch, i16* rawDisp,
                                      i16* refDisp, i16* scratch, i32 dispPitch, u16* conf, i32 confPitch, i32 s,
                                      i32 Hs, i32 Ws, i32 dMin, i32 N, const CensusStereoPenalties* pen, i32 W,
                                      const u16* ColDown, const u16* ColUp, MemHandle arenaMem = 0,
                                      i32 keepSum = 1);

// Arms from the BGR image, cross aggregation of V into Vout and four-direction
// aggregation into A without selection (level 5). The arms come from mem, the
// aggregation's working memory from one block of arenaMem (0: the process
// heap) with a private manager.
i32 CensusStereo_ColorFilterAggregate(WorkerPool* pool, MemHandle mem, const u8* rgb, i32 rgbPitch, const u8* grey,
                                      i32 greyPitch, u8* const arms[4], i32 armPitch, u8* V, u8* Vout, void* A,
                                      i32 VPitch, i32 Hs, i32 Ws, i32 N, const CensusStereoPenalties* pen,
                                      MemHandle arenaMem = 0);

// Arms of the reduced BGR image with the matcher's settings (20, 8, 17, 34);
// arms[0..3] = left, right, up, down.
i32 CensusStereo_ColorArms(WorkerPool* pool, MemHandle mem, const u8* rgb, i32 rgbPitch, u8* const arms[4],
                           i32 armPitch, i32 Hs, i32 Ws);
// Mixed-support invalidation of the refined map with the arms (ratio 0.3).
i32 CensusStereo_GuardRefineMap(WorkerPool* pool, MemHandle mem, i16* disp, i32 dispPitch, const u8* const arms[4],
                                i32 armPitch, i32 Hs, i32 Ws, i32 dMin, i32 N);

// The shared tail of levels 3 to 5 after selection: guarded refinement
// twice, border-seeded and guarded speckle filters.
i32 CensusStereo_CleanupLevel3(CensusStereoCtx* ctx, WorkerPool* pool, const u8* const arms[4], i32 armPitch);

// Working images of a level on the reduced grid, in one block each from the
// matcher's handle: the index tables (RowDown H, ColDown W, RowUp Hs, ColUp
// Ws entries), the 3x3 means of both views, the reduced BGR and grey images
// and the four arm planes (left, right, up, down).
typedef struct CensusStereoLevelViews {
  u16* RowDown;
  u16* ColDown;
  u16* RowUp;
  u16* ColUp;
  u8* smMain;
  u8* smAux;
  u8* rgb;
  u8* grey;
  u8* arms[4];
} CensusStereoLevelViews;
// Takes those blocks from buf (views H x W and WB x HB); false when memory
// runs out.
bool CensusStereo_TakeLevelViews(CensusStereoBuffers* buf, const CensusStereoCtx* ctx, i32 H, i32 W, i32 WB,
                                 i32 HB, CensusStereoLevelViews* v);
// Index tables, 3x3 means of both views, and the reduced BGR and grey images
// from the smoothed luma (or, with rawColour, from the frame's own luma).
i32 CensusStereo_LevelViews(const CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main,
                            const ImageFrame* aux, bool rawColour, const CensusStereoLevelViews* v);
// The cost volume of the matcher's mode into V (pitch VPitch), the colour
// arms and the cross-gradient guard map of the object.
i32 CensusStereo_LevelCosts(CensusStereoCtx* ctx, WorkerPool* pool, const CensusStereoLevelViews* v, i32 H, i32 W,
                            i32 WB, const IntRect* region, u8* V, i32 VPitch);

#endif
