// Candidate grouping, verification and the choice of faces.
#include <cstring>

#include "face/face_det.h"
#include "platform/mmem.h"

namespace {

inline i32 Abs(i32 v) { return v < 0 ? -v : v; }
inline i32 CentreX(const FaceCand& c) { return c.x + c.width / 2; }
// Uses width for the vertical centre as well: boxes are treated as square, and FaceDet_PatchMerge
// overwrites height with a pairing mark, so height can't be relied on as a size.
inline i32 CentreY(const FaceCand& c) { return c.y + c.width / 2; }

FaceCand* At(FaceSeq* s, i32 i) { return static_cast<FaceCand*>(FaceSeq_GetElem(s, i, nullptr)); }

i32 SimilarCb(const void* a, const void* b, void*) {
  return FaceCand_Similar(static_cast<const FaceCand*>(a), static_cast<const FaceCand*>(b));
}

// Copies a sequence into a plain array (MMem block) for random access.
FaceCand* ToArray(FaceSeq* s, MemHandle mem) {
  const i32 n = s->total;
  // Room for at least one element is requested, so an empty sequence still gives a non-null block
  // and null means only that memory ran out. The caller releases the block with MMemFree.
  FaceCand* a = static_cast<FaceCand*>(MMemAlloc(mem, sizeof(FaceCand) * (n > 0 ? n : 1)));
  if (!a) return nullptr;
  for (i32 i = 0; i < n; ++i) a[i] = *At(s, i);
  return a;
}

// Widens a box toward the chin of pass r.
IntRect TowardChin(IntRect b, i32 d, i32 pass) {
  // Pass 1 extends down, pass 2 right and pass 3 left; for other pass numbers the box comes back
  // unchanged.
  if (pass == 1) b.bottom += d;
  else if (pass == 2) b.right += d;
  else if (pass == 3) b.left -= d;
  return b;
}

inline bool CentreIn(const FaceCand& c, const IntRect& b) {
  const i32 cx = CentreX(c), cy = CentreY(c);
  return cx >= b.left && cx <= b.right && cy >= b.top && cy <= b.bottom;
}

inline i64 Area(const FaceCand& c) { return static_cast<i64>(c.width) * c.width; }

i64 Overlap(const FaceCand& a, const FaceCand& b) {
  const i32 x0 = a.x > b.x ? a.x : b.x, y0 = a.y > b.y ? a.y : b.y;
  const i32 x1 = (a.x + a.width < b.x + b.width) ? a.x + a.width : b.x + b.width;
  const i32 y1 = (a.y + a.width < b.y + b.width) ? a.y + a.width : b.y + b.width;
  if (x1 <= x0 || y1 <= y0) return 0;
  return static_cast<i64>(x1 - x0) * (y1 - y0);
}

// Clusters of overlapping candidates; returns the cluster count (labels in lab).
i32 Cluster(const FaceCand* c, i32 n, i32* lab, i32 num, i32 den) {
  // -1 marks a candidate without a cluster. Each unlabelled candidate seeds a new one, so
  // afterwards every label lies in 0..k-1.
  for (i32 i = 0; i < n; ++i) lab[i] = -1;
  i32 k = 0;
  for (i32 i = 0; i < n; ++i) {
    if (lab[i] >= 0) continue;
    lab[i] = k;
    bool changed = true;
    // Sweeps repeat until nothing joins, because a candidate passed over early in a sweep may
    // overlap a member that was added later in it.
    while (changed) {
      changed = false;
      for (i32 q = 0; q < n; ++q) {
        if (lab[q] >= 0) continue;
        for (i32 j = 0; j < n; ++j) {
          if (lab[j] != k) continue;
          const i64 aj = Area(c[j]), aq = Area(c[q]);
          const i64 mx = aj > aq ? aj : aq, mn = aj < aq ? aj : aq;
          // The first test also prevents a division by zero. The ratio is an integer quotient:
          // areas 499 and 100 give 4 and may join, 500 and 100 give 5 and may not.
          if (mn <= 0 || mx / mn > 4) continue;
          const i64 ov = Overlap(c[j], c[q]);
          // The overlap must exceed den/num of either area, so covering enough of the smaller box
          // is sufficient. With 5 and 3 that is more than 60 percent, with 4 and 3 more than 75
          // percent.
          if (num * ov > den * aj || num * ov > den * aq) {
            lab[q] = k;
            changed = true;
            break;
          }
        }
      }
    }
    ++k;
  }
  return k;
}

// One member per cluster (most neighbours; ties by the size rule of pass 1,
// else the higher score), then members nested strictly in a member of more
// than four times their area are dropped. Returns the count kept in out.
i32 PickMembers(const FaceCand* c, i32 n, const i32* lab, i32 clusters, i32 pass, FaceCand* out) {
  i32 picked = 0;
  for (i32 k = 0; k < clusters; ++k) {
    i32 best = -1;
    for (i32 i = 0; i < n; ++i) {
      if (lab[i] != k) continue;
      if (best < 0 || c[i].neighbours > c[best].neighbours) {
        best = i;
      } else if (c[i].neighbours == c[best].neighbours) {
        // On equal neighbours in pass 1, a later candidate narrower than 25 replaces the current
        // best whatever the scores are, so list order matters here.
        if (c[i].width < 25 && pass == 1) best = i;
        else if (c[i].score > c[best].score) best = i;
      }
    }
    if (best >= 0) out[picked++] = c[best];
  }
  i32 kept = 0;
  for (i32 a = 0; a < picked; ++a) {
    bool nested = false;
    for (i32 b = 0; b < picked && !nested; ++b) {
      if (a == b) continue;
      const FaceCand& A = out[a];
      const FaceCand& B = out[b];
      nested = Area(B) > 4 * Area(A) && B.x < A.x && B.y < A.y && A.x + A.width < B.x + B.width &&
               A.y + A.width < B.y + B.width;
    }
    // Compacting in place doesn't upset later tests. Only slots of dropped or already moved
    // members are overwritten, and whatever lay nested in a dropped member also lies nested in the
    // kept box around it.
    if (!nested) out[kept++] = out[a];
  }
  return kept;
}

// The class-2 candidate that comes first by the face-order rule, or -1.
i32 FirstByOrder(const FaceCand* c, const i32* cls, i32 n, const FaceDetCore* d) {
  i32 best = -1;
  for (i32 i = 0; i < n; ++i) {
    if (cls[i] != 2) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    bool better;
    if (d->faceOrder == 0) {
      better = c[i].score > c[best].score;
    } else if (d->faceOrder & 1) {
      auto dist = [d](const FaceCand& f) {
        return Abs(CentreX(f) - d->Ww / 2) + Abs(CentreY(f) - d->Hw / 2);
      };
      better = dist(c[i]) < dist(c[best]);
    } else {
      better = c[i].width > c[best].width;
    }
    if (better) best = i;
  }
  return best;
}

// There is no bound check here: callers compare acc->count with d->maxFaces first. The stored
// right and bottom edges are inclusive, so x 10 with width 20 gives right 29.
void AppendFace(FaceCandList* acc, const FaceCand& c) {
  const i32 i = acc->count++;
  acc->state[i] = 1;
  acc->verified[i] = 0;
  acc->rect[i] = {c.x, c.y, c.x + c.width - 1, c.y + c.width - 1};
  acc->viewCode[i] = c.viewCode;
}

}  // namespace

