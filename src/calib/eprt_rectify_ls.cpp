/*
 * Fits two virtual cameras to matched points and turns the fit into one homography per view. The
 * caller's setup fills an EprtLmProblem, Solve advances its current vector, and Homographies reads
 * that vector afterwards, so the three run in that order. Residuals and Jacobian build the same F
 * through CamerasOf and ModelF and must be changed together. The nine flag selects the parameter
 * layout: 0 to 4 are angles and 5 a focal exponent; with nine set, 6 is view 2's exponent and 7
 * and 8 scale its principal point. Allocation failures travel as empty matrices or vectors until
 * they become EPRT_NO_MEMORY.
 */
#include "calib/eprt_rectify_ls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/mmem_scoped.h"

namespace {

// Natural logarithm of 3. Focal lengths are stored as powers of 3, so this converts a logarithm to
// base 3 and appears as the factor in focal derivatives.
constexpr float kLn3 = 1.0986123f;

// Fills row by row; when the matrix could not be had, the empty one is returned for the callers to
// detect.
FMat Mat3(const float (&v)[9]) {
  FMat m(3, 3);
  if (!m.Empty())
    for (int k = 0; k < 9; ++k) m.data[k] = v[k];
  return m;
}

// Rotations and their derivatives (cos -> -sin, sin -> cos, 1 -> 0).
FMat Rx(float a, bool d = false) {
  const float c = std::cos(a), s = std::sin(a);
  if (d) return Mat3({0, 0, 0, 0, -s, -c, 0, c, -s});
  return Mat3({1, 0, 0, 0, c, -s, 0, s, c});
}
FMat Ry(float a, bool d = false) {
  const float c = std::cos(a), s = std::sin(a);
  if (d) return Mat3({-s, 0, c, 0, 0, 0, -c, 0, -s});
  return Mat3({c, 0, s, 0, 1, 0, -s, 0, c});
}
FMat Rz(float a, bool d = false) {
  const float c = std::cos(a), s = std::sin(a);
  if (d) return Mat3({-s, -c, 0, c, -s, 0, 0, 0, 0});
  return Mat3({c, -s, 0, s, c, 0, 0, 0, 1});
}

FMat K(float f, float cx, float cy) { return Mat3({f, 0, cx, 0, f, cy, 0, 0, 1}); }
FMat KInv(float f, float cx, float cy) { return Mat3({1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1}); }
// Derivative of KInv with respect to the focal exponent.
FMat KInvDExp(float f, float cx, float cy) {
  // The focal length is proportional to 3^t, so the derivative of 1/f by t is -ln(3)/f. Each entry
  // that holds 1/f is therefore its own value times -ln(3).
  FMat m = KInv(f, cx, cy);
  if (m.Empty()) return m;
  for (int k = 0; k < 9; ++k) m.data[k] *= -kLn3;
  // The constant 1 in this corner does not depend on the focal length, but the scaling above has
  // made it -ln(3).
  m(2, 2) = 0.0f;
  return m;
}

const FMat& EssentialRectified() {
  // Cross-product matrix of the x axis. For points (x1, y1, 1) and (x2, y2, 1) the product p1^T E
  // p2 is y2 - y1, so it vanishes exactly when both lie on the same row.
  static const FMat e = Mat3({0, 0, 0, 0, 0, -1, 0, 1, 0});
  return e;
}

// Any finite exponent gives a positive focal length, so the fit needs no sign check. For a 640 x
// 480 view, exponent 0 gives 1120 pixels and exponent -1 gives about 373.
float FocalOf(const EprtLmProblem* pb, float exponent) {
  return static_cast<float>(pb->width + pb->height) * std::pow(3.0f, exponent);
}

// The two camera factors of a model at theta: view 1 and view 2 inverse
// cameras, and their derivatives with respect to every parameter.
struct Cameras {
  // Focal lengths and view 2's principal point are in pixels. View 1's principal point has no
  // field because it stays at the image centre.
  float f1, f2, cx2, cy2;
  FMat k1inv, k2inv;
};

Cameras CamerasOf(const EprtLmProblem* pb, const FVec& th, bool nine) {
  Cameras c;
  const float hw = static_cast<float>(pb->width) / 2.0f, hh = static_cast<float>(pb->height) / 2.0f;
  c.f1 = FocalOf(pb, th(5));
  if (nine) {
    c.f2 = FocalOf(pb, th(6));
    // Parameters 7 and 8 are multiples of the half size, so the starting value 1 means the image
    // centre: for width 640, 1.0 gives 320 and 1.01 gives 323.2.
    c.cx2 = th(7) * hw;
    c.cy2 = th(8) * hh;
  } else {
    c.f2 = c.f1;
    c.cx2 = hw;
    c.cy2 = hh;
  }
  c.k1inv = KInv(c.f1, hw, hh);
  c.k2inv = KInv(c.f2, c.cx2, c.cy2);
  return c;
}

// F = (R1 K1^-1)^T E (R2 K2^-1)
FMat ModelF(const FMat& a1, const FMat& a2) {
  return FMat_Mul(FMat_Mul(FMat_Transpose(a1), EssentialRectified()), a2);
}

struct SampsonTerms {
  float e, a, b, c, d;
};

// Computes the epipolar error e = p1^T F p2 and the four partial derivatives that normalise it.
// Everything here is linear in F, which lets Jacobian pass a derivative of F and get the
// derivatives of these terms.
SampsonTerms Terms(const FMat& F, const PointPair& p) {
  // F p2 and F^T p1.
  const float fp0 = F(0, 0) * p.x2 + F(0, 1) * p.y2 + F(0, 2);
  const float fp1 = F(1, 0) * p.x2 + F(1, 1) * p.y2 + F(1, 2);
  const float fp2 = F(2, 0) * p.x2 + F(2, 1) * p.y2 + F(2, 2);
  const float ft0 = F(0, 0) * p.x1 + F(1, 0) * p.y1 + F(2, 0);
  const float ft1 = F(0, 1) * p.x1 + F(1, 1) * p.y1 + F(2, 1);
  SampsonTerms t;
  t.e = p.x1 * fp0 + p.y1 * fp1 + fp2;
  t.a = ft0;
  t.b = ft1;
  t.c = fp0;
  t.d = fp1;
  return t;
}

// r keeps its buffer from call to call (every entry is written).
void Residuals(const EprtLmProblem* pb, const FVec& th, bool nine, FVec* r) {
  const PointPair* pairs = pb->pairs;
  const i32 N = pb->pairCount;
  // The nine-parameter model appends one prior row per parameter after the N pair rows; Jacobian
  // has to use the same row layout.
  if (!r->Resize(N + (nine ? 9 : 0))) return;
  Cameras cam = CamerasOf(pb, th, nine);
  FMat a1 = FMat_Mul(Eprt_RotationYZ(th(0), th(1)), cam.k1inv);
  FMat a2 = FMat_Mul(Eprt_RotationXYZ(th(2), th(3), th(4)), cam.k2inv);
  FMat F = ModelF(a1, a2);
  if (F.Empty()) {
    // An empty vector is how Solve learns that F could not be built.
    r->Release();
    return;
  }
  for (i32 i = 0; i < N; ++i) {
    SampsonTerms t = Terms(F, pairs[i]);
    // The residual is the signed error over the gradient length, so its square is the Sampson
    // distance.
    const float s = t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d;
    (*r)(i) = t.e / std::sqrt(s);
  }
  // Each prior grows linearly with the distance from the start. At weight 100, a drift of 0.01
  // adds a residual of 1, as much as a pair with a Sampson error of one pixel.
  if (nine)
    for (i32 k = 0; k < 9; ++k) (*r)(N + k) = pb->weights(k) * (th(k) - pb->initial(k));
}

// J keeps its buffer from call to call (every entry is written).
void Jacobian(const EprtLmProblem* pb, const FVec& th, bool nine, FMat* J) {
  const PointPair* pairs = pb->pairs;
  const i32 N = pb->pairCount;
  const i32 P = nine ? 9 : 6;
  if (!J->Reshape(N + (nine ? 9 : 0), P)) return;
  const float hw = static_cast<float>(pb->width) / 2.0f, hh = static_cast<float>(pb->height) / 2.0f;
  Cameras cam = CamerasOf(pb, th, nine);
  FMat R1 = Eprt_RotationYZ(th(0), th(1));
  FMat R2 = Eprt_RotationXYZ(th(2), th(3), th(4));
  FMat a1 = FMat_Mul(R1, cam.k1inv);
  FMat a2 = FMat_Mul(R2, cam.k2inv);
  FMat F = ModelF(a1, a2);

  // dF/dtheta_k for every parameter.
  FMat dF[9];
  // F is linear in each rotation and each inverse camera, so its derivative by an angle is the
  // same product with that one factor differentiated. The factor order must match Eprt_RotationYZ
  // and Eprt_RotationXYZ.
  dF[0] = ModelF(FMat_Mul(FMat_Mul(Rz(th(1)), Ry(th(0), true)), cam.k1inv), a2);
  dF[1] = ModelF(FMat_Mul(FMat_Mul(Rz(th(1), true), Ry(th(0))), cam.k1inv), a2);
  dF[2] = ModelF(a1, FMat_Mul(FMat_Mul(FMat_Mul(Rz(th(4)), Ry(th(3))), Rx(th(2), true)), cam.k2inv));
  dF[3] = ModelF(a1, FMat_Mul(FMat_Mul(FMat_Mul(Rz(th(4)), Ry(th(3), true)), Rx(th(2))), cam.k2inv));
  dF[4] = ModelF(a1, FMat_Mul(FMat_Mul(FMat_Mul(Rz(th(4), true), Ry(th(3))), Rx(th(2))), cam.k2inv));
  FMat d1 = ModelF(FMat_Mul(R1, KInvDExp(cam.f1, hw, hh)), a2);
  if (!nine) {
    // Both views share the exponent here, so the product rule adds the contributions of the two
    // cameras.
    FMat d2 = ModelF(a1, FMat_Mul(R2, KInvDExp(cam.f2, cam.cx2, cam.cy2)));
    dF[5] = FMat(3, 3);
    if (!dF[5].Empty() && !d1.Empty() && !d2.Empty())
      for (int k = 0; k < 9; ++k) dF[5].data[k] = d1.data[k] + d2.data[k];
  } else {
    dF[5] = d1;
    dF[6] = ModelF(a1, FMat_Mul(R2, KInvDExp(cam.f2, cam.cx2, cam.cy2)));
    FMat k7(3, 3), k8(3, 3);
    if (!k7.Empty() && !k8.Empty()) {
      // The inverse camera holds -cx2/f2 with cx2 = th(7) * hw, so its derivative by th(7) is
      // -hw/f2 and all other entries have to be zero. The next line does the same for the row
      // coordinate.
      k7(0, 2) = -hw / cam.f2;
      k8(1, 2) = -hh / cam.f2;
    }
    dF[7] = ModelF(a1, FMat_Mul(R2, k7));
    dF[8] = ModelF(a1, FMat_Mul(R2, k8));
  }
  // One missing derivative makes the whole Jacobian unusable, so it is released and the caller
  // sees it empty.
  for (i32 k = 0; k < P; ++k)
    if (dF[k].Empty() || F.Empty()) {
      J->Release();
      return;
    }

  for (i32 i = 0; i < N; ++i) {
    const PointPair& p = pairs[i];
    SampsonTerms t = Terms(F, p);
    // Quotient rule for e / sqrt(s): the first term differentiates e, the second the normaliser,
    // whose derivative brings in s to the power 1.5.
    const float s = t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d;
    const float rs = std::sqrt(s);
    const float s32 = s * rs;
    for (i32 k = 0; k < P; ++k) {
      SampsonTerms q = Terms(dF[k], p);
      (*J)(i, k) = q.e / rs - t.e * (t.a * q.a + t.b * q.b + t.c * q.c + t.d * q.d) / s32;
    }
  }
  // A prior depends on its own parameter alone, which makes this block diagonal with the weights
  // on it.
  if (nine)
    for (i32 k = 0; k < 9; ++k)
      for (i32 j = 0; j < 9; ++j) (*J)(N + k, j) = j == k ? pb->weights(k) : 0.0f;
}

float SumSquares(const FVec& r) {
  float s = 0.0f;
  for (i32 i = 0; i < r.length; ++i) s += r(i) * r(i);
  return s;
}

// J^T J and J^T r, into the buffers A and g already hold.
bool NormalEquations(const FMat& J, const FVec& r, FMat* A, FVec* g) {
  return FMat_GramInto(J, A) && FMat_TransposeMulVecInto(J, r, g);
}

// Starts from pb->current and replaces it only when a trial lowers the squared sum, so the vector
// left behind is never worse than the starting one.
i32 Solve(EprtLmProblem* pb, bool nine, float* rmsBefore, float* rmsAfter) {
  const i32 N = pb->pairCount;
  const i32 P = nine ? 9 : 6;
  FVec r;
  FMat J;
  Residuals(pb, pb->current, nine, &r);
  Jacobian(pb, pb->current, nine, &J);
  if (r.Empty() || J.Empty()) return EPRT_NO_MEMORY;
  float S = SumSquares(r);
  *rmsBefore = std::sqrt(S / static_cast<float>(N));
  // The fit is good enough once S is at most 0.01 per pair, an RMS of about 0.1. With 200 pairs
  // the target is S = 2; a start at or below it skips the loop.
  const float T = static_cast<float>(N) * 0.0100000007f;
  FMat A;
  FVec g;
  if (!NormalEquations(J, r, &A, &g)) return EPRT_NO_MEMORY;
  i32 dropped[9];  // P <= 9 parameters
  i32 nDropped = 0;
  // Damping multiplies the diagonal, so a zero entry would stay zero at any lambda and keep the
  // system singular. Flat parameters are taken out first for that reason.
  if (Eprt_LmDropFlatParams(&A, &g, dropped, &nDropped) != EPRT_OK) return EPRT_NO_MEMORY;

  if (S > T) {
    float lambda = 0.001f;
    FVec r2;  // the trial residuals, in one buffer for the whole fit
    for (i32 pass = 1; pass <= 300; ++pass) {
      // Damping goes into a copy because a rejected trial reuses the undamped A and g with a
      // larger lambda.
      FMat Ad = A;
      if (Ad.Empty() && A.rows > 0) return EPRT_NO_MEMORY;
      for (i32 i = 0; i < Ad.rows; ++i) Ad(i, i) *= (1.0f + lambda);
      FVec ng(g.length);
      for (i32 i = 0; i < g.length; ++i) ng(i) = -g(i);
      LuRecord lu;
      Lu_Init(&lu, Ad);
      FVec delta;
      Lu_Solve(&lu, ng, &delta);
      const bool singular = !lu.ok;
      Lu_Release(&lu);

      bool reject = singular;
      FVec th = pb->current;
      if (!reject) {
        i32 di = 0;
        i32 src = 0;
        // delta has entries only for the kept parameters. With P = 6 and dropped = {2}, delta(0)
        // to delta(4) go to parameters 0, 1, 3, 4 and 5, and parameter 2 keeps its value. This
        // walk needs dropped in ascending order.
        for (i32 k = 0; k < P; ++k) {
          if (di < nDropped && dropped[di] == k) {
            ++di;
            continue;
          }
          th(k) = th(k) + delta(src++);
        }
      }
      // The six-parameter model has no priors, so hard limits keep it near the start: angles
      // within 0.2 radians and the exponent within 10 percent of its initial size. An initial
      // exponent of -1 may move between -1.1 and -0.9.
      if (!reject && !nine) {
        for (i32 k = 0; k < 5; ++k)
          if (std::fabs(static_cast<double>(th(k))) > 0.2) reject = true;
        if (std::fabs(th(5) - pb->initial(5)) > 0.1f * std::fabs(pb->initial(5))) reject = true;
      }
      if (!reject) {
        Residuals(pb, th, nine, &r2);
        if (r2.Empty()) return EPRT_NO_MEMORY;
        const float S2 = SumSquares(r2);
        if (!std::isfinite(S2)) {
          reject = true;  // a step that produced no number is never taken
        } else if (std::fabs(S2 - S) <= 1e-4f * S) {
          break;
        } else if (S2 > S) {
          reject = true;
        } else {
          pb->current = th;
          // The derivatives belong to the point just accepted, so J, A, g and the dropped list are
          // all renewed before the next pass; r2 already holds this point's residuals.
          Jacobian(pb, th, nine, &J);
          if (J.Empty() || !NormalEquations(J, r2, &A, &g)) return EPRT_NO_MEMORY;
          lambda /= 10.0f;
          if (Eprt_LmDropFlatParams(&A, &g, dropped, &nDropped) != EPRT_OK) return EPRT_NO_MEMORY;
          S = S2;
        }
      }
      if (reject) lambda *= 10.0f;
      if (S <= T) break;
    }
  }
  *rmsAfter = std::sqrt(S / static_cast<float>(N));
  return EPRT_OK;
}

void Homographies(const EprtLmProblem* pb, bool nine, FMat* H1, FMat* H2) {
  const FVec& th = pb->current;
  const float w = static_cast<float>(pb->width), h = static_cast<float>(pb->height);
  const float hw = w / 2.0f, hh = h / 2.0f;
  Cameras cam = CamerasOf(pb, th, nine);
  const float f = cam.f1;
  FMat Kc = K(f, hw, hh);
  FMat R1 = Eprt_RotationYZ(th(0), th(1));
  FMat R2 = Eprt_RotationXYZ(th(2), th(3), th(4));
  FMat B1 = FMat_Mul(R1, cam.k1inv);
  FMat B2 = FMat_Mul(R2, cam.k2inv);
  auto mapCentre = [hw, hh](const FMat& H, float* x, float* y) {
    const float d = H(2, 0) * hw + H(2, 1) * hh + H(2, 2);
    *x = (H(0, 0) * hw + H(0, 1) * hh + H(0, 2)) / d;
    *y = (H(1, 0) * hw + H(1, 1) * hh + H(1, 2)) / d;
  };
  float xc, yc;
  mapCentre(FMat_Mul(Kc, B1), &xc, &yc);
  // Both views turn together about the baseline so that view 1's centre
  // returns to the middle row ...
  const float phi = std::atan2(yc - hh, f);
  FMat Rphi = Rx(phi);
  FMat t1 = FMat_Mul(Rphi, B1), t2 = FMat_Mul(Rphi, B2);
  // ... and shift horizontally so that each centre lands on the middle column.
  float x1c, x2c, unused;
  mapCentre(FMat_Mul(Kc, t1), &x1c, &unused);
  mapCentre(FMat_Mul(Kc, t2), &x2c, &unused);
  FMat K1p = Kc, K2p = Kc;
  // Kc placed the centre at x1c using offset hw, so offset w - x1c moves it to w - hw = hw. With w
  // = 640 and x1c = 350 the offset is 290, and 350 - 320 + 290 = 320. Rows do not move.
  K1p(0, 2) = w - x1c;
  K2p(0, 2) = w - x2c;
  *H1 = FMat_Mul(K1p, t1);
  *H2 = FMat_Mul(K2p, t2);
}

}  // namespace

