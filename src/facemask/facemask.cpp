// The engine handle, face lists, mask planes and the per-face process.
#include "facemask/facemask.h"

#include <algorithm>
#include <cmath>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_image.h"
#include "facemask/fm_mask.h"
#include "facemask/fm_math.h"
#include "facemask/fm_rotate.h"
#include "facemask/fm_subject.h"
#include "platform/mmem.h"

namespace {

// Upper bound on a list's face count. FaceMaskFaceList_Clone and FaceMaskFaceList_Scale test it
// before they multiply the count by an entry size, and report a longer list as FM_ERR_NO_MEMORY.
constexpr i64 kMaxFaces = 1 << 20;

// Brings a coordinate into 0..size - 1. With size 100, 100 becomes 99 and -5 becomes 0; a size
// below 2 leaves 0 as the only result.
inline i64 ClampCoord(i64 v, i64 size) {
  if (v >= size) return size < 2 ? 0 : size - 1;
  return v < 1 ? 0 : v;
}

// A double truncated toward zero into 32 bits (non-finite values as 0).
inline i64 Trunc(f64 v) {
  if (!std::isfinite(v)) return 0;
  // Converting a double outside the target's range is undefined in C++, so large values saturate
  // before the cast.
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483648LL;
  return static_cast<i64>(v);
}

bool Accepted(i64 f) {
  return f == FM_FMT_YUYV || f == FM_FMT_NV21 || f == FM_FMT_NV12 || f == FM_FMT_I420 || f == FM_FMT_NV16 ||
         f == FM_FMT_I422;
}

// Allocates n zeroed entries, or returns null. The zeroing matters to the cleanup code: a
// half-filled table holds null pointers, which the free functions skip.
template <typename T>
T* Table(MemHandle mem, size_t n) {
  T* t = static_cast<T*>(MMemAlloc(mem, sizeof(T) * n));
  if (t) MMemSet(t, 0, sizeof(T) * n);
  return t;
}

// Pastes the working bitmap of one face into the mask over the head region
// (mask pixels) with a 1/1024 step, by maximum. A region or bitmap of no
// width has no step: nothing is pasted.
i64 Paste(const FmBitmap* bmp, const IntRect& head, FaceMaskPlane* mask, i64 imageWidth) {
  // Image pixels per mask pixel, taken from the widths and used for both axes. FaceMask_Process
  // has already compared the whole-number ratios of width and height for a caller's mask.
  const f32 r = static_cast<f32>(imageWidth) / static_cast<f32>(mask->iWidth);
  if (r == 0.0f) return FM_ERR_ZERO_RATIO;
  // Rounds to the nearest mask pixel: at r = 4 an image coordinate of 10 gives 2.5 + 0.5 = 3.
  auto toMask = [&](i64 c) { return Trunc(static_cast<f64>(static_cast<f32>(c) / r + 0.5f)); };
  const i64 l = toMask(head.left), t = toMask(head.top), rr = toMask(head.right), b = toMask(head.bottom);
  const i64 mw = mask->iWidth, mh = mask->iHeight;
  // The start is clamped to the last column and the end to the width, because x1 is exclusive. The
  // same holds for rows below.
  const i64 x0 = std::clamp<i64>(l, 0, mw - 1), x1 = std::clamp<i64>(rr, 0, mw);
  const i64 y0 = std::clamp<i64>(t, 0, mh - 1), y1 = std::clamp<i64>(b, 0, mh);
  if (bmp->lWidth < 1 || rr - l <= 0) return FM_OK;
  const f32 ratio = static_cast<f32>(rr - l) / static_cast<f32>(bmp->lWidth);
  // Bitmap pixels per mask pixel in 1/1024 units. A region 50 mask pixels wide fed by a bitmap 100
  // wide has ratio 0.5 and step 2048, so columns 0, 1, 2 read bitmap columns 0, 2, 4. The 512
  // added below is half a unit for rounding.
  const i64 step = Trunc(1024.0f / ratio);
  for (i64 j = 0; j < y1 - y0; ++j) {
    const i64 sy = (512 + j * step) >> 10;
    // The source row does not decrease as j grows, so the first row past the bitmap ends the
    // paste.
    if (sy >= bmp->lHeight) break;
    const u8* s = FmBitmap_Row(bmp, sy);
    u8* d = mask->pu8Data + (y0 + j) * mask->iPitch + x0;
    for (i64 i = 0; i < x1 - x0; ++i) {
      const i64 sx = (512 + i * step) >> 10;
      // Keeping the larger value lets overlapping head regions of several faces combine, whatever
      // their order in the list.
      if (sx < bmp->lWidth && s[sx] > d[i]) d[i] = s[sx];
    }
  }
  return FM_OK;
}

// The eye-line angle of a face's landmarks (270 for unknown layouts).
i64 EyeAngle(const i32* p, i64 n) {
  i64 e1x, e1y, e2x, e2y;
  // Midpoint of landmarks a and b, used as an eye centre. The sum is formed in 64 bits so that two
  // large coordinates cannot overflow.
  auto mid = [&](int a, int b, i64* x, i64* y) {
    *x = (static_cast<i64>(p[2 * a]) + p[2 * b]) / 2;
    *y = (static_cast<i64>(p[2 * a + 1]) + p[2 * b + 1]) / 2;
  };
  if (n == 16) {
    mid(0, 3, &e1x, &e1y);
    mid(4, 7, &e2x, &e2y);
  } else if (n == 95) {
    mid(39, 45, &e1x, &e1y);
    mid(51, 57, &e2x, &e2y);
  } else if (n == 4) {
    // With four landmarks the first two are used directly as the ends of the eye line.
    e1x = p[0], e1y = p[1], e2x = p[2], e2y = p[3];
  } else {
    return 270;
  }
  // Rows grow downward, so dy is taken reversed to make counter-clockwise angles positive. Ends
  // (10,20) and (30,10) give dx = 20, dy = 10 and an angle of 26 degrees.
  const i64 dx = e2x - e1x, dy = e1y - e2y;
  // A vertical line is settled here because the slope below divides by dx. Two coinciding ends
  // also land here and give 270.
  if (dx == 0) return dy >= 1 ? 90 : 270;
  if (dy == 0) return dx >= 1 ? 0 : 180;
  const f32 a = FmTrig_Atan(static_cast<f32>(dy) / static_cast<f32>(dx));
  i64 deg = static_cast<i64>(static_cast<f64>(a * 180.0f) / M_PI);
  // The arctangent covers only -90..90, so the signs of dx and dy select the half turn: dx = -10,
  // dy = 10 gives -45 + 180 = 135. A slightly negative angle truncates to 0 before 360 is added,
  // so the result can be exactly 360; FaceMask_HeadRegion tests for that value too.
  if (dx < 0) {
    deg += 180;
  } else if (dy < 0) {
    deg += 360;
  }
  return deg;
}

}  // namespace

