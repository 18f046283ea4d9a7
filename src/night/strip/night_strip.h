// Tile-by-tile fusion of a registered burst.
//
// The output is cut into n x n tiles (n = 2 below 1080 x 720, else 6), each
// widened by a margin into a strip; for every tile each frame's strip is cut
// through its registration transform, the strips are reduced into pyramids,
// fused level by level from the coarsest (2 x 2 blocks at levels 2 and 3,
// 4 x 4 blocks with weight deficits and spatial completion at levels 1 and
// 0), and the finest level is written into the output tile. Every frame
// other than the reference takes part with a power-of-two weight 2^e, e from
// exponent tables indexed by window sums of its block differences to the
// reference (which always weighs 256), so misaligned or moving parts drop
// out and static parts are averaged over all frames. Eight tasks share the
// tiles; each owns a slot of strip images and work buffers made once per
// run, so no memory is taken while tiles run.
#ifndef VORLUNE_NIGHT_STRIP_NIGHT_STRIP_H
#define VORLUNE_NIGHT_STRIP_NIGHT_STRIP_H

#include "common/worker_pool.h"
#include "night/align/night_align_params.h"
#include "platform/vl_types.h"

#define NIGHT_STRIP_TASKS 8
#define NIGHT_EXP_ENTRIES 6400
// Entries of the reciprocal table: 3084 cover the 2 x 2 fusion of 12
// frames; the fine fusion reads weight + 256, and three-plane completion can
// add 512 more, so the table reaches 256 x 12 + 512.
#define NIGHT_RECIP_ENTRIES (256 * 12 + 512 + 1)

// Work of the block fusions: per frame a ring of five block rows of three
// running prefix sums and their vertical sums, and one accumulator.
struct NightFuseWork {
  i32 capacity;  // blocks per row
  u32* rings[NIGHT_MAX_FRAMES];
  u32* vsums[NIGHT_MAX_FRAMES];
  u32* acc;
  i32 accBytes;
};

// Per-level tables: `count` copies of one exponent table (0..8, weight 2^e
// against the reference's 2^8) per set, indexed by a w x w window sum of
// block differences, and reciprocals floor(4194304 / i).
struct NightWeightTables {
  i32 count;
  i32 countLog2;
  u32** luma;
  u32** chroma;
  u32* recip;
  i32 window;  // 5, 3 or 1
};

struct NightStripWork {
  i32 bufW, bufH;
  u32 chromaMedianOn;
  i32 medianSize;
  ImageFrame* pyramids[NIGHT_MAX_FRAMES];  // lv + 1 levels; level 0 a bare descriptor
  ImageFrame* smoothed[NIGHT_MAX_FRAMES];  // lv + 1 levels, all allocated
  ImageFrame workA, workB;
  u8* scratch;
  i32 scratchBytes;
  u8* planeD;
  u8* planeE;
  i32 smoothSel;
  u32 completionOn;
  u32* boxAcc;     // bufW + 200 words
  i16* rowScratch;  // bufW + 200
  u8* filterBuf;   // bufW + 400 bytes
  i32 rowPad, colPad;
  NightFuseWork fuse;
};

struct NightStripSlot {
  i32 count, bufW, bufH;
  ImageFrame* strips;
  f32** transforms;  // count x 9
  f32** grids;       // count x 9 s s
  NightStripWork work;
};

struct NightStripTask {
  i32 index;
  i32 result;
  ImageFrame* out;
  const ImageFrame* guideA;
  const ImageFrame* guideB;
  const ImageFrame* const* frames;
  NightStripSlot* slots;
  f32* const* transforms;
  i32 s;
  f32* const* grids;
  const NightWeightTables* tables;
  i32 noise;
  u32 reduceMode;
  i32 n;
  i32 ref;
  i32 N;
  i32 lv;
  i32 refScale;
  const IntRect* roi;
  const NightAlignParams* settings;
  i32 first, end;  // positions in the tile order
  i32 q;
  const i32* order;  // tile index of each position
};

// Strip fusion of N (<= 12) frames into out (0x801, 0x802, 0x601; other
// formats luma only). transforms (s = 1) or grids (s > 1, s x s cells) map
// output coordinates at frame resolution to each frame. guideA (optional)
// marks blocks of stronger completion with 128; guideB, when its plane 0 is
// set, receives the mean frame weight per 4 x 4 block. VL_OK; VL_NO_MEMORY;
// VL_BAD_ARG for a null argument or a count outside 1..12; or the first
// failing task's status.
i32 NightStrip_Run(MemHandle mem, WorkerPool* pool, const ImageFrame* const* frames, ImageFrame* out,
                   const ImageFrame* guideA, const ImageFrame* guideB, const NightAlignParams* settings,
                   f32* const* transforms, i32 s, f32* const* grids, i32 ref, i32 N, i32 refScale, i32 levels,
                   i32 smoothSel, f32 noise);
