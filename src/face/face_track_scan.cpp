// The tracker's multi-scale window scan: the scale ladder, the scan images,
// window collection with the mask and the eye/cheek pre-filter, cascade
// evaluation with carried and suppressed windows, and hits.
#include <cstring>

#include "face/face_track.h"

namespace {

// The reciprocal of the 1.2 ratio between neighbouring scales. FaceTrack_LadderStep compares
// products of this value with literals by exact equality, so even a change in the last digit
// breaks its chain.
constexpr f64 kStep = 0.8333333333333334;

// Indexed by 1 - result: an accepted window (result 1) costs as much as result -13, the deepest
// rejection listed, while a rejection with result 0 costs 3.
const i32 kCost[15] = {793, 3, 13, 28, 48, 78, 123, 178, 243, 318, 403, 493, 593, 693, 793};

// Pre-filter sample points (x, y) per orientation code.
const i32 kPoints[4][12][2] = {
    {{4, 4}, {8, 4}, {12, 4}, {16, 4}, {4, 8}, {8, 8}, {12, 8}, {16, 8}, {4, 12}, {8, 12}, {12, 12}, {16, 12}},
    {{4, 4}, {4, 8}, {4, 12}, {4, 16}, {8, 4}, {8, 8}, {8, 12}, {8, 16}, {12, 4}, {12, 8}, {12, 12}, {12, 16}},
    {{16, 16}, {16, 12}, {16, 8}, {16, 4}, {12, 16}, {12, 12}, {12, 8}, {12, 4}, {8, 16}, {8, 12}, {8, 8}, {8, 4}},
    {{16, 16}, {12, 16}, {8, 16}, {4, 16}, {16, 12}, {12, 12}, {8, 12}, {4, 12}, {16, 8}, {12, 8}, {8, 8}, {4, 8}}};

// Candidates whose link is not -1 copied into a carry or step list: at most
// 2 maxFaces + 1 (a copy made while the list already held 2 maxFaces
// entries is the last).
void RewriteList(FaceSeq* raw, FaceCand* list, i32* count, i32 maxFaces, bool reset) {
  // Merged candidates are marked by height -1, which is why a size field is tested here. The full
  // flag is taken before the copy, so the list needs room for one entry past 2 maxFaces: with
  // maxFaces 2 it can end with 5.
  i32 n = 0;
  for (i32 i = 0; i < raw->total; ++i) {
    const FaceCand* c = static_cast<const FaceCand*>(FaceSeq_GetElem(raw, i, nullptr));
    if (c->height == -1) continue;
    const bool full = n >= 2 * maxFaces;
    list[n] = *c;
    if (reset) {
      list[n].height = 0;
      list[n].neighbours = 1;
    }
    ++n;
    if (full) break;
  }
  *count = n;
}

// Gives the offset of a view's carried windows behind the grid windows. The half step finds them
// through the same sum, so counts and grid count must stay as the full step left them.
inline i32 CarriedBefore(const FaceTrackContext* c, i32 g, i32 view) {
  i32 n = 0;
  for (i32 v = 0; v < view; ++v) n += c->carriedCounts[g - 1][v];
  return n;
}

inline bool SkipTest(const FaceTrackContext* c, u32 pos) {
  const i32 X = static_cast<i32>(pos & 255), Y = static_cast<i32>(pos >> 8);
  // Skip rectangles are in scan pixels without the border. The window centre lies 10 pixels in; on
  // a bordered image that offset and the 10-pixel border cancel, so X itself is the centre. A
  // centre exactly on a rectangle's edge is not skipped.
  const i32 cx = c->scanBorder ? X : X + 10, cy = c->scanBorder ? Y : Y + 10;
  const FaceSeq* sk = c->skipRects;
  for (i32 i = 0; i < sk->total; ++i) {
    const FaceCand* b = static_cast<const FaceCand*>(FaceSeq_GetElem(sk, i, nullptr));
    if (b->x < cx && cx < b->x + b->width && b->y < cy && cy < b->y + b->height) return true;
  }
  return false;
}

// Needed for probed and carried positions, which are computed rather than taken from the bounded
// grid loops, and so may let the 20-pixel window stick out.
inline bool InScan(const FaceTrackContext* c, u32 pos) {
  return static_cast<i32>(pos & 255) + 20 <= c->scanWidth && static_cast<i32>(pos >> 8) + 20 <= c->scanHeight;
}

inline i32 Eval(FacePairCascade* m, const FaceCandidate* e, i32 g, i32* score) {
  return FaceCas_PairEvalFrame(m, e, g, score, 0);
}

// Scales a window position to the next smaller scale, 2 pixels further in;
// `shift` takes off the border of this step and adds that of the next.
inline u32 CarryPos(u32 pos, i32 shift) {
  const i32 X = static_cast<i32>(pos & 255), Y = static_cast<i32>(pos >> 8);
  // 78643 / 65536 is about 1.2. The 2 keeps the centre in place: X 40 has its centre at 50, which
  // becomes 60, and the new X is 48 + 2 = 50, again 10 short of it. Negative values are clamped
  // since they would corrupt the packed position.
  const i32 nx = ((X * 78643 + 32768) >> 16) + 2 + shift, ny = ((Y * 78643 + 32768) >> 16) + 2 + shift;
  return static_cast<u32>((nx < 0 ? 0 : nx) + ((ny < 0 ? 0 : ny) << 8));
}

}  // namespace

