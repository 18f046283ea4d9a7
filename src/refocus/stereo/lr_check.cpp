// Left-right consistency check.
#include "refocus/stereo/lr_check.h"

#include "common/vl_bands.h"
#include "refocus/stereo/census_stereo_types.h"

namespace {

// Rows up to this width mark the claimed columns first: other-view column p
// with whole-pixel disparity v in dMin .. dMin + nSearch - 1 claims column
// p + v, which is what the search over the candidates of a column finds.
constexpr i32 kMarkedWidth = 8192;

}  // namespace

// A pixel at full-resolution x is compared with the other view at x - a: a value of 83 gives a =
// 5, so x = 20 reads position 15. Both branches give the same codes; the first marks all claims in
// one pass over W, while the second searches up to nSearch candidates for each inconsistent pixel.
void CensusStereo_LRCheck(const i16* rowA, const i16* rowB, i16* rowO, i32 n, i32 dMin, i32 nSearch, i32 tol,
                          i32 codeOccluded, u16 codeMismatch, i32 W, const u16* colOf, const u16* xOf) {
  // The bound keeps the marks in a fixed stack array. With W of 0 or less the second loop codes
  // every pixel as occluded.
  if (W > 0 && W <= kMarkedWidth) {
    u8 claimed[kMarkedWidth];
    for (i32 x = 0; x < W; ++x) claimed[x] = 0;
    for (i32 p = 0; p < W; ++p) {
      const i32 v = rowB[colOf[p]] >> 4;
      const i64 x = static_cast<i64>(p) + v;
      // A value outside the search range claims nothing; the occlusion code m - 32, for one,
      // shifts to dMin - 2.
      if (static_cast<i64>(v) - dMin >= 0 && static_cast<i64>(v) - dMin < nSearch && x >= 0 && x < W)
        claimed[x] = 1;
    }
    for (i32 i = 0; i < n; ++i) {
      const i32 a = rowA[i] >> 4;
      const i32 x = xOf[i];
      const i32 xr = x - a;
      if (xr < 0 || xr >= W) {
        rowO[i] = static_cast<i16>(codeOccluded);
        continue;
      }
      const i32 b = rowB[colOf[xr]] >> 4;
      const i32 diff = b - a;
      // The tolerance applies only to this comparison; a claim needs an exact hit and may come
      // from a pixel other than xr.
      if (diff <= tol && -diff <= tol) continue;
      rowO[i] = claimed[x] ? static_cast<i16>(codeMismatch) : static_cast<i16>(codeOccluded);
    }
    return;
  }
  for (i32 i = 0; i < n; ++i) {
    const i32 a = rowA[i] >> 4;
    const i32 x = xOf[i];
    const i32 xr = x - a;
    if (xr < 0 || xr >= W) {
      rowO[i] = static_cast<i16>(codeOccluded);
      continue;
    }
    const i32 b = rowB[colOf[xr]] >> 4;
    const i32 diff = b - a;
    if (diff <= tol && -diff <= tol) continue;
    // Does some pixel of the other view map exactly onto x?
    bool claimed = false;
    for (i32 k = 0; k < nSearch; ++k) {
      // Candidate k counts only if its disparity is exactly dMin + k: with x = 20, dMin = 0 and k
      // = 5, column 15 must hold 5.
      const i32 p = x - dMin - k;
      if (p < 0 || p >= W) continue;
      if ((rowB[colOf[p]] >> 4) == dMin + k) {
        claimed = true;
        break;
      }
    }
    rowO[i] = claimed ? static_cast<i16>(codeMismatch) : static_cast<i16>(codeOccluded);
  }
}

// Rows are checked independently, so bands need no overlap. B must stay unwritten meanwhile,
// because a code stored there would change later lookups in the same row.
void CensusStereo_LRCheckMapRows(void* arg) {
  const CensusStereoLRBand& b = *static_cast<const CensusStereoLRBand*>(arg);
  const i32 occluded = CensusStereo_Code(b.dMin, CENSUS_CODE_OCCLUDED);
  const u16 mismatch = static_cast<u16>(CensusStereo_Code(b.dMin, CENSUS_CODE_MISMATCH));
  for (i32 r = b.rows.first; r < b.rows.end; ++r) {
    const i64 o = static_cast<i64>(r) * b.pitch;
    CensusStereo_LRCheck(b.A + o, b.B + o, b.O + o, b.cols, b.dMin, b.nSearch, b.tol, occluded, mismatch, b.W,
                         b.colOf, b.xOf);
  }
}

void CensusStereo_LRCheckMap(WorkerPool* pool, const i16* A, const i16* B, i16* O, i32 pitch, i32 rows, i32 cols,
                             i32 dMin, i32 nSearch, i32 tol, i32 W, const u16* colOf, const u16* xOf) {
  if (rows <= 0 || cols <= 0) return;
  const CensusStereoLRBand proto{{0, rows}, A, B, O, pitch, cols, dMin, nSearch, tol, W, colOf, xOf};
  VlBand_RunRows(pool, CensusStereo_LRCheckMapRows, proto, rows, pool ? 4 : 1);
}
