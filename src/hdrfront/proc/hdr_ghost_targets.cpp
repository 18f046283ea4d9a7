// Ghost-aware target luma and per-frame weights: the fused result repaired
// where the reference clips or ghosts were found, the correction planes
// toward it, and the three 16-bit weights rewritten so that inside ghost
// areas a single frame contributes.
#include <cstdlib>
#include <cstring>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_morph.h"
#include "hdrfront/proc/hdr_proc_stages.h"
#include "platform/mmem.h"

namespace {

inline i32 Clamp8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }

// Holds the temporary blocks of HdrFront_GhostTargets so that each return, including one after a
// failed blur, releases them.
struct Blocks {
  MemHandle mem;
  void* p[5] = {};
  explicit Blocks(MemHandle m) : mem(m) {}
  ~Blocks() {
    for (void* b : p) MMemFree(mem, b);
  }
};

// The ghost mask s-curve: 3v^2 - 2v^3 over 0..255, so soft edges steepen.
inline u8 SCurve(i32 v) {
  const i64 x = v;
  // The ends stay fixed at 0 and 255 while values between move away from the middle: 64 becomes 40
  // and 192 becomes 216. The added half divisor rounds to nearest.
  return static_cast<u8>((3 * x * x * 255 - 2 * x * x * x + 255 * 255 / 2) / (255 * 255));
}

}  // namespace

extern "C" {

i32 HdrFront_RefineMask(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->apWorkFrame[0]) return HDRF_ERR_ARG;
  u8* m = ctx->pu8GhostMaskAny;
  if (!m) return HDRF_OK;
  const i32 W = ctx->apWorkFrame[0]->iWidth, H = ctx->apWorkFrame[0]->iHeight, P = ctx->apWorkFrame[0]->iPitch[0];
  // Close small gaps, drop isolated specks, then soften the border and
  // steepen it again.
  u8* copy = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(P) * H));
  if (!copy) return HDRF_ERR_NOMEM;
  memcpy(copy, m, static_cast<size_t>(P) * H);
  HdrMask_Dilate(copy, P, W, H, 2);
  HdrMask_Erode(copy, P, W, H, 2);
  HdrMask_Erode(copy, P, W, H, 1);
  HdrMask_Dilate(copy, P, W, H, 1);
  if (HdrBoxBlur_U8(mem, copy, W, H, P, 2, 1) != 0) {
    MMemFree(mem, copy);
    return HDRF_ERR_NOMEM;
  }
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) m[y * P + x] = SCurve(copy[y * P + x]);
  MMemFree(mem, copy);
  return HDRF_OK;
}

