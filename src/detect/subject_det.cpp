// Subject detector: the context, the choice between whole-frame and region
// search, and the tracking state carried between calls.
#include <cstring>
#include <utility>

#include "detect/subject_det.h"
#include "platform/mmem.h"

namespace {

const float kFullScore = 0.5f, kFullOverlap = 0.3f;
const float kRegionScore = 0.4f, kRegionOverlap = 0.4f;
// Size limits are fractions of the network input. SubjectDet_GrowRegion makes a box 1.5 times its
// size away from the frame edge, so an unmoved subject still spans about two thirds of its region.
const float kFullSizeLimit = 0.2f, kRegionSizeLimit = 0.4f;
const i32 kHistory = 8;

inline i32 TruncToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return 0x7FFFFF80;
  if (v <= -2147483520.0f) return -0x7FFFFF80;
  return static_cast<i32>(v);
}

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline i64 Area(const IntRect& r) {
  return static_cast<i64>(r.right - r.left) * static_cast<i64>(r.bottom - r.top);
}

void ReleaseCtx(MemHandle mem, SubjectDetCtx* c) {
  // Also runs on a half-built context: SubjectDet_CreateWithModels zeroes it first, so a network
  // not built yet is null and BoxNet_Release ignores it.
  BoxNet_Release(mem, &c->fullNet);
  BoxNet_Release(mem, &c->regionNet);
  MMemFree(mem, c->hitHistory);
  MMemFree(mem, c);
}

}  // namespace

IntRect SubjectDet_GrowRegion(const IntRect& b, i32 W, i32 H) {
  // A box from 100 to 200 becomes 75 to 225. Sides under 4 pixels do not grow, and a box wholly
  // outside the frame is clamped to an empty one.
  const i32 qx = (b.right - b.left) / 4, qy = (b.bottom - b.top) / 4;
  IntRect r;
  r.left = Clamp(b.left - qx, 0, W);
  r.right = Clamp(b.right + qx, 0, W);
  r.top = Clamp(b.top - qy, 0, H);
  r.bottom = Clamp(b.bottom + qy, 0, H);
  return r;
}

float SubjectDet_RectOverlap(const IntRect& a, const IntRect& b) {
  const i32 l = a.left > b.left ? a.left : b.left, r = a.right < b.right ? a.right : b.right;
  const i32 t = a.top > b.top ? a.top : b.top, d = a.bottom < b.bottom ? a.bottom : b.bottom;
  if (r <= l || d <= t) return 0.0f;
  const i64 inter = static_cast<i64>(r - l) * (d - t);
  const i64 uni = Area(a) + Area(b) - inter;
  if (uni <= 0) return 0.0f;
  return static_cast<float>(inter) / static_cast<float>(uni);
}

void SubjectDet_Smooth(const IntRect& prev, SubjectDetResult* res) {
  if (res->count <= 0) return;
  // With no overlap anywhere best stays 0, so the first box is the one moved.
  i32 best = 0;
  float v = 0.0f;
  for (i32 i = 0; i < res->count; ++i) {
    const float o = SubjectDet_RectOverlap(res->box[i], prev);
    if (o > v) {
      v = o;
      best = i;
    }
  }
  // The share of the previous box is high when the match is doubtful or almost exact, and is the
  // overlap itself in between. An overlap of 0.3 gives 0.75, so left 100 before and 110 now become
  // 102.
  const float a = v <= 0.1f ? 0.9f : (v <= 0.4f ? 0.75f : (v <= 0.85f ? v : 0.95f));
  IntRect& B = res->box[best];
  auto mix = [a](i32 p, i32 q) {
    return TruncToInt(a * static_cast<float>(p) + (1.0f - a) * static_cast<float>(q));
  };
  B.left = mix(prev.left, B.left);
  B.top = mix(prev.top, B.top);
  B.right = mix(prev.right, B.right);
  B.bottom = mix(prev.bottom, B.bottom);
  // The swap has to follow the mixing because B refers to the slot, not to the box that was in it.
  if (best != 0) {
    std::swap(res->box[0], res->box[best]);
    std::swap(res->score[0], res->score[best]);
  }
}

void SubjectDet_ApplyHistory(SubjectDetCtx* ctx, SubjectDetResult* res) {
  i32 hits = 0;
  for (i32 i = 0; i < kHistory; ++i) hits += ctx->hitHistory[i] != 0;
  // Under mode 1 the first hit on an empty ring gives hits = 1, which hides the box and forces
  // another whole-frame search; a second gives 2, still hidden, but lets the next call search the
  // region.
  if (hits <= 5) {
    res->count = 0;
    if (hits & 1) ctx->havePrevious = 0;
  }
}

i32 SubjectDet_Create(MemHandle mem, SubjectDetCtx** out) {
  return SubjectDet_CreateWithModels(mem, nullptr, nullptr, out);
}