i32 FaceTrack_WindowCost(i32 result) {
  // Result 1 gives index 0, result -13 gives index 14, and anything beyond either end falls back
  // to the highest cost.
  const i32 idx = 1 - result;
  return idx >= 0 && idx < 15 ? kCost[idx] : 793;
}

f64 FaceTrack_WholeFirstScale(i32 w, i32 h) {
  // A 320 x 240 image gives m = 11.95. The loop stops at 12.84, the first power of 1.2 not below
  // m, and one step back is 10.70, where the shorter side still shrinks to 22 pixels and holds a
  // 20-pixel window. With a shorter side of 21 or less the result is about 0.83, which
  // FaceTrack_ScanScales refuses.
  const f64 m = static_cast<f64>((w < h ? w : h) - 1) / 20.0;
  f64 v = 1.0;
  while (v < m) v *= 1.2;
  return v / 1.2;
}

// Chooses the next scale from s, which the caller has already multiplied by kStep. The large
// scales are visited in rising order, each full step followed by its half step, and 1.2 comes
// last: 1.728, 1.44, 2.4883, 2.0736, 3.583 and so on, up to what `first` allows.
f64 FaceTrack_LadderStep(f64 first, f64 s, i32 firstStep, i32* halfStep, i32* forced12) {
  // The previous call returned `first` itself; this one ends the climb with 1.2 as a full step,
  // even if a half step was due.
  if (*forced12) {
    *forced12 = 0;
    *halfStep = 0;
    return 1.2;
  }
  f64 t;
  bool clearHalf = false;
  // The literals are what remains of a full scale after two factors of kStep, such as 2.4883 * 25
  // / 36 = 1.72798611. A match therefore means the half step is done or was left out, and the next
  // larger scale is due. An s that matches nothing is a half step and is used as it is.
  if (firstStep) t = 1.728;
  else if (s == 1.2) t = 2.4883;
  else if (s == 1.7279861111111114) t = 3.583;
  else if (s == 2.488194444444445) t = 5.15978;
  else if (s == 3.583180555555556) t = 7.43;
  else if (s == 5.159722222222222) { t = 1.2; clearHalf = true; }
  else if (s == first * kStep) { t = 1.2; clearHalf = true; }
  else t = s;
  // A scale up to a tenth above the first one is still accepted, which absorbs the rounded
  // literals.
  if (t <= 1.1 * first) {
    if (clearHalf) *halfStep = 0;
    return t;
  }
  // Slightly too large: `first` is scanned in its place, and the flag makes the following call go
  // to 1.2. Anything larger goes to 1.2 at once.
  if (t <= 1.21 * first) {
    *forced12 = 1;
    return first;
  }
  *halfStep = 0;
  return 1.2;
}

void FaceTrack_PrefilterPoints(const u16* pts[12], const u16* integral, i32 orient) {
  const i32 o = (orient < 1 || orient > 4 ? 1 : orient) - 1;
  // Each pointer is the integral image moved to one sample point, so that a single window offset
  // reads all twelve corners. A code outside 1 to 4 counts as 1.
  for (i32 k = 0; k < 12; ++k) pts[k] = integral + kPoints[o][k][1] * FACE_TRACK_INT_COLS + kPoints[o][k][0];
}

