// The tracker's per-frame driver: the frame record, the schedule of full
// detections and tracking frames, the input preparation and the step runner.
#include <cstring>

#include "face/face_track.h"

namespace {

// Decides which member of a frame record's planes is in use: planes.three for these formats,
// planes.one for any other value. FrameMatches, FaceTrack_FrameRecord and FaceTrack_BindFrame all
// branch on it, so they agree through this one list.
bool MultiPlane(u32 f) {
  return f == PIXFMT_I420 || f == PIXFMT_I422H || f == PIXFMT_YV12 || f == PIXFMT_NV12 || f == PIXFMT_NV21 ||
         f == PIXFMT_NV16;
}

// A frame the tracker reads with its creation geometry: same size and
// format, planes present, pitches at least one row.
bool FrameMatches(const FaceTrackContext* c, const FaceEngineImage* im) {
  // FaceTrack_FrameRecord has already relabelled a YV12 frame as I420, so a context still set to
  // YV12 must expect I420 here, or its first frame would be refused.
  const u32 want = c->format == PIXFMT_YV12 ? static_cast<u32>(PIXFMT_I420) : c->format;
  if (im->width != c->width || im->height != c->height || im->format != want) return false;
  const i64 w = im->width;
  if (!MultiPlane(want)) {
    // Other 2-byte formats store pixels in pairs of 4 bytes, so an odd width needs the whole last
    // pair: w = 5 takes 12 bytes, not 10.
    const i64 row = c->bytesPerPixel == 2 && want != PIXFMT_RGB565_BHI && want != PIXFMT_RGB565_RHI
                        ? 4 * ((w + 1) / 2)
                        : static_cast<i64>(c->bytesPerPixel) * w;
    return im->planes.one.data && im->planes.one.pitch >= row;
  }
  const auto& t = im->planes.three;
  if (!t.plane[0] || !t.plane[1] || t.pitch[0] < w) return false;
  if (want == PIXFMT_I420 || want == PIXFMT_I422H) return t.plane[2] && t.pitch[1] >= (w + 1) / 2;
  return t.pitch[1] >= 2 * ((w + 1) / 2);
}

// Zone bit of one face (frame pixels).
i32 FaceZone(const FaceTrackContext* c, const IntRect& f) {
  const i32 s = c->adjScale;
  if (s < 9 || s > 16) return 1;
  const i32 M = c->width > c->height ? c->width : c->height;
  // m scales the width limits from a long side of 320 pixels, in 1/1024 units. For M = 640, m is
  // 2048 and the limits 55, 39 and 29 become 110, 78 and 58 pixels.
  const i32 m = (M * 1024) / 320;
  const i32 w = f.right - f.left;
  const i32 cx = (f.left + f.right + 1) >> 1, cy = (f.top + f.bottom + 1) >> 1;
  const i32 bw = (c->fBq * c->Ww + 512) >> 10, bh = (c->fBq * c->Hw + 512) >> 10;
  const i32 aw = (c->fAq * c->Ww + 512) >> 10, ah = (c->fAq * c->Hw + 512) >> 10;
  if (w >= (55 * m) >> 10) return 1;
  if (w >= (39 * m) >> 10) {
    // The borders count as inside here but not in strictB below. A mid-sized face centred right on
    // the border of B is therefore not zone 1 and goes on to the A and quadrant tests.
    const bool inB = c->Bx <= cx && cx <= c->Bx + bw && c->By <= cy && cy <= c->By + bh;
    if (!inB) return 1;
  }
  const bool strictB = c->Bx < cx && cx < c->Bx + bw && c->By < cy && cy < c->By + bh;
  if (w >= (29 * m) >> 10 && strictB) return 2;
  const bool strictA = c->Ax < cx && cx < c->Ax + aw && c->Ay < cy && cy < c->Ay + ah;
  if (strictA) return 4;
  // The quadrant bits are 8 << q, where bit 0 of q means the lower half and bit 1 the right half.
  // ChooseRegion shifts by q and the preparers offset by the same two bits, so this order must not
  // change alone.
  const bool left = cx < c->width / 2, top = cy < c->height / 2;
  if (left && top) return 8;
  if (left) return 16;
  if (top) return 32;
  return 64;
}

// Full-frame region state of a full-detection frame.
void AdvanceRegionState(FaceTrackContext* c) {
  const i32 s = c->adjScale;
  if (s < 9 || s > 16) {
    c->regionState = 0;
    return;
  }
  if (s <= 10) {
    c->noZone = 0;
    c->regionState = c->regionState == 0 ? 2 : c->regionState + 1;
    if (c->regionState > 2) c->regionState = 0;
    return;
  }
  if (c->burst) {
    if (c->burstKind == 2 || c->burstKind == 3) {
      // Calls with the counter at 0 to 3 each take the next quadrant; the fifth ends the burst on
      // the whole frame.
      if (c->burstCounter >= 4) {
        c->burstCounter = 0;
        c->burst = 0;
        c->regionState = 0;
      } else {
        c->regionState = 3;
        c->quadCur = (c->quadCur + 1) & 3;
        c->burstCounter += 1;
      }
    } else if (c->burstKind == 0 || c->burstKind == 1) {
      // Two frames switch between the whole frame and region 1, then the burst closes on region 2.
      // From state 0 the sequence is 1, 0, 2.
      if (c->burstCounter >= 2) {
        c->burstCounter = 0;
        c->burst = 0;
        c->regionState = 2;
      } else {
        c->regionState = c->regionState > 0 ? 0 : 1;
        c->burstCounter += 1;
      }
    } else {
      c->burst = 0;
      c->burstCounter = 0;
    }
    return;
  }
  // Outside a burst the states run 0, 1, 2 and back to 0; only at scale 16 does state 3 add one
  // quadrant to each round.
  c->regionState = (c->regionState + 1) & 3;
  if (c->regionState == 3) {
    if (s < 16) {
      c->regionState = 0;
    } else {
      // Each group of four quadrant frames visits all four quadrants, and the next group starts
      // one further on. With quadStart at 1 the order is 1, 2, 3, 0 and the following group begins
      // at 2.
      if (c->quadPass >= 4) {
        c->quadPass = 1;
        c->quadCur = c->quadStart;
        c->quadStart = (c->quadStart + 1) & 3;
      } else {
        c->quadCur = (c->quadCur + 1) & 3;
        c->quadPass += 1;
      }
    }
  }
}

// On a full detection the schedule's state names the region. On a tracking frame the region with
// the highest zone counter wins, ties going to the lower index; zeroing its counter lets the
// others catch up. Counters -1, 3, 5, -1 pick region 2, and the next frame, at 4 against 1, picks
// region 1.
void ChooseRegion(FaceTrackContext* c, i32 zoneMask) {
  const i32 M = c->width > c->height ? c->width : c->height;
  if (c->fullDetect) {
    c->regionIndex = c->regionState;
    c->zoneCounter[c->regionIndex] = 0;
  } else {
    if (c->zoneCounter[0] < -1) c->zoneCounter[0] = -1;
    i32 best = 0;
    for (i32 k = 1; k < 4; ++k)
      if (c->zoneCounter[k] != -1 && c->zoneCounter[k] > c->zoneCounter[best]) best = k;
    c->zoneCounter[best] = 0;
    c->regionIndex = best;
    if ((best == 1 && M < 240) || (best == 2 && M < 160) || (best == 3 && M < 320)) {
      c->regionIndex = 0;
      c->zoneCounter[0] = 0;
    } else if (best == 3) {
      i32 q = c->trackQuad;
      for (i32 k = 0; k < 3; ++k) {
        q = (q + 1) & 3;
        // The search starts with the quadrant after the last one used and stops at the first that
        // holds a face. If three tries fail, the extra step in the k == 2 case returns to the
        // starting quadrant.
        if (zoneMask & (8 << q)) break;
        if (k == 2) q = (q + 1) & 3;
      }
      c->trackQuad = q;
    }
  }
  // A region whose window would reach outside the frame is not used: the
  // frame is looked at whole instead.
  if (!c->regionFits[c->regionIndex]) {
    c->regionIndex = 0;
    c->zoneCounter[0] = 0;
  }
}

// Needs the final regionIndex, so it runs after ChooseRegion. The cycles move only on whole-frame
// detections, which keeps casCycle fixed while the other regions of a round are scanned.
void CyclesAndFlags(FaceTrackContext* c, FaceTrackState* ts) {
  const i32 g = c->regionIndex;
  if (g == 0) {
    c->skinCycle = c->skinCycle >= 2 ? 0 : c->skinCycle + 1;
    c->casCycle = c->casCycle >= 1 && c->casCycle < 4 ? c->casCycle + 1 : 1;
    if (ts->count > 0) {
      c->enhMode = 0;
    } else if (!c->enhApplied && !c->darkMode) {
      // Of six detections counted here the third uses enhMode 1 and the sixth enhMode 2; the rest
      // run unenhanced.
      c->noFaceCount += 1;
      if (c->noFaceCount == 3) {
        c->enhMode = 1;
      } else if (c->noFaceCount == 6) {
        c->noFaceCount = 0;
        c->enhMode = 2;
      } else {
        c->enhMode = 0;
      }
    }
  }
  switch (c->casCycle) {
    case 1: c->casSet1 = g == 0; c->casSet2 = g == 2; c->pass1 = 0; c->pass2 = 1; break;
    case 2: c->casSet1 = g == 1; c->casSet2 = g == 3; c->pass1 = 1; c->pass2 = 0; break;
    case 3: c->casSet1 = g == 2; c->casSet2 = g == 0; c->pass1 = 0; c->pass2 = 1; break;
    default: c->casSet1 = g == 0 || g == 3; c->casSet2 = g == 1; c->pass1 = 1; c->pass2 = 0; break;
  }
  if (c->adjScale < 9 || (c->burst && c->adjScale > 15)) c->casSet1 = c->casSet2 = c->pass1 = c->pass2 = 1;
  if (c->enhMode != 0) {
    c->pass1 = 0;
    c->pass2 = 1;
  }
}

typedef void (*RegionPrep)(FaceTrackContext*, FaceTrackState*);
typedef void (*FrameConv)(u8*, u8*, u8*, i32, i32, i32, const u8*, i32, i32);

}  // namespace

