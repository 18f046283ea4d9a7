// The tracker's steps: full detection of a region or of the whole frame, the
// tracking step, and the local re-detection of one face on a 41 x 41 patch.
#include <cstring>

#include "face/face_track.h"

namespace {

bool CreationFormat(u32 f) {
  switch (f) {
    case PIXFMT_RGB565_BHI: case PIXFMT_RGB565_RHI: case PIXFMT_BGR24: case PIXFMT_RGB24: case PIXFMT_BGRA32:
    case PIXFMT_YUYV: case PIXFMT_UYVY: case PIXFMT_I420: case PIXFMT_I422H: case PIXFMT_YV12: case PIXFMT_NV12:
    case PIXFMT_NV21: case PIXFMT_NV16: case FACE_PIXFMT_UYVY_INV: case FACE_PIXFMT_UYVY_GREY:
      return true;
    default:
      return false;
  }
}

// A view outside 0 to 4 gets the default model instead of an index past the views.
FacePairCascade* ModelFor(FaceTrackContext* c, i32 view) {
  return view >= 0 && view <= 4 ? c->models[view] : c->models[FACE_TRACK_MODEL_DEFAULT];
}

// The step's sequences in a child storage of `parent`.
struct StepSeqs {
  FaceStorage* storage = nullptr;
  // The context pointers are set once all sequences exist. After a failure the caller must still
  // call Release, which frees the child storage and whatever was created in it.
  bool Make(FaceTrackContext* c, FaceStorage* parent, MemHandle mem, i32 count) {
    storage = FaceStorage_CreateChild(parent, mem);
    if (!storage) return false;
    FaceSeq* s[4] = {nullptr, nullptr, nullptr, nullptr};
    for (i32 k = 0; k < count; ++k) {
      s[k] = FaceSeq_Create(0, 96, sizeof(FaceCand), storage, mem);
      if (!s[k]) return false;
    }
    c->rawCands = s[0];
    // The tracking step makes two sequences and leaves the other pointers null, so code that needs
    // workCands or skipRects cannot run there.
    if (count == 2) {
      c->pairedCands = s[1];
      c->workCands = nullptr;
      c->skipRects = nullptr;
    } else {
      c->workCands = s[1];
      c->pairedCands = s[2];
      c->skipRects = s[3];
    }
    return true;
  }
  void Release(FaceTrackContext* c, MemHandle mem) {
    if (c->rawCands) FaceSeq_Clear(c->rawCands);
    if (c->pairedCands) FaceSeq_Clear(c->pairedCands);
    if (c->workCands) FaceSeq_Clear(c->workCands);
    if (c->skipRects) FaceSeq_Clear(c->skipRects);
    // The sequences live in the child storage, so the context must let go of them before that
    // storage is released.
    c->rawCands = c->pairedCands = c->workCands = c->skipRects = nullptr;
    if (storage) FaceStorage_Release(&storage, mem);
  }
};

// One axis of the square fitted into [0, n): moved inside when it fits,
// otherwise the whole extent.
void FitAxis(i32* lo, i32* hi, i32 n) {
  // Both ends are inclusive. With n 100, -5..34 becomes 0..39 and 80..119 becomes 60..99; a side
  // of 120 becomes 0..99, after which the rectangle may no longer be square.
  if (*lo >= 0 && *hi <= n - 1) return;
  const i32 side = *hi - *lo + 1;
  if (n > side) {
    if (*lo < 0) {
      *hi -= *lo;
      *lo = 0;
    } else {
      *lo -= *hi - (n - 1);
      *hi = n - 1;
    }
  } else {
    *lo = 0;
    *hi = n - 1;
  }
}

i32 DetectStep(MemHandle mem, FaceTrackState* ts, FaceTrackContext* c, FaceTrackResult* out, FaceStorage* parent,
               FaceTrackEarlyFn extraA, void* extraB, FaceTrackAbortFn abortCallback, void* abortArg, bool whole) {
  // Assumed until a hit or a changed face clears it; the end of the step branches on it.
  c->facesSteady = 1;
  StepSeqs seqs;
  if (!seqs.Make(c, parent, mem, 4)) {
    seqs.Release(c, mem);
    return FACE_ERR_NOMEM;
  }
  for (i32 i = 0; i < c->maxFaces; ++i) ts->updated[i] = 0;
  f64 first;
  i32 inside = 1;
  // The scan may widen the search window for itself; it is put back right after.
  const IntRect savedWin = c->searchWin;
  const IntRect wholeWin{0, 0, c->region->width - 1, c->region->height - 1};
  if (whole) {
    // A whole-frame detection starts without candidates from earlier ones, since these would
    // otherwise be fed into its first scale.
    for (i32& n : c->carryCounts) n = 0;
    first = FaceTrack_WholeFirstScale(c->region->width, c->region->height);
    // Inside 0 makes the scan cover the area around the search window rather than the window
    // itself.
    if (c->pass2 == 0) inside = 0;
    else if (!(c->pass1 == 0 && c->enhMode == 0)) c->searchWin = wholeWin;
  } else {
    if (!c->burst || c->adjScale < 16) {
      if (c->regionIndex == 1 || c->regionIndex == 2) first = c->enhMode != 0 ? 1.728 : 1.2;
      else if (c->regionIndex == 3) first = c->casSet1 || c->casSet2 ? 1.2 : 1.728;
      else first = 1.728;
    } else {
      first = 1.728;
    }
    if (c->casSet1 || c->casSet2) c->searchWin = wholeWin;
  }
  c->nextCandId = 1;
  FaceTrack_ScanScales(c, mem, inside, ts, out, extraA, extraB, first);
  c->searchWin = savedWin;
  if (!CreationFormat(c->format)) {
    seqs.Release(c, mem);
    return FACE_ERR_ARG;
  }
  for (i32 i = 0; i < ts->count; ++i) {
    FacePairCascade* m = ModelFor(c, ts->view[i]);
    // A copy, because FaceTrack_Redetect rewrites the rectangle.
    const IntRect f = ts->rect[i];
    const i32 fx = (f.left + f.right + 1) >> 1, fy = (f.top + f.bottom + 1) >> 1, fw = f.right - f.left + 1;
    // Confirmed faces are checked against the region image and dropped if the cascade no longer
    // finds them. The others are looked for in the frame, where a miss has no such effect.
    const bool verify = ts->hits[i] >= 1 && ts->confirmed[i] && ts->slot[i] <= 0 && (!whole || ts->updated[i]);
    if (verify) {
      i32 rx, ry, rs;
      FaceTrack_MapToRegion(fx, fy, fw, c, &rx, &ry, &rs);
      if (!FaceTrack_Redetect(mem, m, ts, c, i, rx, ry, rs, 1)) {
        ts->updated[i] = 0;
        FaceTrack_DropFace(ts, i);
      }
      continue;
    }
    const i32 before = ts->updated[i];
    FaceTrack_Redetect(mem, m, ts, c, i, fx, fy, fw, 0);
    // A face found again counts as a change, so the candidates are merged below.
    if (ts->updated[i] != before) c->facesSteady = 0;
    if (abortCallback && abortCallback(0, abortArg)) {
      c->abortFlag = 1;
      break;
    }
  }
  if (c->facesSteady) {
    if (ts->count > 0) FaceTrack_RetrackAll(ts, c);
  } else {
    i32 g;
    const bool noFaces = ts->count == 0;
    if (!noFaces) {
      g = c->orient;
    } else {
      // Without a face no code has proved itself, so the one with the best carried score is tried,
      // and it becomes the current code if a face results.
      g = FaceTrack_BestCarryCode(c);
    }
    // The candidates are replayed from the carry list because the last scan pass may have belonged
    // to another code.
    FaceSeq_Clear(c->rawCands);
    for (i32 k = 0; k < c->carryCounts[g - 1]; ++k) {
      if (!FaceSeq_Push(c->rawCands, &c->carryLists[g - 1][k], mem)) continue;
      FaceTrack_AddCandidate(mem, c->rawCands, c->pairedCands, c->workCands, c, ts, out, nullptr, nullptr);
    }
    FaceTrack_CompactCandidates(mem, c->rawCands, c->workCands);
    FaceTrack_ApplyCandidates(mem, c->rawCands, c->workCands, ts, c);
    i32 n = 0;
    for (i32 k = 0; k < c->rawCands->total; ++k) {
      const FaceCand* e = static_cast<const FaceCand*>(FaceSeq_GetElem(c->rawCands, k, nullptr));
      if (e->height == -1) continue;
      // The same bound and reset as RewriteList: up to 2 maxFaces + 1 entries, each starting the
      // next detection unlinked with one neighbour.
      const bool full = n >= 2 * c->maxFaces;
      c->carryLists[g - 1][n] = *e;
      c->carryLists[g - 1][n].height = 0;
      c->carryLists[g - 1][n].neighbours = 1;
      ++n;
      if (full) break;
    }
    c->carryCounts[g - 1] = n;
    if (noFaces && ts->count > 0) c->orient = g;
  }
  if (!extraA && c->fullDetect && c->mode != 0) FaceTrack_AddConfirmed(c->pairedCands, ts, c);
  seqs.Release(c, mem);
  return FACE_OK;
}

}  // namespace

