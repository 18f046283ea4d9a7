// Window hits to faces: pairing, clustering, the face-list update during the
// scan and at the end of a detection step.
#include <cstring>

#include "face/face_track.h"

namespace {

inline FaceCand* At(const FaceSeq* s, i32 i) { return static_cast<FaceCand*>(FaceSeq_GetElem(s, i, nullptr)); }

inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

inline bool Inside(i32 x, i32 y, i32 l, i32 t, i32 r, i32 b) { return l <= x && x <= r && t <= y && y <= b; }

// Centre of a candidate: pairs are taken by their width on both axes, the
// hits of the end-of-step update by width and height.
inline void Centre(const FaceCand* c, bool widthCentre, i32* x, i32* y) {
  *x = c->x + c->width / 2;
  *y = c->y + (widthCentre ? c->width : c->height) / 2;
}

// The right and bottom edges are inclusive, as in the face rectangles: x = 10 with width 20 gives
// right = 29.
IntRect BoxOf(const FaceCand* c) { return IntRect{c->x, c->y, c->x + c->width - 1, c->y + c->height - 1}; }

// Flags every unflagged pair whose centre lies in the rectangle.
void FlagInside(const FaceSeq* pairs, i32* flags, i32 l, i32 t, i32 r, i32 b, bool widthCentre) {
  for (i32 k = 0; k < pairs->total; ++k) {
    if (flags[k]) continue;
    const FaceCand* p = At(pairs, k);
    i32 x, y;
    Centre(p, widthCentre, &x, &y);
    if (Inside(x, y, l, t, r, b)) flags[k] = 1;
  }
}

// Flags the pairs around candidate c's box (exclusive far edges), widened
// by `grow` towards the chin of orientation g (both sides for g = 3).
void FlagAround(const FaceSeq* seq, i32* flags, const FaceCand& c, i32 g, i32 grow, bool widthCentre) {
  // Candidate boxes keep exclusive far edges here, while the test in FlagInside includes its
  // limits, so a centre lying exactly on x + width still counts.
  i32 l = c.x, t = c.y, r = c.x + c.width, b = c.y + c.height;
  if (g == 3) {
    l -= grow;
    r += grow;
  } else if (g == 2) {
    r += grow;
  } else if (g == 1) {
    b += grow;
  }
  FlagInside(seq, flags, l, t, r, b, widthCentre);
}

// Index of the best unflagged candidate inside face rectangle f (each one
// met is flagged), or -1.
i32 BestInside(const FaceSeq* seq, i32* flags, const IntRect& f, bool widthCentre) {
  const i32 W = f.right - f.left + 1;
  // A best value starting at 0 means a candidate whose match value is 0 or negative is flagged but
  // not chosen; -1 can come back although flags were set.
  i32 best = -1, bestValue = 0;
  for (i32 k = 0; k < seq->total; ++k) {
    if (flags[k]) continue;
    const FaceCand* p = At(seq, k);
    i32 x, y;
    Centre(p, widthCentre, &x, &y);
    if (!Inside(x, y, f.left, f.top, f.right, f.bottom)) continue;
    // Flagged before it is scored: the losers inside the face belong to that face too, and left
    // unflagged they would go on to be added as new faces.
    flags[k] = 1;
    const i32 v = FaceTrack_MatchValue(p, W);
    if (v > bestValue) {
      bestValue = v;
      best = k;
    }
  }
  return best;
}

// Face i takes candidate c (hits, confirmation, history, rectangle).
void UpdateFromCand(FaceTrackState* ts, i32 i, const FaceCand* c, i32 g) {
  // Copied before the rectangle is replaced, because the history shift below needs the box the
  // face had until now.
  const IntRect old = ts->rect[i];
  ts->tracked[i] = 0;
  ts->updated[i] = 1;
  ts->hits[i] += 1;
  ts->view[i] = c->viewCode;
  // The second hit restarts the velocities and decides confirmation. A face that fails goes back
  // to one hit, so its next find is judged as a second hit again. For g = 1 a box narrower than 25
  // passes with a single neighbour; the other orientations need two.
  if (ts->hits[i] == 2) {
    ts->sizeVel[i] = ts->cxVel[i] = ts->cyVel[i] = 0;
    const bool ok = g == 1 ? (c->neighbours > 1 || c->width < 25) : c->neighbours >= 2;
    if (ok) ts->confirmed[i] = 1;
    if (!ts->confirmed[i]) ts->hits[i] = 1;
  }
  FaceTrack_ShiftHistory(ts, i, old);
  ts->rect[i] = BoxOf(c);
}

// Zeroed array of n entries, with room for at least one so that an empty sequence still gets a
// valid pointer. On failure it returns 0 and nothing has to be freed; on success the caller
// releases it with FreeArray.
i32 MatchFlagArray(MemHandle mem, i32 n, i32** out) {
  *out = static_cast<i32*>(FaceMem_Alloc(static_cast<u32>(sizeof(i32) * (n > 0 ? n : 1)), mem));
  if (!*out) return 0;
  std::memset(*out, 0, sizeof(i32) * (n > 0 ? n : 1));
  return 1;
}

void FreeArray(i32** a, MemHandle mem) {
  void* p = *a;
  FaceMem_Free(&p, mem);
  *a = nullptr;
}

// Pairing of the newest candidate of the sequence: 1 with the pair in *p.
// earlierView keeps the view of the earlier hit instead of the view rule.
i32 PairNewest(FaceSeq* raw, FaceTrackContext* ctx, FaceCand* p, bool earlierView) {
  // In raw candidates `height` is a pairing mark, not a size: 0 for a hit just pushed, an id from
  // nextCandId for one still waiting, -1 for one used up by a pair. The newest hit must arrive
  // with 0, since that value, left in place when no similar hit exists, is what ends the call with
  // a fresh id.
  if (!raw || raw->total < 1) return 0;
  FaceCand* b = At(raw, raw->total - 1);
  if (raw->total == 1) {
    b->height = ctx->nextCandId++;
    return 0;
  }
  FaceCand* a = nullptr;
  // Searched backwards, so the most recent similar hit decides. The new hit inherits its mark,
  // whatever that is.
  for (i32 k = raw->total - 2; k >= 0; --k) {
    FaceCand* e = At(raw, k);
    if (FaceTrack_SimilarHits(e, b)) {
      a = e;
      b->height = e->height;
      break;
    }
  }
  // The similar hit was already part of a pair. This further hit of the same face is marked used
  // as well and gives no second pair.
  if (b->height == -1) return 0;
  if (b->height == 0) {
    b->height = ctx->nextCandId++;
    return 0;
  }
  // Both marks become -1 so that neither hit can pair again and FaceTrack_CompactCandidates drops
  // them.
  a->height = -1;
  b->height = -1;
  // Mean of the two values rounded half up: 10 and 13 give (46 + 2) >> 2 = 12. The pair is square,
  // so its height is a real size again.
  p->x = ((a->x + b->x) * 2 + 2) >> 2;
  p->y = ((a->y + b->y) * 2 + 2) >> 2;
  p->width = p->height = ((a->width + b->width) * 2 + 2) >> 2;
  p->neighbours = 2;
  p->score = a->score > b->score ? a->score : b->score;
  // With differing views a frontal hit wins unless the other leads by 30 or more: frontal 100
  // against side 129 stays frontal, against 130 it becomes the side view. Between two side views
  // the higher score decides, the earlier hit on a tie.
  if (earlierView || a->viewCode == b->viewCode) p->viewCode = a->viewCode;
  else if (a->viewCode == 0 && a->score + 30 > b->score) p->viewCode = 0;
  else if (b->viewCode == 0 && b->score + 30 > a->score) p->viewCode = 0;
  else p->viewCode = b->score > a->score ? b->viewCode : a->viewCode;
  return 1;
}

}  // namespace

