// Calibrated rectification maps: from a stereo calibration, per camera a pair
// of float maps (source x and source y for every rectified pixel, row-major,
// no padding) that undo the lens distortion and turn camera 2 into camera 1's
// orientation. Two lens models: A, a polynomial radial model with six
// coefficients; B, a radial profile (distortion in percent at eleven
// normalised radii) turned into a table over the squared pixel radius.
//
// Each map build and table fill runs its rows on a 4-thread worker pool that
// the builds of the process share (made on first use; a build that finds it
// busy with another thread's build makes a private one); when no pool can be
// made, the same work runs on the calling thread. Results never depend on
// the thread count.
//
// Sizes are (width, height) pairs. Map builders answer VL_OK, VL_BAD_ARG (null
// record or plane, size below 1, a record field, parameter or profile entry
// they read that is no number; nothing is written then) or VL_NO_MEMORY (maps
// then are not complete).
#ifndef VORLUNE_CALIB_CALIB_RECTIFY_H
#define VORLUNE_CALIB_CALIB_RECTIFY_H

#include "calib/calib_blob.h"
#include "calib/calib_rotation.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Radial distortion in percent at normalised radii 0.0, 0.1, ..., 1.0 of the
// half diagonal; entry 0 is always taken as 0.
typedef struct RadialProfile {
  f32 afPct[11];
} RadialProfile;

// Per-view parameters written for camera 1 (32-bit fields in this order).
typedef struct RectifyParams {
  f32 afIntrinsics[4];  // s*fx, s*fy, s*cx, s*cy of camera 1 (s the output scale)
  f32 fReserved4;       // 0
  f32 afRectified[4];   // rectified fx', fy', cx', cy'
  f32 fReserved9;       // 0
  f32 afDistortion[8];  // k1, k2, k3, p1, p2, k4, k5, k6
  f32 afR1[9];          // rectifying rotation of camera 1, row-major
  i32 iMapWidth;
  i32 iMapHeight;
  i32 iBaselineAxis;  // axis of the baseline (0 x, 1 y); symmetric modes only
  f32 fRot2Deg;       // z component of camera 2's rectifying rotation vector, degrees; symmetric modes only
} RectifyParams;

// Modes of the rectifying transforms.
enum CalibRectifyMode {
  // Both views turned half-way towards each other and then together about
  // the baseline (Bouguet's rectification); principal points from view 1's
  // undistorted corners.
  CALIB_RECTIFY_SYMMETRIC = 0,
  // Camera 2 turned into camera 1's orientation, both with camera 1's scaled
  // intrinsics: the mode of every map builder.
  CALIB_RECTIFY_CALIBRATED = 1,
  // As CALIB_RECTIFY_SYMMETRIC with both principal points at the centre of
  // the fifth size.
  CALIB_RECTIFY_SYMMETRIC_CENTRED = 2
};

// Rotations and distortion arrays (k1, k2, p1, p2, k3, k4, k5, k6) a
// rectifying transform returns.
typedef struct CalibTransformOut {
  f32 afR1[9];
  f32 afR2[9];
  f32 afDist1[8];
  f32 afDist2[8];
} CalibTransformOut;

// What the model-B transform returns besides: H = inverse(P' R) of each map,
// the two profiles it used, and the two tables (entries 0 .. iTable computed
// and 500 zero entries after them), blocks of handle 0 the caller frees with
// MMemFree.
typedef struct CalibTransformTables {
  f32 afH1[9];
  f32 afH2[9];
  RadialProfile stProfile1;
  RadialProfile stProfile2;
  f32* pfTable1;
  i32 iTable1;
  f32* pfTable2;
  i32 iTable2;
} CalibTransformTables;

// The rectifying transform on a 38-float record copy `rec`, which it changes
// (principal points shifted by half the crop from the stored sizes; in the
// symmetric modes translations of magnitude <= 0.05 set to 0). sizes: view 1,
// view 2, map 1, map 2 and a fifth (map 1's in the builders). Writes the
// rotations and distortion arrays, P1 and P2 (3 x 4, zero but for their left
// blocks; left zero in modes other than those above) and params (fields 29
// and 30 in the symmetric modes only). VL_OK, or VL_BAD_ARG for a null
// argument, projection matrices smaller than 3 x 4 or a view 1 size below 1.
i32 Calib_RectifyTransformA(f32* rec, const i32 sizes[5][2], i32 mode, CalibTransformOut* out, CalibMat* p1,
                            CalibMat* p2, RectifyParams* params);