void FaceTrack_Schedule(FaceTrackContext* c, FaceTrackState* ts) {
  // With period 3, one full detection is followed by three tracking frames: FaceTrack_EndFrame
  // then has raised the count to 4, which is above the period and starts over at 0.
  if (c->sinceFull > c->period) c->sinceFull = 0;
  c->abortFlag = 0;
  c->earlyDone = 0;
  bool full = false;
  if (c->burst) {
    full = true;
    c->sinceFull = 0;
  }
  if (c->sinceFull == 0 || ts->count == 0) full = true;
  c->fullDetect = full ? 1 : 0;
  // Zones of the tracked faces.
  i32 zoneMask = 0;
  for (i32 i = 0; i < ts->count; ++i) zoneMask |= FaceZone(c, ts->rect[i]);
  c->zoneMask = zoneMask;
  c->toneOnce = 0;
  if (ts->count == 0) c->facesPresent = 0;
  if (c->fullDetect) {
    if (zoneMask == 0) c->noZone = 1;
    AdvanceRegionState(c);
  }
  // The four quadrant zones share counter 3. An empty zone drops to -1, so it cannot win over a
  // zone with a face.
  const i32 bits[4] = {1, 2, 4, 8 | 16 | 32 | 64};
  for (i32 k = 0; k < 4; ++k) {
    if (zoneMask & bits[k]) c->zoneCounter[k] += 1;
    else c->zoneCounter[k] = -1;
  }
  ChooseRegion(c, zoneMask);
  if (c->fullDetect) CyclesAndFlags(c, ts);
  // Overrides the pass choice of CyclesAndFlags, so it has to stay after that call.
  if (ts->count == 0) c->pass1 = c->pass2 = 1;
}