i32 FaceTrack_BestCarryCode(const FaceTrackContext* c) {
  // Lists 1 to 4 in turn: a later list must score strictly higher.
  i32 g = 1, best = 0;
  // Lets the first candidate win even with a score of 0 or less. If all lists are empty the result
  // is code 1; on equal scores the earlier code stays.
  bool any = false;
  for (i32 k = 0; k < 4; ++k)
    for (i32 j = 0; j < c->carryCounts[k]; ++j) {
      const i32 sc = c->carryLists[k][j].score;
      if (!any || sc > best) {
        best = sc;
        g = k + 1;
        any = true;
      }
    }
  return g;
}

i32 FaceTrack_DetectRegion(MemHandle mem, FaceTrackState* ts, FaceTrackContext* ctx, FacePairCascade* frontal,
                           FaceTrackResult* out, FaceStorage* parent, FaceTrackEarlyFn extraA, void* extraB,
                           FaceTrackAbortFn abortCallback, void* abortArg) {
  (void)frontal;
  return DetectStep(mem, ts, ctx, out, parent, extraA, extraB, abortCallback, abortArg, false);
}

i32 FaceTrack_DetectWhole(MemHandle mem, FaceTrackState* ts, FaceTrackContext* ctx, FacePairCascade* frontal,
                          FaceTrackResult* out, FaceStorage* parent, FaceTrackEarlyFn extraA, void* extraB,
                          FaceTrackAbortFn abortCallback, void* abortArg) {
  (void)frontal;
  return DetectStep(mem, ts, ctx, out, parent, extraA, extraB, abortCallback, abortArg, true);
}