// Both centre offsets may be at most a quarter of the larger width, and that width must stay below
// 1.5 times the smaller. Widths 40 and 28 allow offsets up to 10 and pass, as 40 < 42; 40 and 26
// fail, as the limit is 39.
i32 FaceCand_Similar(const FaceCand* a, const FaceCand* b) {
  const i32 L = a->width > b->width ? a->width : b->width;
  const i32 S = a->width > b->width ? b->width : a->width;
  const i32 q = L / 4;
  return Abs(CentreX(*a) - CentreX(*b)) <= q && Abs(CentreY(*a) - CentreY(*b)) <= q && L < ((3 * S) >> 1);
}

// Merges similar candidates of one pass. Classes with two or more members become one averaged
// entry appended to grouped; single ones return to all, where a later call can still pair them
// with new hits. Candidates with view codes outside 16 * pass - 1 to 16 * pass + 5 (15 to 21 for
// pass 1) wait in setAside and are put back at the end. The function adds to grouped without
// clearing it; FaceDet_SelectFaces consumes it.
void FaceDet_GroupPass(MemHandle mem, FaceSeq* all, FaceSeq* grouped, i32 pass, FaceSeq* setAside) {
  const i32 lo = 16 * pass - 1, hi = 16 * pass + 5;
  FaceSeq_Clear(setAside);
  for (i32 i = 0; i < all->total; ++i) {
    const FaceCand* c = At(all, i);
    if (c->viewCode < lo || c->viewCode > hi) FaceSeq_Push(setAside, c, mem);
  }
  FaceSeq* labels = nullptr;
  const i32 classes = FaceSeq_Partition(mem, all, nullptr, &labels, SimilarCb, nullptr, 0);
  FaceCand* arr = ToArray(all, mem);
  if (classes < 0 || !labels || !arr) {
    // Without memory for the classes the candidates stay as they were.
    MMemFree(mem, arr);
    return;
  }
  struct Acc {
    i32 n;
    i64 sx, sy, ss;
    i32 best;
    i32 code;
    i32 first;
    bool frontal;
  };
  Acc* cls = static_cast<Acc*>(MMemAlloc(mem, sizeof(Acc) * (classes > 0 ? classes : 1)));
  if (!cls) {
    MMemFree(mem, arr);
    return;
  }
  std::memset(cls, 0, sizeof(Acc) * (classes > 0 ? classes : 1));
  const i32 n = all->total;
  for (i32 i = 0; i < n; ++i) {
    const FaceCand& c = arr[i];
    // The partition covered candidates of other passes too, so they are skipped here. A class made
    // up only of them keeps n == 0 and produces nothing below.
    if (c.viewCode < lo || c.viewCode > hi) continue;
    Acc& a = cls[*static_cast<i32*>(FaceSeq_GetElem(labels, i, nullptr))];
    // The first member sets the best score directly, because the zero left by memset would
    // otherwise beat negative scores.
    if (a.n == 0) {
      a.best = c.score;
      a.first = i;
    }
    a.n += 1;
    a.sx += c.x;
    a.sy += c.y;
    a.ss += c.width;
    if (c.score > a.best) a.best = c.score;
    if (c.viewCode == 16 * pass) a.frontal = true;
    // Once a member with code 16 * pass has been seen, the class keeps code 16 * pass - 1 whatever
    // follows; otherwise the last member's code stands.
    a.code = a.frontal ? 16 * pass - 1 : c.viewCode;
  }
  FaceSeq_Clear(all);
  for (i32 k = 0; k < classes; ++k) {
    const Acc& a = cls[k];
    if (a.n == 1) {
      FaceSeq_Push(all, &arr[a.first], mem);
    } else if (a.n >= 2) {
      FaceCand g;
      // Mean rounded to nearest, halves up for positive sums: x values 10 and 11 give (42 + 2) / 4
      // = 11.
      g.x = static_cast<i32>((2 * a.sx + a.n) / (2 * a.n));
      g.y = static_cast<i32>((2 * a.sy + a.n) / (2 * a.n));
      g.width = g.height = static_cast<i32>((2 * a.ss + a.n) / (2 * a.n));
      g.score = a.best;
      g.viewCode = a.code;
      g.neighbours = a.n;
      FaceSeq_Push(grouped, &g, mem);
    }
  }
  for (i32 i = 0; i < setAside->total; ++i) FaceSeq_Push(all, At(setAside, i), mem);
  MMemFree(mem, cls);
  MMemFree(mem, arr);
}