// Coordinates and step are in 1/1024 pixel and the end limits are exclusive. A step of 1536 visits
// pixels 0, 2, 3, 5, since each position is rounded on its own. The caller must set collectRoom to
// the free entries behind `list` beforehand.
void FaceTrack_CollectWindows(FaceTrackContext* c, FaceCandidate* list, i32* count, const u16* const pts[12], i32 y0,
                              i32 y1, i32 step, i32 x0, i32 x1, i32 skipMiddleTest) {
  *count = 0;
  if (y0 >= y1 || step < 1) return;
  const i32 q = c->scanScaleQ10;
  const FaceImage* mk = c->mask;
  const i32 room = c->collectRoom;
  i32 n = 0;
  for (i32 y = y0; y < y1; y += step) {
    const i32 Y = (y + 512) >> 10;
    for (i32 x = x0; x < x1; x += step) {
      const i32 X = (x + 512) >> 10;
      i32 mr, mc;
      if (c->scanBorder) {
        // The mask has half the region's resolution, hence a shift of 11 in place of 10. The
        // sample is taken at the window centre: without a border, Y 30 at scale 2 (q 2048) reads
        // mask row 40.
        mr = (Y * q) >> 11;
        mc = (X * q) >> 11;
      } else {
        mr = ((Y + 10) * q) >> 11;
        // The two terms are cut off separately, so a column can come out one lower than the row
        // formula would give: with q 1228 and X 5 it is 5 + 2 = 7, not 8.
        mc = ((10 * q) >> 11) + ((X * q) >> 11);
      }
      if (mr < 0 || mc < 0 || mr >= mk->height || mc >= mk->width) continue;
      // Value 1 alone is scanned: 0 is excluded ground, and 2 or more marks a face already
      // tracked.
      if (mk->data[static_cast<size_t>(mr) * mk->pitch + mc] != 1) continue;
      // This value is both the stored position and the index into the integral image, which
      // requires integral rows of 256 entries.
      const i32 e = (Y << 8) + X;
      auto I = [&](i32 k) { return pts[k][e]; };
      // The 16-bit integral may wrap, but the cast back to u16 gives the true sum because no box
      // here can exceed 65535; the largest, 12 x 8 pixels, reaches 24480. The point tables are
      // ordered so that the same signs work for all four codes.
      const i32 S1 = static_cast<u16>(I(0) - I(1) - I(4) + I(5));
      const i32 S2 = static_cast<u16>(I(4) - I(5) - I(8) + I(9));
      const i32 S3 = static_cast<u16>(I(2) - I(3) - I(6) + I(7));
      const i32 S4 = static_cast<u16>(I(6) - I(7) - I(10) + I(11));
      // The two eye boxes together may not be brighter than the two cheek boxes: 1000 + 1100
      // against 1400 + 1500 passes.
      if (!(S1 - S2 + S3 <= S4)) continue;
      if (!skipMiddleTest) {
        const i32 S5 = static_cast<u16>(I(1) - I(9) - I(2) + I(10));
        const i32 S6 = static_cast<u16>(I(0) - I(8) - I(3) + I(11));
        // S5 is the middle third of the band S6, so the middle must be at least as bright as the
        // band's average.
        if (3 * S5 < S6) continue;
      }
      // The list holds gridCapacity entries: collection stops there.
      if (n >= room) {
        *count = n;
        return;
      }
      list[n].position = static_cast<u32>(e);
      // FaceCas_PairNormList256 runs over the list afterwards; a norm still 0 at evaluation makes
      // the window be passed over.
      list[n].norm = 0;
      ++n;
    }
  }
  *count = n;
}

// Takes the faces from frame to region to scan pixels, so the result holds for one scale and must
// be rebuilt at the next. At scale 2 the factor is 512, and a face 60 region pixels wide becomes
// 30. FaceTrack_EmitHit also compares the list length with the face count to notice a new face.
void FaceTrack_BuildSkipRects(MemHandle mem, FaceTrackState* ts, FaceSeq* skipRects, FaceTrackContext* c) {
  FaceSeq_Clear(skipRects);
  const i32 i = static_cast<i32>(1024.0 / c->scanScale);
  for (i32 k = 0; k < ts->count; ++k) {
    const IntRect& f = ts->rect[k];
    i32 cx, cy, w;
    FaceTrack_MapToRegion((f.left + f.right + 1) / 2, (f.top + f.bottom + 1) / 2, f.right - f.left + 1, c, &cx, &cy,
                          &w);
    FaceCand b{};
    b.x = static_cast<i32>((static_cast<i64>(cx - (w >> 1)) * i) >> 10);
    b.y = static_cast<i32>((static_cast<i64>(cy - (w >> 1)) * i) >> 10);
    b.width = b.height = static_cast<i32>((static_cast<i64>(w) * i) >> 10);
    FaceSeq_Push(skipRects, &b, mem);
  }
}