i32 FaceTrack_TrackStep(MemHandle mem, FaceTrackState* ts, FaceTrackContext* c, FacePairCascade* primary,
                        FaceTrackResult* out, FaceStorage* frameStorage, FaceTrackEarlyFn extraA, void* extraB,
                        FaceTrackAbortFn abortCallback, void* abortArg) {
  (void)primary;
  (void)out;
  (void)extraA;
  (void)extraB;
  // Faces that are not visited below keep 0 and go on to the colour step.
  for (i32 i = 0; i < c->maxFaces; ++i) ts->updated[i] = 0;
  StepSeqs seqs;
  if (!seqs.Make(c, frameStorage, mem, 2)) {
    seqs.Release(c, mem);
    return FACE_ERR_NOMEM;
  }
  c->nextCandId = 1;
  if (c->redetMode != 0) {
    if (!CreationFormat(c->format)) {
      seqs.Release(c, mem);
      return FACE_ERR_ARG;
    }
    const i32 n = ts->count;
    // With four or more faces, three are visited per step in rotation: for five faces 0, 1, 2,
    // then 3, 4, 0, then 1, 2, 3. Mode 2 visits them all.
    const bool all = c->redetMode == 2 || n < 4;
    const i32 visits = all ? n : 3;
    i32 i = all ? 0 : (c->redetStart % (n > 0 ? n : 1));
    i32 last = -1;
    for (i32 k = 0; k < visits; ++k) {
      const IntRect f = ts->rect[i];
      FaceTrack_Redetect(mem, ModelFor(c, ts->view[i]), ts, c, i, (f.left + f.right + 1) >> 1,
                         (f.top + f.bottom + 1) >> 1, f.right - f.left + 1, 0);
      last = i;
      i = (i + 1) % n;
      if (abortCallback && abortCallback(0, abortArg)) {
        c->abortFlag = 1;
        break;
      }
    }
    // Starts the next step after the last face visited, also after an abort. With no faces, last
    // stays -1 and the modulo by zero is avoided.
    if (last >= 0) c->redetStart = (last + 1) % n;
  }
  // Faces the cascade did not find are followed by colour or dropped.
  for (i32 i = 0; i < ts->count; ++i)
    if (!ts->updated[i] && !FaceTrack_FollowByColour(ts, c, i)) FaceTrack_DropFace(ts, i);
  // Runs after the loop, so that the indices stay valid while faces are being dropped.
  FaceTrack_CompactFaces(ts, c);
  seqs.Release(c, mem);
  return FACE_OK;
}