// Zeroes the half-resolution mask under a face, and FaceDet_BuildPositions then leaves out windows
// whose centre falls on a zero cell. For x 40, y 60 and size 30 this clears columns 20 to 34 and
// rows 30 to 43.
void FaceDet_ClearMask(FaceDetCore* d, i32 x, i32 y, i32 size) {
  const i32 c0 = x / 2, r0 = y / 2;
  i32 c1 = x / 2 + size / 2 - 1, r1 = y / 2 + size / 2 - 2;
  if (c1 > d->Ww / 2 - 1) c1 = d->Ww / 2 - 1;
  if (r1 > d->Hw / 2 - 1) r1 = d->Hw / 2 - 1;
  // The mask covers the working image only (a list verified on a larger
  // frame reaches beyond it).
  if (c1 > d->mask->width - 1) c1 = d->mask->width - 1;
  if (r1 > d->mask->height - 1) r1 = d->mask->height - 1;
  for (i32 r = r0 < 0 ? 0 : r0; r <= r1; ++r)
    for (i32 c = c0 < 0 ? 0 : c0; c <= c1; ++c) d->mask->data[static_cast<size_t>(r) * d->mask->pitch + c] = 0;
}

// First matches the groups in G against faces already in acc, then clusters the unmatched ones and
// appends new faces until maxFaces is reached. G is rewritten with what was not used, so a later
// call can try it again. An empty G returns at once, without a callback.
void FaceDet_SelectFaces(FaceCandList* acc, FaceDetCore* d, FaceSeq* G, FaceSeq* scratch, MemHandle mem,
                         FaceResultList* result, FacePassCallback cb, void* user, i32 pass) {
  if (G->total == 0) return;
  const i32 n = G->total;
  void* markBlock = FaceMem_Alloc(static_cast<u32>(sizeof(i32) * n), mem);
  FaceCand* c = ToArray(G, mem);
  if (!markBlock || !c) {
    FaceMem_Free(&markBlock, mem);
    MMemFree(mem, c);
    return;
  }
  i32* mark = static_cast<i32*>(markBlock);
  std::memset(mark, 0, sizeof(i32) * n);
  FaceSeq_Clear(scratch);
  bool changed = false;
  for (i32 i = 0; i < acc->count; ++i) {
    if (!acc->state[i]) continue;
    IntRect& box = acc->rect[i];
    if (acc->verified[i]) {
      // A verified face keeps its box and merely absorbs candidates centred in it or in a margin
      // of a twentieth of its width: 5 pixels for a width of 100.
      const IntRect wide = TowardChin(box, (box.right - box.left + 1) / 20, pass);
      for (i32 k = 0; k < n; ++k)
        if (!mark[k] && CentreIn(c[k], wide)) mark[k] = 1;
      continue;
    }
    const i32 w = box.right - box.left + 1;
    i32 best = -1;
    i32 bestVal = 0;
    for (i32 k = 0; k < n; ++k) {
      if (mark[k] || !CentreIn(c[k], box)) continue;
      // Marked before scoring: every candidate centred in the box is spent, even if it doesn't
      // win, so it can't become a second face.
      mark[k] = 1;
      const f32 r = static_cast<f32>(c[k].width) * c[k].width / (static_cast<f32>(w) * w) - 1.0f;
      // The score shrinks as the area departs from the old box. Equal widths keep it whole; a box
      // 1.5 times as wide has r = 1.25, so 100 becomes 68. Above about 3.2 times the area the
      // value turns negative and can't win, while a smaller box never loses more than a fifth.
      const i32 v = static_cast<i32>(static_cast<f32>(c[k].score) * (1.0f - r * r / 5.0f));
      if (v > 0 && v > bestVal) {
        bestVal = v;
        best = k;
      }
    }
    if (best < 0) continue;
    FaceCand ch = c[best];
    const i64 s2 = static_cast<i64>(ch.width) * ch.width, w2 = static_cast<i64>(w) * w;
    // If the areas differ by more than a factor of two, only the centre moves and the old width
    // stays. An old width of 40 and a new one of 60 give 3600 > 3200, so 40 is kept and the box is
    // shifted back into the working image.
    if (s2 > 2 * w2 || w2 > 2 * s2) {
      const i32 cx = ch.x + ch.width / 2, cy = ch.y + ch.width / 2;
      ch.x = cx - w / 2;
      ch.y = cy - w / 2;
      ch.width = ch.height = w;
      if (ch.x < 0) ch.x = 0;
      if (ch.y < 0) ch.y = 0;
      if (ch.x + w - 1 > d->Ww - 1) ch.x = d->Ww - w;
      if (ch.y + w - 1 > d->Hw - 1) ch.y = d->Hw - w;
    }
    box = {ch.x, ch.y, ch.x + ch.width - 1, ch.y + ch.width - 1};
    // State 1 means new or moved since the last report; FaceDet_ConvertResult turns it into 2. The
    // face is still unverified, so FaceDet_VerifyFaces will check the new box.
    acc->state[i] = 1;
    changed = true;
    const IntRect reach = TowardChin({ch.x, ch.y, ch.x + ch.width, ch.y + ch.width}, ch.width / 3, pass);
    for (i32 k = 0; k < n; ++k)
      if (!mark[k] && CentreIn(c[k], reach)) mark[k] = 1;
  }
  FaceSeq_Clear(G);
  i32 m = 0;
  for (i32 k = 0; k < n; ++k)
    if (!mark[k]) c[m++] = c[k];
  if (acc->count >= d->maxFaces) {
    for (i32 k = 0; k < m; ++k) FaceSeq_Push(G, &c[k], mem);
  } else {
    i32* lab = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * (m > 0 ? m : 1)));
    FaceCand* picked = static_cast<FaceCand*>(MMemAlloc(mem, sizeof(FaceCand) * (m > 0 ? m : 1)));
    if (lab && picked) {
      const i32 clusters = Cluster(c, m, lab, 5, 3);
      const i32 kept = PickMembers(c, m, lab, clusters, pass, picked);
      i32* cls = lab;  // reused: one class per kept candidate
      // The cluster labels are no longer needed after PickMembers. Class 2 may become a face;
      // class 1, a candidate with fewer than two neighbours outside pass 1, only goes back to G.
      for (i32 k = 0; k < kept; ++k) cls[k] = pass == 1 ? 2 : (picked[k].neighbours < 2 ? 1 : 2);
      while (acc->count < d->maxFaces) {
        const i32 k = FirstByOrder(picked, cls, kept, d);
        if (k < 0) break;
        cls[k] = 0;
        const i32 at = acc->count;
        AppendFace(acc, picked[k]);
        changed = true;
        // More than two neighbours counts as proof enough: the face skips FaceDet_VerifyFaces, and
        // its mask area is cleared now because that function won't do it.
        if (picked[k].neighbours > 2) {
          acc->verified[at] = 1;
          FaceDet_ClearMask(d, picked[k].x, picked[k].y, picked[k].width);
        }
      }
      for (i32 k = 0; k < kept; ++k)
        if (cls[k] != 0) FaceSeq_Push(G, &picked[k], mem);
    } else {
      for (i32 k = 0; k < m; ++k) FaceSeq_Push(G, &c[k], mem);
    }
    MMemFree(mem, lab);
    MMemFree(mem, picked);
  }
  if (changed && cb) {
    FaceDet_ConvertResult(result, acc, d);
    f32 sx = d->workScale, sy = d->workScale;
    if (d->pixFmt == PIXFMT_NV21) {
      const f32 W = static_cast<f32>(d->frameW), H = static_cast<f32>(d->frameH);
      // For NV21 the two axes scale separately. The correction is 1 for a 480 x 640 frame; for 720
      // x 1280 it is 3840 / 2880, so sy is a third larger than sx.
      if (d->frameW <= d->frameH) sy = d->workScale * 3.0f * H / (4.0f * W);
      else sx = d->workScale * 3.0f * W / (4.0f * H);
    }
    for (i32 k = 0; k < result->count; ++k) {
      // Scaling in place doesn't add up over calls, since FaceDet_ConvertResult rewrites these
      // boxes from acc each time. The callback gets pointers into result, whose contents the next
      // conversion replaces.
      IntRect& r = result->rects[k];
      r.left = static_cast<i32>(r.left * sx);
      r.right = static_cast<i32>(r.right * sx);
      r.top = static_cast<i32>(r.top * sy);
      r.bottom = static_cast<i32>(r.bottom * sy);
    }
    FaceInfo info{result->rects, result->count, result->orients};
    cb(&info, user);
  }
  FaceMem_Free(&markBlock, mem);
  MMemFree(mem, c);
}

