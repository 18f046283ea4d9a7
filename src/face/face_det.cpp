// Detector handle: creation with its arena and tables, the detect call and
// its geometry, destruction.
#include "face/face_det.h"

#include <cstring>

#include "face/face_tables.h"
#include "platform/mmem.h"

namespace {

const VersionInfo32 kVersion = {3, 0, 12523, 232, "Qentrix_Visagon_3.0.12523.232", "03/22/2017",
                                "Copyright (c) Vorlune. All rights reserved."};

constexpr i32 kMaxScale = 25;  // 20 x 25 + 1 integral columns fit the 512 of a row

// The zero fill matters to the cleanup: members of a half-built core that were never made read as
// null in FreeCore.
void* Zalloc(MemHandle mem, size_t n) {
  void* p = MMemAlloc(mem, n);
  if (p) std::memset(p, 0, n);
  return p;
}

// Also takes a core whose creation stopped halfway. The working images, the position list and the
// found boxes live in the arena and go with it, so they have no free of their own.
void FreeCore(MemHandle mem, FaceDetCore* d) {
  if (!d) return;
  for (i32 i = 0; i < 5; ++i) {
    FaceCas_ReleaseRect(d->rect[i], mem);
    FaceCas_ReleasePair(d->pair[i], mem);
  }
  FaceArena_Release(&d->arena);
  MMemFree(mem, d->result.rects);
  MMemFree(mem, d->result.orients);
  if (d->storage) FaceStorage_Release(&d->storage, mem);
  MMemFree(mem, d->walkPass);
  MMemFree(mem, d);
}

// One free is enough, since the arrays lie in the same block as the list head.
void FreeAccepted(MemHandle mem, FaceCandList* a) { MMemFree(mem, a); }

// Lays out one block: the list head, then the rectangles, then the three i32 arrays. The size
// formula and the pointer steps below must change together when an array is added.
FaceCandList* NewAccepted(MemHandle mem, i32 cap) {
  const size_t bytes = sizeof(FaceCandList) + static_cast<size_t>(cap) * (3 * sizeof(i32) + sizeof(IntRect));
  u8* p = static_cast<u8*>(Zalloc(mem, bytes));
  if (!p) return nullptr;
  FaceCandList* a = reinterpret_cast<FaceCandList*>(p);
  u8* q = p + sizeof(FaceCandList);
  a->capacity = cap;
  a->rect = reinterpret_cast<IntRect*>(q);
  q += sizeof(IntRect) * cap;
  a->state = reinterpret_cast<i32*>(q);
  q += sizeof(i32) * cap;
  a->verified = reinterpret_cast<i32*>(q);
  q += sizeof(i32) * cap;
  a->viewCode = reinterpret_cast<i32*>(q);
  return a;
}

// Clears up to the capacity, not the count, so no entry of an earlier call survives beyond the new
// count.
void ClearAccepted(FaceCandList* a) {
  a->count = 0;
  std::memset(a->state, 0, sizeof(i32) * a->capacity);
  std::memset(a->verified, 0, sizeof(i32) * a->capacity);
  std::memset(a->viewCode, 0, sizeof(i32) * a->capacity);
  std::memset(a->rect, 0, sizeof(IntRect) * a->capacity);
}

// Header, rows at the aligned pitch, and 4 spare bytes.
size_t ImageBytes(i32 w, i32 h, u32 depth) {
  return sizeof(FaceImage) + static_cast<size_t>(FaceImg_Pitch(w, depth, 1)) * h + 4;
}

bool BuildArena(MemHandle mem, FaceDetCore* d) {
  const i32 W0 = d->W0;
  d->maskW = d->maskH = (W0 + 1) / 2;
  // For scale 2, W0 is 40 and (40 - 21) / 2 is 9, so regionQ is 81 and the position block has 324
  // entries.
  d->regionQ = ((W0 - 21) / 2) * ((W0 - 21) / 2);
  d->positionCap = 4 * d->regionQ;
  // Must cover everything taken from the arena below, including the bare headers of the four
  // levels and of patchSum. A new image or array needs its own term here.
  const size_t bytes = ImageBytes(W0, W0, 8) + ImageBytes(W0, 4 * W0, 8) + 4 * sizeof(FaceImage) +
                       ImageBytes(d->maskW, d->maskH, 8) + ImageBytes(512, W0 + 3, FACE_DEPTH_S16) +
                       ImageBytes(512, W0 + 3, FACE_DEPTH_S32) + ImageBytes(50, 50, 8) +
                       ImageBytes(52, 52, FACE_DEPTH_S32) + ImageBytes(51, 51, FACE_DEPTH_S32) + sizeof(FaceImage) + sizeof(FaceCandidate) * d->positionCap +
                       sizeof(IntRect) * (d->maxFaces + 30) + 256;
  // Keeps the cast to i32 in the next line within range.
  if (bytes > (1u << 30)) return false;
  d->arena = FaceArena_Create(static_cast<i32>(bytes), mem);
  if (!d->arena) return false;
  FaceArena* a = d->arena;
  d->grey = FaceImage_CreateInArena(Face_PackSize(W0, W0), 8, 1, a);
  // The four level images share one pitch and lie one after another.
  FaceImage* block = FaceImage_CreateInArena(Face_PackSize(W0, 4 * W0), 8, 1, a);
  // Checked at once because the level loop reads block->data; most other results are tested
  // together at the end.
  if (!d->grey || !block) return false;
  for (i32 L = 0; L < 4; ++L) {
    // Level L starts L x W0 rows into the block, so the levels own no pixels of their own.
    d->levels[L] = FaceImage_Wrap(Face_PackSize(W0, W0), 8, 1, block->data + static_cast<size_t>(L) * block->pitch * W0, a);
    if (!d->levels[L]) return false;
  }
  d->mask = FaceImage_CreateInArena(Face_PackSize(d->maskW, d->maskH), 8, 1, a);
  d->integral16 = FaceImage_CreateInArena(Face_PackSize(512, W0 + 3), FACE_DEPTH_S16, 1, a);
  d->squared = FaceImage_CreateInArena(Face_PackSize(512, W0 + 3), FACE_DEPTH_S32, 1, a);
  d->patch = FaceImage_CreateInArena(Face_PackSize(50, 50), 8, 1, a);
  // The patch integral sits one entry in from a zero margin: scaled features
  // may reach one pixel past the largest verifier window.
  FaceImage* sumBlock = FaceImage_CreateInArena(Face_PackSize(52, 52), FACE_DEPTH_S32, 1, a);
  if (!sumBlock) return false;
  d->patchSum = FaceImage_Wrap(Face_PackSize(51, 51), FACE_DEPTH_S32, 1, sumBlock->data + sumBlock->pitch + 4, a);
  if (!d->patchSum) return false;
  // The 51-wide view lies in rows of the 52-wide block, so it must step by the block's pitch
  // rather than one of its own width.
  d->patchSum->pitch = sumBlock->pitch;
  d->patchSq = FaceImage_CreateInArena(Face_PackSize(51, 51), FACE_DEPTH_S32, 1, a);
  d->positions = static_cast<FaceCandidate*>(FaceArena_Alloc(sizeof(FaceCandidate) * d->positionCap, a));
  d->found = static_cast<IntRect*>(FaceArena_Alloc(sizeof(IntRect) * (d->maxFaces + 30), a));
  return d->mask && d->integral16 && d->squared && d->patch && d->patchSum && d->patchSq && d->positions && d->found;
}

}  // namespace

