// The rectifying rotations of a matched view pair: both views share K with
// f = (W + H) 3^p5 and the principal point at the centre; the main view
// turns about y and z (p0, p1), the auxiliary view about x, y and z (p2..p4),
// so that the pair becomes an ideal horizontal rig. A damped Gauss-Newton
// fit of the Sampson error of F = (R_main K^-1)^T E (R_aux K^-1) (E the cross
// matrix of (1, 0, 0)), then a common turn about x and horizontal shifts that
// keep the image centre in the middle.
#ifndef VORLUNE_DEPTH_DEPTH_RECTOPT_H
#define VORLUNE_DEPTH_DEPTH_RECTOPT_H

#include "depth/depth_matrix.h"
#include "depth/depth_surf.h"

typedef struct RectOptCtx {
  MemHandle hMem;
  const MatchPair* pPairs;
  i32 iCount;
  i32 iWidth, iHeight;
  i32 aiDropped[6];  // parameters left out of the current normal system, ascending
  i32 iDropped;
  u64 llSolved;
  f64 dRmsStart;
  f64 dRms;
  f64 adParam[6];
  f64 adHMain[9], adHAux[9];
} RectOptCtx;

RectOptCtx* RectOpt_Create(MemHandle mem);
void RectOpt_Release(RectOptCtx** ctx);
// 0 rejected (no context, n < 7, an empty size, or angles too large:
// |p1| > 0.1 or |p5| > 0.4, with its line on standard output); 2 when
// |p1| < 0.1, |p5| < 0.1 and the RMS cost is below *costLimit (lowered to
// it); else 1.
i32 RectOpt_SolveChecked(RectOptCtx* ctx, const MatchPair* pairs, i32 n, i32 W, i32 H, f32* costLimit);
// The angle and cost check of a finished fit (the result above).
i32 RectOpt_Classify(const RectOptCtx* ctx, f32* costLimit);
// The fitted homographies when the fit ran to its end, else identities;
// returns llSolved.
u64 RectOpt_GetHomographies(RectOptCtx* ctx, f64 hMain[9], f64 hAux[9]);

void RectOpt_Solve(RectOptCtx* ctx);
i32 RectOpt_LevenbergMarquardt(RectOptCtx* ctx, i32 maxIter, f64 eps);
void RectOpt_Residuals(const RectOptCtx* ctx, const f64 p[6], VecD* r);
void RectOpt_Jacobian(const RectOptCtx* ctx, const f64 p[6], MatD* J);
// Leaves out every parameter whose diagonal entry is at most 1e-9 of the
// largest; A and g are replaced by the reduced ones (false without memory).
bool RectOpt_DropWeakParams(RectOptCtx* ctx, MatD** A, VecD** g);
// A full-length step with zeros at the left-out parameters.
bool RectOpt_RestoreStep(RectOptCtx* ctx, VecD** step);
void RectOpt_CentreHomographies(RectOptCtx* ctx);

void RectOpt_MainRotation(const f64 p[6], f64 R[9]);
void RectOpt_AuxRotation(const f64 p[6], f64 R[9]);
// Rx, Ry, Rz (or their derivatives): 0, or 2 for another axis.
i32 RectOpt_AxisRotation(char axis, i32 derivative, f64 out[9], f64 angle);
void Homography_MapPoint(const f64 H[9], f64* x, f64* y);

// Solves A x = b by LU with scaled partial pivoting (A overwritten by its
// factors; *x reused when it has b's length). 1, or 0 when A is singular or
// memory is missing (x then holds b when it could be made).
i32 solveLU(MemHandle mem, MatD* A, const VecD* b, VecD** x);

#endif