i32 FaceTrack_SimilarHits(const FaceCand* a, const FaceCand* b) {
  // Only widths are read, for the vertical centre too, because the height of a raw hit holds its
  // pairing mark. With S = 20 the larger width may reach 29, and the centres may then differ by 7
  // pixels on each axis.
  const i32 L = a->width > b->width ? a->width : b->width, S = a->width > b->width ? b->width : a->width;
  const i32 ax = a->x + a->width / 2, ay = a->y + a->width / 2, bx = b->x + b->width / 2, by = b->y + b->width / 2;
  return Abs(ax - bx) <= (L >> 2) && Abs(ay - by) <= (L >> 2) && (3 * S) / 2 > L;
}

i32 FaceTrack_MatchValue(const FaceCand* c, i32 W) {
  // r is the relative difference in area, and the score is reduced by r * r / 5. Equal widths keep
  // the full score, twice the area keeps 0.8 of it, and twice the width (r = 3) turns a positive
  // score negative. Much smaller candidates lose at most a fifth. W must not be 0.
  const f32 r = static_cast<f32>(c->width) * static_cast<f32>(c->width) / (static_cast<f32>(W) * static_cast<f32>(W)) - 1.0f;
  return static_cast<i32>((1.0f - r * r / 5.0f) * static_cast<f32>(c->score));
}