// Fills the 50 x 50 patch around (cx, cy) by bilinear sampling, with zoom as the number of source
// pixels per patch pixel. Positions carry 10 fraction bits; at zoom 2, t is 2048 and the patch
// starts 50 pixels before the centre.
void FaceDet_ResamplePatchFrom(FaceDetCore* d, const u8* g, i32 gp, i32 w, i32 h, i32 cx, i32 cy, f32 zoom) {
  FaceImage* p = d->patch;
  // Samples outside the source are skipped below, so without this they would keep pixels of the
  // previous face's patch.
  std::memset(p->data, 0, static_cast<size_t>(p->pitch) * p->height);
  const i32 t = static_cast<i32>(1024.0f * zoom);
  const i64 ox = static_cast<i64>(cx - ((25 * t + 512) >> 10)) * 1024, oy = static_cast<i64>(cy - ((25 * t + 512) >> 10)) * 1024;
  for (i32 i = 0; i < 50; ++i) {
    // Samples at pixel centres: zoom 1 adds no offset, zoom 2 adds 512, half a source pixel.
    const i64 sy = oy + static_cast<i64>(i) * t + t / 2 - 512;
    const i64 iy = sy >> 10;
    const i32 fy = static_cast<i32>(sy & 1023);
    // Interpolation also reads row iy + 1, so the last source row can't serve as the upper one;
    // columns follow the same rule.
    if (iy < 0 || iy + 1 >= h) continue;
    for (i32 j = 0; j < 50; ++j) {
      const i64 sx = ox + static_cast<i64>(j) * t + t / 2 - 512;
      const i64 ix = sx >> 10;
      const i32 fx = static_cast<i32>(sx & 1023);
      if (ix < 0 || ix + 1 >= w) continue;
      const u8* r0 = g + iy * gp + ix;
      const u8* r1 = r0 + gp;
      const i32 top = (r0[0] << 10) + (r0[1] - r0[0]) * fx;
      const i32 bot = (r1[0] << 10) + (r1[1] - r1[0]) * fx;
      // Each interpolation adds 10 fraction bits, hence the shift by 20. The largest value, 255 <<
      // 20, still fits in 32 bits.
      p->data[static_cast<size_t>(i) * p->pitch + j] = static_cast<u8>(((bot - top) * fy + (top << 10)) >> 20);
    }
  }
}