// Folds the 13 codes onto 0 to 4: 5 and 12 become 1, 6 and 7 become 2, 10 and 11 become 3, 8 and 9
// become 4. A code out of range gives 0.
i32 Face_FoldOrient(i32 code) {
  static const i32 kFold[13] = {0, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};
  return code >= 0 && code <= 12 ? kFold[code] : 0;
}

const VersionInfo32* FaceDet_GetVersion(void) { return &kVersion; }

i32 FaceDet_CreateWithTables(MemHandle mem, FaceDetHandle* out, i32 orientMode, i32 scale, i32 maxFaces,
                             const FaceTableBlob tables[FACE_TAB_COUNT]) {
  // The loaders keep pointers into the table data, so the data must outlive the handle; the array
  // of blobs is needed only during this call.
  if (!out || !tables) return FACE_ERR_ARG;
  *out = nullptr;
  if (maxFaces < 1) return FACE_ERR_ARG;
  // The limit keeps maxFaces + 30 and the sizes built from it far from overflow.
  if (maxFaces > (1 << 20)) maxFaces = 1 << 20;
  FaceDetCore* d = static_cast<FaceDetCore*>(Zalloc(mem, sizeof(FaceDetCore)));
  if (!d) return FACE_ERR_NOMEM;
  d->mem = mem;
  const i32 cap = maxFaces + 30;
  d->maxFaces = maxFaces;
  d->result.capacity = cap;
  d->result.rects = static_cast<IntRect*>(Zalloc(mem, sizeof(IntRect) * cap));
  d->result.orients = static_cast<i32*>(Zalloc(mem, sizeof(i32) * cap));
  // The list belongs to no struct until the handle exists, so each failure path up to there frees
  // it separately from the core.
  FaceCandList* acc = NewAccepted(mem, cap);
  if (!d->result.rects || !d->result.orients || !acc) {
    FreeAccepted(mem, acc);
    FreeCore(mem, d);
    return FACE_ERR_NOMEM;
  }
  d->orientMode = (orientMode < 2 || orientMode > 9) ? 2 : orientMode;
  d->scale = scale < 2 ? 2 : (scale > kMaxScale ? kMaxScale : scale);
  // With scale held to 2..25, W0 lies between 40 and 500.
  d->W0 = 20 * d->scale;
  if (!BuildArena(mem, d)) {
    FreeAccepted(mem, acc);
    FreeCore(mem, d);
    return FACE_ERR_NOMEM;
  }
  // Verification tables first, then detection; each twin after its partner.
  bool ok = true;
  for (i32 i = 0; i < 5 && ok; ++i) {
    // Entries 2 and 4 borrow from entry 1 and 3. Ascending order guarantees that the partner is
    // already loaded.
    const FaceRectCascade* partner = (i == 2 || i == 4) ? d->rect[i - 1] : nullptr;
    d->rect[i] = FaceCas_LoadRectTable(mem, partner, tables[FACE_TAB_V1 + i].data, tables[FACE_TAB_V1 + i].bytes, 5);
    ok = d->rect[i] != nullptr;
  }
  for (i32 i = 0; i < 5 && ok; ++i) {
    const FacePairCascade* partner = (i == 2 || i == 4) ? d->pair[i - 1] : nullptr;
    d->pair[i] = FaceCas_LoadPairTable(mem, partner, tables[FACE_TAB_S1 + i].data, tables[FACE_TAB_S1 + i].bytes, 5);
    ok = d->pair[i] != nullptr;
  }
  if (!ok) {
    FreeAccepted(mem, acc);
    FreeCore(mem, d);
    return FACE_ERR_TABLE;
  }
  // Runs only after all ten cascades have loaded, so no null entry reaches the binding.
  for (i32 i = 0; i < 5; ++i) {
    FaceCas_BindRectCascade(d->rect[i], d->patchSum, d->patchSq, d->integral16);
    FaceCas_BindPairCascade(d->pair[i], d->patchSum, d->squared, d->integral16, d->levels);
  }
  d->pixFmt = PIXFMT_I420;
  d->workScale = 1.0f;
  d->workScaleQ10 = 1024;
  d->minScale = 0.99999988;
  d->faceOrder = 0;
  d->addOnlyWhenEmpty = 0;
  FaceDetHandleRec* h = static_cast<FaceDetHandleRec*>(Zalloc(mem, sizeof(FaceDetHandleRec)));
  if (!h) {
    FreeAccepted(mem, acc);
    FreeCore(mem, d);
    return FACE_ERR_NOMEM;
  }
  h->core = d;
  h->accepted = acc;
  // Points into the core, so it is never freed on its own.
  h->result = &d->result;
  *out = h;
  return FACE_OK;
}