i32 FaceTrack_PairCandidate(MemHandle mem, FaceSeq* rawCands, FaceTrackContext* ctx, FaceCand* pair) {
  (void)mem;
  FaceCand p{};
  // *pair is written on success only; the view of the earlier hit is kept in place of the frontal
  // preference.
  if (!PairNewest(rawCands, ctx, &p, true)) return 0;
  *pair = p;
  return 1;
}

void FaceTrack_DropFace(FaceTrackState* ts, i32 i) {
  ts->tracked[i] = 0;
  ts->confirmed[i] = 0;
  ts->hits[i] = 0;
  // Slots are numbered from 1 while slotUsed is indexed from 0, hence the - 1. Clearing the entry
  // gives the slot back for another face.
  if (ts->slot[i] >= 1) {
    ts->slotUsed[ts->slot[i] - 1] = 0;
    ts->slot[i] = 0;
  }
  ts->flagA[i] = 0;
  ts->darkMode[i] = 0;
}

i32 FaceTrack_AppendFace(FaceTrackState* ts, const FaceCand* c) {
  // No bound is checked: callers must make sure that count is below maxFaces. The face is written
  // at index count, which FaceTrack_AddConfirmed uses to overwrite an existing entry.
  const i32 i = ts->count++;
  ts->updated[i] = 1;
  ts->hits[i] = 1;
  ts->rect[i] = BoxOf(c);
  ts->view[i] = c->viewCode;
  i32* h = ts->history + 6 * i;
  // Previous and current values start equal, so the new face shows no movement or growth until its
  // history is shifted.
  h[FACE_HIST_PREV_CX] = h[FACE_HIST_CX] = c->x + c->width / 2;
  h[FACE_HIST_PREV_CY] = h[FACE_HIST_CY] = c->y + c->height / 2;
  h[FACE_HIST_PREV_SIZE] = h[FACE_HIST_SIZE] = c->width;
  ts->confirmed[i] = 1;
  ts->tracked[i] = 0;
  // The slot number is overwritten without being released, so whoever reuses an entry must free
  // its slot first.
  ts->slot[i] = 0;
  ts->flags[i] = 0;
  ts->flagA[i] = 0;
  ts->darkMode[i] = 0;
  ts->sizeVel[i] = ts->cxVel[i] = ts->cyVel[i] = 0;
  ts->lastOut[i] = IntRect{0, 0, 0, 0};
  return i;
}