void FaceDet_ResamplePatch(FaceDetCore* d, i32 cx, i32 cy, f32 zoom) {
  FaceDet_ResamplePatchFrom(d, d->grey->data, d->grey->pitch, d->Ww, d->Hw, cx, cy, zoom);
}

// Pairs the newest hit, which must be the last in hits, with the most recent earlier one similar
// to it. Until then height holds a mark instead of a size: 0 for new, a positive id for unpaired,
// -1 for already merged. Returns true only when two unmerged hits meet, and merged then holds
// their rounded mean and the higher score.
bool FaceDet_PatchMerge(FaceSeq* hits, i32* nextId, FaceCand* merged) {
  FaceCand* h = At(hits, hits->total - 1);
  FaceCand* found = nullptr;
  for (i32 i = hits->total - 2; i >= 0; --i) {
    FaceCand* e = At(hits, i);
    if (FaceCand_Similar(e, h)) {
      found = e;
      break;
    }
  }
  if (!found || found->height == 0) {
    h->height = (*nextId)++;
    return false;
  }
  if (found->height == -1) {
    h->height = -1;
    return false;
  }
  found->height = -1;
  h->height = -1;
  merged->score = found->score > h->score ? found->score : h->score;
  merged->viewCode = found->viewCode;
  merged->x = ((found->x + h->x) * 2 + 2) >> 2;
  merged->y = ((found->y + h->y) * 2 + 2) >> 2;
  merged->width = ((found->width + h->width) * 2 + 2) >> 2;
  merged->height = merged->width;
  merged->neighbours = 2;
  return true;
}