// The Y turn acts first, then Z. View 1 gets no X angle because turning both views together about
// the x axis does not change F; only view 2's X angle can be observed.
FMat Eprt_RotationYZ(float a, float b) { return FMat_Mul(Rz(b), Ry(a)); }

FMat Eprt_RotationXYZ(float a, float b, float c) { return FMat_Mul(FMat_Mul(Rz(c), Ry(b)), Rx(a)); }

void Eprt_LmResiduals6(const EprtLmProblem* pb, const FVec& theta, FVec* r) { Residuals(pb, theta, false, r); }
void Eprt_LmResiduals9(const EprtLmProblem* pb, const FVec& theta, FVec* r) { Residuals(pb, theta, true, r); }
void Eprt_LmJacobian6(const EprtLmProblem* pb, const FVec& theta, FMat* J) { Jacobian(pb, theta, false, J); }
void Eprt_LmJacobian9(const EprtLmProblem* pb, const FVec& theta, FMat* J) { Jacobian(pb, theta, true, J); }
i32 Eprt_LmSolve6(EprtLmProblem* pb, float* rmsBefore, float* rmsAfter) { return Solve(pb, false, rmsBefore, rmsAfter); }
i32 Eprt_LmSolve9(EprtLmProblem* pb, float* rmsBefore, float* rmsAfter) { return Solve(pb, true, rmsBefore, rmsAfter); }
void Eprt_LmHomographies6(const EprtLmProblem* pb, FMat* H1, FMat* H2) { Homographies(pb, false, H1, H2); }
void Eprt_LmHomographies9(const EprtLmProblem* pb, FMat* H1, FMat* H2) { Homographies(pb, true, H1, H2); }

