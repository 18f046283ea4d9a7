/*
 * Maps an ISO value and a camera id to settings of a NightParam. The band function yields a row
 * index, the table function yields the table to index with it, and the apply step hands the row's
 * columns to the setters one by one. The functions share no mutable state, and out-of-range
 * numbers are pinned to the ends of i32.
 */
#include "night/night_tuning.h"

#include <cmath>

namespace {

// Rows follow NightTuning_Band and columns follow the c[] indices in NightTuning_Apply, so moving
// a column here silently feeds another setter. In row 0, the 60 in column 0 becomes fusion level
// 60 * 10 / 100 = 6.
const i64 kTableDefault[NIGHT_TUNING_BANDS][NIGHT_TUNING_COLUMNS] = {
    {60, 0, 50, 30, 0, 0, 80, 10, 10, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1},
    {70, 0, 50, 30, 0, 0, 80, 50, 50, 0, 0, 2, 1, 1, 1, 1, 0, 0, 0, 0},
    {70, 0, 50, 20, 0, 0, 80, 60, 60, 0, 0, 2, 1, 1, 1, 3, 0, 0, 0, 0},
    {80, 0, 50, 20, 0, 0, 80, 40, 40, 1, 1, 3, 1, 1, 1, 1, 0, 0, 0, 0},
    {90, 0, 60, 20, 0, 0, 80, 60, 60, 1, 1, 2, 1, 1, 1, 1, 0, 0, 0, 1},
    {90, 0, 60, 30, 0, 0, 80, 40, 40, 1, 1, 3, 1, 3, 1, 1, 0, 0, 0, 0},
    {90, 0, 60, 20, 0, 0, 80, 60, 60, 1, 1, 3, 1, 3, 1, 1, 0, 0, 0, 0},
};

const i64 kTableCamera1[NIGHT_TUNING_BANDS][NIGHT_TUNING_COLUMNS] = {
    {50, 0, 45, 20, 0, 0, 80, 0, 20, 0, 0, 1, 1, 1, 1, 3, 0, 0, 0, 1},
    {60, 0, 50, 30, 0, 0, 80, 50, 50, 1, 0, 2, 1, 1, 1, 3, 0, 0, 0, 1},
    {70, 0, 45, 20, 0, 0, 80, 60, 60, 1, 0, 2, 1, 1, 1, 3, 0, 0, 0, 0},
    {80, 0, 50, 20, 0, 0, 80, 40, 40, 1, 0, 3, 1, 1, 1, 1, 0, 0, 0, 0},
    {90, 0, 60, 20, 0, 0, 80, 30, 20, 1, 0, 3, 1, 1, 1, 1, 0, 0, 0, 0},
    {90, 0, 60, 20, 5, 0, 80, 20, 20, 1, 0, 3, 1, 1, 1, 1, 0, 0, 0, 0},
    {90, 0, 50, 20, 5, 1, 80, 10, 20, 1, 0, 3, 1, 1, 1, 1, 0, 0, 0, 0},
};

// Values beyond i32 are kept at its ends (the run clamps them anyway).
i32 Narrow(i64 v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<i32>(v)); }

}  // namespace

i32 NightTuning_Band(i32 iso) {
  // Bounds are exclusive: 100 is already band 1, and a negative ISO lands in band 0.
  if (iso < 100) return 0;
  if (iso < 200) return 1;
  if (iso < 400) return 2;
  if (iso < 800) return 3;
  if (iso < 1200) return 4;
  if (iso < 2300) return 5;
  return 6;
}

const i64 (*NightTuning_Table(i32 cameraId))[NIGHT_TUNING_COLUMNS] {
  return cameraId == 1 ? kTableCamera1 : kTableDefault;
}

i32 NightTuning_Scale(i64 c, i32 scale) {
  // The product is formed in f64, so a large c cannot overflow; 45 at scale 32 gives 14.4, stored
  // as 14.
  const f64 v = std::round(static_cast<f64>(c) * scale / 100.0);
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<i32>(v));
}

void NightTuning_Apply(NightParam* p, const i64 c[NIGHT_TUNING_COLUMNS]) {
  if (!p || !c) return;
  NightParam_SetFusionLevel(p, NightTuning_Scale(c[0], 10));
  NightParam_SetMergeStrength(p, Narrow(c[1]));
  // The sum is taken in i64 because the scaled value may already be INT32_MAX; a column of 50
  // gives 16 + 16 = 32.
  NightParam_SetMergeWindow(p, Narrow(static_cast<i64>(NightTuning_Scale(c[2], 32)) + 16));
  NightParam_SetDetailLevel(p, NightTuning_Scale(c[3], 20));
  NightParam_SetMergeOffset(p, NightTuning_Scale(c[4], 64));
  NightParam_SetMergeMode(p, Narrow(c[5]));
  NightParam_SetMergeRatio(p, Narrow(c[6]));
  NightParam_SetDenoiseLevel(p, NightTuning_Scale(c[7], 20));
  NightParam_SetDenoiseLevel2(p, NightTuning_Scale(c[8], 20));
  NightParam_SetKeepMerged(p, Narrow(c[9]));
  NightParam_SetDenoiseMode(p, Narrow(c[10]));
  NightParam_SetAlignOption(p, Narrow(c[11]));
  NightParam_SetPreFiltType(p, Narrow(c[12]));
  NightParam_SetPreFiltSize(p, Narrow(c[13]));
  NightParam_SetPreFiltType2(p, Narrow(c[14]));
  NightParam_SetPreFiltSize2(p, Narrow(c[15]));
  NightParam_SetPostEnable(p, Narrow(c[16]));
  NightParam_SetOption20(p, Narrow(c[17]));
  NightParam_SetPreFiltFlag(p, Narrow(c[18]));
  NightParam_SetDetailMode(p, Narrow(c[19]));
}