void NightStrip_TileJob(void* task);

// Tile geometry along one axis of length L with n tiles.
struct NightTileAxis {
  i32 t, k;
};
NightTileAxis NightStrip_TileAxis(i32 L, i32 n);
i32 NightStrip_TileSize(const NightTileAxis& a, i32 L, i32 n, i32 i);
i32 NightStrip_TileOrigin(const NightTileAxis& a, i32 i);
// Margin of lv levels above 0: 16, 16, 32, 64.
i32 NightStrip_Margin(i32 lv);
// Slot buffer length of an axis: the largest tile plus 2m, up to 32.
i32 NightStrip_BufLength(i32 L, i32 n, i32 m);
// Positions of the tiles over the tasks: task k runs positions
// [first[k], first[k + 1]) of order. The last two tile rows go to the last
// two tasks by column halves (the moved last row and column overlap their
// neighbours there, so they are never written by two tasks at once).
void NightStrip_TileSchedule(i32 n, i32* order, i32* first);

// Work context and tables.
i32 NightStrip_WorkAlloc(MemHandle mem, i32 W, i32 H, u32 format, i32 N, i32 n, i32 lv, NightStripWork* work);
void NightStrip_WorkFree(MemHandle mem, i32 N, i32 lv, NightStripWork* work);
i32 NightImg_AllocPyramid(MemHandle mem, i32 width, i32 height, u32 format, ImageFrame* levels, i32 lv,
                          i32 allocLevel0);
i32 NightImg_AllocArray(MemHandle mem, ImageFrame* array, i32 n, i32 width, i32 height, u32 format);
i32 NightStrip_FuseBlocks(i32 width);
i32 NightStrip_PtrBlockAlloc(MemHandle mem, u32** ptrs, i32 perCount, i32 count);
void NightStrip_PtrBlockFree(MemHandle mem, u32** ptrs);
i32 NightStrip_WeightTablesBuild(MemHandle mem, NightWeightTables* t, const i32* strengths, i32 count);
void NightStrip_WeightTablesFree(MemHandle mem, NightWeightTables* t);
i32 NightStrip_ExpTableBuild(MemHandle mem, i32 K, u32* out, i32 entries, f32 sigma);
i32 NightStrip_FuseWorkAlloc(MemHandle mem, i32 frames, i32 capacity, NightFuseWork* w);
void NightStrip_FuseWorkFree(MemHandle mem, i32 frames, NightFuseWork* w);
i32 NightStrip_ScratchBytes(i32 width);

// Transforms into strip coordinates and strip extraction.
void NightStrip_ToStripTransform(f32* const* src, f32** dst, i32 N, i32 kind, f32 sx, f32 sy, f32 ox, f32 oy);
void NightStrip_ToStripGridTransform(f32* const* grids, f32** dst, i32 N, i32 s, i32 kind, f32 sx, f32 sy, f32 ox,
                                     f32 oy);
i32 NightStrip_Extract(const ImageFrame* const* frames, ImageFrame* strips, NightStripWork* work, f32** transforms,
                       i32 ref, i32 N, i32 refScale, i32 kind, i32 m, i32 noise);
i32 NightStrip_ExtractGrid(const ImageFrame* const* frames, ImageFrame* strips, NightStripWork* work, i32 s,
                           f32** grids, i32 gx, i32 gy, f32 sx, f32 sy, i32 ref, i32 N, i32 stripLeft, i32 stripTop,
                           i32 W, i32 H, i32 refScale, i32 kind, i32 m, i32 noise);
i32 NightStrip_ExtractRefBorder(const ImageFrame* refFrame, ImageFrame* strips, NightStripWork* work,
                                f32** transforms, i32 gx, i32 gy, i32 s, i32 ref, i32 N, i32 ox, i32 oy, i32 m,
                                i32 noise);
void NightStrip_OutsideReach(i32 frameW, i32 frameH, i32 innerW, i32 innerH, i32 gx, i32 gy, i32* extents,
                             i32* flags, i32 s, f32** transforms, i32 N, i32 ref);
i32 NightStrip_BlurBands(const ImageFrame* src, ImageFrame* dst, NightStripWork* work, i32 size, const i32* extents,
                         const i32* flags);
i32 NightStrip_BlurBandUV(const ImageFrame* src, ImageFrame* dst, NightStripWork* work, i32 x, i32 y,
                          i32 widthBytes, i32 rows);
void NightStrip_ReplicateMargins(ImageFrame* strip, i32 ox, i32 oy, i32 frameW, i32 frameH, i32 m);

// Pyramid fusion of one tile.
i32 NightStrip_Fuse(ImageFrame* strips, ImageFrame* outTile, const ImageFrame* guideA, NightStripWork* work,
                    const ImageFrame* guideB, i32 m, const NightWeightTables* tables, i32 ref, i32 N, i32 lv,
                    i32 noise, const i32* margins, i32 tileIndex, i32 n, i32 W, i32 H, i32 reduceMode,
                    const IntRect* roi);
