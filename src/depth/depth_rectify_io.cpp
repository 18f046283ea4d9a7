/*
 * Carries rectification data into and out of the engine. A text record is parsed through a small
 * cursor into locals and reaches the engine only after its last check, and the writer emits the
 * same fields in the same order. A calibration record is turned into two homographies without
 * touching an engine. The warps then use the engine's stored matrices: the inverses fill the
 * colour views, and the forward main matrix brings the shifted map back. Each matrix and its
 * inverse must therefore be replaced together, as the parser does.
 */
#include "depth/depth_rectify_io.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "depth/depth_matrix.h"
#include "depth/depth_resample.h"
#include "depth/depth_warp.h"

// The products are formed in 64 bits so that large sizes reach the clamp instead of overflowing.
// At 640 x 480 the image term wins, 2764800 against 422564, for 6124800 bytes. At 160 x 120 the
// list term wins, 420644 against 172800, for 3780644 bytes.
i32 Rectify_WorkSize(i32 width, i32 height) {
  const i64 a = 9 * static_cast<i64>(width) * height, b = 4 * static_cast<i64>(width) + 420004;
  const i64 total = 3360000 + (a > b ? a : b);
  return static_cast<i32>(total > 2147483647 ? 2147483647 : total);
}

namespace {
const char kVersion[] = "Qentrix_Kestrum_1.3.125235020.1320";
const char kBuildDate[] = "07/24/2019";
const char kCopyright[] = "Copyright (C) 2019 Qentrix. All rights reserved.";
}  // namespace

// Returned by value: callers on different threads share no record.
VersionInfo DepthEngine_GetVersion(void) { return VersionInfo{1, 3, 125235020, 1320, kVersion, kBuildDate, kCopyright}; }

// ---------------------------------------------------------------------------
// Rectification file

namespace {

// A cursor over the text that reads numbers the way the formatted reader
// does: leading white space skipped, the longest number prefix taken.
struct Cursor {
  // Neither pointer owns the text. end is one past the last readable byte, so the text itself
  // needs no terminator.
  const char* p;
  const char* end;
  // strtol/strtod need a terminated string: each number is copied out.
  bool Token(char* buf, size_t cap) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    // Only white space is consumed here. The callers advance p by the length of the number they
    // recognised, so for "12.5" an integer read takes 12 and leaves ".5" for the next read.
    size_t n = 0;
    const char* q = p;
    while (q < end && n + 1 < cap && !(*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\v' ||
                                       *q == '\f' || *q == '\0')) {
      buf[n++] = *q++;
    }
    buf[n] = '\0';
    return n > 0;
  }
  bool Int(i32* out) {
    char buf[64];
    if (!Token(buf, sizeof(buf))) return false;
    char* stop = nullptr;
    // strtol leaves errno alone on success, so an older ERANGE would make a valid number look out
    // of range.
    errno = 0;
    const long v = std::strtol(buf, &stop, 10);
    if (stop == buf || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    p += stop - buf;
    *out = static_cast<i32>(v);
    return true;
  }
  bool Double(f64* out) {
    // Holds the longest text the writer's %.12f gives for a finite double: a sign, 309 digits, the
    // point and 12 decimals, 323 characters.
    char buf[512];
    if (!Token(buf, sizeof(buf))) return false;
    char* stop = nullptr;
    // Overflow gives an infinity, and words such as "nan" also parse; the isfinite test in
    // ReadNine turns both away.
    const f64 v = std::strtod(buf, &stop);
    if (stop == buf) return false;
    p += stop - buf;
    *out = v;
    return true;
  }
};

bool ReadNine(Cursor* c, f64 h[9]) {
  for (int k = 0; k < 9; ++k)
    if (!c->Double(&h[k]) || !std::isfinite(h[k])) return false;
  return true;
}

// H becomes S^-1 H S with S = diag(r, r, 1).
void ToWorking(f64 h[9], f64 r) {
  // The scale cancels in the upper left block and in h[8], so only the translations and the
  // perspective terms change. With r = 2 a shift of 40 file pixels becomes 20, while h[6] and h[7]
  // double because coordinates are half as large.
  h[2] /= r;
  h[5] /= r;
  h[6] *= r;
  h[7] *= r;
}

}  // namespace

