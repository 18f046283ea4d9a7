// CCD rectification of the still-image engine: fills the engine's six
// rectification map planes for both views from an adapted calibration, with
// the lens model the engine's state selects.
#ifndef VORLUNE_CALIB_REFOCUS_CCD_H
#define VORLUNE_CALIB_REFOCUS_CCD_H

#include "calib/calib_blob.h"
#include "calib/calib_rectify.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The part of the refocus engine context the CCD rectification reads and
// writes; the engine keeps one and passes it.
typedef struct RefocusCcdState {
  // Map planes, floats, row-major: camera 1 x, y (map size); camera 2 x, y
  // (map size, or camera 2's map size); camera 1 view-map x, y (map size).
  f32* pfMap[6];
  // Stored profiles of the two cameras (set by the distortion-profile setter).
  const RadialProfile* pstProfile[2];
  // 0: polynomial model A; 1: profile model B (the setter selects it).
  u32 uLensModelB;
  // Model B derives the profiles from the calibration and takes only the
  // entries from the first-stored indices on from the stored profiles.
  u32 uDeriveProfiles;
  i32 iFirstStored[2];
} RefocusCcdState;

// Both views' maps at the map size. Returns VL_OK, VL_BAD_ARG (null state,
// plane or record, missing profiles for model B, bad size) or VL_NO_MEMORY.
i32 RefocusCcd_RectifyB(RefocusCcdState* state, i32 width1, i32 height1, i32 width2, i32 height2, i32 mapWidth,
                        i32 mapHeight, const CalibRecord* record);
// The same with camera 2's maps at map2Size; the view maps stay at the map size.
i32 RefocusCcd_RectifyA(RefocusCcdState* state, i32 width1, i32 height1, i32 width2, i32 height2, i32 mapWidth,
                        i32 mapHeight, const i32 map2Size[2], const CalibRecord* record);

// Profile from the three even radial coefficients of a width x height view.
void RefocusCcd_PolyProfile(i32 width, i32 height, RadialProfile* out, f32 focal, f32 k1, f32 k2, f32 k3);

#ifdef __cplusplus
}
#endif

#endif
