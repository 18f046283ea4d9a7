// Verification of a caller's face list on a frame, and the merge variant
// that hands a confirmed verifier pair to the choice of faces.
#include <cstring>

#include "face/face_det.h"
#include "platform/mmem.h"

namespace {

// Turn of each orientation code in degrees (counter-clockwise).
constexpr i32 kAngle[13] = {-1, 0, 90, 270, 180, 30, 60, 120, 150, 210, 240, 300, 330};

// Pose whose verifier checks a face of this code: the tilted codes of the
// +30 and -30 degree tables, else the frontal one.
i32 PoseOf(i32 code) {
  switch (code) {
    case 5: case 7: case 11: case 9: return 3;
    case 12: case 6: case 10: case 8: return 4;
    default: return 0;
  }
}

inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }
inline i32 Max(i32 a, i32 b) { return a > b ? a : b; }

// A box of a w x h frame in the frame turned a quarter counter-clockwise
// (turns 1: pixel (x, y) goes to (y, w - 1 - x)) or clockwise (turns -1:
// to (h - 1 - y, x)).
IntRect TurnBox(IntRect b, i32 turns, i32 w, i32 h) {
  if (turns > 0) return {b.top, w - 1 - b.right, b.bottom, w - 1 - b.left};
  return {h - 1 - b.bottom, b.left, h - 1 - b.top, b.right};
}

IntRect MirrorBox(IntRect b, i32 w) { return {w - 1 - b.right, b.top, w - 1 - b.left, b.bottom}; }

// Luma of frame pixel (x, y) for the formats the detector reads.
inline u8 LumaAt(const ImageFrame* f, i32 x, i32 y) {
  const u8* row = f->pu8Plane[0] + static_cast<size_t>(y) * f->iPitch[0];
  switch (f->uPixFmt) {
    case PIXFMT_BGR24: {
      const u8* p = row + 3 * static_cast<size_t>(x);
      return static_cast<u8>((306 * p[2] + 601 * p[1] + 117 * p[0]) >> 10);
    }
    case PIXFMT_YUYV: return row[2 * static_cast<size_t>(x)];
    default: return row[x];
  }
}

// Cuts the verifier patch around (cx, cy) straight from the frame's luma:
// the luma of the rows and columns the patch reads is copied out (the
// frame's edges kept where the patch reaches them), then resampled as from
// the working image. False when the copy cannot be had.
bool PatchFromFrame(FaceDetCore* d, const ImageFrame* f, i32 W, i32 H, i32 cx, i32 cy, f32 zoom, MemHandle mem) {
  const i32 t = static_cast<i32>(1024.0f * zoom);
  const i32 half = (25 * t + 512) >> 10, span = (50 * t) >> 10;
  const i32 x0 = Max(0, cx - half - 2), x1 = Min(W, cx - half + span + 3);
  const i32 y0 = Max(0, cy - half - 2), y1 = Min(H, cy - half + span + 3);
  if (x1 <= x0 || y1 <= y0) {
    std::memset(d->patch->data, 0, static_cast<size_t>(d->patch->pitch) * d->patch->height);
    return true;
  }
  const i32 rw = x1 - x0, rh = y1 - y0;
  u8* region = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(rw) * rh));
  if (!region) return false;
  for (i32 y = 0; y < rh; ++y)
    for (i32 x = 0; x < rw; ++x) region[static_cast<size_t>(y) * rw + x] = LumaAt(f, x0 + x, y0 + y);
  FaceDet_ResamplePatchFrom(d, region, rw, rw, rh, cx - x0, cy - y0, zoom);
  MMemFree(mem, region);
  return true;
}

void ClearList(FaceCandList* a) {
  a->count = 0;
  std::memset(a->state, 0, sizeof(i32) * a->capacity);
  std::memset(a->verified, 0, sizeof(i32) * a->capacity);
  std::memset(a->viewCode, 0, sizeof(i32) * a->capacity);
  std::memset(a->rect, 0, sizeof(IntRect) * a->capacity);
}

}  // namespace

i32 Face_TurnOrient(i32 code, i32 turns, bool mirror) {
  if (code < 1 || code > 12) return 0;
  i32 a = kAngle[code];
  if (mirror) a = (360 - a) % 360;
  a = ((a + 90 * turns) % 360 + 360) % 360;
  for (i32 c = 1; c <= 12; ++c)
    if (kAngle[c] == a) return c;
  return 0;
}

bool FaceDet_PatchMergeSelect(FaceDetCore* d, FaceCandList* acc, FaceSeq* hits, i32* nextId, i32 pass, MemHandle mem) {
  FaceCand merged;
  if (!FaceDet_PatchMerge(hits, nextId, &merged)) return false;
  const i32 m = static_cast<i32>(0.15f * static_cast<f32>(merged.width));
  FaceDet_ClearMask(d, merged.x - m, merged.y - m, merged.width + 2 * m);
  FaceSeq* g = d->storage ? FaceSeq_Create(0, 96, sizeof(FaceCand), d->storage, mem) : nullptr;
  if (g && d->work1 && FaceSeq_Push(g, &merged, mem))
    FaceDet_SelectFaces(acc, d, g, d->work1, mem, &d->result, d->cb, d->cbUser, pass);
  return true;
}

