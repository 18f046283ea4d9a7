// Tracker creation, settings and release.
#include <cstring>

#include "face/face_tables.h"
#include "face/face_track.h"

namespace {

// Face labels of the search mask are bytes 2 + index.
constexpr i32 kMaxTrackFaces = 64;

// Bytes per pixel of the frame header, 0 for a format the tracker refuses.
i32 BytesPerPixel(u32 format) {
  // Planar formats also report 2 here, although a row of their first plane holds one byte per
  // pixel. RowBytes therefore tests MultiPlane before it uses this value.
  switch (format) {
    case PIXFMT_RGB565_BHI: case PIXFMT_RGB565_RHI: case PIXFMT_YUYV: case PIXFMT_UYVY:
    case PIXFMT_I420: case PIXFMT_I422H: case PIXFMT_YV12: case PIXFMT_NV12: case PIXFMT_NV21:
    case PIXFMT_NV16: case FACE_PIXFMT_UYVY_INV: case FACE_PIXFMT_UYVY_GREY:
      return 2;
    case PIXFMT_BGR24: case PIXFMT_RGB24:
      return 3;
    case PIXFMT_BGRA32:
      return 4;
    default:
      return 0;
  }
}

bool MultiPlane(u32 format) {
  return format == PIXFMT_I420 || format == PIXFMT_I422H || format == PIXFMT_YV12 || format == PIXFMT_NV12 ||
         format == PIXFMT_NV21 || format == PIXFMT_NV16;
}

// Bytes of one row of the first plane.
i64 RowBytes(u32 format, i32 width) {
  if (MultiPlane(format)) return width;
  const i32 bpp = BytesPerPixel(format);
  if (bpp == 2) {
    // Packed 4:2:2 formats hold pixel pairs; 16-bit RGB one word per pixel.
    if (format == PIXFMT_RGB565_BHI || format == PIXFMT_RGB565_RHI) return 2ll * width;
    // An odd width rounds up to a whole pair: 5 pixels take 3 pairs, so 12 bytes.
    return 4ll * ((width + 1) / 2);
  }
  return static_cast<i64>(bpp) * width;
}

// Q10 fixed point, where 1024 stands for 1.0. Adding 0.5 before the truncating cast rounds
// correctly only for positive factors. A factor of 1.5 gives 1536, and its inverse gives 683.
inline i32 RoundQ10(f64 f) { return static_cast<i32>(1024.0 * f + 0.5); }
inline i32 RoundInvQ10(f64 f) { return static_cast<i32>(1024.0 / f + 0.5); }

// The level images of the scan are bound with 16-bit offsets: level 3 at the
// window's far corner must stay below 65536.
bool OffsetsFit(i32 w, i32 h) {
  // Levels are stacked in one block, so level 3 begins 3 * pitch * h bytes in, and the far corner
  // of a 20x20 window lies 19 rows and 19 columns further. With a pitch of 160, h = 120 gives
  // 60659 and fits, while h = 160 gives 79859 and does not.
  const i64 pitch = FaceImg_Pitch(w, 8, 1);
  return 3 * pitch * h + 19 * pitch + 19 < 65536;
}

// Largest scan image of a whole-frame scan of w x h: the border of 10
// pixels is taken only at scales above 0.83 of the first scale less 0.1.
void ScanAlloc(i32 w, i32 h, i32* aw, i32* ah) {
  const f64 first = FaceTrack_WholeFirstScale(w, h);
  // The smallest scale gives the largest image. A first scale of 1.2 yields 0.9, which is raised
  // to 1.0 so that the image is never enlarged; a width of 160 then needs 160 + 21 = 181 columns.
  // The 21 is the border on both sides plus one.
  f64 sMin = first * 0.8333333333333334 - 0.1;
  if (sMin < 1.0) sMin = 1.0;
  const i32 bw = static_cast<i32>(w / sMin) + 21, bh = static_cast<i32>(h / sMin) + 21;
  *aw = bw > w ? bw : w;
  *ah = bh > h ? bh : h;
}

// Working size from the ratio r.
void WorkSize(i32 width, i32 height, f32 r, i32* ww, i32* hw) {
  *ww = static_cast<i32>(static_cast<f32>(width) / r + 0.5f) & ~1;
  *hw = static_cast<i32>(static_cast<f32>(height) / r + 0.5f) & ~1;
}

// Whether the window of region g (quadrant q for g = 3) stays inside the
// frame when sampled at its scale.
bool RegionFits(const FaceTrackContext* c, i32 g, i32 q) {
  // Reads the geometry through the context, so CreateImpl calls this only after the working size
  // and the origins and scales of A and B are stored.
  i32 x0, y0, fQ, inv;
  FaceTrack_RegionGeometry(c, g, q, &x0, &y0, &fQ, &inv);
  // Maps the last working column, not the width, back to the frame: with Ww = 160 and a factor of
  // 2048 (2.0) column 159 lands 318 pixels right of x0. The comparison below is against the last
  // valid index.
  const i64 lastX = x0 + ((static_cast<i64>(c->Ww - 1) * fQ + 512) >> 10);
  const i64 lastY = y0 + ((static_cast<i64>(c->Hw - 1) * fQ + 512) >> 10);
  return x0 >= 0 && y0 >= 0 && lastX <= c->width - 1 && lastY <= c->height - 1;
}

FaceImage* Img(FaceArena* a, i32 w, i32 h, u32 depth = FACE_DEPTH_U8) {
  return FaceImage_CreateInArena(Face_PackSize(w, h), depth, 1, a);
}

// A full-size 8-bit image whose rows are twice as long as those of the
// half-size chroma images, so that converters writing both with one pitch
// (chroma pitch = luma pitch / 2) keep every image's own layout.
FaceImage* LumaImg(FaceArena* a, i32 w, i32 h) {
  // If pitches were rounded up to 8 bytes, w = 100 would give chroma rows of 56 bytes and need
  // luma rows of 112, but a plain 100-pixel image would only get 104.
  const i32 pc = FaceImg_Pitch(w / 2, FACE_DEPTH_U8, 1);
  const i32 wide = 2 * pc > w ? 2 * pc : w;
  FaceImage* im = Img(a, wide, h);
  // Only the visible width goes back to w; the pitch keeps the wider rows the image was created
  // with.
  if (im) im->width = w;
  return im;
}

// Budget for one image: header, pixel rows and 8 spare bytes. It knows nothing of the widening in
// LumaImg, so CreateImages passes such images with 8 extra columns.
i64 ImgBytes(i32 w, i32 h, u32 depth = FACE_DEPTH_U8) {
  return sizeof(FaceImage) + 8 + static_cast<i64>(FaceImg_Pitch(w, depth, 1)) * h;
}

FaceTrackState* CreateState(MemHandle mem, i32 maxFaces) {
  // Comes to 32 words per face, of which the calls to take below use 30: 16 single arrays, two
  // rectangles and 6 history words. The templates are counted separately in words. A new array
  // must be added here too, as take does not check the end of the block.
  const i64 per = 16 + 2 * 4 + 6 + 2;  // i32 arrays, two rectangles, history, flag arrays
  const i64 words = 4 + FACE_TRACK_BINS + per * maxFaces + 2ll * FACE_TRACK_BINS * maxFaces;
  const i64 bytes = sizeof(FaceTrackState) + 4 * words + 64;
  u8* block = static_cast<u8*>(FaceMem_Alloc(static_cast<u32>(bytes), mem));
  if (!block) return nullptr;
  std::memset(block, 0, static_cast<size_t>(bytes));
  FaceTrackState* ts = reinterpret_cast<FaceTrackState*>(block);
  // The arrays start at the next multiple of 16 after the struct; the 64 extra bytes in the block
  // size cover this gap. Everything lives in one block, so a single free releases the state and
  // its arrays.
  i32* p = reinterpret_cast<i32*>(block + ((sizeof(FaceTrackState) + 15) & ~static_cast<size_t>(15)));
  auto take = [&](i64 n) {
    i32* r = p;
    p += n;
    return r;
  };
  ts->maxFaces = maxFaces;
  ts->ringHist = take(FACE_TRACK_BINS);
  ts->size = take(maxFaces);
  ts->rect = reinterpret_cast<IntRect*>(take(4ll * maxFaces));
  ts->updated = take(maxFaces);
  ts->sizeVel = take(maxFaces);
  ts->hits = take(maxFaces);
  ts->cx = take(maxFaces);
  ts->cxVel = take(maxFaces);
  ts->cy = take(maxFaces);
  ts->cyVel = take(maxFaces);
  ts->view = take(maxFaces);
  ts->history = take(6ll * maxFaces);
  ts->lastOut = reinterpret_cast<IntRect*>(take(4ll * maxFaces));
  ts->tracked = take(maxFaces);
  ts->confirmed = take(maxFaces);
  ts->slot = take(maxFaces);
  ts->slotUsed = take(maxFaces);
  ts->flags = take(maxFaces);
  ts->templates = take(2ll * FACE_TRACK_BINS * maxFaces);
  ts->flagA = take(maxFaces);
  ts->darkMode = take(maxFaces);
  ts->count = 0;
  // Starting weights until a level is stored. FaceTrack_StoreLevel replaces only posWeight; its
  // nearest value is 871, at level 3.
  ts->posWeight = 870;
  ts->velWeight = 409;
  return ts;
}

// Gathers the blocks a tracker owns so that failed creation and normal destruction share one
// release path. The rectangle array of the result is not among them, and each caller of
// ReleaseParts frees it separately.
struct Parts {
  FaceTrackContext* ctx = nullptr;
  FaceTrackState* ts = nullptr;
  FaceTrackHandleRec* rec = nullptr;
};

void ReleaseParts(MemHandle mem, Parts* p) {
  if (p->ctx) {
    // The arena and the models are reachable only through the context, so they go before it.
    FaceArena_Release(&p->ctx->arena);
    const i32 order[FACE_TRACK_MODELS] = {FACE_TRACK_MODEL_DEFAULT, 1, 2, 3, 4, 0};
    // After a partial load the remaining slots are still null from the zeroed context, and
    // FaceTrack_ReleaseModel skips those.
    for (i32 m : order) FaceTrack_ReleaseModel(&p->ctx->models[m], mem);
    // FaceMem_Free takes the address of a void pointer, hence the local copy; the typed member is
    // cleared by hand.
    void* c = p->ctx;
    FaceMem_Free(&c, mem);
    p->ctx = nullptr;
  }
  if (p->ts) {
    void* t = p->ts;
    FaceMem_Free(&t, mem);
    p->ts = nullptr;
  }
  if (p->rec) {
    void* r = p->rec;
    FaceMem_Free(&r, mem);
    p->rec = nullptr;
  }
}

i32 LoadModels(MemHandle mem, FaceTrackContext* c, const FaceTableBlob* t) {
  // Frontal, default, view 1, view 2 (twin of view 1), view 3, view 4 (twin of view 3).
  const i32 slot[FACE_TRACK_TAB_COUNT] = {0, FACE_TRACK_MODEL_DEFAULT, 1, 2, 3, 4};
  for (i32 k = 0; k < FACE_TRACK_TAB_COUNT; ++k) {
    // A twin is loaded with its partner as input, so views 1 and 3 must come before views 2 and 4
    // in the loop.
    const FacePairCascade* twin = k == FACE_TRACK_TAB_VIEW2 ? c->models[1] : (k == FACE_TRACK_TAB_VIEW4 ? c->models[3] : nullptr);
    c->models[slot[k]] = FaceCas_LoadPairTable(mem, twin, t[k].data, t[k].bytes, 3);
    // Models loaded so far stay in the context, where the caller's ReleaseParts finds them.
    if (!c->models[slot[k]]) return FACE_ERR_TABLE;
  }
  return FACE_OK;
}

i32 CreateImages(MemHandle mem, FaceTrackContext* c) {
  const i32 Ww = c->Ww, Hw = c->Hw, Wc = Ww / 2, Hc = Hw / 2;
  const i32 Wa = c->scanAllocW, Ha = c->scanAllocH;
  const i32 sqCols = (Wa + 1 > 42 ? Wa + 1 : 42), sqRows = (Ha + 1 > 42 ? Ha + 1 : 42);
  const i32 gw = (Ww - 21) / 2, gh = (Hw - 21) / 2;
  // Both factors are tested because two negative ones would multiply to a positive capacity. A
  // 160x120 working image gives 69 * 49 * 8 = 27048 entries; a side of 22 or less gives 0, and the
  // lists then still get 8 bytes each.
  c->gridCapacity = gw > 0 && gh > 0 ? 8 * gw * gh : 0;
  const i32 listRoom = 2 * c->maxFaces + 2;
  // Must cover every arena request made below, including the eight headers that wrap the scan and
  // patch levels. Anything newly allocated from the arena needs its share added here.
  i64 bytes = 4 * ImgBytes(Ww + 8, Hw) + 6 * ImgBytes(Wc, Hc) + ImgBytes(42, 44, FACE_DEPTH_S16) +
              ImgBytes(sqCols, sqRows, FACE_DEPTH_S32) + ImgBytes(FACE_TRACK_INT_COLS, Ha + 3, FACE_DEPTH_S16) +
              ImgBytes(Wa, 4 * Ha) + ImgBytes(FACE_TRACK_PATCH, 4 * FACE_TRACK_PATCH) + 8 * (sizeof(FaceImage) + 8) +
              4 * (8ll * c->gridCapacity + 8) + 8 * (static_cast<i64>(sizeof(FaceCand)) * listRoom + 8) + 4096;
  // The cap of 1 GiB also keeps the cast of the size to i32 from overflowing.
  if (bytes > (1ll << 30)) return FACE_ERR_NOMEM;
  c->arena = FaceArena_Create(static_cast<i32>(bytes), mem);
  if (!c->arena) return FACE_ERR_NOMEM;
  FaceArena* a = c->arena;
  c->wholeY = LumaImg(a, Ww, Hw);
  c->wholeCb = Img(a, Wc, Hc);
  c->wholeCr = Img(a, Wc, Hc);
  c->toned = LumaImg(a, Ww, Hw);
  c->region = LumaImg(a, Ww, Hw);
  c->mask = Img(a, Wc, Hc);
  c->regionCb = Img(a, Wc, Hc);
  c->regionCr = Img(a, Wc, Hc);
  c->weight = LumaImg(a, Ww, Hw);
  c->patchInt = Img(a, 42, 44, FACE_DEPTH_S16);
  c->squared = Img(a, sqCols, sqRows, FACE_DEPTH_S32);
  c->integral = Img(a, FACE_TRACK_INT_COLS, Ha + 3, FACE_DEPTH_S16);
  FaceImage* scanBlock = Img(a, Wa, 4 * Ha);
  FaceImage* patchBlock = Img(a, FACE_TRACK_PATCH, 4 * FACE_TRACK_PATCH);
  if (!c->wholeY || !c->wholeCb || !c->wholeCr || !c->toned || !c->region || !c->mask || !c->regionCb ||
      !c->regionCr || !c->weight || !c->patchInt || !c->squared || !c->integral || !scanBlock || !patchBlock)
    return FACE_ERR_NOMEM;
  for (i32 L = 0; L < 4; ++L) {
    // The four levels are views into one block, level L starting L * pitch * Ha bytes in. This
    // contiguous layout is what OffsetsFit measures; separate allocations would break the
    // assumption of 16-bit offsets.
    c->scan[L] = FaceImage_Wrap(Face_PackSize(Wa, Ha), FACE_DEPTH_U8, 1,
                                scanBlock->data + static_cast<size_t>(L) * scanBlock->pitch * Ha, a);
    c->patch[L] = FaceImage_Wrap(Face_PackSize(FACE_TRACK_PATCH, FACE_TRACK_PATCH), FACE_DEPTH_U8, 1,
                                 patchBlock->data + static_cast<size_t>(L) * patchBlock->pitch * FACE_TRACK_PATCH, a);
    if (!c->scan[L] || !c->patch[L]) return FACE_ERR_NOMEM;
  }
  for (i32 k = 0; k < 4; ++k) {
    c->gridLists[k] = static_cast<FaceCandidate*>(FaceArena_Alloc(static_cast<u32>(8ll * c->gridCapacity + 8), a));
    c->carryLists[k] = static_cast<FaceCand*>(FaceArena_Alloc(static_cast<u32>(sizeof(FaceCand) * listRoom), a));
    c->stepLists[k] = static_cast<FaceCand*>(FaceArena_Alloc(static_cast<u32>(sizeof(FaceCand) * listRoom), a));
    if (!c->gridLists[k] || !c->carryLists[k] || !c->stepLists[k]) return FACE_ERR_NOMEM;
  }
  return FACE_OK;
}

// Expects format, frame size and maxFaces to be in the context already, since the clip, singleLuma
// and outLimit derive from them.
void SetDefaults(FaceTrackContext* c) {
  c->burst = 0;
  c->mode = 0;
  c->period = 2;
  c->sinceFull = 0;
  c->fullDetect = 1;
  c->regionState = 3;
  c->quadCur = -1;
  c->quadStart = 1;
  c->quadPass = 0;
  c->trackQuad = -1;
  c->noZone = 1;
  for (i32& z : c->zoneCounter) z = 0;
  c->regionIndex = 0;
  c->skinCycle = 0;
  c->casCycle = 0;
  c->noFaceCount = 0;
  c->enhMode = 0;
  c->brightness = 255;
  c->pass1 = 0;
  c->pass2 = 1;
  c->redetMode = 2;
  c->redetStart = 0;
  // Corners are inclusive: a 640x480 frame gives 0, 0, 639, 479.
  c->clip = IntRect{0, 0, c->width - 1, c->height - 1};
  c->singleLuma = c->format == FACE_PIXFMT_UYVY_GREY;
  c->outLimit = c->maxFaces;
}

i32 CreateImpl(MemHandle mem, const FaceTrackFrameDesc* desc, FaceTrackResult* out, FaceTrackHandle* handle,
               i32 orientMode, i32 scale, i32 maxFaces, const FaceTableBlob* tables) {
  // Failing here leaves the caller's handle untouched; it is set to null only after this check, so
  // any later failure returns a null handle.
  if (!out || !handle || !desc || maxFaces < 1 || maxFaces > kMaxTrackFaces) return FACE_ERR_ARG;
  *handle = nullptr;
  const i32 bpp = BytesPerPixel(desc->format);
  if (bpp == 0 || desc->width < 2 || desc->height < 2 || desc->width > 65536 || desc->height > 65536 ||
      desc->pitch < RowBytes(desc->format, desc->width))
    return FACE_ERR_ARG;
  Parts p;
  out->count = 0;
  // An earlier array is overwritten, not freed, so a result still in use by another tracker must
  // first go through FaceTrack_Destroy.
  out->rects = nullptr;
  p.ctx = static_cast<FaceTrackContext*>(FaceMem_Alloc(sizeof(FaceTrackContext), mem));
  if (!p.ctx) return FACE_ERR_NOMEM;
  std::memset(p.ctx, 0, sizeof(FaceTrackContext));
  FaceTrackContext* c = p.ctx;
  c->mem = mem;
  out->rects = static_cast<IntRect*>(FaceMem_Alloc(static_cast<u32>(sizeof(IntRect) * maxFaces), mem));
  p.ts = out->rects ? CreateState(mem, maxFaces) : nullptr;
  if (!p.ts) {
    void* r = out->rects;
    FaceMem_Free(&r, mem);
    out->rects = nullptr;
    ReleaseParts(mem, &p);
    return FACE_ERR_NOMEM;
  }
  c->format = desc->format;
  c->bytesPerPixel = bpp;
  c->width = desc->width;
  c->height = desc->height;
  c->maxFaces = maxFaces;
  // The context keeps the address of the caller's struct, not a copy of it.
  c->out = out;

  c->orientMode = orientMode < 1 || orientMode > 9 ? 1 : orientMode;
  // Modes 4, 5 and 6 become orientations 2, 3 and 4; the other modes start at 1.
  c->orient = c->orientMode >= 4 && c->orientMode <= 6 ? c->orientMode - 2 : 1;

  // Working size. The integral rows hold 256 entries: scale is kept at 16.
  const i32 L = desc->width > desc->height ? desc->width : desc->height;
  i32 s = scale > 16 ? 16 : scale;
  // Limits the scale to what the longer side L supports: L = 200 with scale 12 gives 10. Values of
  // 9 to 16 then count as 8, so the working side W is at most 160, while adjScale keeps the 10.
  if (L <= 20 * s) s = L / 20;
  c->adjScale = s;
  const i32 s2 = s >= 9 && s <= 16 ? 8 : s;
  f32 W = s2 >= 2 ? static_cast<f32>(20 * s2) : 40.0f;
  f32 r = 1.0f;
  // A frame shorter than W is kept at its own size with r = 1, never enlarged. A 640x480 frame at
  // scale 16 has W = 160 and r = 4, so it works at 160x120.
  if (W < static_cast<f32>(L)) r = static_cast<f32>(L) / W;
  else W = static_cast<f32>(L);
  WorkSize(desc->width, desc->height, r, &c->Ww, &c->Hw);
  ScanAlloc(c->Ww, c->Hw, &c->scanAllocW, &c->scanAllocH);
  // Near-square frames: the level images of a 160-pixel side would need
  // offsets beyond 16 bits; the working side shrinks until they fit.
  while (!OffsetsFit(c->scanAllocW, c->scanAllocH) && W > 40.0f) {
    // Each step recomputes the working size and the scan allocation, as both follow from W. The
    // lower bound of 40 ends the loop.
    W -= 2.0f;
    r = static_cast<f32>(L) / W;
    WorkSize(desc->width, desc->height, r, &c->Ww, &c->Hw);
    ScanAlloc(c->Ww, c->Hw, &c->scanAllocW, &c->scanAllocH);
  }
  // Very flat frames end here: 640x4 at r = 4 has a height of 1, which WorkSize makes even and
  // thus 0.
  if (c->Ww < 2 || c->Hw < 2) {
    ReleaseParts(mem, &p);
    void* rr = out->rects;
    FaceMem_Free(&rr, mem);
    out->rects = nullptr;
    return FACE_ERR_ARG;
  }
  c->ratio = r;
  c->rQ = RoundQ10(r);
  c->rInv = RoundInvQ10(r);

  // Regions A (central half for large frames) and B (1.5 times A, centred).
  f64 fA;
  // For 640x480, A starts at 160, 120 with factor 2.0 and so spans 320x240 frame pixels. Up to 320
  // pixels the factor is 1.0 and A is a centred window of working size.
  if (L > 320) {
    c->Ax = (desc->width + 1) >> 2;
    c->Ay = (desc->height + 1) >> 2;
    fA = ((L + 1) >> 1) / 160.0;
  } else {
    c->Ax = (desc->width - c->Ww + 1) >> 1;
    c->Ay = (desc->height - c->Hw + 1) >> 1;
    fA = 1.0;
  }
  const f64 fB = 1.5 * fA;
  c->fAq = RoundQ10(fA);
  c->fAinv = RoundInvQ10(fA);
  c->fBq = RoundQ10(fB);
  c->fBinv = RoundInvQ10(fB);
  // Centres B by its size in the frame. In the 640x480 case the factor is 3.0, B spans 480x360 and
  // starts at 80, 60.
  c->Bx = (desc->width + 1 - ((c->Ww * c->fBq + 512) >> 10)) >> 1;
  c->By = (desc->height + 1 - ((c->Hw * c->fBq + 512) >> 10)) >> 1;
  const i32 q10[6] = {c->fAq, c->fAinv, c->fBq, c->fBinv, c->rQ, c->rInv};
  for (i32 k = 0; k < 6; ++k) c->times181[k] = q10[k] * 181;
  c->regionFits[0] = 1;
  c->regionFits[1] = RegionFits(c, 1, 0);
  c->regionFits[2] = RegionFits(c, 2, 0);
  c->regionFits[3] = 1;
  // Region 3 counts as fitting only if all four quadrants do; one failure clears the flag for
  // good.
  for (i32 q = 0; q < 4; ++q) c->regionFits[3] &= RegionFits(c, 3, q) ? 1 : 0;

  // Search window: the central band of the working image.
  c->searchWin = IntRect{(32 * c->Ww + 80) / 160, (35 * c->Hw + 60) / 120, (127 * c->Ww + 80) / 160,
                         (85 * c->Hw + 60) / 120};

  i32 st = LoadModels(mem, c, tables);
  if (st == FACE_OK) st = CreateImages(mem, c);
  if (st != FACE_OK) {
    ReleaseParts(mem, &p);
    void* rr = out->rects;
    FaceMem_Free(&rr, mem);
    out->rects = nullptr;
    return st;
  }
  // Only the geometry is known at creation, so the pixel pointer starts null.
  c->frame = FaceImage{32, desc->width, desc->height, FACE_DEPTH_U8, bpp, desc->pitch, nullptr};
  SetDefaults(c);
  for (i32 m = 0; m < FACE_TRACK_MODELS; ++m) {
    // All models are bound to the same images and share these buffers. Binding needs both
    // LoadModels and CreateImages to have succeeded.
    FaceCas_BindPairCascade16(c->models[m], c->patchInt, c->squared, c->integral, c->scan, c->patch);
    FaceCas_PairSetScale(c->models[m], 1.0);
  }
  // The tracker runs shorter cascades than its tables hold.
  FacePairCascade* fr = c->models[0];
  // Drops the last three stages, so 20 stored stages run as 17; with 4 or fewer just one runs. The
  // four views below drop one stage, and the default model keeps its count.
  fr->stageCount = fr->stageCountStored > 4 ? fr->stageCountStored - 3 : 1;
  for (i32 v = 1; v <= 4; ++v) {
    FacePairCascade* m = c->models[v];
    m->stageCount = m->stageCountStored > 2 ? m->stageCountStored - 1 : 1;
  }
  p.rec = static_cast<FaceTrackHandleRec*>(FaceMem_Alloc(sizeof(FaceTrackHandleRec), mem));
  if (!p.rec) {
    ReleaseParts(mem, &p);
    void* rr = out->rects;
    FaceMem_Free(&rr, mem);
    out->rects = nullptr;
    return FACE_ERR_NOMEM;
  }
  // The record only points at the context and the state; FaceTrack_Destroy reaches all three
  // blocks through it.
  p.rec->primary = c->models[0];
  p.rec->ctx = c;
  p.rec->ts = p.ts;
  *handle = p.rec;
  return FACE_OK;
}

}  // namespace