// Builds the handle and its per-track tables. The handle is written to out only on full success;
// on failure out keeps its old value.
i64 FaceMask_Create(MemHandle mem, FaceMaskCtx** out) {
  if (!out) return FM_ERR_NULL;
  // The handle starts zeroed, so FaceMask_Destroy can tell which tables exist when a later
  // allocation fails.
  FaceMaskCtx* c = Table<FaceMaskCtx>(mem, 1);
  if (!c) return FM_ERR_NO_MEMORY;
  c->hMem = mem;
  c->pstOwnMask = Table<FaceMaskPlane>(mem, 1);
  c->plTrackValid = Table<i64>(mem, FACEMASK_TRACKS);
  c->pFgHist = Table<u64*>(mem, FACEMASK_TRACKS);
  c->pBgHist = Table<u64*>(mem, FACEMASK_TRACKS);
  c->lFgCount = Table<i64>(mem, FACEMASK_TRACKS);
  c->lBgCount = Table<i64>(mem, FACEMASK_TRACKS);
  c->lTrackAge = Table<i64>(mem, FACEMASK_TRACKS);
  c->plReserved = Table<i64>(mem, 2 * FACEMASK_TRACKS);
  c->prcTrack = Table<IntRect*>(mem, FACEMASK_TRACKS);
  c->pstTrackMask = Table<FmMask*>(mem, FACEMASK_TRACKS);
  c->pstTrackSmooth = Table<FmMask*>(mem, FACEMASK_TRACKS);
  // With weight 0, FaceMask_WorkScale takes its blended term from face size / 65 alone.
  c->lScaleWeight = 0;
  c->iFaceIndex = -1;
  // All allocations are checked together, and FaceMask_Destroy takes back whichever of them
  // succeeded.
  if (!c->pstOwnMask || !c->plTrackValid || !c->pFgHist || !c->pBgHist || !c->lFgCount || !c->lBgCount ||
      !c->lTrackAge || !c->plReserved || !c->prcTrack || !c->pstTrackMask || !c->pstTrackSmooth) {
    FaceMask_Destroy(c);
    return FM_ERR_NO_MEMORY;
  }
  *out = c;
  return FM_OK;
}