namespace {

// The candidate of window (X, Y) of the scan image in frame pixels.
FaceCand HitCand(const FaceTrackContext* c, u32 pos, i32 score, i32 view) {
  const i32 X = static_cast<i32>(pos & 255), Y = static_cast<i32>(pos >> 8);
  i32 x1 = X, y1 = Y, n = 20;
  if (c->scanBorder) {
    // A window hanging over the left or top border is pushed along the diagonal until its corner
    // lies on the image. X 4, Y 30 is (-6, 20) without the border and becomes (0, 26); X 30, Y 2
    // is (20, -8) and becomes (28, 0).
    const i32 a = X < 10 ? 10 - X : 0;
    y1 = Y - 10 + a;
    x1 = (X - 10 > 0 ? X - 10 : 0) - (y1 < 0 ? y1 : 0);
    y1 = y1 > 0 ? y1 : 0;
    // scanWidth - 20 is the width without both borders. A window crossing the right or bottom edge
    // keeps its corner and shrinks: at width 100, x1 85 leaves a side of 15 at most.
    if (x1 + 20 > c->scanWidth - 20 || y1 + 20 > c->scanHeight - 20) {
      const i32 a1 = c->scanWidth - 20 - x1, a2 = c->scanHeight - 20 - y1;
      n = a1 < a2 ? a1 : a2;
    }
  }
  const i64 q = c->scanScaleQ10;
  // The added 512 rounds to the nearest pixel. With q 2048 and n 20, m is 41472, so the side is 40
  // and its half 20; x1 30 then gives a centre of 20 + 60 = 80.
  const i64 m = 512 + n * q;
  const i32 side = static_cast<i32>(m >> 10);
  const i32 cx = static_cast<i32>((m >> 11) + ((512 + q * x1) >> 10));
  const i32 cy = static_cast<i32>((m >> 11) + ((512 + q * y1) >> 10));
  i32 fx, fy, fs;
  FaceTrack_MapToFrame(cx, cy, side, c, &fx, &fy, &fs);
  FaceCand h;
  h.score = score;
  h.viewCode = view;
  h.x = fx - (fs >> 1);
  h.y = fy - (fs >> 1);
  h.width = fs;
  h.height = 0;
  h.neighbours = 1;
  return h;
}

}  // namespace

void FaceTrack_EmitHit(MemHandle mem, FaceCandidate* p, i64 nextPos, FacePairCascade* model, i32 score, i32 view,
                       i32 g, FaceTrackContext* c, FaceTrackState* ts, FaceTrackResult* out, FaceTrackEarlyFn extraA,
                       void* extraB) {
  FaceCand h = HitCand(c, p->position, score, view);
  // Tells the detection step that something was hit, so it merges candidates at its end instead of
  // just following the known faces.
  c->facesSteady = 0;
  if (!FaceSeq_Push(c->rawCands, &h, mem)) return;
  const i32 complete = FaceTrack_AddCandidate(mem, c->rawCands, c->pairedCands, c->workCands, c, ts, out, extraA, extraB);
  if (complete && !(c->mode != 0 && !extraA && c->fullDetect)) return;
  // More faces than skip rectangles means this hit completed a face. Rebuilding at once keeps the
  // remaining windows of the scan from finding it again.
  if (ts->count > c->skipRects->total) {
    FaceTrack_BuildSkipRects(mem, ts, c->skipRects, c);
    return;
  }
  // No face yet, so a second hit is sought one pixel to the right, then one pixel down, to give
  // the grouping a partner. The neighbour borrows this window's norm, and its cost is not counted.
  FaceCandidate probe{p->position + 1, p->norm};
  // The right neighbour is the next list entry and will be evaluated in its turn; probing it here
  // would report it twice.
  if (nextPos == static_cast<i64>(probe.position)) return;
  i32 s2 = 0;
  if (!InScan(c, probe.position) || Eval(model, &probe, g, &s2) < 1) {
    probe.position = p->position + 256;
    if (!InScan(c, probe.position) || Eval(model, &probe, g, &s2) < 1) return;
  }
  FaceCand h2 = HitCand(c, probe.position, s2, view);
  c->facesSteady = 0;
  if (!FaceSeq_Push(c->rawCands, &h2, mem)) return;
  FaceTrack_AddCandidate(mem, c->rawCands, c->pairedCands, c->workCands, c, ts, out, extraA, extraB);
  if (ts->count > c->skipRects->total) FaceTrack_BuildSkipRects(mem, ts, c->skipRects, c);
}

