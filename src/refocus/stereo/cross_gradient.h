// Cross-smoothed gradient map: the magnitude of the horizontal 3x3 Sobel
// gradient of a grey view, clipped to 31 with values below 3 set to 0 (the
// first and last column of every row read 31), averaged over every pixel's
// cross-based support region with each arm shortened by 2. The rows above
// and below the image are mirrored (row 0 reads row 1 on both sides, the last
// row the one before it).
#ifndef VORLUNE_REFOCUS_STEREO_CROSS_GRADIENT_H
#define VORLUNE_REFOCUS_STEREO_CROSS_GRADIENT_H

#include <stddef.h>

#include "platform/vl_types.h"
#include "common/worker_pool.h"

typedef struct GradientTaskArgs {
  i32 index;
  const u8* image;
  i32 imagePitch;
  u8* output;
  i32 pitch;  // of the output
  i32 height;
  i32 width;
  i32 threshold;
  i32 rowStart;
  i32 rowEnd;
  const u8* table;
  i32 offset;
} GradientTaskArgs;

typedef struct ArmShrinkTaskArgs {
  i32 index;
  const u8* left;
  const u8* right;
  const u8* up;
  const u8* down;
  u8* shortLeft;
  u8* shortRight;
  u8* shortUp;
  u8* shortDown;
  i32 pitch;       // of the input arms
  i32 shortPitch;  // of the shortened arms
  i32 width;
  i32 amount;
  i32 rowStart;
  i32 rowEnd;
} ArmShrinkTaskArgs;

typedef struct MapMeanTaskArgs {
  i32 index;
  const u8* map;
  i32 mapPitch;
  u8* output;
  i32 outputPitch;
  const u8* left;
  const u8* right;
  const u8* up;
  const u8* down;
  i32 armPitch;
  i32 height;
  i32 width;
  u32* rowScratch;      // width + 1 entries for this band
  u32* segmentSums;     // row 0; a zero row in front; pitch width
  u16* segmentLengths;  // row 0; a zero row in front; pitch width
  i32 rowStart;
  i32 rowEnd;
  i32 columnStart;
  i32 columnEnd;
} MapMeanTaskArgs;

// (11 * height + 22) * width + 16 bytes.
size_t CensusStereo_CrossGradientMapWorkSize(i32 height, i32 width);
// Scratch of CensusStereo_CrossMeanMap: four rows of width + 1 u32, then the
// segment sums (u32) and lengths (u16), each height + 1 rows of width.
size_t CensusStereo_CrossMeanMapScratchSize(i32 height, i32 width);

// VL_OK, or VL_NO_MEMORY when the working block cannot be taken from mem
// (output untouched).
i32 CensusStereo_CrossGradientMap(WorkerPool* pool, MemHandle mem, const u8* grey, i32 greyPitch, const u8* left,
                                  const u8* right, const u8* up, const u8* down, i32 armPitch, u8* output,
                                  i32 outputPitch, i32 height, i32 width);

// Clip table of 2304 entries: T(i) = min(max(i - 993, 0), 62).
void CensusStereo_GradientClipTable(u8* table);

void CensusStereo_GradientRow(const u8* rowAbove, const u8* row, const u8* rowBelow, u8* outputRow, i32 threshold,
                              i32 width, const u8* table, i32 offset);
void CensusStereo_GradientRows(const u8* image, i32 imagePitch, u8* output, i32 pitch, i32 height, i32 width,
                               i32 threshold, const u8* table, i32 offset, i32 rowStart, i32 rowEnd);
void CensusStereo_GradientTask(void* args);  // GradientTaskArgs
void CensusStereo_ArmShrinkTask(void* args);  // ArmShrinkTaskArgs

// Horizontal-then-vertical rounded cross mean (s + n / 2) / n of a u8 map.
// Row bands, then column bands on the pool; inline without one.
void CensusStereo_CrossMeanMap(WorkerPool* pool, const u8* map, i32 mapPitch, u8* output, i32 outputPitch,
                               const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                               i32 height, i32 width, void* scratch);
void CensusStereo_MapRowSegmentTask(void* args);   // MapMeanTaskArgs
void CensusStereo_MapColumnMeanTask(void* args);   // MapMeanTaskArgs
void CensusStereo_MapColumnMean(u32* segmentSums, u16* segmentLengths, i32 pitch, const u8* up, const u8* down,
                                i32 armPitch, u8* output, i32 outputPitch, i32 height, i32 columnStart,
                                i32 columnEnd);

#endif
