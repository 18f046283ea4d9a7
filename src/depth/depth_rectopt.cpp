/*
 * Fits two view rotations and a common focal length to matched points so that matches fall on
 * equal rows, and turns the fit into a pair of homographies. The parameters are p0 and p1 for the
 * main view's angles, p2 to p4 for the auxiliary view's, and p5 for the focal length as a power of
 * 3. RectOpt_SolveChecked stores the pairs and sizes in the context, runs the damped least-squares
 * loop, builds and centres the homographies, then grades the result. RectOpt_GetHomographies reads
 * them from the same context afterwards. Parameters the pairs do not determine are left out of the
 * linear system and get a zero step.
 */
#include "depth/depth_rectopt.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/mmem.h"

namespace {

// The natural logarithm of 3, the factor that appears when 3^p5 is differentiated.
constexpr f64 kLn3 = 1.0986122886681098;
constexpr f64 kHalfPi = 1.5707963267948966;

void Mul(const f64* a, const f64* b, f64* c) { KESTRUM_Matrix3Mul(a, b, c); }
void Mul3(const f64* a, const f64* b, const f64* c, f64* out) {
  f64 t[9];
  Mul(a, b, t);
  Mul(t, c, out);
}

// The exponent keeps the focal length positive for any p5. At 640 x 480, p5 = 0 gives 1120 and p5
// = 0.1 gives about 1250.
f64 FocalOf(const RectOptCtx* c, f64 p5) { return static_cast<f64>(c->iWidth + c->iHeight) * std::pow(3.0, p5); }

void KOf(const RectOptCtx* c, f64 f, f64 K[9]) {
  const f64 k[9] = {f, 0, c->iWidth * 0.5, 0, f, c->iHeight * 0.5, 0, 0, 1};
  std::memcpy(K, k, sizeof(k));
}
void KInvOf(const RectOptCtx* c, f64 f, f64 K[9]) {
  const f64 k[9] = {1 / f, 0, -(c->iWidth * 0.5) / f, 0, 1 / f, -(c->iHeight * 0.5) / f, 0, 0, 1};
  std::memcpy(K, k, sizeof(k));
}
// The derivative of K^-1 by p5. Since f grows by ln 3 times itself, each entry with 1/f gains the
// factor -ln 3, and the constant last row becomes 0.
void KInvDeriv(const RectOptCtx* c, f64 f, f64 K[9]) {
  const f64 k[9] = {-kLn3 / f, 0, kLn3 * (c->iWidth * 0.5) / f, 0, -kLn3 / f, kLn3 * (c->iHeight * 0.5) / f, 0, 0, 0};
  std::memcpy(K, k, sizeof(k));
}

// The cross-product matrix of the x axis. For rectified points (x, y, 1) and (x', y', 1) the form
// m^T E m' is y' - y, so it vanishes exactly when the rows agree.
const f64 kE[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};

// F = (Rm Ki)^T E (Ra Ki).
void FOf(const f64 Rm[9], const f64 Ra[9], const f64 KiM[9], const f64 KiA[9], f64 F[9]) {
  f64 a[9], at[9], b[9];
  Mul(Rm, KiM, a);
  KESTRUM_Matrix3Transpose(a, at);
  Mul(Ra, KiA, b);
  Mul3(at, kE, b, F);
}

struct Model {
  f64 F[9];
  f64 dF[6][9];
};

// F is linear in each of its factors, so a derivative by one angle is FOf with that rotation
// replaced by its derivative. Without derivs the dF entries stay zero.
Model ModelOf(const RectOptCtx* c, const f64 p[6], bool derivs) {
  Model m{};
  const f64 f = FocalOf(c, p[5]);
  f64 Ki[9], Rm[9], Ra[9];
  KInvOf(c, f, Ki);
  RectOpt_MainRotation(p, Rm);
  RectOpt_AuxRotation(p, Ra);
  FOf(Rm, Ra, Ki, Ki, m.F);
  if (!derivs) return m;
  f64 Rx[9], Ry[9], Rz[9], dRx[9], dRy[9], dRz[9], t[9];
  // Main: Rz(p1) Ry(p0).
  RectOpt_AxisRotation('y', 0, Ry, p[0]);
  RectOpt_AxisRotation('z', 0, Rz, p[1]);
  RectOpt_AxisRotation('y', 1, dRy, p[0]);
  RectOpt_AxisRotation('z', 1, dRz, p[1]);
  Mul(Rz, dRy, t);
  FOf(t, Ra, Ki, Ki, m.dF[0]);
  Mul(dRz, Ry, t);
  FOf(t, Ra, Ki, Ki, m.dF[1]);
  // Auxiliary: Rz(p4) Ry(p3) Rx(p2).
  RectOpt_AxisRotation('x', 0, Rx, p[2]);
  RectOpt_AxisRotation('y', 0, Ry, p[3]);
  RectOpt_AxisRotation('z', 0, Rz, p[4]);
  RectOpt_AxisRotation('x', 1, dRx, p[2]);
  RectOpt_AxisRotation('y', 1, dRy, p[3]);
  RectOpt_AxisRotation('z', 1, dRz, p[4]);
  Mul3(Rz, Ry, dRx, t);
  FOf(Rm, t, Ki, Ki, m.dF[2]);
  Mul3(Rz, dRy, Rx, t);
  FOf(Rm, t, Ki, Ki, m.dF[3]);
  Mul3(dRz, Ry, Rx, t);
  FOf(Rm, t, Ki, Ki, m.dF[4]);
  // K^-1 occurs on both sides.
  f64 dKi[9], a[9], b[9];
  // The product rule needs one term for the main side's K^-1 and one for the auxiliary side's.
  KInvDeriv(c, f, dKi);
  FOf(Rm, Ra, dKi, Ki, a);
  FOf(Rm, Ra, Ki, dKi, b);
  KESTRUM_Matrix3Add(a, b, m.dF[5]);
  return m;
}

inline void MulV(const f64 M[9], const f64 v[3], f64 o[3]) { KESTRUM_Matrix3MulVector(M, v, o); }
inline void MulTV(const f64 M[9], const f64 v[3], f64 o[3]) {
  o[0] = M[0] * v[0] + M[3] * v[1] + M[6] * v[2];
  o[1] = M[1] * v[0] + M[4] * v[1] + M[7] * v[2];
  o[2] = M[2] * v[0] + M[5] * v[1] + M[8] * v[2];
}
inline f64 Dot(const f64 a[3], const f64 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// There is no x rotation here because turning both views together about x leaves E, and so every
// residual, unchanged. Only the relative x angle can be measured, and p2 carries it.
void RectOpt_MainRotation(const f64 p[6], f64 R[9]) {
  f64 ry[9], rz[9];
  RectOpt_AxisRotation('y', 0, ry, p[0]);
  RectOpt_AxisRotation('z', 0, rz, p[1]);
  Mul(rz, ry, R);
}

void RectOpt_AuxRotation(const f64 p[6], f64 R[9]) {
  f64 rx[9], ry[9], rz[9];
  RectOpt_AxisRotation('x', 0, rx, p[2]);
  RectOpt_AxisRotation('y', 0, ry, p[3]);
  RectOpt_AxisRotation('z', 0, rz, p[4]);
  Mul3(rz, ry, rx, R);
}

i32 RectOpt_AxisRotation(char axis, i32 derivative, f64 out[9], f64 angle) {
  KESTRUM_Matrix3Zero(out);
  // A quarter turn makes cos into -sin and sin into cos, which are the derivatives, so one matrix
  // layout serves both cases. The fixed 1 on the axis must then become 0. An unknown axis returns
  // 2 with out all zero.
  const f64 t = derivative ? angle + kHalfPi : angle;
  const f64 c = std::cos(t), s = std::sin(t), one = derivative ? 0.0 : 1.0;
  switch (axis) {
    case 'x': {
      const f64 m[9] = {one, 0, 0, 0, c, -s, 0, s, c};
      std::memcpy(out, m, sizeof(m));
      return 0;
    }
    case 'y': {
      const f64 m[9] = {c, 0, -s, 0, one, 0, s, 0, c};
      std::memcpy(out, m, sizeof(m));
      return 0;
    }
    case 'z': {
      const f64 m[9] = {c, -s, 0, s, c, 0, 0, 0, one};
      std::memcpy(out, m, sizeof(m));
      return 0;
    }
    default:
      return 2;
  }
}

void Homography_MapPoint(const f64 H[9], f64* x, f64* y) {
  // Both coordinates are copied before either is overwritten. The mapped third component must not
  // be 0.
  const f64 v[3] = {*x, *y, 1.0};
  f64 o[3];
  MulV(H, v, o);
  *x = o[0] / o[2];
  *y = o[1] / o[2];
}

RectOptCtx* RectOpt_Create(MemHandle mem) {
  RectOptCtx* c = static_cast<RectOptCtx*>(MMemAlloc(mem, sizeof(RectOptCtx)));
  if (!c) return nullptr;
  // Zeroing also clears llSolved, so a context that has not been solved yields identities.
  std::memset(c, 0, sizeof(*c));
  c->hMem = mem;
  return c;
}

void RectOpt_Release(RectOptCtx** ctx) {
  if (!ctx || !*ctx) return;
  MMemFree((*ctx)->hMem, *ctx);
  *ctx = nullptr;
}

namespace {

// One pair under F: its points, the epipolar lines l = F m' and l' = F^T m,
// the constraint m^T l and the Sampson denominator.
struct PairTerms {
  // The third components of l and lp serve the constraint but not D, which measures only the line
  // directions.
  f64 mm[3], ma[3], l[3], lp[3], e, D;
};

PairTerms TermsOf(const f64 F[9], const MatchPair& q) {
  PairTerms t{{q.xMain, q.yMain, 1.0}, {q.xAux, q.yAux, 1.0}, {}, {}, 0.0, 0.0};
  MulV(F, t.ma, t.l);
  MulTV(F, t.mm, t.lp);
  t.D = std::sqrt(t.l[0] * t.l[0] + t.l[1] * t.l[1] + t.lp[0] * t.lp[0] + t.lp[1] * t.lp[1]);
  t.e = Dot(t.mm, t.l);
  return t;
}

}  // namespace

// Each residual is close to a pixel distance. With all parameters 0, rows 100 and 102 give e = 2 /
// f and D = sqrt(2) / f, a residual of about 1.41 whatever the focal length.
void RectOpt_Residuals(const RectOptCtx* c, const f64 p[6], VecD* r) {
  const Model m = ModelOf(c, p, false);
  for (i32 i = 0; i < c->iCount; ++i) {
    const PairTerms t = TermsOf(m.F, c->pPairs[i]);
    KESTRUM_qtxvSet(r, static_cast<u32>(i), t.e / t.D);
  }
}

void RectOpt_Jacobian(const RectOptCtx* c, const f64 p[6], MatD* J) {
  const Model m = ModelOf(c, p, true);
  for (i32 i = 0; i < c->iCount; ++i) {
    const PairTerms t = TermsOf(m.F, c->pPairs[i]);
    for (int k = 0; k < 6; ++k) {
      f64 dl[3], dlp[3];
      MulV(m.dF[k], t.ma, dl);
      MulTV(m.dF[k], t.mm, dlp);
      // The quotient rule for e / D: the change of D is the dot product of the line terms with
      // their derivatives, divided by D, which leads to the cube of D.
      const f64 v = Dot(t.mm, dl) / t.D -
                    t.e * (t.l[0] * dl[0] + t.l[1] * dl[1] + t.lp[0] * dlp[0] + t.lp[1] * dlp[1]) / (t.D * t.D * t.D);
      KESTRUM_qtxmSet(J, static_cast<u32>(i), static_cast<u32>(k), v);
    }
  }
}

// LU decomposition with scaled row pivoting. A is overwritten by its factors, and *x is re-created
// when its length differs from b's. A singular matrix returns 0 with *x still a plain copy of b,
// which the fitting loop uses as its step.
i32 solveLU(MemHandle mem, MatD* A, const VecD* b, VecD** x) {
  const u32 n = A->rows;
  if (!*x || (*x)->rows != b->rows) {
    KESTRUM_qtxReleaseVector(x);
    *x = KESTRUM_qtxCreateVector(mem, b->rows);
    if (!*x) return 0;
  }
  for (u32 i = 0; i < b->rows; ++i) KESTRUM_qtxvSet(*x, i, KESTRUM_qtxvGet(b, i));
  f64* scale = static_cast<f64*>(MMemAlloc(mem, sizeof(f64) * (n ? n : 1)));
  i32* perm = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * (n ? n : 1)));
  i32 ok = scale && perm ? 1 : 0;
  for (u32 i = 0; ok && i < n; ++i) {
    f64 big = 0.0;
    for (u32 j = 0; j < n; ++j) big = std::fmax(big, std::fabs(KESTRUM_qtxmGet(A, i, j)));
    if (big == 0.0) ok = 0;
    else scale[i] = 1.0 / big;
  }
  for (u32 k = 0; ok && k < n; ++k) {
    u32 piv = k;
    f64 best = 0.0;
    for (u32 i = k; i < n; ++i) {
      // Scaling by each row's largest entry keeps a row with big numbers from winning by size
      // alone: in (1, 1000) and (1, 1) the first column scores 0.001 and 1, so the second row is
      // the pivot.
      const f64 v = scale[i] * std::fabs(KESTRUM_qtxmGet(A, i, k));
      if (v > best) {
        best = v;
        piv = i;
      }
    }
    if (best == 0.0) {
      ok = 0;
      break;
    }
    KESTRUM_qtxSwapRows(A, static_cast<i32>(k), static_cast<i32>(piv));
    // Row k's scale must follow it to its new place; the pivot's own scale is not needed again.
    scale[piv] = scale[k];
    perm[k] = static_cast<i32>(piv);
    const f64 inv = 1.0 / KESTRUM_qtxmGet(A, k, k);
    for (u32 i = k + 1; i < n; ++i) {
      const f64 lik = KESTRUM_qtxmGet(A, i, k) * inv;
      KESTRUM_qtxmSet(A, i, k, lik);
      for (u32 j = k + 1; j < n; ++j) KESTRUM_qtxmSet(A, i, j, KESTRUM_qtxmGet(A, i, j) - lik * KESTRUM_qtxmGet(A, k, j));
    }
  }
  if (ok) {
    VecD* X = *x;
    for (u32 i = 0; i < n; ++i) {
      // The recorded swaps are replayed on the right side as the forward pass goes. perm[i] is at
      // least i, so a swap cannot disturb an entry already solved.
      const u32 pi = static_cast<u32>(perm[i]);
      f64 s = KESTRUM_qtxvGet(X, pi);
      KESTRUM_qtxvSet(X, pi, KESTRUM_qtxvGet(X, i));
      for (u32 j = 0; j < i; ++j) s -= KESTRUM_qtxmGet(A, i, j) * KESTRUM_qtxvGet(X, j);
      KESTRUM_qtxvSet(X, i, s);
    }
    for (u32 ii = n; ii-- > 0;) {
      f64 s = KESTRUM_qtxvGet(X, ii);
      for (u32 j = ii + 1; j < n; ++j) s -= KESTRUM_qtxmGet(A, ii, j) * KESTRUM_qtxvGet(X, j);
      KESTRUM_qtxvSet(X, ii, s / KESTRUM_qtxmGet(A, ii, ii));
    }
  }
  MMemFree(mem, scale);
  MMemFree(mem, perm);
  return ok;
}