void FaceTrack_Prepare(FaceTrackContext* c, FaceTrackState* ts) {
  RegionPrep preps[4] = {nullptr, nullptr, nullptr, nullptr};
  FrameConv conv = nullptr;
  switch (c->format) {
    case PIXFMT_RGB565_BHI:
      preps[0] = FacePrep_Whole0101; preps[1] = FacePrep_RegionB0101; preps[2] = FacePrep_RegionA0101;
      preps[3] = FacePrep_Quadrant0101; conv = FacePrep_Frame0101;
      break;
    case PIXFMT_RGB565_RHI:
      preps[0] = FacePrep_Whole0105; preps[1] = FacePrep_RegionB0105; preps[2] = FacePrep_RegionA0105;
      preps[3] = FacePrep_Quadrant0105; conv = FacePrep_Frame0105;
      break;
    case PIXFMT_YUYV:
      preps[0] = FacePrep_Whole0501; preps[1] = FacePrep_RegionB0501; preps[2] = FacePrep_RegionA0501;
      preps[3] = FacePrep_Quadrant0501; conv = FacePrep_Frame0501;
      break;
    default: {
      // The whole-frame planes are filled separately only if the region planes show a smaller
      // window or enhancement is on.
      if (c->regionIndex != 0 || c->enhMode != 0) FaceIn_PrepareWhole(c);
      const FaceTrackList faces{ts->count, ts->rect};
      FaceIn_PrepareScan(c, &faces);
      return;
    }
  }
  if (c->regionIndex != 0 || c->enhMode != 0)
    conv(c->wholeY->data, c->wholeCb->data, c->wholeCr->data, c->frame.pitch, c->rQ, c->wholeY->pitch, c->frame.data,
         c->Ww, c->Hw);
  preps[c->regionIndex & 3](c, ts);
}