void FaceTrack_Cluster(const FaceSeq* seq, i32* labels) {
  const i32 n = seq->total;
  for (i32 k = 0; k < n; ++k) labels[k] = 0;
  i32 next = 1;
  for (i32 j = 0; j < n; ++j) {
    if (labels[j]) continue;
    // Each cluster grows from its first unlabelled member, so labels run from 1 without gaps in
    // order of first appearance.
    const i32 L = next++;
    labels[j] = L;
    bool changed = true;
    // Passes repeat until one adds nobody. Membership is therefore transitive: two boxes that do
    // not overlap can share a cluster through a third.
    while (changed) {
      changed = false;
      for (i32 k = 0; k < n; ++k) {
        if (labels[k] != L) continue;
        const FaceCand* a = At(seq, k);
        const i64 aa = static_cast<i64>(a->width) * a->height;
        for (i32 m = 0; m < n; ++m) {
          if (labels[m]) continue;
          const FaceCand* b = At(seq, m);
          const i64 ab = static_cast<i64>(b->width) * b->height;
          const i64 big = aa > ab ? aa : ab, small = aa > ab ? ab : aa;
          // Boxes without area are skipped before the division. The quotient is an integer, so
          // area ratios just under 5 still pass: 40 x 40 against 18 x 18 gives 1600 / 324 = 4,
          // against 17 x 17 it gives 5 and is refused.
          if (small <= 0 || big / small > 4) continue;
          const i64 iw = (a->x + a->width < b->x + b->width ? a->x + a->width : b->x + b->width) -
                         (a->x > b->x ? a->x : b->x);
          const i64 ih = (a->y + a->height < b->y + b->height ? a->y + a->height : b->y + b->height) -
                         (a->y > b->y ? a->y : b->y);
          const i64 inter = iw > 0 && ih > 0 ? iw * ih : 0;
          // Covering more than half of either box is enough, so a small box lying inside a larger
          // one joins it.
          if (2 * inter > aa || 2 * inter > ab) {
            labels[m] = L;
            changed = true;
          }
        }
      }
    }
  }
}

i32 FaceTrack_ClusterRep(const FaceSeq* seq, const i32* labels, i32 label, i32 g) {
  i32 best = -1;
  for (i32 k = 0; k < seq->total; ++k) {
    if (labels[k] != label) continue;
    if (best < 0) {
      best = k;
      continue;
    }
    const FaceCand* c = At(seq, k);
    const FaceCand* b = At(seq, best);
    // More neighbours win first. On a tie for g = 1, a later box narrower than 25 replaces the
    // current one whatever its score; otherwise a strictly higher score is needed, and equals keep
    // the earlier entry.
    if (c->neighbours > b->neighbours) {
      best = k;
    } else if (c->neighbours == b->neighbours) {
      if (g == 1 && c->width < 25) best = k;
      else if (c->score > b->score) best = k;
    }
  }
  return best;
}

i32 FaceTrack_Nested(const FaceCand* a, const FaceCand* b) {
  const i64 aa = static_cast<i64>(a->width) * a->height, ab = static_cast<i64>(b->width) * b->height;
  // Strictly inside on all four sides and below a quarter of the area: in a 40 x 40 box a 19 x 19
  // one qualifies (1444 < 1600), a 20 x 20 one does not.
  return 4 * aa < ab && a->x > b->x && a->y > b->y && a->x + a->width < b->x + b->width &&
         a->y + a->height < b->y + b->height;
}

i32 FaceTrack_PickPriority(const FaceSeq* seq, const i32* state, i32 mode, i32 frameW, i32 frameH) {
  i32 best = -1;
  i64 bestKey = 0;
  for (i32 k = 0; k < seq->total; ++k) {
    if (state[k] != 2) continue;
    const FaceCand* c = At(seq, k);
    i64 key;  // larger wins
    // Odd modes prefer the candidate nearest the frame centre (sum of both axis distances, negated
    // so that larger wins), other non-zero modes the widest, mode 0 the best score.
    if (mode & 1) key = -(static_cast<i64>(Abs(c->x + c->width / 2 - (frameW >> 1))) + Abs(c->y + c->width / 2 - (frameH >> 1)));
    else if (mode != 0) key = c->width;
    else key = c->score;
    // The test for best < 0 is needed because the distance keys are zero or negative and would not
    // beat the initial 0. Equal keys keep the earlier candidate.
    if (best < 0 || key > bestKey) {
      best = k;
      bestKey = key;
    }
  }
  return best;
}