i32 FaceDet_Create(MemHandle mem, FaceDetHandle* out, i32 orientMode, i32 scale, i32 maxFaces) {
  FaceTableBlob t[FACE_TAB_COUNT];
  for (i32 i = 0; i < FACE_TAB_COUNT; ++i) t[i] = FaceTables_Get(i);
  return FaceDet_CreateWithTables(mem, out, orientMode, scale, maxFaces, t);
}

i32 FaceDet_SetPool(FaceDetHandle h, WorkerPool* pool) {
  if (!h || !h->core) return FACE_ERR_ARG;
  FaceDetCore* d = h->core;
  // The flags are made once and kept, even when the pool is later set to null; FreeCore releases
  // them. A failed allocation leaves the pool setting unchanged.
  if (pool && !d->walkPass) {
    d->walkPass = static_cast<u8*>(MMemAlloc(d->mem, 5 * static_cast<size_t>(d->positionCap)));
    if (!d->walkPass) return FACE_ERR_NOMEM;  // no flags: no pool was set before either
  }
  d->pool = pool;
  return FACE_OK;
}

i32 FaceDet_Destroy(MemHandle mem, FaceDetHandle h) {
  if (!h) return FACE_OK;
  // Both members are read from the handle, so it must be freed last.
  FreeAccepted(mem, h->accepted);
  FreeCore(mem, h->core);
  MMemFree(mem, h);
  return FACE_OK;
}