// Searches the patch at five window scales, the middle one first, and accepts the face as soon as
// two hits agree through FaceDet_PatchMerge. FaceDet_VerifyFaces must have filled the patch and
// its integral images for this face beforehand. On success the face's box is replaced by the
// merged one; a lone hit is not enough.
bool FaceDet_VerifyOne(FaceDetCore* d, FaceRectCascade* table, FaceCandList* acc, i32 face, i32 cx, i32 cy, i32 pose,
                       f32 zoom, MemHandle mem) {
  static const i32 kOrder[5] = {2, 1, 3, 0, 4};
  double scales[FACE_CAS_MAX_SCALES];
  FaceCas_RectScaleList(5, scales);
  const i32 t = static_cast<i32>(1024.0f * zoom);
  const i32 r = d->curPass;
  FaceSeq* hits = d->work2;
  FaceSeq_Clear(hits);
  i32 nextId = 1;
  for (i32 k : kOrder) {
    const i32 s = static_cast<i32>(20 * scales[k] + 0.5);
    FaceCas_RectSetScale(table, scales[k]);
    // Window starts stay within about a quarter of the window side around the centred position.
    // For s = 20, centred at 15, lo is 11 and hi is 20 (exclusive). Capping hi at 50 - s keeps the
    // window inside the patch.
    i32 lo = 25 - s / 4 - s / 2 + 1;
    if (lo < 0) lo = 0;
    i32 hi = 25 + s / 4 - s / 2;
    if (hi > 50 - s) hi = 50 - s;
    // The two smallest indices advance by 1.5 pixels, the others by 1. From lo = 11, a step of
    // 1536 visits 11, 13, 14, 16.
    const i32 step = (k == 1 || k == 0) ? 1536 : 1024;
    for (i32 iy = 0;; ++iy) {
      const i32 py = (lo * 1024 + iy * step + 512) >> 10;
      if (py >= hi) break;
      for (i32 ix = 0;; ++ix) {
        const i32 px = (lo * 1024 + ix * step + 512) >> 10;
        if (px >= hi) break;
        i32 score = 0;
        const u64 pos = static_cast<u64>(static_cast<u32>(px)) | (static_cast<u64>(static_cast<u32>(py)) << 32);
        if (FaceCas_RectEvalWindow(table, pos, r, k, &score) <= 0) continue;
        FaceCand hit;
        hit.score = score;
        hit.viewCode = 16 * r + pose;
        // Maps patch coordinates back to the working image relative to the patch centre 25: at
        // zoom 2, px = 15 gives cx - 20.
        hit.x = cx + ((t * (px - 25) + 512) >> 10);
        hit.y = cy + ((t * (py - 25) + 512) >> 10);
        hit.width = (s * t + 512) >> 10;
        if (hit.x + hit.width - 1 > d->Ww - 1) hit.width = d->Ww - hit.x;
        if (hit.y + hit.width - 1 > d->Hw - 1) hit.width = d->Hw - hit.y;
        hit.height = 0;
        hit.neighbours = 1;
        // A failed push ends the search as not verified, and the caller then drops the face.
        if (!FaceSeq_Push(hits, &hit, mem)) {
          FaceSeq_Clear(hits);
          return false;
        }
        FaceCand merged;
        if (FaceDet_PatchMerge(hits, &nextId, &merged)) {
          FaceDet_ClearMask(d, merged.x, merged.y, merged.width);
          IntRect b{merged.x, merged.y, merged.x + 2 * (merged.width / 2), merged.y + 2 * (merged.width / 2)};
          if (b.left < 0) b.left = 0;
          if (b.top < 0) b.top = 0;
          if (b.right > d->Ww - 1) b.right = d->Ww - 1;
          if (b.bottom > d->Hw - 1) b.bottom = d->Hw - 1;
          acc->rect[face] = b;
          FaceSeq_Clear(hits);
          return true;
        }
      }
    }
  }
  FaceSeq_Clear(hits);
  return false;
}