namespace {

// Representatives of the clusters of `from` pushed onto `to`.
void PushRepresentatives(MemHandle mem, const FaceSeq* from, FaceSeq* to, i32 g) {
  i32* labels = nullptr;
  // Without memory for the labels nothing is pushed. The target is not cleared here; that is left
  // to the caller.
  if (!MatchFlagArray(mem, from->total, &labels)) return;
  FaceTrack_Cluster(from, labels);
  i32 top = 0;
  for (i32 k = 0; k < from->total; ++k) top = labels[k] > top ? labels[k] : top;
  for (i32 L = 1; L <= top; ++L) {
    const i32 r = FaceTrack_ClusterRep(from, labels, L, g);
    if (r >= 0) FaceSeq_Push(to, At(from, r), mem);
  }
  FreeArray(&labels, mem);
}

// Members of `from` not nested in another member, pushed onto `to`.
void PushNotNested(MemHandle mem, const FaceSeq* from, FaceSeq* to) {
  for (i32 k = 0; k < from->total; ++k) {
    const FaceCand* a = At(from, k);
    bool nested = false;
    // Compared with all members, including ones that are nested themselves, so of a chain of boxes
    // inside each other the outermost remains.
    for (i32 m = 0; m < from->total && !nested; ++m)
      if (m != k && FaceTrack_Nested(a, At(from, m))) nested = true;
    if (!nested) FaceSeq_Push(to, a, mem);
  }
}

}  // namespace

i32 FaceTrack_AddCandidate(MemHandle mem, FaceSeq* rawCands, FaceSeq* pairedCands, FaceSeq* workCands,
                           FaceTrackContext* ctx, FaceTrackState* ts, FaceTrackResult* out, FaceTrackEarlyFn extraA,
                           void* extraB) {
  FaceCand p{};
  // Everything below runs only when the newest hit completes a pair; a lone hit waits in rawCands.
  if (!PairNewest(rawCands, ctx, &p, false)) return 0;
  // Blank the pair out of the search mask.
  {
    i32 cx, cy, s;
    FaceTrack_MapToRegion(p.x + p.width / 2, p.y + p.width / 2, p.width, ctx, &cx, &cy, &s);
    // The margin is 307 / 2048, about 15 percent of the size. For s = 100, m is 14, and the
    // blanked side is (100 + 28) >> 1 = 64 mask pixels, as the mask has half the region's
    // resolution.
    const i32 m = (307 * s) >> 11;
    const i32 left = cx - (s >> 1) - m, top = cy - (s >> 1) - m;
    i32 n = (s + 2 * m) >> 1;
    const i32 x0 = (left > 0 ? left : 0) >> 1, y0 = (top > 0 ? top : 0) >> 1;
    FaceImage* mk = ctx->mask;
    // One n serves both axes, so reaching either the bottom or the right edge shortens the square
    // in both directions. At 0 or below the loop does not run.
    if (n > mk->height - y0) n = mk->height - y0;
    if (n > mk->width - x0) n = mk->width - x0;
    for (i32 y = 0; y < n; ++y) std::memset(mk->data + static_cast<size_t>(y0 + y) * mk->pitch + x0, 0, n);
  }
  FaceSeq_Push(pairedCands, &p, mem);
  if (pairedCands->total == 0) return 0;

  const i32 g = ctx->orient;
  FaceSeq_Clear(workCands);
  i32* flags = nullptr;
  // Without room for the flags the update of this call is skipped.
  if (!MatchFlagArray(mem, pairedCands->total, &flags)) return 0;
  i32 allFound = 1, updates = 0;
  for (i32 i = 0; i < ts->count; ++i) {
    const IntRect f = ts->rect[i];
    // This face was already found in the current frame. It takes no new box, but still claims the
    // pairs around it, with a third of its width added towards the chin, so they do not become
    // faces of their own.
    if (ts->updated[i]) {
      const i32 w3 = (f.right - f.left + 1) / 3;
      i32 l = f.left, r = f.right, b = f.bottom;
      if (g == 3) l += w3;
      else if (g == 2) r += w3;
      else if (g == 1) b += w3;
      FlagInside(pairedCands, flags, l, f.top, r, b, true);
      continue;
    }
    const i32 best = BestInside(pairedCands, flags, f, true);
    if (best < 0) {
      allFound = 0;
      continue;
    }
    // Copied by value, since the candidate is still needed after the face update for flagging
    // around its new box.
    const FaceCand c = *At(pairedCands, best);
    UpdateFromCand(ts, i, &c, g);
    ++updates;
    FlagAround(pairedCands, flags, c, g, c.width / 3, true);
  }
  for (i32 k = 0; k < pairedCands->total; ++k)
    if (!flags[k]) FaceSeq_Push(workCands, At(pairedCands, k), mem);
  FaceSeq_Clear(pairedCands);
  // No free place: the unclaimed pairs are kept in pairedCands for later calls or for
  // FaceTrack_AddConfirmed.
  if (ts->count == ctx->maxFaces) {
    for (i32 k = 0; k < workCands->total; ++k) FaceSeq_Push(pairedCands, At(workCands, k), mem);
  } else if (workCands->total > 0) {
    PushRepresentatives(mem, workCands, pairedCands, g);
    FaceSeq_Clear(workCands);
    PushNotNested(mem, pairedCands, workCands);
    // State 2 may become a face, 1 is too weak for now, 0 has been taken. Whatever is not 0
    // returns to pairedCands afterwards. If this allocation fails, pairedCands simply keeps the
    // representatives.
    i32* state = nullptr;
    if (MatchFlagArray(mem, workCands->total, &state)) {
      for (i32 k = 0; k < workCands->total; ++k) {
        const FaceCand* c = At(workCands, k);
        if (g == 1) state[k] = c->neighbours > 1 || c->width < 25 ? 2 : 1;
        else state[k] = c->neighbours < 2 ? 1 : 2;
      }
      while (ts->count < ctx->maxFaces) {
        const i32 pick = FaceTrack_PickPriority(workCands, state, ctx->mode, ctx->width, ctx->height);
        if (pick < 0) break;
        state[pick] = 0;
        FaceTrack_AppendFace(ts, At(workCands, pick));
        ++updates;
      }
      FaceSeq_Clear(pairedCands);
      for (i32 k = 0; k < workCands->total; ++k)
        if (state[k] != 0) FaceSeq_Push(pairedCands, At(workCands, k), mem);
      FreeArray(&state, mem);
    }
  }
  FreeArray(&flags, mem);
  // 1 means the list is full and every earlier face has been found this frame; one face without a
  // candidate is enough for 0.
  const i32 result = allFound && ts->count >= ctx->maxFaces ? 1 : 0;
  if (extraA && updates > 0 && !ctx->earlyDone) {
    FaceTrack_BuildOutput(out, ts, ctx);
    // Set before the hook is called, so the early result goes out once until the flag is cleared
    // again.
    ctx->earlyDone = 1;
    extraA(out, extraB, ctx);
  }
  return result;
}