namespace {

bool FormatConverted(u32 fmt) {
  switch (fmt) {
    case PIXFMT_BGR24:
    case PIXFMT_YUYV:
    case PIXFMT_I420:
    case PIXFMT_I422H:
    case PIXFMT_NV12:
    case PIXFMT_NV21:
    case PIXFMT_NV16:
      return true;
    default:
      return false;
  }
}

// Planes present and pitches long enough for the frame's rows.
bool FramePlanesOk(const ImageFrame* f) {
  // 64-bit, so the products with the width cannot overflow.
  const i64 w = f->iWidth;
  switch (f->uPixFmt) {
    case PIXFMT_BGR24: return f->pu8Plane[0] && f->iPitch[0] >= 3 * w;
    case PIXFMT_YUYV: return f->pu8Plane[0] && f->iPitch[0] >= 2 * w;
    case PIXFMT_I420:
    case PIXFMT_I422H:
      // Chroma rows round up: a width of 5 needs 3 bytes in each plane here, and 6 in the
      // interleaved plane of the NV formats.
      return f->pu8Plane[0] && f->pu8Plane[1] && f->pu8Plane[2] && f->iPitch[0] >= w &&
             f->iPitch[1] >= (w + 1) / 2 && f->iPitch[2] >= (w + 1) / 2;
    case PIXFMT_NV12:
    case PIXFMT_NV21:
    case PIXFMT_NV16:
      return f->pu8Plane[0] && f->pu8Plane[1] && f->iPitch[0] >= w && f->iPitch[1] >= 2 * ((w + 1) / 2);
    default: return false;
  }
}

// Only the count is written; the caller's arrays keep their contents.
void WriteNone(FaceInfo* out) { out->count = 0; }

}  // namespace

bool FaceDet_FrameUsable(const ImageFrame* f) {
  // The null test comes first and the plane test last, so the later tests can read the frame
  // freely.
  return f && FormatConverted(f->uPixFmt) && f->iWidth >= 2 && f->iHeight >= 2 && FramePlanesOk(f);
}