i32 Eprt_LmDropFlatParams(FMat* A, FVec* g, i32* dropped, i32* droppedCount) {
  *droppedCount = 0;
  const i32 P = A->rows;
  float dmax = 0.0f;
  for (i32 i = 0; i < P; ++i) dmax = std::max(dmax, (*A)(i, i));
  // Sizes up to FMat::kInline use the stack array, so the usual small systems need no allocation
  // for the index list.
  MMemOwnedList heap(0);
  i32 keepStack[FMat::kInline];
  i32* keep = keepStack;
  if (P > FMat::kInline) {
    keep = heap.Array<i32>(static_cast<size_t>(P));
    if (!keep) return EPRT_NO_MEMORY;
  }
  i32 n = 0, nd = 0;
  for (i32 i = 0; i < P; ++i) {
    // The strict comparison matters when the whole diagonal is zero: 0 < 0 is false, so nothing is
    // dropped. With a positive maximum, the largest entry itself is always kept.
    if ((*A)(i, i) < 1e-9f * dmax) dropped[nd++] = i;
    else keep[n++] = i;
  }
  *droppedCount = nd;
  if (nd == 0) return EPRT_OK;
  // The reduced system is built aside and assigned at the end, because reading A and g through
  // keep needs their old indices.
  FMat a(n, n);
  FVec b(n);
  if (n > 0 && (a.Empty() || b.Empty())) return EPRT_NO_MEMORY;
  for (i32 i = 0; i < n; ++i) {
    b(i) = (*g)(keep[i]);
    for (i32 j = 0; j < n; ++j) a(i, j) = (*A)(keep[i], keep[j]);
  }
  *A = a;
  *g = b;
  return EPRT_OK;
}