// The diagonal of J^T J holds the squared column lengths of J, so a tiny entry marks a parameter
// that hardly moves any residual. With diagonals 4000000, 50 and 0.003 the limit is 0.004 and the
// third is dropped. The index arrays need at most 6 rows.
bool RectOpt_DropWeakParams(RectOptCtx* c, MatD** A, VecD** g) {
  const u32 n = (*A)->rows;
  f64 m = 0.0;
  for (u32 i = 0; i < n; ++i) m = std::fmax(m, KESTRUM_qtxmGet(*A, i, i));
  i32 keep[6], nk = 0;
  c->iDropped = 0;
  for (u32 i = 0; i < n; ++i) {
    if (KESTRUM_qtxmGet(*A, i, i) <= m * 1e-9) c->aiDropped[c->iDropped++] = static_cast<i32>(i);
    else keep[nk++] = static_cast<i32>(i);
  }
  if (c->iDropped == 0) return true;
  MatD* a = KESTRUM_qtxCreateMat(c->hMem, static_cast<u32>(nk), static_cast<u32>(nk));
  VecD* v = KESTRUM_qtxCreateVector(c->hMem, static_cast<u32>(nk));
  // With nothing kept, null results are accepted, so *A and *g may be null afterwards. On a real
  // allocation failure the old pair stays in place.
  if ((nk && !a) || (nk && !v)) {
    KESTRUM_qtxReleaseMat(&a);
    KESTRUM_qtxReleaseVector(&v);
    return false;
  }
  for (i32 i = 0; i < nk; ++i) {
    for (i32 j = 0; j < nk; ++j)
      KESTRUM_qtxmSet(a, static_cast<u32>(i), static_cast<u32>(j), KESTRUM_qtxmGet(*A, keep[i], keep[j]));
    KESTRUM_qtxvSet(v, static_cast<u32>(i), KESTRUM_qtxvGet(*g, keep[i]));
  }
  KESTRUM_qtxReleaseMat(A);
  KESTRUM_qtxReleaseVector(g);
  *A = a;
  *g = v;
  return true;
}