i32 FaceTrack_Init(MemHandle mem, const ImageFrame* frame, FaceTrackResult* out, FaceTrackHandle* handle,
                   i32 orientMode, i32 scale, i32 maxFaces) {
  if (!frame) return FACE_ERR_ARG;
  // Only the pitch of the first plane is passed on, and it is the only one checked.
  FaceTrackFrameDesc d{frame->iWidth, frame->iHeight, frame->uPixFmt, frame->iPitch[0]};
  return FaceTrack_Create(mem, &d, out, handle, orientMode, scale, maxFaces);
}

i32 FaceTrack_Create(MemHandle mem, const FaceTrackFrameDesc* desc, FaceTrackResult* out, FaceTrackHandle* handle,
                     i32 orientMode, i32 scale, i32 maxFaces) {
  // The order must match the slot list in LoadModels. Views 1 and 2 use the S2 pair, which is not
  // among the tracker's own table roles.
  const FaceTableBlob t[FACE_TRACK_TAB_COUNT] = {FaceTables_Get(FACE_TAB_T1), FaceTables_Get(FACE_TAB_T2),
                                                 FaceTables_Get(FACE_TAB_S2), FaceTables_Get(FACE_TAB_S2M),
                                                 FaceTables_Get(FACE_TAB_T3), FaceTables_Get(FACE_TAB_T3M)};
  return CreateImpl(mem, desc, out, handle, orientMode, scale, maxFaces, t);
}