void FaceTrack_CompactCandidates(MemHandle mem, FaceSeq* rawCands, FaceSeq* workCands) {
  FaceSeq_Clear(workCands);
  for (i32 k = 0; k < rawCands->total; ++k) {
    FaceCand c = *At(rawCands, k);
    // Hits used by a pair are dropped. The survivors get their width back as height in place of
    // the pairing id, which must happen before code that reads height as a size, such as
    // FaceTrack_ApplyCandidates.
    if (c.height == -1) continue;
    c.height = c.width;
    FaceSeq_Push(workCands, &c, mem);
  }
  FaceSeq_Clear(rawCands);
  for (i32 k = 0; k < workCands->total; ++k) FaceSeq_Push(rawCands, At(workCands, k), mem);
  FaceSeq_Clear(workCands);
}

void FaceTrack_ApplyCandidates(MemHandle mem, FaceSeq* rawCands, FaceSeq* workCands, FaceTrackState* ts,
                               FaceTrackContext* ctx) {
  const i32 g = ctx->orient;
  i32* flags = nullptr;
  if (!MatchFlagArray(mem, rawCands->total, &flags)) return;
  for (i32 i = 0; i < ts->count; ++i) {
    const IntRect f = ts->rect[i];
    if (ts->updated[i]) {
      const i32 w3 = (f.right - f.left + 1) / 3;
      i32 l = f.left, t = f.top, r = f.right, b = f.bottom;
      if (g == 1) b += w3;
      else if (g == 2) r += w3;
      else if (g == 3) l += w3;
      else if (g == 4) t -= w3;
      FlagInside(rawCands, flags, l, t, r, b, false);
      continue;
    }
    // An unconfirmed face not found this frame is neither matched nor dropped in this loop.
    if (!ts->confirmed[i]) continue;
    const i32 best = BestInside(rawCands, flags, f, false);
    if (best >= 0) {
      FaceCand c = *At(rawCands, best);
      const i64 W = f.right - f.left + 1;
      const i64 cw2 = static_cast<i64>(c.width) * c.width;
      // When the areas differ by more than a factor of two, the face keeps its old size and moves
      // to the candidate's centre. For W = 40, widths 29 to 56 are accepted as they are; 28 (2 x
      // 784 < 1600) and 57 (3249 > 3200) are replaced by 40.
      if (cw2 > 2 * W * W || W * W > 2 * cw2) {
        i32 x = c.x + c.width / 2 - static_cast<i32>(W >> 1), y = c.y + c.height / 2 - static_cast<i32>(W >> 1);
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        // The box is shifted back into the frame rather than cut, which keeps it square.
        if (x + W > ctx->width) x = ctx->width - static_cast<i32>(W);
        if (y + W > ctx->height) y = ctx->height - static_cast<i32>(W);
        c.x = x;
        c.y = y;
        c.width = c.height = static_cast<i32>(W);
      }
      UpdateFromCand(ts, i, &c, g);
      FlagAround(rawCands, flags, c, g, c.width / 2, false);
      continue;
    }
    // Colour following needs a template, so a face without a slot cannot be carried on once the
    // cascade has missed it.
    if (ts->slot[i] < 1 || ts->tracked[i] > 1073741822) {
      FaceTrack_DropFace(ts, i);
      continue;
    }
    const IntRect w = FaceTrack_ScaleRect(f, ctx->rInv);
    i32 wr[4] = {w.left, w.top, w.right, w.bottom};
    // Two tables of FACE_TRACK_BINS entries per slot: slot 3 starts at 2 x 2 x 1331 = 5324, with
    // its raw histogram first.
    const i32* tmpl = ts->templates + static_cast<size_t>(ts->slot[i] - 1) * 2 * FACE_TRACK_BINS;
    // The mean shift works on wr in working-image pixels and the overlap test then judges the
    // resulting window, so their order matters. Failing either drops the face.
    if (!FaceTrack_MeanShift(ts, wr, tmpl, ctx, i, ts->view[i]) || !FaceTrack_OverlapFree(wr, ts, i, ctx)) {
      FaceTrack_DropFace(ts, i);
      continue;
    }
    const IntRect n = FaceTrack_ScaleRect(IntRect{wr[0], wr[1], wr[2], wr[3]}, ctx->rQ);
    FaceTrack_FollowFace(ts, i, f, n);
    FlagInside(rawCands, flags, n.left, n.top, n.right, n.bottom, false);
  }
  FaceTrack_CompactFaces(ts, ctx);
  // New faces are added only if there is room and either no face is left or sinceFull is 0.
  // Otherwise rawCands stays as it is.
  if (ts->count == ctx->maxFaces || (ts->count > 0 && ctx->sinceFull != 0)) {
    FreeArray(&flags, mem);
    return;
  }
  FaceSeq_Clear(workCands);
  for (i32 k = 0; k < rawCands->total; ++k)
    if (!flags[k]) FaceSeq_Push(workCands, At(rawCands, k), mem);
  FreeArray(&flags, mem);
  FaceSeq_Clear(rawCands);
  PushRepresentatives(mem, workCands, rawCands, g);
  FaceSeq_Clear(workCands);
  PushNotNested(mem, rawCands, workCands);
  i32* state = nullptr;
  if (!MatchFlagArray(mem, workCands->total, &state)) return;
  for (i32 k = 0; k < workCands->total; ++k) {
    const FaceCand* c = At(workCands, k);
    // A candidate with fewer than two neighbours needs a score of at least 116 to become a face.
    state[k] = c->neighbours < 2 && c->score < 116 ? 1 : 2;
  }
  while (ts->count < ctx->maxFaces && workCands->total > 0) {
    const i32 pick = FaceTrack_PickPriority(workCands, state, ctx->mode, ctx->width, ctx->height);
    if (pick < 0) break;
    state[pick] = 0;
    const FaceCand* c = At(workCands, pick);
    const IntRect cb = BoxOf(c);
    const i64 ca = static_cast<i64>(c->width) * c->height;
    i32 over = -1;
    for (i32 i = 0; i < ts->count && over < 0; ++i) {
      const IntRect& f = ts->rect[i];
      const i64 iw = (cb.right < f.right ? cb.right : f.right) - (cb.left > f.left ? cb.left : f.left) + 1;
      const i64 ih = (cb.bottom < f.bottom ? cb.bottom : f.bottom) - (cb.top > f.top ? cb.top : f.top) + 1;
      if (iw <= 0 || ih <= 0) continue;
      const i64 fa = static_cast<i64>(f.right - f.left + 1) * (f.bottom - f.top + 1);
      if (2 * iw * ih > ca || 2 * iw * ih > fa) over = i;
    }
    if (over >= 0) {
      // The candidate covers a known face and is used up without adding one. A face followed by
      // colour takes over the detected box; one last found by the cascade keeps its own.
      if (ts->tracked[over] != 0) ts->rect[over] = cb;
      continue;
    }
    const i32 i = FaceTrack_AppendFace(ts, c);
    ts->flags[i] = ctx->enhApplied ? 1 : 0;
  }
  FaceSeq_Clear(rawCands);
  for (i32 k = 0; k < workCands->total; ++k)
    if (state[k] != 0) FaceSeq_Push(rawCands, At(workCands, k), mem);
  FreeArray(&state, mem);
}