bool RectOpt_RestoreStep(RectOptCtx* c, VecD** step) {
  VecD* full = KESTRUM_qtxCreateVector(c->hMem, 6);
  if (!full) return false;
  u32 k = 0;
  for (u32 i = 0; i < 6; ++i) {
    bool dropped = false;
    for (i32 d = 0; d < c->iDropped; ++d) dropped = dropped || c->aiDropped[d] == static_cast<i32>(i);
    // k advances only for kept parameters: with index 2 dropped, a step (a, b, c, d, e) becomes
    // (a, b, 0, c, d, e). A null step gives six zeros.
    KESTRUM_qtxvSet(full, i, dropped || !*step ? 0.0 : KESTRUM_qtxvGet(*step, k++));
  }
  KESTRUM_qtxReleaseVector(step);
  *step = full;
  return true;
}

namespace {

// J^T J and J^T r at full size into A and g (re-created when reduced).
bool Normal(RectOptCtx* c, const MatD* J, const VecD* r, MatD** A, VecD** g) {
  // An earlier drop may have left these smaller or null, and the new system must start with all
  // six parameters again.
  if (!*A || (*A)->rows != 6) {
    KESTRUM_qtxReleaseMat(A);
    *A = KESTRUM_qtxCreateMat(c->hMem, 6, 6);
  }
  if (!*g || (*g)->rows != 6) {
    KESTRUM_qtxReleaseVector(g);
    *g = KESTRUM_qtxCreateVector(c->hMem, 6);
  }
  if (!*A || !*g) return false;
  const u32 n = static_cast<u32>(c->iCount);
  for (u32 a = 0; a < 6; ++a) {
    for (u32 b = 0; b < 6; ++b) {
      f64 s = 0.0;
      for (u32 i = 0; i < n; ++i) s += KESTRUM_qtxmGet(J, i, a) * KESTRUM_qtxmGet(J, i, b);
      KESTRUM_qtxmSet(*A, a, b, s);
    }
    f64 s = 0.0;
    for (u32 i = 0; i < n; ++i) s += KESTRUM_qtxmGet(J, i, a) * KESTRUM_qtxvGet(r, i);
    KESTRUM_qtxvSet(*g, a, s);
  }
  return true;
}

}  // namespace