i32 FaceTrack_CreateWithTables(MemHandle mem, const FaceTrackFrameDesc* desc, FaceTrackResult* out,
                               FaceTrackHandle* handle, i32 orientMode, i32 scale, i32 maxFaces,
                               const FaceTableBlob tables[FACE_TRACK_TAB_COUNT]) {
  if (!tables) return FACE_ERR_ARG;
  return CreateImpl(mem, desc, out, handle, orientMode, scale, maxFaces, tables);
}

i32 FaceTrack_StoreMode(FaceTrackHandle h, i32 mode) {
  if (!h || !h->ctx) return FACE_ERR_ARG;
  // The unsigned cast turns negative modes into large numbers, so one test rejects both ends: -1
  // and 5 each store 0 and still return FACE_OK.
  h->ctx->mode = static_cast<u32>(mode) <= 3u ? mode : 0;
  return FACE_OK;
}

i32 FaceTrack_SetMode(FaceTrackHandle h, i32 mode) { return FaceTrack_StoreMode(h, mode); }

i32 FaceTrack_StoreLevel(FaceTrackHandle h, i32 level) {
  if (!h || !h->ts) return FACE_ERR_ARG;
  const i32 l = level < 0 ? 0 : (level > 10 ? 10 : level);
  // Level 0 gives 1024, level 5 gives 769 and level 10 gives 514, so a higher level lowers the
  // position weight. Out-of-range levels are clamped, not refused.
  h->ts->posWeight = 1024 - 51 * l;
  return FACE_OK;
}

i32 FaceTrack_SetLevel(FaceTrackHandle h, i32 level) { return FaceTrack_StoreLevel(h, level); }

void FaceTrack_ReleaseModel(FacePairCascade** model, MemHandle mem) {
  if (!model || !*model) return;
  FaceCas_ReleasePair(*model, mem);
  *model = nullptr;
}

// The handle and the result are released independently, and either may be null. Both pointers are
// cleared, so a second call does nothing. Pass the same mem as at creation, since the copy in the
// context is not consulted.
i32 FaceTrack_Destroy(MemHandle mem, FaceTrackHandle* handle, FaceTrackResult* out) {
  if (handle && *handle) {
    Parts p;
    p.ctx = (*handle)->ctx;
    p.ts = (*handle)->ts;
    p.rec = *handle;
    ReleaseParts(mem, &p);
    *handle = nullptr;
  }
  if (out && out->rects) {
    void* r = out->rects;
    FaceMem_Free(&r, mem);
    out->rects = nullptr;
  }
  return FACE_OK;
}

i32 FaceTrack_Uninit(MemHandle mem, FaceTrackHandle* handle, FaceTrackResult* out) {
  return FaceTrack_Destroy(mem, handle, out);
}