// Decides each live, unverified face once, using d->curPass to read its pose, so callers set
// curPass first. A rejected face gets state 0 but keeps its slot, and acc->count doesn't change
// until FaceDet_CompactList runs.
void FaceDet_VerifyFaces(MemHandle mem, FaceCandList* acc, FaceDetCore* d) {
  for (i32 i = 0; i < acc->count; ++i) {
    if (!acc->state[i] || acc->verified[i]) continue;
    const i32 p = acc->viewCode[i] - 16 * d->curPass;
    // In pass 1, view code 18 gives p = 2 and its own table; 15 and 16 give -1 and 0 and use table
    // 0.
    FaceRectCascade* table = (p >= 1 && p <= 4) ? d->rect[p] : d->rect[0];
    const IntRect& b = acc->rect[i];
    // Scales the face to about 29 patch pixels: a width of 58 gives zoom 2. Smaller faces are not
    // enlarged.
    f32 zoom = static_cast<f32>(b.right - b.left + 1) / 29.0f;
    if (zoom < 1.0f) zoom = 1.0f;
    const i32 cx = (b.left + b.right + 1) >> 1, cy = (b.top + b.bottom + 1) >> 1;
    FaceDet_ResamplePatch(d, cx, cy, zoom);
    FaceImg_Integral32(d->patch, d->patchSum, d->patchSq);
    if (!FaceDet_VerifyOne(d, table, acc, i, cx, cy, (p >= 1 && p <= 4) ? p : 0, zoom, mem)) {
      acc->state[i] = 0;
      acc->rect[i] = {0, 0, 0, 0};
    }
    acc->verified[i] = 1;
  }
}

// Fills each hole with the last live entry, so order is not preserved: live flags 1, 0, 1, 1 move
// entry 3 into slot 1 and leave a count of 3.
void FaceDet_CompactList(FaceCandList* acc, FaceDetCore* d) {
  i32 n = acc->count < d->maxFaces ? acc->count : d->maxFaces;
  for (i32 i = 0; i < n; ++i) {
    if (acc->state[i]) continue;
    i32 j = n - 1;
    while (j > i && !acc->state[j]) --j;
    if (j <= i) break;
    acc->state[i] = acc->state[j];
    acc->rect[i] = acc->rect[j];
    acc->viewCode[i] = acc->viewCode[j];
    acc->verified[i] = acc->verified[j];
    acc->state[j] = 0;
  }
  i32 count = 0;
  for (i32 i = 0; i < n; ++i)
    if (acc->state[i]) ++count;
  acc->count = count;
}

// The side comes from the width alone, around the box's own centre: {10, 20, 29, 49} becomes {10,
// 25, 30, 45}.
IntRect FaceDet_SquareBox(IntRect r) {
  const i32 cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
  const i32 h = (r.right - r.left + 1) >> 1;
  return {cx - h, cy - h, cx + h, cy + h};
}

void FaceDet_ConvertResult(FaceResultList* result, FaceCandList* acc, FaceDetCore* d) {
  static const i32 kPose3[4] = {5, 7, 11, 9};
  static const i32 kPose4[4] = {12, 6, 10, 8};
  i32 n = 0;
  for (i32 i = 0; i < acc->count && n < result->capacity; ++i) {
    if (!acc->state[i]) continue;
    if (acc->state[i] == 1) acc->state[i] = 2;
    IntRect r = acc->rect[i];
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > d->Ww - 1) r.right = d->Ww - 1;
    if (r.bottom > d->Hw - 1) r.bottom = d->Hw - 1;
    const i32 v = acc->viewCode[i];
    i32 code = 0;
    bool square = true;
    if (v >= 15 && v <= 72) {
      // k is the pass less one and o the pose plus one, with o = 0 for the merged code 16 * pass -
      // 1. View code 35 gives k = 1 and o = 4, hence orientation 7 and a box that isn't squared.
      const i32 k = (v - 15) / 16, o = (v - 15) % 16;
      if (k <= 3) {
        if (o <= 3) code = k + 1;
        else if (o == 4) {
          code = kPose3[k];
          square = false;
        } else if (o == 5) {
          code = kPose4[k];
          square = false;
        }
      }
    }
    result->rects[n] = square ? FaceDet_SquareBox(r) : r;
    result->orients[n] = code;
    ++n;
  }
  result->count = n;
}

