// Guided matching pieces of the census stereo matcher: the guide record of
// the prior-guided level (hung on the matcher object), its guide-region
// rotation, the blend of a second cost volume into the first, the
// variance weights and a size rule of the matcher's working memory.
#ifndef VORLUNE_REFOCUS_STEREO_STEREO_GUIDE_H
#define VORLUNE_REFOCUS_STEREO_STEREO_GUIDE_H

#include <opencv2/core/core.hpp>

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

typedef struct CensusStereo_PlaneDesc {
  u8* data;
  i32 pitch;  // bytes
  i32 width;
  i32 height;
} CensusStereo_PlaneDesc;

// The guide record: the matcher object's pExt, present only for objects made
// for the prior-guided level. The settings are stored for the matcher core,
// which gives them their meaning.
typedef struct CensusStereoLevel4Ext {
  MemHandle memHandle;  // handle of planeBuffer (0: the process heap)
  u8* planeBuffer;      // one buffer holding every working plane
  u64 u64Value1;
  u64 u64Value2;
  i64 i64Value3;
  i32 aiRegion[8];  // two rectangles (left, top, right, bottom), turned with the image
  // Planes 0..3: the caller's four guide images; planes 4..9: six working
  // planes of smallRows x smallCols, pitch smallCols.
  CensusStereo_PlaneDesc astPlane[10];
  i32 iSetting3;
  i32 iSetting4;
  u64 u64Setting5;
  u64 u64Setting6;
  u64 u64Setting7;
  i32 iSetting8;
  f64 dSetting1;
  f64 dSetting2;
  u8 au8Block[24];
} CensusStereo_GuideRecord;

// Zero-filled record from the process heap, hung on ctx. VL_OK; VL_BAD_ARG for
// a null context; VL_NO_MEMORY when the record cannot be had.
i32 CensusStereo_GuideRecordCreate(CensusStereoCtx* ctx);
// Frees the plane buffer (with its handle) and the record, and clears the
// pointer. VL_OK; VL_BAD_ARG when guide or *guide is null.
i32 CensusStereo_GuideRecordDestroy(CensusStereo_GuideRecord** guide);
// Takes a zero-filled plane buffer of 4 * rows * cols + 6 * smallRows *
// smallCols bytes (releasing the previous one) and lays out the ten planes.
// VL_OK; VL_BAD_ARG for a null context or record; VL_NO_MEMORY when the
// buffer cannot be had.
i32 CensusStereo_GuideRecordAlloc(CensusStereoCtx* ctx, i32 smallRows, i32 smallCols, i32 rows, i32 cols);
// Fills the record before a run: plane buffer, values, the four images,
// settings and block, then the region turned by rotation (0, 90, 180 or 270;
// any other gives 2 after everything else is stored).
i32 CensusStereo_GuideRecordSetup(CensusStereoCtx* ctx, i32 smallRows, i32 smallCols, u64 value1, u64 value2,
                                  i32 value3, const i32* regionRects, i32 rotation, f64 setting1, f64 setting2,
                                  const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& image3,
                                  const cv::Mat& image4, const void* block24, i32 setting3, i32 setting4,
                                  u64 setting5, u64 setting6, u64 setting7, i32 setting8);

// Writes the two rectangles r[0..3], r[4..7] turned with an image of rows x
// cols into the guide record: 90 gives (cols-1-b, l, cols-1-t, r), 180
// (cols-1-r, rows-1-b, cols-1-l, rows-1-t), 270 (t, rows-1-r, b, rows-1-l);
// 0 writes nothing. VL_OK, or VL_BAD_ARG for any other rotation (nothing
// written) or a context without a guide record.
i32 CensusStereo_RotateGuideRegion(CensusStereoCtx* ctx, const i32* r, i32 rotation, i32 rows, i32 cols);

// Band record of the cost-volume blend.
typedef struct CensusStereo_BlendBandRecord {
  i32 iBand;
  u8* A;
  const u8* B;
  i32 costPitch;
  const u8* M0;
  i32 m0Pitch;
  cv::Mat M1;
  cv::Mat W;
  cv::Mat M2;
  i32 rowStart;
  i32 rowEnd;
  i32 costRows;
  i32 maskCols;
  i32 rows;
  i32 cols;
  i32 D;
  i32 rowNum;
  i32 rowDen;
  i32 colNum;
  i32 colDen;
} CensusStereo_BlendBandRecord;

// Blends B into A where M0[cy][cx] <= 9, M1[y][x] != 0 and M2[y][x] == 0,
// for weight-map pixel (y, x) of rows x cols, cost row
// cy = min(trunc(rowNum * y / rowDen + 0.5), costRows - 1) and mask column
// cx = min(trunc(colNum * x / colDen + 0.5), maskCols - 1):
//   A[cy][x*D + d] = round((w * B + (255 - w) * A) / 255), w = W[y][x].
// Weight-map rows that share a cost row blend it again, in row order. With a
// pool four bands whose borders move to the first row of a new cost row, so
// no two bands touch one cost row.
void CensusStereo_BlendCostVolumes(WorkerPool* pool, i32 rows, i32 cols, i32 costRows, i32 maskCols, u8* A,
                                   const u8* B, i32 costPitch, const u8* M0, i32 m0Pitch, const cv::Mat& M1,
                                   const cv::Mat& W, const cv::Mat& M2, i32 D, i32 rowNum, i32 rowDen, i32 colNum,
                                   i32 colDen);
void CensusStereo_BlendBandTask(void* record);
void CensusStereo_BlendBandRelease(CensusStereo_BlendBandRecord* record);

// Record of the variance weight task.
typedef struct CensusStereo_VarianceWeightRecord {
  i32 rowStart;
  i32 rowEnd;
  const u8* mask;
  i32 cols;
  i32 maskPitch;
  cv::Mat mean;    // u8
  cv::Mat meanSq;  // u16
  cv::Mat out;     // u8
} CensusStereo_VarianceWeightRecord;

// out = min(trunc(256 * exp((meanSq - mean^2) / -100) + 0.5), 255) where the
// mask is non-zero, rows rowStart..rowEnd-1; other pixels keep their value.
void CensusStereo_VarianceWeightTask(void* record);
void CensusStereo_VarianceWeightRelease(CensusStereo_VarianceWeightRecord* record);

// Edges between 4-neighbours of a w x h grid: (w - 1) * h + (h - 1) * w.
i32 CensusStereo_GridEdgeCount(i32 w, i32 h);

#endif