// Starts from all parameters 0. The result 1 means that memory sufficed, not that the fit
// converged; RectOpt_Classify judges the quality. c->iCount must be positive, as it divides the
// sums.
i32 RectOpt_LevenbergMarquardt(RectOptCtx* c, i32 maxIter, f64 eps) {
  const u32 n = static_cast<u32>(c->iCount);
  const MemHandle mem = c->hMem;
  VecD* r = KESTRUM_qtxCreateVector(mem, n);
  MatD* J = KESTRUM_qtxCreateMat(mem, n, 6);
  MatD* Jt = KESTRUM_qtxCreateMat(mem, 6, n);
  MatD* A = KESTRUM_qtxCreateMat(mem, 6, 6);
  MatD* B = nullptr;
  VecD* g = KESTRUM_qtxCreateVector(mem, 6);
  VecD* g0 = KESTRUM_qtxCreateVector(mem, 6);
  VecD* step = KESTRUM_qtxCreateVector(mem, 6);
  i32 result = 0;
  f64 p[6] = {}, pn[6] = {};
  if (r && J && Jt && A && g && g0 && step) {
    result = 1;
    std::memset(c->adParam, 0, sizeof(c->adParam));
    RectOpt_Residuals(c, p, r);
    f64 S = KESTRUM_qtxVecSqSum(r);
    c->dRmsStart = std::sqrt(S / n);
    RectOpt_Jacobian(c, p, J);
    KESTRUM_qtxGetTranspose(J, Jt);
    bool ok = Normal(c, J, r, &A, &g);
    // The full gradient is saved before weak parameters are removed, because the predicted gain
    // below runs over all six.
    for (u32 k = 0; ok && k < 6; ++k) KESTRUM_qtxvSet(g0, k, KESTRUM_qtxvGet(g, k));
    f64 G = ok ? KESTRUM_qtxVecSqSum(g) : 0.0;
    ok = ok && RectOpt_DropWeakParams(c, &A, &g);
    f64 mu = 0.0;
    for (u32 k = 0; ok && A && k < A->rows; ++k) mu = std::fmax(mu, KESTRUM_qtxmGet(A, k, k));
    mu *= 0.1;
    f64 nu = 0.1, P = 0.0;
    bool flag = false;
    for (i32 it = 0; ok && it < maxIter; ++it) {
      // Stops once the root mean square is below eps, for example S < 2 for 200 pairs at eps =
      // 0.1, or when the gradient has practically vanished.
      if (S < eps * eps * n || G < 1e-15) break;
      const u32 m = A ? A->rows : 0;
      if (m) {
        if (!B || B->rows != m) {
          KESTRUM_qtxReleaseMat(&B);
          B = KESTRUM_qtxCreateMat(mem, m, m);
          if (!B) {
            ok = false;
            break;
          }
        }
        for (u32 a = 0; a < m; ++a)
          for (u32 b = 0; b < m; ++b) KESTRUM_qtxmSet(B, a, b, KESTRUM_qtxmGet(A, a, b) + (a == b ? mu : 0.0));
        // A singular system leaves the step at its copy of g.
        solveLU(mem, B, g, &step);
      } else {
        KESTRUM_qtxReleaseVector(&step);
      }
      if (!RectOpt_RestoreStep(c, &step)) {
        ok = false;
        break;
      }
      f64 ss = 0.0, pred = 0.0;
      for (u32 k = 0; k < 6; ++k) {
        const f64 s = KESTRUM_qtxvGet(step, k);
        pn[k] = p[k] - s;
        ss += s * s;
        pred += 0.5 * s * (KESTRUM_qtxvGet(g0, k) + mu * s);
      }
      // Replaces the plain update for p1 with one that also pulls it a fifth of the way to 0: from
      // 0.05 a step of 0.01 gives 0.03.
      pn[1] = p[1] - KESTRUM_qtxvGet(step, 1) - 0.2 * p[1];
      if (ss < (P + 1e-5) * 1e-5) break;
      // r now belongs to the trial point. After a rejection that does no harm, since the system in
      // A, g and g0 still belongs to p and r is read again only once a trial is accepted.
      RectOpt_Residuals(c, pn, r);
      const f64 Sn = KESTRUM_qtxVecSqSum(r);
      const f64 dS = S - Sn;
      if (std::fabs(dS) < (S + 1e-5) * 1e-5) break;
      const f64 rho = dS / pred;
      // The negated test also rejects a NaN ratio. After an accepted step nu restarts at 2, so
      // rejections in a row multiply the damping by 2, 4 and 8.
      if (!(rho > 0.0)) {
        mu *= nu;
        nu *= 2.0;
        continue;
      }
      S = Sn;
      if (flag) {
        // Once the fit is good, the gain is cut to a whole number and must exceed n / 1000; for
        // 500 pairs a gain below 1 ends the loop with p unchanged.
        if (static_cast<f64>(static_cast<i64>(std::fabs(dS))) <= 0.001 * n) break;
        // An angle that passes 0.1 while growing by more than 0.025 has to earn it: unless the
        // gain reaches a tenth of the larger of Sn and n, the loop ends without taking the step.
        const f64 T = 0.1 * Sn > 0.1 * n ? 0.1 * Sn : 0.1 * n;
        bool jump = false;
        for (int k = 0; k < 5 && !jump; ++k)
          jump = std::fabs(pn[k]) > 0.1 && std::fabs(pn[k]) - std::fabs(p[k]) > 0.025 && dS < T;
        if (jump) break;
      } else {
        // Turns on the stricter tests once the mean squared residual is about 2/3 or less.
        flag = Sn <= static_cast<f64>((2 * static_cast<i64>(n)) / 3);
      }
      std::memcpy(c->adParam, p, sizeof(p));
      std::memcpy(p, pn, sizeof(p));
      RectOpt_Jacobian(c, p, J);
      KESTRUM_qtxGetTranspose(J, Jt);
      ok = Normal(c, J, r, &A, &g);
      for (u32 k = 0; ok && k < 6; ++k) KESTRUM_qtxvSet(g0, k, KESTRUM_qtxvGet(g, k));
      G = ok ? KESTRUM_qtxVecSqSum(g) : 0.0;
      ok = ok && RectOpt_DropWeakParams(c, &A, &g);
      const f64 t = 2.0 * rho - 1.0;
      // A ratio of 0.5 leaves the damping as it is, 0.25 raises it by 1.125, and 1 or more cuts it
      // to a third.
      const f64 fct = 1.0 - t * t * t;
      mu *= fct > 0.3333 ? fct : 0.3333;
      nu = 2.0;
      P = p[5] * p[5];
    }
    if (!ok) {
      result = 0;
    } else {
      std::memcpy(c->adParam, p, sizeof(p));
      c->dRms = std::sqrt(S / n);
    }
  }
  KESTRUM_qtxReleaseVector(&r);
  KESTRUM_qtxReleaseMat(&J);
  KESTRUM_qtxReleaseMat(&Jt);
  KESTRUM_qtxReleaseMat(&A);
  KESTRUM_qtxReleaseMat(&B);
  KESTRUM_qtxReleaseVector(&g);
  KESTRUM_qtxReleaseVector(&g0);
  KESTRUM_qtxReleaseVector(&step);
  return result;
}