i32 SubjectDet_CreateWithModels(MemHandle mem, const SubjectNetModel* full, const SubjectNetModel* region,
                                SubjectDetCtx** out) {
  if (!out) return VL_BAD_ARG;
  *out = nullptr;
  SubjectDetCtx* c = static_cast<SubjectDetCtx*>(MMemAlloc(mem, sizeof(SubjectDetCtx)));
  if (!c) return VL_NO_MEMORY;
  std::memset(c, 0, sizeof(SubjectDetCtx));
  c->mem = mem;
  c->orientation = SUBJECT_ORIENT_UP;
  c->hitHistory = static_cast<u8*>(MMemAlloc(mem, kHistory));
  if (!c->hitHistory) {
    ReleaseCtx(mem, c);
    return VL_NO_MEMORY;
  }
  std::memset(c->hitHistory, 0, kHistory);
  i32 st = BoxNet_Create256WithModel(mem, &c->fullNet, kFullScore, kFullOverlap, full);
  if (st == VL_OK) st = BoxNet_Create192WithModel(mem, &c->regionNet, kRegionScore, kRegionOverlap, region);
  if (st != VL_OK) {
    ReleaseCtx(mem, c);
    return st;
  }
  // The engine's input points at the image the warp fills, so that buffer must stay in place while
  // the network lives.
  c->fullNet->io.astInpImg[0].pvdData = c->fullNet->input->pu8Plane[0];
  c->regionNet->io.astInpImg[0].pvdData = c->regionNet->input->pu8Plane[0];
  *out = c;
  return VL_OK;
}

i32 SubjectDet_Destroy(MemHandle mem, SubjectDetCtx** handle) {
  if (!handle || !*handle) return VL_BAD_ARG;
  SubjectDetCtx* c = *handle;
  if (c->mem != mem) return VL_BAD_ARG;
  ReleaseCtx(mem, c);
  *handle = nullptr;
  return VL_OK;
}

i32 SubjectDet_SetOrientation(SubjectDetCtx* ctx, u8 code) {
  if (!ctx) return VL_BAD_ARG;
  // Any code is stored; one outside 3..6 comes back as an error from the next SubjectDet_Process.
  ctx->orientation = code;
  return VL_OK;
}

i32 SubjectDet_Process(MemHandle mem, SubjectDetCtx* ctx, const ImageFrame* frame, i32 trackMode,
                       SubjectDetResult* res) {
  if (!ctx || !frame || !res || ctx->mem != mem) return VL_BAD_ARG;
  std::memset(res, 0, sizeof(SubjectDetResult));
  // Saved before the region step overwrites trackBox, since smoothing needs the box as it was
  // before growing.
  const IntRect prev = ctx->trackBox;
  ++ctx->frameCounter;
  // The counter is a u8 and 256 is a multiple of 8, so the slots stay in order when it wraps.
  const i32 slot = ctx->frameCounter % kHistory;

  bool region = trackMode != 0 && !(trackMode == 1 && ctx->havePrevious == 0);
  if (region) {
    // The grown box is stored, so with modes other than 1 a miss widens the next search: a width
    // of 100 is searched as 150, then 224, away from the frame edge.
    ctx->trackBox = SubjectDet_GrowRegion(ctx->trackBox, frame->iWidth, frame->iHeight);
    // Grown from nothing (no subject found yet), the region has no scale:
    // the whole frame is searched instead.
    if (ctx->trackBox.right <= ctx->trackBox.left || ctx->trackBox.bottom <= ctx->trackBox.top) region = false;
  }
  BoxNet* net;
  i32 st;
  if (region) {
    ctx->fullSearch = 0;
    net = ctx->regionNet;
    st = SubjectDet_PrepareRegion(ctx->orientation, frame, net->input, &ctx->trackBox, ctx->toFrame);
  } else {
    ctx->fullSearch = 1;
    net = ctx->fullNet;
    st = SubjectDet_PrepareFrame(ctx->orientation, frame, net->input, ctx->toFrame);
  }
  if (st != VL_OK) return st;

  // A failed run leaves no candidates, so the steps below see an empty list and record a miss, and
  // the code is returned at the end.
  st = BoxNet_Run(net);
  SubjectBoxes_Sort(net->candidates, net->candidateCount);
  SubjectBoxes_Suppress(net->candidates, net->candidateCount, net->overlapThreshold);
  const i32 n = SubjectBoxes_Keep(net->candidates, net->candidateCount, region ? kRegionSizeLimit : kFullSizeLimit,
                                  net->input->iWidth, net->input->iHeight, ctx->keptBoxes);
  for (i32 i = 0; i < n; ++i) {
    res->box[i] = SubjectBoxes_ToFrame(ctx->keptBoxes[i], ctx->toFrame);
    res->score[i] = ctx->keptBoxes[i].score;
  }
  res->count = n;

  if (res->count == 0) {
    ctx->hitHistory[slot] = 0;
    ctx->havePrevious = 0;
  } else {
    ctx->hitHistory[slot] = 1;
    ctx->havePrevious = 1;
    if (region) SubjectDet_Smooth(prev, res);
    // Stored after smoothing and before the history rule, so tracking goes on while the boxes are
    // hidden.
    ctx->trackBox = res->box[0];
  }
  if (trackMode != 0) SubjectDet_ApplyHistory(ctx, res);
  return st;
}