// Accepts null and a partly built handle. The memory handle is copied out first, and the context
// itself is freed last because the steps before it still read its fields.
void FaceMask_Destroy(FaceMaskCtx* ctx) {
  if (!ctx) return;
  const MemHandle mem = ctx->hMem;
  ctx->lStarted = 0;
  // Tracks are released while the tables still exist; the loop below frees only the table arrays,
  // not what their entries point to.
  FaceMask_ReleaseTracks(ctx);
  void* tables[] = {ctx->plTrackValid, ctx->pFgHist,   ctx->pBgHist,  ctx->lFgCount,     ctx->lBgCount,
                    ctx->lTrackAge,    ctx->plReserved, ctx->prcTrack, ctx->pstTrackMask, ctx->pstTrackSmooth};
  for (void* t : tables)
    if (t) MMemFree(mem, t);
  if (ctx->pstOwnMask) {
    // The pixel buffer goes before the record that points to it. A caller whose mask was allocated
    // by FaceMask_Process holds this same buffer, so its pointer is dead from here on.
    FaceMaskPlane_Free(mem, ctx->pstOwnMask);
    MMemFree(mem, ctx->pstOwnMask);
  }
  FmMask_Release(mem, &ctx->stTrackMask);
  ctx->lFrameCount = 0;
  MMemFree(mem, ctx);
}

// Replaces the -1 set by FaceMask_Create. FaceMask_Process does not read this index; it handles
// the whole list it is given.
i64 FaceMask_SetFaceIndex(FaceMaskCtx* ctx, i32 index) {
  if (!ctx) return FM_ERR_ARG;
  ctx->iFaceIndex = index;
  return FM_OK;
}

// Sets the size and a zeroed buffer. An existing buffer is not freed, only its pointer
// overwritten, so a record that owns one must go through FaceMaskPlane_Free first, as
// FaceMask_Process does.
i64 FaceMaskPlane_Alloc(MemHandle mem, FaceMaskPlane* p, i64 width, i64 height) {
  if (!p) return FM_ERR_NULL;
  // The limit keeps both sizes and the rounded pitch within 32 bits, and the byte count within 64.
  if (width > (1 << 24) || height > (1 << 24)) return FM_ERR_ARG;
  p->iWidth = static_cast<i32>(width);
  p->iHeight = static_cast<i32>(height);
  // Rows are padded to a multiple of 4 bytes: a width of 241 gives a pitch of 244.
  p->iPitch = static_cast<i32>((width + 3) & ~3LL);
  p->pu8Data = nullptr;
  const i64 bytes = static_cast<i64>(p->iPitch) * height;
  // An empty plane is not an error: it returns FM_OK with a null buffer, so callers must check the
  // size themselves.
  if (bytes > 0) {
    p->pu8Data = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(bytes)));
    if (!p->pu8Data) return FM_ERR_NO_MEMORY;
    MMemSet(p->pu8Data, 0, static_cast<size_t>(bytes));
  }
  return FM_OK;
}

// Deep copy that keeps the source's pitch, so the pixels move as one block. The destination must
// be initialised, since its old buffer is freed first.
i64 FaceMaskPlane_Copy(MemHandle mem, const FaceMaskPlane* src, FaceMaskPlane* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  // Without this test, copying a plane onto itself would free the pixels before reading them.
  if (src == dst) return FM_OK;
  FaceMaskPlane_Free(mem, dst);
  dst->iPitch = src->iPitch;
  dst->iWidth = src->iWidth;
  dst->iHeight = src->iHeight;
  const i64 bytes = static_cast<i64>(src->iPitch) * src->iHeight;
  if (bytes > 0) {
    dst->pu8Data = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(bytes)));
    if (!dst->pu8Data) return FM_ERR_NO_MEMORY;
    if (src->pu8Data) {
      MMemCpy(dst->pu8Data, src->pu8Data, static_cast<size_t>(bytes));
    } else {
      // A source with a size but no buffer yields a blank plane of that size.
      MMemSet(dst->pu8Data, 0, static_cast<size_t>(bytes));
    }
  }
  return FM_OK;
}