i32 RectifyConfig_Parse(const char* text, size_t size, DepthEngine* e) {
  if (!text || !e) return 0;
  Cursor c{text, text + size};
  i32 a = 0, b = 0;
  if (!c.Int(&a) || !c.Int(&b)) {
    std::puts("reading the size of the used rectified image failed!");
    return 0;
  }
  f64 hm[9], ha[9];
  if (!ReadNine(&c, hm)) {
    std::puts("reading the homography transformation of the left image failed!");
    return 0;
  }
  if (!ReadNine(&c, ha)) {
    std::puts("reading the homography transformation of the right image failed!");
    return 0;
  }
  i32 lo = 0, hi = 0;
  if (!c.Int(&lo) || !c.Int(&hi)) return 0;
  // The ends may come in either order; the count below needs lo <= hi.
  if (hi < lo) {
    const i32 t = lo;
    lo = hi;
    hi = t;
  }
  const i32 W = e->iWorkWidth, H = e->iWorkHeight;
  if (a != W || b != H) {
    // The size tests come first because W is a divisor. For a 640 x 480 engine a 1280 x 960 file
    // gives 480 * 1280 / 640 = 960, which matches b, and r becomes 2.
    if (W < 1 || H < 1 || a < 1 || b < 1 || (static_cast<i64>(H) * a) / W != b) {
      std::puts("reading the homograph transformation of the right image failed!");
      return 0;
    }
    const f64 r = static_cast<f64>(b) / H;
    if (!(r >= 1.0)) return 0;
    ToWorking(hm, r);
    ToWorking(ha, r);
    // The casts cut toward zero: with r = 2 a range of -25..51 becomes -12..25.
    lo = static_cast<i32>(lo / r);
    hi = static_cast<i32>(hi / r);
  }
  // Tested after scaling, so -100..99 in a file with r = 2 passes as -50..49, 100 values. The
  // 64-bit difference keeps extreme ends from overflowing. No engine field is written before this
  // point, which is what leaves the engine unchanged on failure.
  if (static_cast<i64>(hi) - lo + 1 > 120) return 0;
  std::memcpy(e->adHomoMain, hm, sizeof(hm));
  std::memcpy(e->adHomoAux, ha, sizeof(ha));
  e->iDispMin = lo;
  e->iDispMax = hi;
  e->iDispCount = hi + 1 - lo;
  KESTRUM_Matrix3Inverse(e->adHomoMain, e->adHomoMainInv);
  KESTRUM_Matrix3Inverse(e->adHomoAux, e->adHomoAuxInv);
  return 1;
}

i32 RectifyConfig_Read(const char* path, DepthEngine* e) {
  std::FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) {
    std::puts("failed to open the config file!");
    return 0;
  }
  // A record is a few hundred bytes; 64 KiB leaves room for any spacing.
  static constexpr size_t kCap = 65536;
  char* buf = static_cast<char*>(std::malloc(kCap));
  if (!buf) {
    std::fclose(f);
    return 0;
  }
  // The buffer is not terminated; the parser gets the byte count instead. Text beyond the cap is
  // not read.
  const size_t got = std::fread(buf, 1, kCap, f);
  std::fclose(f);
  const i32 ok = RectifyConfig_Parse(buf, got, e);
  std::free(buf);
  return ok;
}

i32 RectifyConfig_Write(const char* path, const DepthEngine* e) {
  std::FILE* f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return 0;
  // The order of the fields must stay in step with RectifyConfig_Parse, which finds them by
  // position alone.
  std::fprintf(f, "%d %d\n", e->iWorkWidth, e->iWorkHeight);
  for (const f64* h : {e->adHomoMain, e->adHomoAux})
    std::fprintf(f, "%.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f\n", h[0], h[1], h[2], h[3], h[4], h[5], h[6],
                 h[7], h[8]);
  std::fprintf(f, "%d %d\n", e->iDispMin, e->iDispMax);
  std::fclose(f);
  return 1;
}

// ---------------------------------------------------------------------------
// Calibrated transforms

