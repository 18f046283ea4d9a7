// ISO-band tuning of the night engine for the still family's enhancement
// pass: two tables (one for camera 1, one for every other camera) of seven
// ISO bands, each row 20 values that feed the parameter setters in a fixed
// order, most of them rescaled from percent to the setter's range.
#ifndef VORLUNE_NIGHT_NIGHT_TUNING_H
#define VORLUNE_NIGHT_NIGHT_TUNING_H

#include "night/night_param.h"

#define NIGHT_TUNING_BANDS 7
#define NIGHT_TUNING_COLUMNS 20

// Band of an ISO: 0 below 100, 1 below 200, 2 below 400, 3 below 800, 4 below
// 1200, 5 below 2300, 6 otherwise.
i32 NightTuning_Band(i32 iso);
// The table of a camera: the second table for camera 1, else the first.
const i64 (*NightTuning_Table(i32 cameraId))[NIGHT_TUNING_COLUMNS];
// The integer nearest to c x scale / 100 (halves away from zero).
i32 NightTuning_Scale(i64 c, i32 scale);
// Calls the 20 setters in column order with the row's values: fusion level
// c/10, strength c, window 16 + 0.32c, detail level 0.2c, offset 0.64c,
// mode c, ratio c, denoise levels 0.2c, then the rest as they are.
void NightTuning_Apply(NightParam* params, const i64 row[NIGHT_TUNING_COLUMNS]);

#endif