// The same, then the model-B profiles (profileFlag bit 0: the given ones;
// else derived from the record, the given outer entries blended in; both
// given profiles are required), the homographies and the tables, table 2 for
// a sixth size (map 2's in the builders). VL_OK; VL_BAD_ARG also for a
// profile that is no number; VL_NO_MEMORY (no table is held then).
i32 Calib_RectifyTransformB(f32* rec, const i32 sizes[6][2], i32 mode, u8 profileFlag, const RadialProfile* profile1,
                            const RadialProfile* profile2, CalibTransformOut* out, CalibMat* p1, CalibMat* p2,
                            RectifyParams* params, CalibTransformTables* tables);

// Padding that keeps a W x H view whole under a small rotation by angleDeg.
// Writes outPad (even numbers) and outSize = (W + 2 pad.x, H + 2 pad.y);
// VL_BAD_ARG (nothing written) for null outputs, negative sizes, a focal
// length not above 0, a rotation without finite padding or a padded size
// beyond 32 bits.
i32 Calib_RotateCrop(i32 width, i32 height, i32 outSize[2], i32 outPad[2], f32 focal, f32 angleDeg);

// Adapts a calibration to the delivered view sizes: centred crop to the stored
// sizes, scale, extra rotation angles (degrees; null means none). The size
// fields of out keep only their tangential remainders. in and out may be the
// same record; count (0..38) floats are copied.
i32 Calib_AdaptToImage(const CalibRecord* in, i32 count, i32 width1, i32 height1, i32 width2, i32 height2,
                       const f32 corrections[3], CalibRecord* out, f32 scale1, f32 scale2);

// Both cameras' maps at one map size (A, B) or map 1 and map 2 at their own
// sizes (A2, B2). params may be null.
i32 Calib_RectifyMapsA(i32 width1, i32 height1, i32 width2, i32 height2, i32 mapWidth, i32 mapHeight, f32* mapX1,
                       f32* mapY1, f32* mapX2, f32* mapY2, const CalibRecord* record, RectifyParams* params);
i32 Calib_RectifyMapsA2(i32 width1, i32 height1, i32 width2, i32 height2, i32 map1Width, i32 map1Height,
                        i32 map2Width, i32 map2Height, f32* mapX1, f32* mapY1, f32* mapX2, f32* mapY2,
                        const CalibRecord* record, RectifyParams* params);
// Model B: with profileFlag bit 0 the given profiles are used as they are;
// without it they are derived from the record and the given outer entries
// blended in. Both profiles are required either way.
i32 Calib_RectifyMapsB(i32 width1, i32 height1, i32 width2, i32 height2, i32 mapWidth, i32 mapHeight, f32* mapX1,
                       f32* mapY1, f32* mapX2, f32* mapY2, const CalibRecord* record, RectifyParams* params,
                       u8 profileFlag, const RadialProfile* profile1, const RadialProfile* profile2);
i32 Calib_RectifyMapsB2(i32 width1, i32 height1, i32 width2, i32 height2, i32 map1Width, i32 map1Height,
                        i32 map2Width, i32 map2Height, f32* mapX1, f32* mapY1, f32* mapX2, f32* mapY2,
                        const CalibRecord* record, RectifyParams* params, u8 profileFlag,
                        const RadialProfile* profile1, const RadialProfile* profile2);

// Camera 1's maps from a parameter record, at the given map size.
i32 Calib_ViewMapsA(i32 width, i32 height, f32* mapX, f32* mapY, const RectifyParams* params);
i32 Calib_ViewMapsB(i32 width, i32 height, f32* mapX, f32* mapY, const RectifyParams* params,
                    const RadialProfile* profile, u32 profileFlag);

// Model-B table length basis: max over eight border points of the squared
// pixel radius of H * (x, y, 1), rounded, plus 10 * width (capped at 2^30 +
// 10 * width for degenerate geometry; the sum saturates at INT32_MAX). The
// table has (result >> 10) + 1 computed entries.
i32 Calib_MaxMapRadius2(const f32 h[9], i32 width, i32 height, f32 fx, f32 fy);
// Fills table[0 .. n] with the model-B factor for squared radius 1024 i;
// (a, b) is the principal point the radius is normalised by. Returns VL_OK
// (VL_BAD_ARG for a null profile or table, or n < 0).
// Ends the shared pool's workers and frees it; the next build makes it again.
// Call it with no build running (at unload it is done anyway).
void Calib_ReleaseMapPool(void);
i32 Calib_BuildProfileTable(const RadialProfile* profile, i32 n, f32* table, f32 a, f32 b);

#ifdef __cplusplus
}
#endif

#endif