void Rodrigues_ToMatrix(const f32 r[3], f64 R[9]) {
  const f32 theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  // The negated comparison also sends a NaN length to the identity, and it keeps a zero out of the
  // divisions below.
  if (!(theta >= 2.220446049250313e-16f)) {
    KESTRUM_Matrix3Identity(R);
    return;
  }
  const f32 kx = r[0] / theta, ky = r[1] / theta, kz = r[2] / theta;
  const f32 c = static_cast<f32>(std::cos(static_cast<f64>(theta)));
  const f32 s = static_cast<f32>(std::sin(static_cast<f64>(theta)));
  const f32 v = 1.0f - c;
  // For r = (0, 0, pi/2) the first two rows are about (0, 1, 0) and (-1, 0, 0), so the x axis goes
  // to -y.
  const f32 m[9] = {c + v * kx * kx,      v * kx * ky + s * kz, v * kx * kz - s * ky,
                    v * kx * ky - s * kz, c + v * ky * ky,      v * ky * kz + s * kx,
                    v * kx * kz + s * ky, v * ky * kz - s * kx, c + v * kz * kz};
  for (int k = 0; k < 9; ++k) R[k] = m[k];
}

i32 Rectify_FromCalibration(f64 hMain[9], f64 hAux[9], const CalibRecord30* cal, i32 width, i32 height, f32 fx,
                            f32 fy) {
  // Written first so that each early return leaves valid matrices. The result is 0 on every path
  // and cannot tell a caller that the fallback was taken.
  KESTRUM_Matrix3Identity(hMain);
  KESTRUM_Matrix3Identity(hAux);
  if (!cal) return 0;
  const f32* w = cal->afVal;
  const f32 tx = w[3], ty = w[4], tz = w[5];
  const f32 rho = std::sqrt(tx * tx + ty * ty), len = std::sqrt(tx * tx + ty * ty + tz * tz);
  if (!(rho > 0.0f) || !(len > 0.0f) || w[22] == 0.0f || w[23] == 0.0f || w[26] == 0.0f || w[27] == 0.0f) return 0;
  const f64 K0i[9] = {1.0 / w[22], 0, -w[24] / static_cast<f64>(w[22]), 0, 1.0 / w[23], -w[25] / static_cast<f64>(w[23]),
                      0, 0, 1};
  const f64 K1i[9] = {1.0 / w[26], 0, -w[28] / static_cast<f64>(w[26]), 0, 1.0 / w[27], -w[29] / static_cast<f64>(w[27]),
                      0, 0, 1};
  const f64 Kn[9] = {fx, 0, static_cast<f64>(width / 2), 0, fy, static_cast<f64>(height / 2), 0, 0, 1};
  // R2 turns the baseline about z into the xz plane, then R1 turns it about y onto the x axis. For
  // (3, 4, 12), rho = 5 and len = 13: R2 gives (5, 0, 12) and R1 gives (13, 0, 0).
  const f64 R1[9] = {rho / len, 0, tz / len, 0, 1, 0, -tz / len, 0, rho / len};
  const f64 R2[9] = {tx / rho, ty / rho, 0, -ty / rho, tx / rho, 0, 0, 0, 1};
  f64 R[9], t[9];
  Rodrigues_ToMatrix(w, R);
  // After two products t holds the part common to both views, so hMain must be formed before R is
  // multiplied in. Several calls pass t as input and output and rely on KESTRUM_Matrix3Mul
  // allowing it.
  KESTRUM_Matrix3Mul(Kn, R2, t);
  KESTRUM_Matrix3Mul(t, R1, t);
  KESTRUM_Matrix3Mul(t, K0i, hMain);
  KESTRUM_Matrix3Mul(t, R, t);
  KESTRUM_Matrix3Mul(t, K1i, hAux);
  return 0;
}

// ---------------------------------------------------------------------------
// View warps

void Rectify_SetViewFormats(DepthEngine* e) {
  e->stMainColourView.uPixFmt = e->stMainColour.uPixFmt;
  e->stMainColourView.iPitch[0] = 3 * e->iMainPitch;
  if (e->iMode == DEPTH_MODE_0 || e->iMode == DEPTH_MODE_1) {
    e->stAuxColourView.uPixFmt = e->stAuxColour.uPixFmt;
    e->stAuxColourView.iPitch[0] = 3 * e->stAuxColourView.iWidth;
  }
}