// Expects adHMain to hold K Rm K^-1 already, since the tilt is measured from where that matrix
// sends the image centre.
void RectOpt_CentreHomographies(RectOptCtx* c) {
  const f64 f = FocalOf(c, c->adParam[5]);
  const f64 cx = c->iWidth * 0.5, cy = c->iHeight * 0.5;
  f64 K[9], Ki[9], Rm[9], Ra[9], Rx[9];
  KOf(c, f, K);
  KInvOf(c, f, Ki);
  RectOpt_MainRotation(c->adParam, Rm);
  RectOpt_AuxRotation(c->adParam, Ra);
  const f64 ctr[3] = {cx, cy, 1.0};
  f64 o[3];
  MulV(c->adHMain, ctr, o);
  // Turning by this angle about x brings the main view's centre back to row cy. The same turn goes
  // to both views, so the fitted row alignment is kept.
  const f64 theta = std::atan2(o[1] / o[2] - cy, f);
  RectOpt_AxisRotation('x', 0, Rx, theta);
  f64 RxRm[9], RxRa[9], t[9];
  Mul(Rx, Rm, RxRm);
  Mul(Rx, Ra, RxRa);
  Mul3(K, RxRm, Ki, c->adHMain);
  Mul3(K, RxRa, Ki, c->adHAux);
  MulV(c->adHMain, ctr, o);
  const f64 xm = o[0] / o[2];
  MulV(c->adHAux, ctr, o);
  const f64 xa = o[0] / o[2];
  std::memcpy(t, K, sizeof(t));
  // Replacing the principal column moves the view's centre to column W / 2. With W = 640 and xm =
  // 350 the entry is 290, and 30 + 290 = 320. Each view gets its own shift, which alters columns
  // but not rows.
  t[2] = c->iWidth - xm;
  Mul3(t, RxRm, Ki, c->adHMain);
  std::memcpy(t, K, sizeof(t));
  t[2] = c->iWidth - xa;
  Mul3(t, RxRa, Ki, c->adHAux);
}

