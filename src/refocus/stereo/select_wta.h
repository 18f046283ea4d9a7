// Winner selection over a matcher cost volume (compact rows, working column k
// owning D consecutive costs, cost index j standing for disparity
// dmin + D - 1 - j; the pitch counts cost elements).
//
// Winner-take-all (reference view): the smallest cost wins, the smallest index
// among equal costs (the largest disparity); a cost equal to the sentinel (255
// for u8, 32767 for int16 costs) never wins. The second minimum leaves out the
// winner and its two neighbours. confidence = 0 when either minimum is 0, else
// min((m2 - m1) * 16384 / m1, 16384). disparity = (dmin + D - 1 - i1) * 16.
//
// Other view: the disparity of full-view column x of the other view is found
// on the diagonal of the same volume, candidates dmin + j for which the
// reference column x + dmin + j exists, the largest disparity winning ties;
// (dmin - 1) * 16 when no candidate has a cost below the sentinel.
//
// The multi-row functions split the rows into 4 bands (rows / 4 each, the
// last takes the rest) on the pool, or run on the calling thread without one.
#ifndef VORLUNE_REFOCUS_STEREO_SELECT_WTA_H
#define VORLUNE_REFOCUS_STEREO_SELECT_WTA_H

#include "common/vl_bands.h"
#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/stereo/census_stereo_types.h"

// Band records: the band's rows and index, then the values of the rows.
typedef struct CensusStereo_SelectBandRecord {
  VlRowBand rows;
  i32 band;
  const void* pCost;
  i32 iCostPitch;
  DisparityMapS16* pDisp;
  i32 iDispPitch;
  u16* pConf;
  i32 iConfPitch;
  i32 iRows;
  i32 iWidth;
  i32 iDispMin;
  i32 iDispNum;
} CensusStereo_SelectBandRecord;

typedef struct CensusStereo_SelectRightBandRecord {
  VlRowBand rows;
  i32 band;
  const void* pCost;
  i32 iCostPitch;
  DisparityMapS16* pOut;
  i32 iOutPitch;
  i32 iRows;
  i32 iWidth;
  i32 iDispMin;
  i32 iDispNum;
  i32 iFullWidth;
  const i16* pColFullToWork;
  const i16* pColWorkToFull;
} CensusStereo_SelectRightBandRecord;

void CensusStereo_SelectWtaU8(WorkerPool* pool, const u8* cost, i32 costPitch, DisparityMapS16* disp, i32 dispPitch,
                              u16* confidence, i32 confPitch, i32 rows, i32 width, i32 dmin, i32 D);
void CensusStereo_SelectWtaS16(WorkerPool* pool, const i16* cost, i32 costPitch, DisparityMapS16* disp,
                               i32 dispPitch, u16* confidence, i32 confPitch, i32 rows, i32 width, i32 dmin, i32 D);
void CensusStereo_SelectWtaU8Rows(const u8* cost, i32 costPitch, DisparityMapS16* disp, i32 dispPitch,
                                  u16* confidence, i32 confPitch, i32 rows, i32 width, i32 dmin, i32 D,
                                  i32 rowStart, i32 rowEnd);
void CensusStereo_SelectWtaS16Rows(const i16* cost, i32 costPitch, DisparityMapS16* disp, i32 dispPitch,
                                   u16* confidence, i32 confPitch, i32 rows, i32 width, i32 dmin, i32 D,
                                   i32 rowStart, i32 rowEnd);

// One row: out[k] is the other-view disparity at full-view column
// colWorkToFull[k].
void CensusStereo_SelectRightRowU8(const u8* costRow, DisparityMapS16* out, i32 width, i32 dmin, i32 D,
                                   i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull);
void CensusStereo_SelectRightRowS16(const i16* costRow, DisparityMapS16* out, i32 width, i32 dmin, i32 D,
                                    i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull);
void CensusStereo_SelectRightU8(WorkerPool* pool, const u8* cost, i32 costPitch, DisparityMapS16* out,
                                i32 outPitch, i32 rows, i32 width, i32 dmin, i32 D, i32 fullWidth,
                                const i16* colFullToWork, const i16* colWorkToFull);
void CensusStereo_SelectRightS16(WorkerPool* pool, const i16* cost, i32 costPitch, DisparityMapS16* out,
                                 i32 outPitch, i32 rows, i32 width, i32 dmin, i32 D, i32 fullWidth,
                                 const i16* colFullToWork, const i16* colWorkToFull);

#endif