// Frees the pixels only; the record and its size fields stay. Clearing the pointer makes a second
// call harmless.
void FaceMaskPlane_Free(MemHandle mem, FaceMaskPlane* p) {
  if (!p) return;
  if (p->pu8Data) MMemFree(mem, p->pu8Data);
  p->pu8Data = nullptr;
}

// Deep copy of rectangles, angles and landmarks. The destination is reset without being freed, so
// it must not own anything on entry. On failure whatever was allocated is released again, and the
// caller has nothing to clean up.
i64 FaceMaskFaceList_Clone(MemHandle mem, const FaceMaskFaceList* src, FaceMaskFaceList* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  *dst = FaceMaskFaceList{};
  if (src->lCount < 1) return FM_ERR_NO_FACES;
  if (!src->prcFace) return FM_ERR_NO_RECTS;
  if (src->lCount > kMaxFaces) return FM_ERR_NO_MEMORY;
  const i64 n = src->lCount;
  // The count is set before the allocations because FaceMaskFaceList_Free uses it to walk the
  // landmark records.
  dst->lCount = n;
  dst->prcFace = static_cast<IntRect*>(MMemAlloc(mem, sizeof(IntRect) * static_cast<size_t>(n)));
  // Zeroed so that a source without angles is treated as a list of upright faces.
  dst->plAngle = Table<i64>(mem, static_cast<size_t>(n));
  if (!dst->prcFace || !dst->plAngle) {
    FaceMaskFaceList_Free(mem, dst);
    return FM_ERR_NO_MEMORY;
  }
  MMemCpy(dst->prcFace, src->prcFace, sizeof(IntRect) * static_cast<size_t>(n));
  if (src->plAngle) MMemCpy(dst->plAngle, src->plAngle, sizeof(i64) * static_cast<size_t>(n));
  if (src->pstPoints) {
    dst->pstPoints = Table<FaceMaskPoints>(mem, static_cast<size_t>(n));
    if (!dst->pstPoints) {
      FaceMaskFaceList_Free(mem, dst);
      return FM_ERR_NO_MEMORY;
    }
    for (i64 i = 0; i < n; ++i) {
      const FaceMaskPoints& s = src->pstPoints[i];
      // A face without landmarks keeps its zeroed record, so entry i still belongs to rectangle i.
      if (s.iCount < 1 || !s.piXY) continue;
      dst->pstPoints[i].piXY = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * 2 * static_cast<size_t>(s.iCount)));
      if (!dst->pstPoints[i].piXY) {
        FaceMaskFaceList_Free(mem, dst);
        return FM_ERR_NO_MEMORY;
      }
      MMemCpy(dst->pstPoints[i].piXY, s.piXY, sizeof(i32) * 2 * static_cast<size_t>(s.iCount));
      dst->pstPoints[i].iCount = s.iCount;
    }
  }
  return FM_OK;
}

// Releases the arrays but not the list record. lCount must still be the count used at allocation;
// it is left unchanged, while the cleared pointers allow a repeated call.
void FaceMaskFaceList_Free(MemHandle mem, FaceMaskFaceList* list) {
  if (!list) return;
  if (list->pstPoints) {
    for (i64 i = 0; i < list->lCount; ++i)
      if (list->pstPoints[i].piXY) MMemFree(mem, list->pstPoints[i].piXY);
    MMemFree(mem, list->pstPoints);
  }
  if (list->prcFace) MMemFree(mem, list->prcFace);
  if (list->plAngle) MMemFree(mem, list->plAngle);
  list->pstPoints = nullptr;
  list->prcFace = nullptr;
  list->plAngle = nullptr;
}

// Works in place, which is why FaceMask_Process applies it to its own clone and not to the
// caller's list.
i64 FaceMaskFaceList_Normalise(FaceMaskFaceList* list, i64 w, i64 h) {
  if (!list || !list->prcFace) return FM_ERR_NULL;
  for (i64 i = 0; i < list->lCount; ++i) {
    IntRect& r = list->prcFace[i];
    r.left = static_cast<i32>(ClampCoord(r.left, w));
    r.right = static_cast<i32>(ClampCoord(r.right, w));
    r.top = static_cast<i32>(ClampCoord(r.top, h));
    r.bottom = static_cast<i32>(ClampCoord(r.bottom, h));
    if (!list->pstPoints) continue;
    FaceMaskPoints& p = list->pstPoints[i];
    // A face without landmarks keeps the angle supplied with the list.
    if (p.iCount < 1 || !p.piXY) continue;
    for (i32 k = 0; k < p.iCount; ++k) {
      p.piXY[2 * k] = static_cast<i32>(ClampCoord(p.piXY[2 * k], w));
      p.piXY[2 * k + 1] = static_cast<i32>(ClampCoord(p.piXY[2 * k + 1], h));
    }
    // The angle is computed from the clamped landmarks. A landmark count EyeAngle does not know
    // turns the supplied angle into 270.
    if (list->plAngle) list->plAngle[i] = EyeAngle(p.piXY, p.iCount);
  }
  return FM_OK;
}