void Rectify_UnwarpDepth(DepthEngine* e) {
  static const u8 kZero = 0;
  // The matrix passed leads from the output's geometry to the source's. The output here is the
  // unrectified working frame, hence the forward homography, where the colour views take the
  // inverses.
  Warp_Homography(e->pShiftedMap, e->iMainPitch, WarpSize{e->iViewWidth, e->iViewHeight}, e->stDepthOut.pu8Plane[0],
                  e->iWorkWidth, WarpSize{e->iWorkWidth, e->iWorkHeight}, e->adHomoMain, 1, 0, 0, &kZero);
}

namespace {

// Rows move by k (down for k > 0); the rows left behind become 0.
void ShiftRows(u8* plane, i32 pitch, i32 height, i32 k) {
  const size_t P = static_cast<size_t>(pitch);
  const i32 m = k < 0 ? -k : k;
  // This case also keeps height - m positive for the conversions to an unsigned size below.
  if (m >= height) {
    std::memset(plane, 0, P * static_cast<size_t>(height));
    return;
  }
  if (k > 0) {
    // The ranges overlap, hence memmove, and the rows must move before the gap is cleared. With
    // height 480 and k = 3, rows 0..476 land on 3..479 and rows 0..2 become 0.
    std::memmove(plane + P * m, plane, P * static_cast<size_t>(height - m));
    std::memset(plane, 0, P * m);
  } else {
    std::memmove(plane, plane + P * m, P * static_cast<size_t>(height - m));
    std::memset(plane + P * static_cast<size_t>(height - m), 0, P * m);
  }
}

}  // namespace

void Rectify_WarpViews(DepthEngine* e) {
  const i32 c = e->llColourInput ? 3 : 1;
  // Packed YUV needs 128 in both chroma bytes for a neutral black; zeros there would show as a
  // colour.
  static const u8 kBlack[3] = {0, 0, 0}, kYuvBlack[3] = {0, 128, 128};
  const u8* fill = e->stMainColour.uPixFmt == PIXFMT_YUV444_PACKED ? kYuvBlack : kBlack;
  const WarpSize view{e->iViewWidth, e->iViewHeight};
  ImageFrame& mv = e->stMainColourView;
  mv.uPixFmt = e->stMainColour.uPixFmt;
  mv.iPitch[0] = 3 * mv.iWidth;
  Warp_Homography(e->stMainColour.pu8Plane[0], e->stMainColour.iPitch[0], view, mv.pu8Plane[0], mv.iPitch[0], view,
                  e->adHomoMainInv, c, 0, 0, fill);
  ImageFrame& av = e->stAuxColourView;
  av.uPixFmt = e->stAuxColour.uPixFmt;
  av.iPitch[0] = 3 * av.iWidth;
  // In other modes the auxiliary view gets its format and pitch but no new pixels.
  if (e->iMode != DEPTH_MODE_0 && e->iMode != DEPTH_MODE_1) return;
  ImageFrame& ac = e->stAuxColour;
  const f64 s0 = e->afAuxScale[0], s1 = e->afAuxScale[1];
  // The auxiliary frame is scaled and then shifted in its own buffer, so a second call on the same
  // frame would apply both again. Both must precede the warp, whose homography belongs to the
  // adjusted frame. Scales within 0.0001 of 1 skip the resampling.
  if (s0 < 0.9999 || s0 > 1.0001 || s1 < 0.9999 || s1 > 1.0001)
    Resize_InPlaceScale(ac.pu8Plane[0], ac.iWidth, ac.iHeight, 3, ac.iPitch[0], e->afAuxScale[0], e->afAuxScale[1]);
  if (e->iAuxShiftRows != 0) ShiftRows(ac.pu8Plane[0], ac.iPitch[0], ac.iHeight, e->iAuxShiftRows);
  Warp_Homography(ac.pu8Plane[0], ac.iPitch[0], view, av.pu8Plane[0], av.iPitch[0], view, e->adHomoAuxInv, c, 0, 0,
                  fill);
}