void RectOpt_Solve(RectOptCtx* c) {
  const i32 ok = RectOpt_LevenbergMarquardt(c, 100, 0.1);
  if (ok == 1) {
    const f64 f = FocalOf(c, c->adParam[5]);
    f64 K[9], Ki[9], R[9];
    KOf(c, f, K);
    KInvOf(c, f, Ki);
    RectOpt_MainRotation(c->adParam, R);
    Mul3(K, R, Ki, c->adHMain);
    RectOpt_AuxRotation(c->adParam, R);
    Mul3(K, R, Ki, c->adHAux);
    RectOpt_CentreHomographies(c);
  }
  c->llSolved = ok == 1 ? 1 : 0;
}

i32 RectOpt_SolveChecked(RectOptCtx* c, const MatchPair* pairs, i32 n, i32 W, i32 H, f32* costLimit) {
  if (!c || n < 7 || W < 1 || H < 1) return 0;
  // The context keeps only the pointer, so the pairs must stay alive while it is being solved.
  c->pPairs = pairs;
  c->iCount = n;
  c->iWidth = W;
  c->iHeight = H;
  c->llSolved = 0;
  RectOpt_Solve(c);
  return RectOpt_Classify(c, costLimit);
}

i32 RectOpt_Classify(const RectOptCtx* c, f32* costLimit) {
  // The p5 limit of 0.4 allows focal lengths from about 0.64 to 1.55 times width + height; beyond
  // either limit the grade is 0.
  const f64 p1 = std::fabs(c->adParam[1]), p5 = std::fabs(c->adParam[5]);
  if (p1 > 0.1 || p5 > 0.4) {
    std::printf("Rotatin angle is too big, maybe error!\n");
    return 0;
  }
  // The best grade also lowers the caller's limit to this fit's cost, so the next fit has to beat
  // it. A fit with p5 = 0.2 gets 1 whatever its cost, and the limit stays.
  if (p1 < 0.1 && p5 < 0.1 && c->dRms < static_cast<f64>(*costLimit)) {
    *costLimit = static_cast<f32>(c->dRms);
    return 2;
  }
  return 1;
}

u64 RectOpt_GetHomographies(RectOptCtx* c, f64 hMain[9], f64 hAux[9]) {
  // This depends on llSolved alone; a solved fit that was graded 0 still hands out its
  // homographies, so callers need the grade as well.
  if (c->llSolved) {
    std::memcpy(hMain, c->adHMain, sizeof(c->adHMain));
    std::memcpy(hAux, c->adHAux, sizeof(c->adHAux));
  } else {
    KESTRUM_Matrix3Identity(hMain);
    KESTRUM_Matrix3Identity(hAux);
  }
  return c->llSolved;
}