i64 FaceMaskFaceList_Scale(MemHandle mem, const FaceMaskFaceList* src, FaceMaskFaceList* dst, f32 sx, f32 sy) {
  if (!src || !dst) return FM_ERR_NULL;
  // Written as a negated comparison so that NaN is rejected along with zero and negative factors.
  if (!(sx > 0.0f) || !(sy > 0.0f)) return FM_ERR_ARG;
  // Fixed-point reciprocals. A factor of 3 gives 341, so coordinate 300 becomes 102300 >> 10 = 99,
  // slightly under the exact 100.
  const i64 kx = Trunc(1024.0f / sx), ky = Trunc(1024.0f / sy);
  *dst = FaceMaskFaceList{};
  dst->lCount = src->lCount;
  // An empty list succeeds here, whereas FaceMaskFaceList_Clone reports FM_ERR_NO_FACES for it.
  if (src->lCount < 1) return FM_OK;
  if (!src->prcFace) return FM_ERR_NULL;
  if (src->lCount > kMaxFaces) return FM_ERR_NO_MEMORY;
  const size_t n = static_cast<size_t>(src->lCount);
  dst->prcFace = static_cast<IntRect*>(MMemAlloc(mem, sizeof(IntRect) * n));
  dst->plAngle = Table<i64>(mem, n);
  if (!dst->prcFace || !dst->plAngle) {
    FaceMaskFaceList_Free(mem, dst);
    return FM_ERR_NO_MEMORY;
  }
  auto X = [&](i64 x) { return static_cast<i32>((x * kx) >> 10); };
  auto Y = [&](i64 y) { return static_cast<i32>((y * ky) >> 10); };
  for (size_t i = 0; i < n; ++i) {
    const IntRect& r = src->prcFace[i];
    dst->prcFace[i] = IntRect{X(r.left), Y(r.top), X(r.right), Y(r.bottom)};
    if (src->plAngle) dst->plAngle[i] = src->plAngle[i];
  }
  if (src->pstPoints) {
    dst->pstPoints = Table<FaceMaskPoints>(mem, n);
    if (!dst->pstPoints) {
      FaceMaskFaceList_Free(mem, dst);
      return FM_ERR_NO_MEMORY;
    }
    for (size_t i = 0; i < n; ++i) {
      const FaceMaskPoints& s = src->pstPoints[i];
      if (s.iCount < 1 || !s.piXY) continue;
      i32* p = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * 2 * static_cast<size_t>(s.iCount)));
      if (!p) {
        FaceMaskFaceList_Free(mem, dst);
        return FM_ERR_NO_MEMORY;
      }
      for (i32 k = 0; k < s.iCount; ++k) {
        p[2 * k] = X(s.piXY[2 * k]);
        p[2 * k + 1] = Y(s.piXY[2 * k + 1]);
      }
      dst->pstPoints[i].piXY = p;
      dst->pstPoints[i].iCount = s.iCount;
    }
  }
  return FM_OK;
}