FaceEngineImage FaceTrack_FrameRecord(const ImageFrame* frame) {
  FaceEngineImage im;
  std::memset(&im, 0, sizeof(im));
  im.width = frame->iWidth;
  im.height = frame->iHeight;
  im.format = frame->uPixFmt;
  if (MultiPlane(frame->uPixFmt)) {
    for (i32 k = 0; k < 3; ++k) {
      im.planes.three.pitch[k] = frame->iPitch[k];
      im.planes.three.plane[k] = frame->pu8Plane[k];
    }
    // YV12 stores V before U. Swapping the pointers and renaming the format lets the later code
    // know only I420.
    if (frame->uPixFmt == PIXFMT_YV12) {
      u8* t = im.planes.three.plane[1];
      im.planes.three.plane[1] = im.planes.three.plane[2];
      im.planes.three.plane[2] = t;
      im.format = PIXFMT_I420;
    }
  } else {
    im.planes.one.pitch = frame->iPitch[0];
    im.planes.one.data = frame->pu8Plane[0];
  }
  return im;
}

bool FaceTrack_BindFrame(FaceTrackContext* c, const FaceEngineImage* image) {
  // A mismatch returns before the context is touched. On success frameRec keeps the caller's plane
  // pointers, so the pixels must stay valid while the frame is processed.
  if (!FrameMatches(c, image)) return false;
  if (c->format == PIXFMT_YV12) c->format = PIXFMT_I420;
  c->frameRec = *image;
  if (MultiPlane(c->format)) {
    c->frame.data = image->planes.three.plane[0];
    c->frame.pitch = image->planes.three.pitch[0];
  } else {
    c->frame.data = image->planes.one.data;
    c->frame.pitch = image->planes.one.pitch;
  }
  return true;
}

i32 QFT_StillImageVisagon(MemHandle mem, FaceTrackHandle h, const ImageFrame* frame, FaceTrackResult* out,
                          i32 orientHint, FaceTrackEarlyFn extraA, void* extraB, FaceTrackAbortFn abortCallback,
                          void* abortArg) {
  if (!frame) return FACE_ERR_ARG;
  FaceEngineImage im = FaceTrack_FrameRecord(frame);
  return FaceTrack_ProcessFrame(mem, h, &im, out, orientHint, extraA, extraB, abortCallback, abortArg);
}

i32 FaceTrack_ProcessFrame(MemHandle mem, FaceTrackHandle h, FaceEngineImage* image, FaceTrackResult* out,
                           i32 orientHint, FaceTrackEarlyFn extraA, void* extraB, FaceTrackAbortFn abortCallback,
                           void* abortArg) {
  if (!h || !h->ctx || !h->ts || !image || !out || !out->rects) return FACE_ERR_ARG;
  FaceTrackContext* c = h->ctx;
  FaceTrackState* ts = h->ts;
  if (!FaceTrack_BindFrame(c, image)) return FACE_ERR_ARG;
  if (c->orientMode == 9) c->orient = orientHint >= 1 && orientHint <= 4 ? orientHint : 1;
  c->out = out;
  c->externalList = extraA != nullptr;
  FaceTrack_Schedule(c, ts);
  FaceTrack_Prepare(c, ts);
  // The early and abort callbacks reach full detections only; a tracking step gets null for both.
  const i32 st = c->fullDetect ? FaceTrack_RunStep(mem, h, c, ts, out, extraA, extraB, abortCallback, abortArg)
                               : FaceTrack_RunStep(mem, h, c, ts, out, nullptr, nullptr, nullptr, nullptr);
  FaceTrack_EndFrame(c, ts);
  return st;
}