void Eprt_LmInit9(EprtLmProblem* pb, const std::vector<PointPair>& pairs, i32 width, i32 height,
                  float focalGuess) {
  // Only the pointer is stored, so the vector must outlive pb and must not reallocate while pb is
  // in use.
  Eprt_LmInit9(pb, pairs.data(), static_cast<i32>(pairs.size()), width, height, focalGuess);
}

void Eprt_LmInit9(EprtLmProblem* pb, const PointPair* pairs, i32 n, i32 width, i32 height, float focalGuess) {
  pb->pairs = pairs;
  pb->pairCount = n;
  pb->width = width;
  pb->height = height;
  pb->focal1 = pb->focal2 = focalGuess;
  // Inverse of FocalOf, so focalGuess must be positive. For a 640 x 480 view, a guess of 3360
  // gives log3(3360 / 1120) = 1.
  const float t = std::log(focalGuess / static_cast<float>(width + height)) / kLn3;
  pb->initial = FVec(9);
  pb->weights = FVec(9);
  // Returning here leaves current unassigned, and the caller detects the failure by testing it for
  // being empty.
  if (pb->initial.Empty() || pb->weights.Empty()) return;
  pb->initial(5) = pb->initial(6) = t;
  pb->initial(7) = pb->initial(8) = 1.0f;
  for (i32 k = 0; k < 9; ++k) pb->weights(k) = 100.0f;
  pb->current = pb->initial;
}