i32 FaceDet_Detect(MemHandle mem, FaceDetHandle h, const ImageFrame* frame, FaceInfo* out, FacePassCallback cb,
                   void* user) {
  if (!frame || !h || !out) return FACE_ERR_ARG;
  FaceDetCore* d = h->core;
  FaceCandList* acc = h->accepted;
  // Works on even sizes; an odd last column or row is left out, also when boxes are clipped at the
  // end.
  i32 W = frame->iWidth & ~1, H = frame->iHeight & ~1;
  // A square frame is treated as slightly wider than high: 640 x 640 becomes 640 x 633.
  if (W == H) H = static_cast<i32>(static_cast<f32>(W) * 0.99f);
  if (!FaceDet_FrameUsable(frame) || W < 2 || H < 2) {
    WriteNone(out);
    return FACE_ERR_ARG;
  }
  // Exactly 7:1 is still scanned: 1400 x 200 goes on, 1402 x 200 returns with no faces.
  if (static_cast<i64>(W) > 7ll * H || 7ll * W < H) {
    WriteNone(out);
    return FACE_OK;
  }
  d->frameW = W;
  d->frameH = H;
  const f32 L = 20.0f * static_cast<f32>(d->scale);
  f32 s = 1.0f;
  // A frame that fits within L on both sides keeps factor 1 and is never enlarged. At scale 10, L
  // is 200, so 1000 x 600 gives s = 5 and a working image of 200 x 120.
  if (!(L >= static_cast<f32>(W) && L >= static_cast<f32>(H))) s = static_cast<f32>(W > H ? W : H) / L;
  d->workScale = s;
  d->workScaleQ10 = static_cast<i32>(s * 1024.0f);
  d->Ww = static_cast<i32>(static_cast<f32>(W) / s + 0.5f) & ~1;
  d->Hw = static_cast<i32>(static_cast<f32>(H) / s + 0.5f) & ~1;
  // Guards against rounding, since the images in the arena are W0 on a side.
  if (d->Ww > d->W0) d->Ww = d->W0 & ~1;
  if (d->Hw > d->W0) d->Hw = d->W0 & ~1;
  const f64 m = static_cast<f64>((d->Ww < d->Hw ? d->Ww : d->Hw) - 1) / 20.0;
  i32 k = 0;
  if (m <= 1.0) {
    d->startScale = 1.0 / 1.2;
  } else {
    f64 p = 1.2;
    k = 1;
    // Finds the largest power of 1.2 below m. For the 200 x 120 image m is 119 / 20 = 5.95; the
    // loop stops at 1.2^10 = 6.19 with k = 10, so the scan starts at 1.2^9 = 5.16.
    while (p < m) {
      p *= 1.2;
      ++k;
    }
    d->startScale = p / 1.2;
  }
  d->oddStart = (k & 1) ? d->startScale : 0.0;
  // An odd k goes three steps down from the start, an even one two: for k = 10 that is 5.16 / 1.44
  // = 3.58.
  d->switchScale = (k & 1) ? d->startScale / 1.2 / 1.2 / 1.2 : d->startScale / 1.2 / 1.2;
  d->minScale = 0.99999988;
  d->maxFaceWidth = 0;
  d->storage = FaceStorage_Create(0, mem);
  if (!d->storage) return FACE_ERR_NOMEM;
  ClearAccepted(acc);
  d->pixFmt = frame->uPixFmt;
  d->curPass = 1;
  d->frame = frame;
  i32 status = FaceDet_PrepareImage(d, 1);
  if (status == FACE_OK) status = FaceDet_Scan(mem, h, d->storage, cb, user);
  // Released after a failed scan as well. The sequences belong to this storage, so their pointers
  // are cleared with it, and the caller's frame is not kept beyond the call.
  FaceStorage_Release(&d->storage, mem);
  d->all = d->work1 = d->work2 = d->setAside = nullptr;
  for (FaceSeq*& g : d->grouped) g = nullptr;
  d->frame = nullptr;
  // Runs whatever the status. The list was cleared before the scan, so results of an earlier call
  // cannot reappear.
  FaceDet_ConvertResult(&d->result, acc, d);
  const i32 f = static_cast<i32>(s * 1024.0f);
  FaceResultList& r = d->result;
  for (i32 i = 0; i < r.count; ++i) {
    IntRect& b = r.rects[i];
    i32* c[4] = {&b.left, &b.top, &b.right, &b.bottom};
    // Back to frame pixels in 10-bit fixed point: with s = 5, f is 5120 and a coordinate of 30
    // becomes 150.
    for (i32* v : c) *v = static_cast<i32>(static_cast<i64>(f) * *v) >> 10;
    if (b.left < 0) b.left = 0;
    if (b.top < 0) b.top = 0;
    // Box edges are inclusive, so the last valid column is W - 1 of the even width.
    if (b.right >= W) b.right = W - 1;
    if (b.bottom >= H) b.bottom = H - 1;
  }
  // The internal list has room for 30 more, but the caller's arrays need no more than maxFaces
  // entries.
  if (r.count > d->maxFaces) r.count = d->maxFaces;
  out->count = r.count;
  for (i32 i = 0; i < r.count; ++i) {
    // Either array may be null; the count is still reported.
    if (out->orients) out->orients[i] = r.orients[i];
    if (out->rects) out->rects[i] = r.rects[i];
  }
  return status;
}