i64 FaceMask_HeadRegion(const IntRect* face, i64 angle, i64 W, i64 H, i64 tol, IntRect* head) {
  if (!head || !face) return FM_ERR_ARG;
  const i64 l = face->left, t = face->top, r = face->right, b = face->bottom;
  const i64 w = r - l, h = b - t;
  // Strictly closer than the tolerance: with 15, an angle of 14 counts as upright and 15 goes to
  // the oblique branch.
  auto near = [&](i64 c) { return (angle > c ? angle - c : c - angle) < tol; };
  f64 L = 0, R = 0, T = 0, B = 0;
  if (near(0) || near(90) || near(180) || near(270) || near(360)) {
    auto k = [](f64 f, i64 n) { return static_cast<f64>(Trunc(f * static_cast<f64>(n))); };
    // The longer extension, a full face length, lies on the chin side. A face from (200,200) to
    // (300,300) at angle 0 grows to left 175, right 325, top 140, bottom 400. The following cases
    // turn the same margins, so at 90 the chin side is the right.
    if (angle < 46 || angle > 314) {
      L = l - k(0.25, w), R = r + k(0.25, w), T = t - k(0.6, h), B = b + h;
    } else if (angle >= 135 && angle <= 225) {
      L = l - k(0.25, w), R = r + k(0.25, w), T = t - h, B = b + k(0.6, h);
    } else if (angle >= 46 && angle <= 134) {
      L = l - k(0.6, w), R = r + w, T = t - k(0.25, h), B = b + k(0.25, h);
    } else {
      L = l - w, R = r + k(0.6, w), T = t - k(0.25, h), B = b + k(0.25, h);
    }
  } else {
    // In the oblique case (sin a, cos a) points toward the chin in image coordinates: straight
    // down at 0, to the right at 90.
    const f32 a = static_cast<f32>(static_cast<f64>(angle) * M_PI / 180.0);
    f32 len;
    if (angle == 0 || angle == 180) {
      len = static_cast<f32>(h);
    } else if (angle == 90 || angle == 270) {
      len = static_cast<f32>(w);
    } else {
      // The length of the line through the box centre along the roll direction. It leaves through
      // the sides when the angle from the vertical exceeds atan(w / h), otherwise through top and
      // bottom; the divisor differs accordingly.
      const f32 tt = FmTrig_Atan(static_cast<f32>(w) / static_cast<f32>(h));
      const f32 pi = static_cast<f32>(M_PI);
      if ((tt < a && a < pi - tt) || (pi + tt < a && a < 2 * pi - tt)) {
        len = static_cast<f32>(w) / std::fabs(FmTrig_Sin(a));
      } else {
        len = static_cast<f32>(h) / std::fabs(FmTrig_Cos(a));
      }
    }
    // The box is shifted by the full length toward the chin and by a third the other way. For a
    // 100 x 100 face at 30 degrees the length is about 115, giving 57 right and about 100 down,
    // then 19 left and 33 up.
    const i64 p = Trunc(len * FmTrig_Sin(a)), q = Trunc(len * FmTrig_Cos(a));
    const i64 p2 = Trunc(static_cast<f64>(len) * (-1.0 / 3.0) * FmTrig_Sin(a));
    const i64 q2 = Trunc(static_cast<f64>(len) * (-1.0 / 3.0) * FmTrig_Cos(a));
    // Taking the minimum and maximum of both offsets serves all quadrants, since either one may be
    // the negative one.
    L = static_cast<f64>(l + std::min(p2, p));
    R = static_cast<f64>(r + std::max(p2, p));
    T = static_cast<f64>(t + std::min(q2, q));
    B = static_cast<f64>(b + std::max(q2, q));
  }
  // right and bottom are clipped to the last pixel, not to the size, so they remain valid
  // coordinates.
  head->left = static_cast<i32>(std::max<i64>(Trunc(L), 0));
  head->top = static_cast<i32>(std::max<i64>(Trunc(T), 0));
  head->right = static_cast<i32>(std::min<i64>(Trunc(R), W - 1));
  head->bottom = static_cast<i32>(std::min<i64>(Trunc(B), H - 1));
  return FM_OK;
}

i64 FaceMask_WorkScale(const IntRect* head, i64 s, i64 angle, f32* scale, i64 weight, f32 minScale) {
  if (!head || !scale) return FM_ERR_ARG;
  // The division is on integers, so this term stays 1 until the face reaches 600 pixels.
  const f32 a = static_cast<f32>(std::max<i64>(1, s / 300));
  const f32 b = static_cast<f32>(static_cast<f64>(s) / 65.0);
  const f32 mix = (b * static_cast<f32>(100 - weight) + static_cast<f32>(weight) * a) / 100.0f;
  const f32 cap = static_cast<f32>(static_cast<f64>(s) / 45.0);
  i64 rw = head->right - head->left, rh = head->bottom - head->top;
  if (angle >= 20 && angle <= 340) FmGeom_RotatedSize(rw, rh, angle, &rw, &rh);
  // The scale at which the region's area shrinks to 20000 working pixels.
  const f32 c = FmMath_Sqrt(static_cast<f32>(rw) * static_cast<f32>(rh) / 20000.0f);
  // The largest demand wins. For an upright 130 x 130 face the region is 194 x 338, so c is about
  // 1.81, mix at weight 0 is 2 and cap about 2.89; with minScale 1 the scale is 2.
  const f32 v = std::max({c, mix, minScale});
  // The cap outranks minScale, so a small face is not reduced further just because the mask is
  // coarse. Faces up to 45 pixels have a cap of at most 1 and stay at scale 1.
  if (v >= 1.0f && v <= cap) {
    *scale = v;
  } else if (v > cap && cap > 1.0f) {
    *scale = cap;
  } else {
    *scale = 1.0f;
  }
  return FM_OK;
}