void FaceDet_FinalGrouping(MemHandle mem, FaceDetHandle h) {
  FaceDetCore* d = h->core;
  FaceCandList* acc = h->accepted;
  FaceSeq* all = d->all;
  const bool multi = d->orientMode == 2 || d->orientMode == 8;
  if (multi && d->lockState == 0) {
    // Candidates by the pass they came from; each set is grouped with its
    // own pass, so faces seen only in the later passes still reach the list.
    FaceSeq* work = d->work1;
    FaceSeq_Clear(work);
    FaceCand* arr = ToArray(all, mem);
    if (!arr) return;
    const i32 n = all->total;
    FaceSeq_Clear(all);
    i32 hit = 0;
    for (i32 set = 1; set <= 3 && !hit; ++set) {
      // The limits follow the view codes: pass 2 starts at 31, the merged code 16 * 2 - 1, and
      // pass 3 at 47.
      const i32 lo = set == 1 ? -0x7fffffff : (set == 2 ? 31 : 47);
      const i32 hi = set == 1 ? 30 : (set == 2 ? 46 : 0x7fffffff);
      const i32 before = all->total;
      for (i32 i = 0; i < n; ++i)
        if (arr[i].viewCode >= lo && arr[i].viewCode <= hi) FaceSeq_Push(all, &arr[i], mem);
      (void)before;
      d->curPass = set;
      FaceDet_GroupPass(mem, all, d->grouped[set - 1], set, d->setAside);
      FaceDet_SelectFaces(acc, d, d->grouped[set - 1], d->work1, mem, &d->result, d->cb, d->cbUser, set);
      if (d->grouped[set - 1]->total > 0) {
        hit = set;
        // State 2 tells the code after verification that the ungrouped candidates were parked in
        // setAside and must return to all.
        d->lockState = 2;
        FaceSeq_Clear(d->setAside);
        for (i32 i = 0; i < all->total; ++i) FaceSeq_Push(d->setAside, At(all, i), mem);
        FaceSeq_Clear(all);
      }
    }
    if (!hit) d->curPass = 1;
    MMemFree(mem, arr);
  } else {
    const i32 r = d->curPass;
    FaceSeq* work = d->work2;
    FaceSeq_Clear(work);
    for (i32 i = 0; i < all->total; ++i) {
      const FaceCand* c = At(all, i);
      if (c->viewCode >= 16 * r - 1 && c->viewCode <= 16 * r + 15) FaceSeq_Push(work, c, mem);
    }
    FaceDet_GroupPass(mem, work, d->grouped[r - 1], r, d->setAside);
    FaceSeq_Clear(all);
    for (i32 i = 0; i < work->total; ++i) FaceSeq_Push(all, At(work, i), mem);
    FaceDet_SelectFaces(acc, d, d->grouped[r - 1], d->work1, mem, &d->result, d->cb, d->cbUser, r);
  }
  FaceDet_VerifyFaces(mem, acc, d);
  if (d->lockState == 2) {
    for (i32 i = 0; i < d->setAside->total; ++i) FaceSeq_Push(all, At(d->setAside, i), mem);
  }
  // Candidates inside accepted faces are spent.
  const i32 n = all->total;
  FaceCand* c = ToArray(all, mem);
  if (!c) return;
  i32 m = 0;
  for (i32 k = 0; k < n; ++k) {
    bool marked = false;
    for (i32 i = 0; i < acc->count && !marked; ++i) {
      if (!acc->state[i]) continue;
      const IntRect wide = TowardChin(acc->rect[i], (acc->rect[i].right - acc->rect[i].left + 1) / 20, d->curPass);
      marked = CentreIn(c[k], wide);
    }
    if (!marked) c[m++] = c[k];
  }
  // Rejected faces still occupy slots until here; compacting first makes acc->count the number of
  // live faces, so the limit test below sees the freed room.
  FaceDet_CompactList(acc, d);
  if (acc->count < d->maxFaces && (!d->addOnlyWhenEmpty || acc->count == 0) && m > 0) {
    i32* lab = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * m));
    FaceCand* picked = static_cast<FaceCand*>(MMemAlloc(mem, sizeof(FaceCand) * m));
    if (lab && picked) {
      const i32 clusters = Cluster(c, m, lab, 4, 3);
      const i32 kept = PickMembers(c, m, lab, clusters, d->curPass, picked);
      // Only scores of 101 or more qualify at this last stage. The faces added here stay
      // unverified, since verification has already run.
      for (i32 k = 0; k < kept; ++k) lab[k] = picked[k].score < 101 ? 1 : 2;
      while (acc->count < d->maxFaces) {
        const i32 k = FirstByOrder(picked, lab, kept, d);
        if (k < 0) break;
        lab[k] = 0;
        AppendFace(acc, picked[k]);
      }
    }
    MMemFree(mem, lab);
    MMemFree(mem, picked);
  }
  MMemFree(mem, c);
}