void FaceTrack_EndFrame(FaceTrackContext* c, FaceTrackState* ts) {
  if (ts->count == 0) c->sinceFull = 0;
  else c->sinceFull += 1;
}

i32 FaceTrack_RunStep(MemHandle mem, FaceTrackHandle h, FaceTrackContext* c, FaceTrackState* ts,
                      FaceTrackResult* out, FaceTrackEarlyFn extraA, void* extraB, FaceTrackAbortFn abortCallback,
                      void* abortArg) {
  if (!h || !h->primary) return FACE_ERR_NOMEM;
  FaceStorage* storage = FaceStorage_Create(FACE_STORAGE_DEFAULT_BLOCK, mem);
  i32 stepStatus = FACE_ERR_NOMEM;
  if (storage) {
    const bool wholeFull = c->fullDetect && c->regionIndex == 0;
    if (wholeFull) c->brightness = -1;
    i32* lut = reinterpret_cast<i32*>(c->squared->data);
    if (!c->darkMode) {
      c->enhApplied = 0;
      if (c->fullDetect && c->enhMode != 0) FaceTrack_ToneMap(c->region, c->region, lut, c->enhMode);
    } else {
      if (wholeFull) {
        // The mean has to be summed first, because the tone map writes back into the region.
        u64 sum = 0;
        for (i32 y = 0; y < c->region->height; ++y) {
          const u8* row = c->region->data + static_cast<size_t>(y) * c->region->pitch;
          for (i32 x = 0; x < c->region->width; ++x) sum += row[x];
        }
        FaceTrack_ToneMap(c->region, c->region, lut, 0);
        c->brightness = static_cast<i32>(sum / (static_cast<u64>(c->region->width) * c->region->height));
      } else {
        FaceTrack_ToneMap(c->region, c->region, lut, c->enhMode);
        if (c->regionIndex != 0) FaceTrack_ToneMap(c->wholeY, c->wholeY, lut, c->enhMode);
      }
      c->enhApplied = 1;
    }
    if (c->fullDetect && c->regionIndex == 0)
      stepStatus = FaceTrack_DetectWhole(mem, ts, c, h->primary, out, storage, extraA, extraB, abortCallback, abortArg);
    else if (c->fullDetect)
      stepStatus = FaceTrack_DetectRegion(mem, ts, c, h->primary, out, storage, extraA, extraB, abortCallback, abortArg);
    else
      stepStatus = FaceTrack_TrackStep(mem, ts, c, h->primary, out, storage, extraA, extraB, abortCallback, abortArg);
    // Tests regionState, not regionIndex, so a region that fell back to the whole frame does not
    // count. The toggle flips on every third such detection.
    if (c->fullDetect && c->regionState == 0) {
      c->threeStep = c->threeStep >= 2 ? 0 : c->threeStep + 1;
      if (c->threeStep == 0) c->toggle ^= 1;
    }
    if (stepStatus <= 0) {
      FaceTrack_DropEdgeFaces(ts, c);
      FaceTrack_BuildOutput(out, ts, c);
    }
    FaceStorage_Release(&storage, mem);
  }
  const i32 status = FaceTrack_UpdateTemplates(c, ts);
  if (c->fullDetect && c->regionIndex == 3) {
    // Dark mode is decided after a quadrant detection. A brightness of 16 or less enters it, and
    // that includes the -1 set above for a whole-frame detection.
    if (c->brightness > 16) {
      c->darkMode = 0;
    } else {
      c->darkMode = 1;
      c->enhMode = 0;
    }
  }
  // A step that could not run keeps the faces and the output of the last
  // frame, and says so.
  return stepStatus > 0 ? stepStatus : status;
}