i64 FaceMask_CropWork(MemHandle mem, const FaceMaskImage* src, const IntRect* head, FaceMaskImage* work, f32 scale) {
  if (!src || !head || !work) return FM_ERR_NULL;
  if (scale == 0.0f) return FM_ERR_ARG;
  const i64 f = src->lFormat;
  if (f == FM_FMT_BGR || f == FM_FMT_YUV444 || f == FM_FMT_YUYV) return FaceMaskImage_CropResize(mem, src, head, work, scale);
  if (f != FM_FMT_NV21 && f != FM_FMT_NV12 && f != FM_FMT_I420 && f != FM_FMT_NV16 && f != FM_FMT_I422) return FM_OK;
  // Planar and semi-planar input is first cropped in its own format, then converted, so only the
  // small cut-out is converted. Each step runs only if the one before succeeded, and the temporary
  // image is freed either way.
  FaceMaskImage tmp{};
  i64 st = FaceMaskImage_CropResize(mem, src, head, &tmp, scale);
  if (st == FM_OK) st = FaceMaskImage_Alloc(mem, work, FM_FMT_YUYV, tmp.iWidth, tmp.iHeight);
  if (st == FM_OK) st = FaceMaskImage_Convert(&tmp, work);
  FaceMaskImage_Free(mem, &tmp);
  return st;
}