i32 FaceTrack_EvaluateWindows(MemHandle mem, FacePairCascade* model, FaceCandidate* list, i32 gridCount, i32 view,
                              i32 stepArg, FaceTrackContext* c, FaceTrackState* ts, i32 g, FaceTrackResult* out,
                              FaceTrackEarlyFn extraA, void* extraB) {
  i32 cost = c->scanCost;
  if (gridCount > 0) {
    FaceTrack_BuildSkipRects(mem, ts, c->skipRects, c);
    i32 T, K;
    bool suppress;
    if (c->burst && c->adjScale > 15) {
      // T = 0 makes the test T < result <= 0 impossible, so no neighbour is dropped. With T = -2
      // the results 0 and -1 drop neighbours, with T = -1 just 0. Rejections below K got far
      // enough to be tried again at the half step.
      T = 0;
      K = -8;
      suppress = false;
    } else {
      T = c->casSet1 ? -2 : (c->casSet2 ? -1 : -2);
      K = c->casSet1 || c->casSet2 ? -8 : -9;
      suppress = true;
    }
    const i32 before = CarriedBefore(c, g, view);
    // One list holds the grid windows, then the carried windows of view 0, then those of the later
    // views.
    FaceCandidate* carried = list + gridCount + before;
    // One window: its cost, and a hit for an accepted one (next: the
    // position of the list entry after it, or -1).
    auto evaluate = [&](FaceCandidate& p, i64 next) {
      i32 score = 0;
      const i32 result = Eval(model, &p, g, &score);
      cost += FaceTrack_WindowCost(result);
      if (result >= 1) FaceTrack_EmitHit(mem, &p, next, model, score, view, g, c, ts, out, extraA, extraB);
      return result;
    };
    if (!c->halfStep) {
      // Each view carries into the room the earlier views of the step left.
      i32 room = c->gridCapacity - gridCount - before;
      if (room < 0) room = 0;
      i32 nCarried = 0;
      const i32 rowDelta = (stepArg - 1) * 256;
      auto carry = [&](const FaceCandidate& p) {
        if (room <= 0) return;
        carried[nCarried].position = CarryPos(p.position, c->carryShift);
        carried[nCarried].norm = p.norm;
        ++nCarried;
        --room;
      };
      i32 i = 0;
      while (i < gridCount) {
        // Row A runs from entry i up to the next grid row, and row B is that next row if it has
        // entries. With stepArg 2, rowDelta is 256, one pixel row; with 3 it is two.
        const u32 base = (list[i].position & ~255u) + static_cast<u32>(rowDelta);
        i32 j = i;
        while (j < gridCount && list[j].position < base) ++j;
        i32 bBegin = j, bEnd = j;
        if (j < gridCount && list[j].position < base + static_cast<u32>(rowDelta)) {
          while (bEnd < gridCount && list[bEnd].position >= base && list[bEnd].position < base + static_cast<u32>(rowDelta))
            ++bEnd;
        }
        const i32 aBegin = i, aEnd = j;
        const bool hasB = bEnd > bBegin;
        i32 ai = aBegin, bi = bBegin;
        // Merges both rows by column, taking the upper window first on a tie. An early rejection
        // can thus still cancel the window below it before that one is evaluated.
        while (ai < aEnd || bi < bEnd) {
          const bool fromA =
              ai < aEnd && (bi >= bEnd || list[ai].position + static_cast<u32>(rowDelta) <= list[bi].position);
          const i32 idx = fromA ? ai++ : bi++;
          FaceCandidate& p = list[idx];
          // The norm doubles as a flag. Zero removes the window for this and all later views; a
          // negative one skips it once and is restored here, so the next view sees it again.
          const i32 norm = static_cast<i32>(p.norm);
          if (norm == 0) continue;
          if (norm < 0) {
            p.norm = static_cast<u32>(-norm);
            continue;
          }
          if (SkipTest(c, p.position)) continue;
          // EmitHit has to run before anything below clears p.norm, since its probes use that
          // value; carry copies it as well.
          const i32 result = evaluate(p, idx + 1 < gridCount ? static_cast<i64>(list[idx + 1].position) : -1);
          if (result >= 1) {
            carry(p);
          } else if (result < K) {
            carry(p);
          }
          // An early rejection also rules out the close right neighbour, at most stepArg - 1
          // pixels away. View 0 clears its norm for good, while later views negate it for one
          // pass.
          if (T < result && result <= 0) {
            const i32 rowNext = fromA ? ai : bi, rowEnd = fromA ? aEnd : bEnd;
            if (rowNext < rowEnd) {
              FaceCandidate& n = list[rowNext];
              const i64 d = static_cast<i64>(n.position) - static_cast<i64>(p.position);
              if (d >= 1 && d <= stepArg - 1) {
                if (view != 0) n.norm = static_cast<u32>(-static_cast<i32>(n.norm));
                else if (suppress) n.norm = 0;
              }
            }
            if (view == 0 && suppress && fromA && hasB && bi < bEnd &&
                list[bi].position == p.position + static_cast<u32>(rowDelta))
              list[bi].norm = 0;
          }
          // View 0 goes first and thins the list for the other views: windows it rejected early,
          // and those it accepted, are not tested again.
          if (view == 0 && ((result >= -2 && c->casSet1) || (result >= -1 && c->casSet2))) p.norm = 0;
        }
        i = hasB ? bEnd : aEnd;
      }
      c->carriedCounts[g - 1][view] = nCarried;
    } else {
      // A half step tests just the windows carried by the full step before it, with the norms
      // copied then, because no squared sums are built for this scale.
      const i32 n = c->carriedCounts[g - 1][view];
      for (i32 k = 0; k < n; ++k) {
        FaceCandidate& p = carried[k];
        if (!InScan(c, p.position) || SkipTest(c, p.position)) continue;
        evaluate(p, k + 1 < n ? static_cast<i64>(carried[k + 1].position) : -1);
      }
    }
  }
  c->scanCost = cost;
  // The budget ends the scan while there is no face; once one is known, the scan runs on whatever
  // the cost.
  return cost >= FACE_TRACK_COST_LIMIT && ts->count == 0 ? 1 : 0;
}