i32 HdrFront_GhostTargets(MemHandle mem, HdrFrontContext* ctx, ImageFrame** workFrames, void* user) {
  (void)user;
  if (!ctx || !workFrames || !workFrames[0] || !ctx->pWorkYuv) return HDRF_ERR_ARG;
  const ImageFrame* fR = workFrames[ctx->iRefIdx];
  const ImageFrame* fD = workFrames[ctx->iDarkIdx];
  const ImageFrame* fB = workFrames[ctx->iBrightIdx];
  i16* Wr = ctx->pi16WeightRef;
  i16* Wd = ctx->pi16WeightDark;
  i16* Wb = ctx->pi16WeightBright;
  if (!fR || !fD || !fB || !Wr || !Wd || !Wb || !ctx->pi16CorrRef || !ctx->pi16CorrDark || !ctx->pi16CorrBright ||
      !ctx->pu16RefCurve || !ctx->pu16DarkCurve)
    return HDRF_ERR_ARG;
  const i32 W = workFrames[0]->iWidth, H = workFrames[0]->iHeight, P = workFrames[0]->iPitch[0];
  const size_t PH = static_cast<size_t>(P) * H, WH = static_cast<size_t>(W) * H;

  // Every block is taken before the context changes: a 4 leaves it as it was.
  Blocks bl(mem);
  // One block holds two masks of P * H bytes; M2 is its second half.
  u8* M1 = static_cast<u8*>(bl.p[0] = MMemAlloc(mem, 2 * PH));
  u8* scratch = static_cast<u8*>(bl.p[1] = ctx->iBrightRegions > 0 ? MMemAlloc(mem, PH) : nullptr);
  i16* A1 = static_cast<i16*>(bl.p[2] = MMemAlloc(mem, 2 * PH));
  i16* A3 = static_cast<i16*>(bl.p[3] = MMemAlloc(mem, 2 * PH));
  // Zeros stand in both for missing masks, which use pitch P, and for missing difference planes,
  // which are packed at width W, so the larger of the two sizes is taken.
  u8* zero = static_cast<u8*>(bl.p[4] = MMemAlloc(mem, PH > WH ? PH : WH));
  if (!M1 || (ctx->iBrightRegions > 0 && !scratch) || !A1 || !A3 || !zero) return HDRF_ERR_NOMEM;
  memset(zero, 0, PH > WH ? PH : WH);
  u8* M2 = M1 + PH;

  // The status can go unread because a failed refinement leaves the mask unchanged. The call must
  // come before the weight loop, which reads the refined mask as mF.
  HdrFront_RefineMask(mem, ctx);

  memcpy(M1, ctx->pu8GhostMaskDark ? ctx->pu8GhostMaskDark : zero, PH);
  if (ctx->iBrightRegions > 0 && ctx->pu8BrightMask) {
    // The context's own mask grows here, and the scratch copy is then grown once more. Pixels
    // under the wider area get 255 in M1, which holds back the highlight transfer below.
    HdrMask_Dilate(ctx->pu8BrightMask, P, W, H, 32);
    memcpy(scratch, ctx->pu8BrightMask, PH);
    HdrMask_Dilate(scratch, P, W, H, 32);
    for (size_t i = 0; i < PH; ++i)
      if (scratch[i]) M1[i] = 255;
  }
  if (HdrBoxBlur_U8(mem, M1, W, H, P, 8, 2) != 0) return HDRF_ERR_NOMEM;
  memcpy(M2, ctx->pu8SatLinkMask ? ctx->pu8SatLinkMask : zero, PH);
  if (HdrBoxBlur_U8(mem, M2, W, H, P, 8, 2) != 0) return HDRF_ERR_NOMEM;

  ImageFrame* O = ctx->pWorkYuv;
  u8* Yp = O->pu8Plane[0];
  const u8* Up = O->pu8Plane[1];
  const u8* Vp = O->pu8Plane[2];
  const i32 PY = O->iPitch[0], PU = O->iPitch[1], PV = O->iPitch[2];
  const u8* Rp = fR->pu8Plane[0];
  const u8* Dp = fD->pu8Plane[0];
  const u8* Bp = fB->pu8Plane[0];
  const i32 PR = fR->iPitch[0], PD = fD->iPitch[0], PB = fB->iPitch[0];
  const bool transfer = ctx->iGhostRefBrightCells <= 20;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const i32 R = Rp[y * PR + x], D = Dp[y * PD + x], B = Bp[y * PB + x];
      const i32 m1 = M1[y * P + x], m2 = M2[y * P + x];
      i32 Y = Yp[y * PY + x];
      if (transfer && R > 224 && m1 != 255) {
        // Above 224 the dark frame is mixed in with a share of a / 16384. With R = 240, iDarkHigh
        // = 200, D = 100 and Y = 230, a is 3200 and Y falls to 205 where m1 is 0. The intermediate
        // t is scaled by 512 and the mask by 256, hence the final shift of 17; a larger m1 keeps
        // more of the old Y.
        const i64 a = static_cast<i64>(R - 224) * ctx->iDarkHigh;
        const i64 t = (D * a + Y * (16384 - a) + 16) >> 5;
        Y = Clamp8(static_cast<i32>(((256 - m1) * t + (static_cast<i64>(Y) << 9) * m1 + 65536) >> 17));
      }
      // The second mask pulls the target toward the reference: R = 200, Y = 100 and m2 = 128 give
      // 150.
      if (m2 != 0) Y = Min((R * m2 + Y * (256 - m2) + 128) >> 8, 255);
      Yp[y * PY + x] = static_cast<u8>(Y);
      const size_t o = static_cast<size_t>(y) * W + x;
      // The planes are rewritten because Y may have changed. Reference and dark samples go through
      // their curves first, the brightest is taken as it is, and 256 again stands for no change.
      ctx->pi16CorrRef[o] = static_cast<i16>(Y + 256 - ctx->pu16RefCurve[R]);
      ctx->pi16CorrDark[o] = static_cast<i16>(Y + 256 - ctx->pu16DarkCurve[D]);
      ctx->pi16CorrBright[o] = static_cast<i16>(Y + 256 - B);
    }
  ctx->iDetailFlag = 1;

  // Only the exact values 1 and 2 drop a frame here.
  if (ctx->uGhostDrop == 1) memset(Wd, 0, 2 * PH);
  if (ctx->uGhostDrop == 2) memset(Wb, 0, 2 * PH);

  u8* d1p = ctx->pu8DiffDarkSaved ? ctx->pu8DiffDarkSaved : zero;
  u8* d2p = ctx->pu8DiffBrightSaved ? ctx->pu8DiffBrightSaved : zero;
  // The saved difference planes are blurred in place, so a second run over the same planes would
  // soften them further.
  if (ctx->pu8DiffDarkSaved && HdrBoxBlur_U8(mem, d1p, W, H, W, 4, 3) != 0) return HDRF_ERR_NOMEM;
  if (ctx->pu8DiffBrightSaved && HdrBoxBlur_U8(mem, d2p, W, H, W, 4, 3) != 0) return HDRF_ERR_NOMEM;
  // A1 is a blurred snapshot of the reference weight, so a1 > 0 tells that the reference has
  // weight nearby. Taking copies first keeps the loop's own writes from influencing later pixels.
  memcpy(A1, Wr, 2 * PH);
  if (HdrBoxBlur_U16(mem, A1, W, H, P, 32, 2) != 0) return HDRF_ERR_NOMEM;
  memcpy(A3, Wd, 2 * PH);

  auto mask = [&](const u8* m, size_t o) { return m ? static_cast<i32>(m[o]) : 0; };
  const i32 L = static_cast<i32>(ctx->uDarkLimit);
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = static_cast<size_t>(y) * P + x, ow = static_cast<size_t>(y) * W + x;
      const i32 Y = Yp[y * PY + x], U = Up[y * PU + x], V = Vp[y * PV + x];
      const i32 D = Dp[y * PD + x], B = Bp[y * PB + x];
      const i32 d1 = d1p[ow], d2 = d2p[ow];
      const i32 mA = mask(ctx->pu8GhostSoftRef, o), mB = mask(ctx->pu8GhostSoftBrightLow, o);
      const i32 mC = mask(ctx->pu8GhostSoftAny, o), mD = mask(ctx->pu8GhostMaskRef, o);
      const i32 mE = mask(ctx->pu8GhostMaskBrightLow, o), mF = mask(ctx->pu8GhostMaskAny, o);
      // Brightness with half the chroma deviation added, so strongly coloured pixels count as
      // brighter: Y = 200, U = 140 and V = 120 give 210.
      const i32 s = Y + ((std::abs(U - 128) + std::abs(V - 128)) >> 1);
      const i32 a1 = A1[o], a3 = A3[o];
      i32 wr = Wr[o], wd = Wd[o], wb = Wb[o];
      // Neither the dark nor the bright weight exceeds 128 here. The one-pass loop exists only so
      // that break can end the case early.
      if (wb <= 128 && wd <= 128) {
        do {
          if ((wd > 0 || wb > 0) && wr == 0 && a1 > 0) wr = 255;
          if (mA != 0 && wd == 0) {
            wd = mA;
            break;
          }
          if (mB != 0 && wb == 0) {
            wb = mB;
            break;
          }
          if (mF != 0) break;
          const i32 m = d1 > d2 ? d1 : d2;
          if (mC == 0) {
            // The bright weight fades as the target brightens and as frames differ, and can only
            // be lowered. With L = 60, Y = 40 and m = 1 the cap is 104 - 16 = 88; B = 200 takes
            // off another 8.
            i32 v = (L + 32 - Y) * 2 - 16 * m;
            if (B > 192) v += 192 - B;
            v = Min(v, wb);
            wb = Clamp8(v);
          } else if (Y < 64) {
            const i32 v = (128 - Y) * 2 - mC - 32 * m;
            wb = (v >= 0 && v <= 255) ? v : 0;
          }
        } while (false);
      } else if (wb <= 128) {  // wd > 128
        do {
          if (s < 240 && a1 > 0) {
            if (mD != 0) break;
            // The reference gains weight as s drops below 240 and loses 32 for each step of
            // difference. With s = 230, wr = 0 and d1 = 1 it gets 48, and the dark weight is
            // capped at 256 - 24 = 232. A negative result clears wr and leaves wd alone.
            const i32 v = Min(wr + (240 - s) * 8, 255) - 32 * d1;
            i32 t;
            if (v >= 0 && v <= 255) {
              wr = v;
              t = 256 - (v >> 1);
            } else {
              wr = 0;
              t = 256;
            }
            wd = Min(wd, t);
          }
          if (D < 64) {
            if (mD == 0) {
              // A dark sample under 64 hands weight away: D = 40 with no difference gives 96 and
              // caps wd at 160. It goes to the brightest frame if the target is dark and B is
              // below 192, otherwise to the reference.
              const i32 v = Clamp8((64 - D) * 4 - 32 * d1);
              if (Y < 64 && B < 192) {
                wb = v;
                wd = Min(wd, 256 - v);
                break;
              }
              wr = v;
              wd = Min(wd, 256 - v);
            }
          } else if (mD == 0 && mC != 0 && s < 240 && a3 < 255) {
            wr = mC;
            wd = 256 - mC;
          }
        } while (false);
      } else {  // wb > 128
        // Reached whenever wb exceeds 128, even if wd does too.
        if (mE == 0) {
          if (s > L && s <= L + 31 && a1 > 0) {
            // Just above the limit L the reference takes over gradually: a1 = 20, s - L = 10 and
            // d2 = 1 give wr = 148 and wb = 182. The mask rules that follow can replace these
            // values.
            const i32 v = Clamp8(a1 + (s - L) * 16 - 32 * d2);
            wr = v;
            wb = 256 - (v >> 1);
          }
          if (mA == 0 || mF != 0) {
            if (mC != 0) {
              wr = mC;
              wb = 256 - mC;
            }
          } else {
            wd = mA;
            wb = 256 - mA;
          }
        }
        // Keeps the dark and bright weights from adding up to more than 256.
        if (wd > 0) wb = Min(wb, 256 - wd);
      }
      Wr[o] = static_cast<i16>(wr);
      Wd[o] = static_cast<i16>(wd);
      Wb[o] = static_cast<i16>(wb);
    }
  // The loop can hand weight back to a dropped frame, for instance through wd = mA, so the
  // clearing is repeated after it.
  if (ctx->uGhostDrop == 1) memset(Wd, 0, 2 * PH);
  if (ctx->uGhostDrop == 2) memset(Wb, 0, 2 * PH);
  return HDRF_OK;
}

}  // extern "C"