i32 Eprt_RectifyLeastSquares(const std::vector<PointPair>& pairs, i32 width, i32 height, bool nineParams,
                             FMat* H1, FMat* H2, float* rmsBefore, float* rmsAfter, float focalGuess) {
  // Checked before the cast, which could otherwise turn a huge count into a wrong or negative one.
  if (pairs.size() > static_cast<size_t>(INT32_MAX)) return EPRT_BAD_ARG;
  return Eprt_RectifyLeastSquares(pairs.data(), static_cast<i32>(pairs.size()), width, height, nineParams, H1, H2,
                                  rmsBefore, rmsAfter, focalGuess);
}

i32 Eprt_RectifyLeastSquares(const PointPair* pairs, i32 n, i32 width, i32 height, bool nineParams, FMat* H1,
                             FMat* H2, float* rmsBefore, float* rmsAfter, float focalGuess) {
  if (!pairs || n < 1 || width <= 0 || height <= 0) return EPRT_BAD_ARG;
  EprtLmProblem pb;
  i32 rc;
  if (nineParams) {
    Eprt_LmInit9(&pb, pairs, n, width, height, focalGuess);
    if (pb.current.Empty() || pb.weights.Empty()) return EPRT_NO_MEMORY;
    rc = Eprt_LmSolve9(&pb, rmsBefore, rmsAfter);
    if (rc == EPRT_OK) Eprt_LmHomographies9(&pb, H1, H2);
  } else {
    pb.pairs = pairs;
    pb.pairCount = n;
    pb.width = width;
    pb.height = height;
    pb.focal1 = focalGuess;
    // weights stays empty in this branch, since the residuals and the Jacobian read it only for
    // nine parameters.
    pb.initial = FVec(6);
    if (pb.initial.Empty()) return EPRT_NO_MEMORY;
    pb.initial(5) = std::log(focalGuess / static_cast<float>(width + height)) / kLn3;
    pb.current = pb.initial;
    if (pb.current.Empty()) return EPRT_NO_MEMORY;
    rc = Eprt_LmSolve6(&pb, rmsBefore, rmsAfter);
    if (rc == EPRT_OK) Eprt_LmHomographies6(&pb, H1, H2);
  }
  // Homographies has no status of its own, so a failed product shows up only as an empty output
  // matrix.
  if (rc == EPRT_OK && (H1->Empty() || H2->Empty())) rc = EPRT_NO_MEMORY;
  return rc;
}