i64 FaceMask_Process(FaceMaskCtx* ctx, const FaceMaskImage* src, const FaceMaskFaceList* faces, FaceMaskPlane* mask) {
  if (!faces || !faces->prcFace) return FM_ERR_NULL;
  if (faces->lCount == 0) return FM_ERR_NO_FACES;
  if (!src || !mask || !ctx) return FM_ERR_NULL;
  if (!Accepted(src->lFormat)) return FM_ERR_FORMAT;
  if (!FaceMaskImage_PlanesReady(src) || src->iWidth < 1 || src->iHeight < 1) return FM_ERR_ARG;
  const MemHandle mem = ctx->hMem;
  const i64 W = src->iWidth, H = src->iHeight;
  if (mask->pu8Data) {
    // Compares whole-number ratios: a 640 x 480 image fits a 160 x 120 mask (4 and 4) but not a
    // 200 x 120 one (3 and 4).
    if (mask->iWidth < 1 || mask->iHeight < 1 || W / mask->iWidth != H / mask->iHeight || mask->iPitch < mask->iWidth) {
      return FM_ERR_MASK_FIT;
    }
  } else {
    i64 m = 0;
    for (i64 i = 0; i < faces->lCount && i < kMaxFaces; ++i)
      m = std::max<i64>(m, static_cast<i64>(faces->prcFace[i].right) - faces->prcFace[i].left);
    i64 mw = W, mh = H;
    if (m > 0) {
      // A 1400 x 1050 image whose widest face is 140 pixels gives f = 2 and a 700 x 525 mask.
      // Faces of 70 pixels or less leave the image size as it is.
      const f32 f = std::max(1.0f, static_cast<f32>(m) / 70.0f);
      mw = static_cast<i64>(static_cast<f32>(W) / f);
      mh = static_cast<i64>(static_cast<f32>(H) / f);
    }
    // This ends the life of the buffer handed out by an earlier call, so a caller must copy that
    // mask if it is needed longer.
    FaceMaskPlane_Free(mem, ctx->pstOwnMask);
    const i64 st = FaceMaskPlane_Alloc(mem, ctx->pstOwnMask, mw, mh);
    if (st != FM_OK) return st;
    *mask = *ctx->pstOwnMask;
  }
  // Paste can only raise values, so remains of an earlier result would otherwise show through.
  if (mask->pu8Data) MMemSet(mask->pu8Data, 0, static_cast<size_t>(static_cast<i64>(mask->iPitch) * mask->iHeight));
  // Also catches a reduced size that came out as 0; the width is a divisor below.
  if (mask->iWidth < 1 || mask->iHeight < 1) return FM_ERR_MASK_FIT;
  FaceMaskFaceList list{};
  i64 st = FaceMaskFaceList_Clone(mem, faces, &list);
  if (st != FM_OK) return st;
  FaceMaskFaceList_Normalise(&list, W, H);
  // Image pixels per mask pixel, passed as the lower wish for the working scale because finer
  // detail would be lost in the paste.
  const f32 minScale = static_cast<f32>(W) / static_cast<f32>(mask->iWidth);
  // The first failing face ends the loop. Within the body each step checks st, so that the cleanup
  // at its end is reached from every stage.
  for (i64 i = 0; i < list.lCount && st == FM_OK; ++i) {
    const IntRect rect = list.prcFace[i];
    const i64 angle = list.plAngle[i];
    i32* pts = nullptr;
    i64 np = 0;
    FaceMaskImage work{};
    FmBitmap* bmp = nullptr;
    if (list.pstPoints && list.pstPoints[i].iCount > 0 && list.pstPoints[i].piXY) {
      np = list.pstPoints[i].iCount;
      // A private copy, because the landmarks are rewritten below into working-image coordinates.
      pts = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * 2 * static_cast<size_t>(np)));
      if (!pts) st = FM_ERR_NO_MEMORY;
      if (pts) MMemCpy(pts, list.pstPoints[i].piXY, sizeof(i32) * 2 * static_cast<size_t>(np));
    }
    // For a face lying on its side the eye line runs vertically, so its width is the height of the
    // rectangle.
    const bool sideways = (angle >= 46 && angle <= 134) || (angle >= 226 && angle <= 314);
    const i64 s = sideways ? rect.bottom - rect.top : rect.right - rect.left;
    if (st == FM_OK && s < 1) st = FM_ERR_EMPTY_REGION;
    IntRect head{};
    f32 scale = 1.0f;
    if (st == FM_OK) st = FaceMask_HeadRegion(&rect, angle, W, H, 15, &head);
    if (st == FM_OK) st = FaceMask_WorkScale(&head, s, angle, &scale, ctx->lScaleWeight, minScale);
    if (st == FM_OK) st = FaceMask_CropWork(mem, src, &head, &work, scale);
    if (st == FM_OK) {
      bmp = FmBitmap_Create(mem, work.iWidth, work.iHeight, 8, 1);
      if (!bmp) st = FM_ERR_NO_MEMORY;
    }
    if (st == FM_OK) {
      const i64 ww = work.iWidth, wh = work.iHeight;
      // Box corners are truncated while landmarks are rounded. With head.left 175 and scale 2, a
      // corner at 200 maps to 12 and a landmark at 210 to 18.
      auto toWork = [&](i64 c, i64 o) { return Trunc(static_cast<f64>(static_cast<f32>(c - o) / scale)); };
      FmFaceGeom g{};
      g.rcFace = IntRect{static_cast<i32>(toWork(rect.left, head.left)), static_cast<i32>(toWork(rect.top, head.top)),
                         static_cast<i32>(toWork(rect.right, head.left)), static_cast<i32>(toWork(rect.bottom, head.top))};
      if (pts) {
        for (i64 k = 0; k < np; ++k) {
          pts[2 * k] = static_cast<i32>(
              ClampCoord(Trunc(static_cast<f64>(static_cast<f32>(pts[2 * k] - head.left) / scale + 0.5f)), ww));
          pts[2 * k + 1] = static_cast<i32>(
              ClampCoord(Trunc(static_cast<f64>(static_cast<f32>(pts[2 * k + 1] - head.top) / scale + 0.5f)), wh));
        }
        g.rcFace.left = static_cast<i32>(ClampCoord(g.rcFace.left, ww));
        g.rcFace.right = static_cast<i32>(ClampCoord(g.rcFace.right, ww));
        g.rcFace.top = static_cast<i32>(ClampCoord(g.rcFace.top, wh));
        g.rcFace.bottom = static_cast<i32>(ClampCoord(g.rcFace.bottom, wh));
      }
      g.lAngle = angle;
      g.lPointCount = np;
      // The geometry only borrows the landmark array, so pts must stay allocated until the mask
      // has been built.
      g.pPoints = pts;
      st = FmSubject_BuildMask(mem, &work, &g, bmp, 0);
      if (st == FM_OK) st = Paste(bmp, head, mask, W);
    }
    FaceMaskImage_Free(mem, &work);
    FmBitmap_Release(mem, &bmp);
    if (pts) MMemFree(mem, pts);
  }
  FaceMaskFaceList_Free(mem, &list);
  return st;
}