// Reads a patch around the expected centre at up to five scales and takes the first pair of hits
// that does not collide with another face. Returns 1 with the new rectangle stored, or 0 with the
// old one kept. With fromRegion the input is in region pixels and the result is converted to frame
// pixels.
i32 FaceTrack_Redetect(MemHandle mem, FacePairCascade* model, FaceTrackState* ts, FaceTrackContext* c, i32 face,
                       i32 cx, i32 cy, i32 size, i32 fromRegion) {
  if (!model || !c->pairedCands) return 0;
  switch (c->format) {
    case PIXFMT_RGB565_BHI: case PIXFMT_RGB565_RHI: case PIXFMT_YUYV: case PIXFMT_UYVY: case FACE_PIXFMT_UYVY_GREY:
    case FACE_PIXFMT_UYVY_INV: case PIXFMT_RGB24: case PIXFMT_BGR24: case PIXFMT_BGRA32: case PIXFMT_I420:
    case PIXFMT_I422H: case PIXFMT_YV12: case PIXFMT_NV12: case PIXFMT_NV21: case PIXFMT_NV16:
      break;
    default:
      // The frame's format does not matter when the patch comes from the region image.
      if (!fromRegion) return 0;
  }
  FaceSeq* seq = c->pairedCands;
  if (seq->total > 0) FaceSeq_Clear(seq);
  // The stage count is lowered in the shared model for the first pass, so each way out after that
  // has to put it back.
  const i32 keep = model->stageCount;
  struct Pass {
    i32 w, d, step;
  };
  // Reach around the centre, face width in patch pixels, and grid step. The window is 20 pixels,
  // so d sets the size looked for: a face of 52 with d 26 has scale 2 and matches 40, and one of
  // 56 with d 14 has scale 4 and matches 80.
  const Pass passes[5] = {{24, 20, 1024}, {28, 22, 1024}, {20, 18, 1536}, {20, 26, 1024}, {20, 14, 1024}};
  FaceImage** pt = c->patch;
  for (i32 pi = 0; pi < 5; ++pi) {
    const Pass& ps = passes[pi];
    f32 scale = static_cast<f32>(size) / static_cast<f32>(ps.d);
    // The patch is not enlarged beyond the source resolution, so small faces give several passes
    // the same scale.
    if (scale < 1.0f) scale = 1.0f;
    FaceTrack_ReadPatch(c, cx, cy, scale, fromRegion);
    // Must come before the integral image, which has to describe the toned pixels.
    if (ts->darkMode[face] && c->enhMode == 0) FaceTrack_ToneMap(pt[0], pt[0], c->toneLut, ts->darkMode[face]);
    FaceImg_Integral16(pt[0]->data, pt[0]->pitch, reinterpret_cast<u16*>(c->patchInt->data), c->patchInt->pitch,
                       reinterpret_cast<u32*>(c->squared->data), c->squared->pitch,
                       FaceSize{FACE_TRACK_PATCH, FACE_TRACK_PATCH});
    for (i32 L = 1; L <= 3; ++L) FaceImg_BlockMean(pt[L], c->patchInt, FACE_TRACK_PATCH, FACE_TRACK_PATCH, L, 0, 0);
    const i32 centre = FACE_TRACK_PATCH >> 1;
    // On a 41-pixel patch the centre is 20: a reach of 24 gives columns 0 to 20, a reach of 20
    // gives 1 to 20.
    const i32 lo = centre - ps.w < -1 ? 0 : centre - ps.w + 1;
    const i32 hi = centre + ps.w < FACE_TRACK_PATCH - 20 ? centre + ps.w : FACE_TRACK_PATCH - 20;
    if (lo >= hi) continue;
    model->stageCount = pi == 0 && !fromRegion ? (keep < 10 ? keep : 10) : keep;
    const i64 q = static_cast<i64>(static_cast<f64>(scale) * 1024.0);
    for (i32 yq = lo << 10; yq < hi << 10; yq += ps.step) {
      const i32 Y = (yq + 512) >> 10;
      for (i32 xq = lo << 10; xq < hi << 10; xq += ps.step) {
        const i32 X = (xq + 512) >> 10;
        i32 score = 0;
        const u64 pos = static_cast<u64>(X) | (static_cast<u64>(Y) << 32);
        if (FaceCas_PairEvalPatch(model, pos, c->orient, &score) < 1) continue;
        FaceCand hit{score, ts->view[face], X, Y, 20, 0, 1};
        if (!FaceSeq_Push(seq, &hit, mem)) {
          model->stageCount = keep;
          FaceSeq_Clear(seq);
          return 0;
        }
        FaceCand pair{};
        // A single hit is not enough; the search goes on until the hits so far form a pair.
        if (!FaceTrack_PairCandidate(mem, seq, c, &pair)) continue;
        // Offsets count from the patch centre: with cx 100, q 2048 and pair.x 12 the left edge is
        // 100 - 16 = 84, and a width of 20 becomes 40.
        i32 left = cx + static_cast<i32>(((pair.x - 20) * q + 512) >> 10);
        i32 top = cy + static_cast<i32>(((pair.y - 20) * q + 512) >> 10);
        i32 side = static_cast<i32>((pair.width * q + 512) >> 10);
        if (fromRegion) {
          const i32 mx = left + static_cast<i32>((pair.width * q) >> 11), my = top + static_cast<i32>((pair.width * q) >> 11);
          i32 fx, fy, fs;
          FaceTrack_MapToFrame(mx, my, side, c, &fx, &fy, &fs);
          side = fs;
          left = fx - (fs >> 1);
          top = fy - (fs >> 1);
        }
        IntRect sq{left, top, left + side - 1, top + side - 1};
        FitAxis(&sq.left, &sq.right, c->width);
        FitAxis(&sq.top, &sq.bottom, c->height);
        bool conflict = false;
        // Keeps two tracks from settling on one face; faces not yet found in this step do not
        // count.
        for (i32 j = 0; j < ts->count && !conflict; ++j)
          if (j != face && ts->updated[j] && FaceTrack_RectRelation(sq, ts->rect[j]) == 2) conflict = true;
        if (conflict) continue;
        const IntRect old = ts->rect[face];
        // A check from the region leaves hit count and history alone; just a detection in the
        // frame advances them.
        if (!fromRegion) {
          ts->tracked[face] = 0;
          ts->updated[face] = 1;
          ts->hits[face] += 1;
          if (ts->hits[face] == 2) ts->sizeVel[face] = ts->cxVel[face] = ts->cyVel[face] = 0;
          FaceTrack_ShiftHistory(ts, face, old);
        }
        // Mean of the window's 18 x 18 interior, as two 16-bit differences.
        const u16* I = reinterpret_cast<const u16*>(c->patchInt->data);
        const i32 ip = c->patchInt->pitch / 2;
        auto at = [&](i32 r, i32 col) { return I[r * ip + col]; };
        const i32 px = pair.x, py = pair.y;
        // The interior is split into 8 and 10 rows since 324 pixels could sum to 82620 and
        // overflow 16 bits, while the parts reach at most 36720 and 45900.
        const u32 s1 = static_cast<u16>(at(py + 9, px + 19) - at(py + 9, px + 1) - at(py + 1, px + 19) + at(py + 1, px + 1));
        const u32 s2 =
            static_cast<u16>(at(py + 19, px + 19) - at(py + 19, px + 1) - at(py + 9, px + 19) + at(py + 9, px + 1));
        // 21060 is 324 * 65, so a mean below 65 counts as dark.
        const i32 dark = c->enhApplied || s1 + s2 < 21060 ? 1 : 0;
        if (fromRegion) ts->flags[face] = dark;
        else ts->flags[face] = dark == (ts->flags[face] & 1) ? dark : dark + 2;
        ts->rect[face] = sq;
        if (c->enhMode != 0) ts->darkMode[face] = c->enhMode;
        model->stageCount = keep;
        FaceSeq_Clear(seq);
        return 1;
      }
    }
  }
  model->stageCount = keep;
  FaceSeq_Clear(seq);
  return 0;
}