i32 NightStrip_ExpandAddLevels(const ImageFrame* fusedCoarse, const ImageFrame* coarseRef, const ImageFrame* fineRef,
                               ImageFrame* out, const i32* overlaps, u8* scratch, i32 scratchBytes, i32 level,
                               i32 boxFirst);
i32 NightImg_InitView(u8* buffer, i32 width, i32 height, u32 format, ImageFrame* out, const ImageFrame* tmpl);
// Block-matching smoothing of the parts of a border tile's level that lie
// outside the region of interest. copy holds the level's plane 0 while it
// runs (w + (h - 1) x pitch bytes; null: taken from the heap, nothing done
// when that fails).
void NightStrip_RoiBorderSmooth(ImageFrame* level, const IntRect* roi, i32 W, i32 H, i32 tileIndex, i32 n, i32 l,
                                u8* copy);
void NightStrip_BlockSmooth2x2(const u8* src, u8* dst, i32 pitch, i32 reserved, i32 firstColumn, i32 endColumn,
                               i32 reserved2, i32 step);

// Level fusion on 2 x 2 blocks (levels 2 and 3).
i32 NightStrip_FuseLevelEntry(const ImageFrame* levels, ImageFrame* dst, ImageFrame* const* smoothed,
                              NightFuseWork* work, const NightWeightTables* entry, i32 ref, i32 level, i32 N,
                              i32 smoothSel, u32* scratch, const i32* overlaps);
i32 NightStrip_FuseLevel(const ImageFrame* levels, ImageFrame* dst, ImageFrame* const* smoothed, i32 N,
                         NightFuseWork* work, const u32* lumaTable, const u32* chromaTable, const u32* recip, i32 ref,
                         i32 level, const i32* overlaps, i32 w, i32 smoothSel, u32* scratch);
void NightStrip_BoxMeanUV(const u8* src, i32 pairs, i32 rows, i32 srcPitch, u8* dst, i32 dstPitch, i32 first, i32 end,
                          i32 r, u32* scratch);

// Fine fusion on 4 x 4 blocks (levels 1 and 0) with deficits, completion
// and the weight map.
i32 NightStrip_FuseFineEntry(const ImageFrame* levels, ImageFrame* dst, const ImageFrame* smoothed,
                             const ImageFrame* guideA, NightStripWork* work, i32 overlapPixels,
                             const NightWeightTables* entry, i32 ref, i32 level, i32 N, const i32* overlaps,
                             const ImageFrame* guideB, i32 final);
i32 NightStrip_FuseFine(const ImageFrame* levels, ImageFrame* dst, const ImageFrame* smoothed,
                        const ImageFrame* guideA, NightStripWork* work, i32 N, const u32* lumaTable,
                        const u32* chromaTable, const u32* recip, i32 ref, i32 level, const i32* overlaps, i32 w,
                        const ImageFrame* guideB, i32 final);
// 5 x 5 box means of one plane (luma) or interleaved pairs (chroma); with
// sparse set only even rows and even columns (pairs) are computed. colSums
// holds a row's column sums (width, or 2 x pairs, entries).
void NightStrip_SmoothLuma5(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, bool sparse,
                            i16* colSums);
void NightStrip_SmoothChroma5(const u8* src, i32 pairs, i32 rows, i32 srcPitch, u8* dst, i32 dstPitch, bool sparse,
                              i16* colSums);

// Spatial completion: costs and the weighted add of displaced copies of the
// reference's own block (interleaved chroma levels).
void NightStrip_CompleteCostNV(const u8* sLuma, const u8* sChroma, i32 lumaPitch, i32 chromaPitch, i32 candidate,
                               u32* lumaCost, u32* chromaCost, i32 withChroma);
void NightStrip_CompleteCostsNV(const u8* sLuma, const u8* sChroma, i32 lumaPitch, i32 chromaPitch, u32* lumaCosts,
                                u32* chromaCosts);
void NightStrip_CompleteAdd(const u8* rLuma, const u8* rChroma, i32 lumaPitch, i32 chromaPitch, const u32* lumaCosts,
                            const u32* chromaCosts, u32* acc, const u32* lumaTable, const u32* chromaTable,
                            i32 strength);
// Three-plane completion costs: 16 packed luma costs (c << 8 | k) and the
// eight chroma pair costs of each plane.
void NightStrip_CompleteCostPlanar(const u8* rLuma, const u8* rU, const u8* rV, i32 lumaPitch, i32 chromaPitch,
                                   u32* lumaCosts, u32* uCosts, u32* vCosts);
// Strength factor of the completion by smoothing selector.
f64 NightStrip_CompletionFactor(i32 smoothSel, bool guided);

#endif