void FaceTrack_ScanScales(FaceTrackContext* c, MemHandle mem, i32 inside, FaceTrackState* ts, FaceTrackResult* out,
                          FaceTrackEarlyFn extraA, void* extraB, f64 first) {
  c->halfStep = 0;
  c->scanCost = 0;
  std::memset(c->carriedCounts, 0, sizeof(c->carriedCounts));
  for (i32& n : c->stepCounts) n = 0;
  // Lets 1.0 and its rounding neighbour just below through, but not the 0.83 of an image too small
  // to scan.
  if (!(first > 0.9999999999999998)) return;
  i32 phase = ts->count > 0 ? 2 : 0;
  i32 firstStep = 1, forced12 = 0;
  f64 s = first;
  const i32 W = c->region->width, H = c->region->height;
  for (;;) {
    // Up to 1.728 the scales simply fall by kStep: 1.728, 1.44, 1.2, 1.0.
    if (first > 1.728) s = FaceTrack_LadderStep(first, s, firstStep, &c->halfStep, &forced12);
    if (c->scaleLog && c->scaleLogCount < c->scaleLogCap) c->scaleLog[c->scaleLogCount++] = c->halfStep ? -s : s;
    // Scan image.
    c->scanScale = s;
    c->scanScaleQ10 = static_cast<i32>(1024.0 * s);
    const i32 dw = static_cast<i32>(W / s), dh = static_cast<i32>(H / s);
    // With first 2.48832 the limit is 1.9736, so scales 2.4883 and 2.0736 get the border and 1.728
    // does not.
    c->scanBorder = s > first * kStep - 0.1 && c->regionIndex == 0 ? 1 : 0;
    // The scan images hold the bordered image of a whole-frame scan from its
    // own first scale; a border that would not fit (a scan started lower) is
    // left out.
    if (dw + 20 > c->scanAllocW || dh + 20 > c->scanAllocH) c->scanBorder = 0;
    FaceImage* sc = c->scan[0];
    const i32 b = c->scanBorder ? 10 : 0;
    c->scanWidth = dw + 2 * b;
    c->scanHeight = dh + 2 * b;
    if (c->scanBorder) {
      // The border is read by the windows and never written by the shrink.
      for (i32 y = 0; y < c->scanHeight; ++y) std::memset(sc->data + static_cast<size_t>(y) * sc->pitch, 0, c->scanWidth);
    }
    if (dw > 0 && dh > 0)
      FaceIn_ResizeBilinear(sc->data + static_cast<size_t>(b) * sc->pitch + b, c->region->pitch,
                            static_cast<u32>(c->scanScaleQ10), sc->pitch, c->region->data, dw, dh);
    u16* I = reinterpret_cast<u16*>(c->integral->data);
    u32* Q = reinterpret_cast<u32*>(c->squared->data);
    // The squared sums feed the window norms and the brightness below, neither of which is
    // computed in a half step.
    FaceImg_Integral16(sc->data, sc->pitch, I, c->integral->pitch, c->halfStep ? nullptr : Q, c->squared->pitch,
                       FaceSize{c->scanWidth, c->scanHeight});
    for (i32 L = 1; L <= 3; ++L) FaceImg_BlockMean(c->scan[L], c->integral, c->scanWidth, c->scanHeight, L, 0, 0);
    // Brightness of a whole-frame detection.
    if (!c->enhApplied && c->regionIndex == 0 && c->brightness < 0) {
      if (c->enhMode != 0) {
        c->brightness = 255;
      } else if (!c->halfStep) {
        // The last entry of the squared integral is the sum over the whole scan image, so the root
        // of its mean is an RMS brightness. It is measured once, while the field is still
        // negative.
        const u32 total = Q[static_cast<size_t>(c->scanHeight) * (c->squared->pitch / 4) + c->scanWidth];
        c->brightness = FaceMath_SqrtApprox(static_cast<i32>(total / (static_cast<u32>(c->scanWidth) * c->scanHeight)));
      }
    }
    // Positions carried to the half step take off this step's border and
    // add the next one's.
    const f64 sNext = s * kStep;
    const i32 nextBorder = sNext > first * kStep - 0.1 && c->regionIndex == 0 &&
                                   static_cast<i32>(W / sNext) + 20 <= c->scanAllocW &&
                                   static_cast<i32>(H / sNext) + 20 <= c->scanAllocH
                               ? 1
                               : 0;
    // Leaving the border takes off 10 * 1.2 = 12 pixels, entering it adds 10.
    c->carryShift = c->scanBorder == nextBorder ? 0 : (c->scanBorder ? -12 : 10);
    bool stop = false;
    for (i32 r = 0; r < 4; ++r) {
      i32 g;
      bool last = false;
      // Once a face is known its code is the one scanned. Phase 1 means it was found in the
      // previous pass, so the other codes of this scale are dropped.
      if (ts->count > 0) {
        if (phase == 1) {
          phase = 2;
          break;
        }
        for (i32& n : c->stepCounts) n = 0;
        g = c->orient;
        last = true;
      } else {
        switch (c->orientMode) {
          case 1: case 2: g = r + 1; last = r == 2; break;
          case 3: case 4: case 5: case 6: g = c->orientMode - 2; last = true; break;
          case 8: g = r + 1; last = (c->casCycle & 1) && r == 1; break;
          case 9: g = c->orient; last = true; break;
          default: g = r + 1; break;
        }
        c->orient = g;
      }
      if (g < 1 || g > 4) g = 1;
      // Candidates of the pass.
      FaceSeq_Clear(c->rawCands);
      // Hits of the previous scale under the same code come back, so that they can pair with hits
      // of this one.
      for (i32 k = 0; k < c->stepCounts[g - 1]; ++k) FaceSeq_Push(c->rawCands, &c->stepLists[g - 1][k], mem);
      if (firstStep) {
        FaceSeq_Clear(c->rawCands);
        // The first scale instead starts from the candidates kept by an earlier detection, and
        // these may complete a face before any window is evaluated.
        for (i32 k = 0; k < c->carryCounts[g - 1]; ++k) {
          if (!FaceSeq_Push(c->rawCands, &c->carryLists[g - 1][k], mem)) continue;
          FaceTrack_AddCandidate(mem, c->rawCands, c->pairedCands, c->workCands, c, ts, out, nullptr, nullptr);
        }
      }
      FaceCandidate* list = c->gridLists[g - 1];
      i32 stepArg = 1;
      if (!c->halfStep) {
        for (i32 m = 0; m < (inside ? 6 : 5); ++m) FaceCas_PairSetScale(c->models[m], 1.0);
        const u16* pts[12];
        FaceTrack_PrefilterPoints(pts, I, g);
        const i32 q = c->scanScaleQ10;
        const bool anySet = c->casSet1 || c->casSet2;
        i32 gs;
        // The step is finer at large scales, where one scan pixel covers more of the region: 3.583
        // gives q 3668 and one pixel, 2.4883 gives 2547 and one and a half.
        if (q >= 3585) gs = 1024;
        else if (q >= 1844) gs = 1536;
        else gs = inside ? (anySet ? 1536 : 1024) : 2048;
        const i32 iq = static_cast<i32>(1024.0 / s);
        const IntRect& sw = c->searchWin;
        const i32 l = (sw.left * iq) >> 10, t = (sw.top * iq) >> 10, rr = (sw.right * iq) >> 10,
                  bb = (sw.bottom * iq) >> 10;
        const i32 sW = c->scanWidth, sH = c->scanHeight;
        i32 n = 0;
        auto collect = [&](i32 y0, i32 y1, i32 x0, i32 x1, i32 skip) {
          i32 got = 0;
          // Several areas are appended to one list, so each call gets what the earlier ones left.
          c->collectRoom = c->gridCapacity - n;
          FaceTrack_CollectWindows(c, list + n, &got, pts, y0 << 10, y1 << 10, gs, x0 << 10, x1 << 10, skip);
          n += got;
        };
        if (inside) {
          i32 yMin, yMax, xMin, xMax;
          if (c->scanBorder) {
            yMin = 0; yMax = sH - 21; xMin = 0; xMax = sW - 21;
          } else {
            // Keeps the window centres inside the search window: the first row t - 9 has its
            // centre at t + 1, and the last one before bb - 10 has it at bb - 1.
            yMax = bb <= sH - 12 ? bb - 10 : sH - 21;
            xMax = rr <= sW - 12 ? rr - 10 : sW - 21;
            yMin = sw.top * iq >= 10240 ? t - 9 : 0;
            xMin = sw.left * iq >= 10240 ? l - 9 : 0;
          }
          if (!(xMax < xMin || yMax < yMin)) collect(yMin, yMax, xMin, xMax, anySet ? 1 : 0);
        } else {
          // The complement: strips above, below, left and right of the search window, with centres
          // outside it. The side strips cover just the rows between the other two.
          if (sW > 21) {
            const i32 up = t - 10 < sH - 22 ? t - 10 : sH - 22;
            if (up >= 0) collect(0, up, 0, sW - 22, 0);
            const i32 lo = bb - 9 > 0 ? bb - 9 : 0;
            if (lo <= sH - 22) collect(lo, sH - 22, 0, sW - 22, 0);
          }
          const i32 ly0 = t - 9 > 0 ? t - 9 : 0, ly1 = bb - 10 < sH - 22 ? bb - 10 : sH - 22;
          const i32 lx1 = l - 10 < sW - 22 ? l - 10 : sW - 22;
          if (lx1 >= 0) collect(ly0, ly1, 0, lx1, 0);
          const i32 rx0 = rr - 9 > 0 ? rr - 9 : 0;
          if (rx0 <= sW - 22 && ly0 < ly1) collect(ly0, ly1, rx0, sW - 22, 0);
        }
        c->gridCounts[g - 1] = n;
        FacePairCascade* fr = c->models[0];
        FaceCas_PairNormList256(fr, fr->scaleCount - 1, list, n);
        stepArg = (gs >> 10) + 1;
      }
      const i32 gridCount = c->gridCounts[g - 1];
      // View 0 must run before the others, as it clears norms in the shared list and its carried
      // count sets where theirs begin.
      stop = FaceTrack_EvaluateWindows(mem, c->models[0], list, gridCount, 0, stepArg, c, ts, g, out, extraA, extraB) != 0;
      if (!stop && c->casSet1) {
        stop = FaceTrack_EvaluateWindows(mem, c->models[1], list, gridCount, 1, stepArg, c, ts, g, out, extraA, extraB) != 0;
        if (!stop)
          stop = FaceTrack_EvaluateWindows(mem, c->models[2], list, gridCount, 2, stepArg, c, ts, g, out, extraA, extraB) != 0;
      }
      if (!stop && c->casSet2) {
        stop = FaceTrack_EvaluateWindows(mem, c->models[3], list, gridCount, 3, stepArg, c, ts, g, out, extraA, extraB) != 0;
        if (!stop)
          stop = FaceTrack_EvaluateWindows(mem, c->models[4], list, gridCount, 4, stepArg, c, ts, g, out, extraA, extraB) != 0;
      }
      // Overwritten at each scale from 1.2 down, or when the budget ends the scan, so the last one
      // reached is what the next detection starts with.
      if (s < 1.2000000000000002 || stop)
        RewriteList(c->rawCands, c->carryLists[g - 1], &c->carryCounts[g - 1], c->maxFaces, true);
      if (phase == 0 && ts->count > 0) {
        // Modes 1 and 2 end with code 3, so no further pass would consume phase 1, and it would
        // cost the next scale its first pass.
        if (g == 3) phase = c->orientMode > 2 ? 1 : 2;
        else if (g == 4) phase = c->orientMode > 6 ? 2 : 1;
        else phase = 1;
      }
      if (ts->count > 0) {
        for (i32& n : c->stepCounts) n = 0;
      } else {
        RewriteList(c->rawCands, c->stepLists[g - 1], &c->stepCounts[g - 1], c->maxFaces, false);
      }
      if (stop) return;
      if (last) break;
    }
    c->halfStep ^= 1;
    s *= kStep;
    bool anyCarried = false;
    for (i32 k = 0; k < 4; ++k)
      for (i32 v = 0; v < 3; ++v) anyCarried |= c->carriedCounts[k][v] != 0;
    // Without carried windows the half step has nothing to test and is left out: from 1.728
    // straight to 1.2.
    if (!anyCarried) {
      s *= kStep;
      c->halfStep ^= 1;
    }
    firstStep = 0;
    if (!(s >= 1.0)) break;
  }
}