void FaceTrack_AddConfirmed(FaceSeq* pairedCands, FaceTrackState* ts, FaceTrackContext* ctx) {
  const i32 hw = ctx->width >> 1, hh = ctx->height >> 1;
  for (i32 k = 0; k < pairedCands->total; ++k) {
    const FaceCand* c = At(pairedCands, k);
    if (ts->count < ctx->maxFaces) {
      FaceTrack_AppendFace(ts, c);
      continue;
    }
    i32 j = -1;
    if (ctx->mode & 1) {
      const i32 dc = Abs(c->x + c->width / 2 - hw) + Abs(c->y + c->height / 2 - hh);
      // Starting from the candidate's own distance, only a face strictly farther from the centre
      // can be replaced, and the farthest one is chosen.
      i32 bestD = dc;
      for (i32 i = 0; i < ts->count; ++i) {
        const IntRect& f = ts->rect[i];
        const i32 d = Abs(((f.left + f.right + 1) >> 1) - hw) + Abs(((f.top + f.bottom + 1) >> 1) - hh);
        if (d > bestD) {
          bestD = d;
          j = i;
        }
      }
    } else {
      // Widths are negated so that the narrowest face wins, if narrower than the candidate: for a
      // candidate of 50 and faces of 60, 40 and 30, the face of 30 is replaced.
      i32 best = -c->width;
      for (i32 i = 0; i < ts->count; ++i) {
        const i32 v = -(ts->rect[i].right - ts->rect[i].left + 1);
        if (v > best) {
          best = v;
          j = i;
        }
      }
    }
    if (j < 0) continue;
    // Released here because FaceTrack_AppendFace resets the slot number without freeing it, and
    // the slot would stay marked as used.
    if (ts->slot[j] >= 1) {
      ts->slotUsed[ts->slot[j] - 1] = 0;
      ts->slot[j] = 0;
    }
    const i32 keepCount = ts->count;
    // Setting count to j for a moment makes the append write over face j; the real count is then
    // restored, since the list has not grown.
    ts->count = j;
    FaceTrack_AppendFace(ts, c);
    ts->count = keepCount;
  }
}