i32 FaceDet_VerifyList(MemHandle mem, FaceDetHandle h, const ImageFrame* frame, const FaceInfo* faces, i32 listWidth,
                       i32 listHeight, FaceInfo* out) {
  if (!h || !frame || !faces || !out) return FACE_ERR_ARG;
  const i32 W = frame->iWidth & ~1, H = frame->iHeight & ~1;
  if (!FaceDet_FrameUsable(frame) || listWidth < 1 || listHeight < 1 || faces->count < 0 ||
      (faces->count > 0 && !faces->rects)) {
    out->count = 0;
    return FACE_ERR_ARG;
  }
  FaceDetCore* d = h->core;
  FaceCandList* acc = h->accepted;
  d->storage = FaceStorage_Create(0, mem);
  d->work2 = d->storage ? FaceSeq_Create(0, 96, sizeof(FaceCand), d->storage, mem) : nullptr;
  if (!d->work2) {
    if (d->storage) FaceStorage_Release(&d->storage, mem);
    out->count = 0;
    return FACE_ERR_NOMEM;
  }
  ClearList(acc);
  // The frame itself stands in for the working image.
  d->frameW = d->Ww = W;
  d->frameH = d->Hw = H;
  d->pixFmt = frame->uPixFmt;
  const i64 ratio = (static_cast<i64>(Max(W, H)) << 10) / Max(listWidth, listHeight);
  const bool turned = (listWidth > listHeight) != (W > H);
  const i32 n = Min(faces->count, acc->capacity);
  for (i32 i = 0; i < n; ++i) {
    // The caller's box, kept inside its own frame so that no coordinate
    // arithmetic below can overflow.
    IntRect given = faces->rects[i];
    given.left = Min(Max(given.left, 0), listWidth - 1);
    given.right = Min(Max(given.right, 0), listWidth - 1);
    given.top = Min(Max(given.top, 0), listHeight - 1);
    given.bottom = Min(Max(given.bottom, 0), listHeight - 1);
    const i32 code = faces->orients ? faces->orients[i] : 0;
    for (i32 variant = 0; variant < 2; ++variant) {
      IntRect b;
      i32 c;
      if (turned) {
        const i32 turns = variant == 0 ? 1 : -1;
        b = TurnBox(given, turns, listWidth, listHeight);
        c = Face_TurnOrient(code, turns, false);
      } else {
        b = variant == 0 ? given : MirrorBox(given, listWidth);
        c = variant == 0 ? code : Face_TurnOrient(code, 0, true);
      }
      i32* v[4] = {&b.left, &b.top, &b.right, &b.bottom};
      for (i32* p : v) *p = static_cast<i32>((ratio * *p) >> 10);
      b.left = Max(b.left, 0);
      b.top = Max(b.top, 0);
      b.right = Min(b.right, W - 1);
      b.bottom = Min(b.bottom, H - 1);
      if (b.right < b.left || b.bottom < b.top) continue;
      const i32 pass = Face_FoldOrient(c) ? Face_FoldOrient(c) : 1;
      const i32 pose = PoseOf(c);
      f32 zoom = static_cast<f32>(b.right - b.left + 1) / 29.0f;
      if (zoom < 1.0f) zoom = 1.0f;
      const i32 cx = (b.left + b.right + 1) >> 1, cy = (b.top + b.bottom + 1) >> 1;
      if (!PatchFromFrame(d, frame, W, H, cx, cy, zoom, mem)) continue;
      FaceImg_Integral32(d->patch, d->patchSum, d->patchSq);
      acc->state[i] = 1;
      acc->verified[i] = 1;
      acc->rect[i] = b;
      acc->viewCode[i] = 16 * pass + pose;
      d->curPass = pass;
      if (FaceDet_VerifyOne(d, d->rect[pose], acc, i, cx, cy, pose, zoom, mem)) break;
      acc->state[i] = 0;
      acc->rect[i] = {0, 0, 0, 0};
    }
  }
  acc->count = n;
  FaceDet_CompactList(acc, d);
  FaceDet_ConvertResult(&d->result, acc, d);
  FaceStorage_Release(&d->storage, mem);
  d->work2 = nullptr;
  const FaceResultList& r = d->result;
  const i32 count = Min(r.count, d->maxFaces);
  out->count = count;
  for (i32 i = 0; i < count; ++i) {
    if (out->rects) out->rects[i] = r.rects[i];
    if (out->orients) out->orients[i] = r.orients[i];
  }
  return FACE_OK;
}
