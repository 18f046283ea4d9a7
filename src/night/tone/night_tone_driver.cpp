// Tone stage driver: view and parameter checks, working state, stage choice.
#include <string.h>

#include "night/tone/night_tone.h"
#include "night/tone/night_tone_util.h"
#include "platform/mmem.h"

namespace {

// Runs the tone correction for one image, from checks on the view to the pixel stage for its
// layout. NightTone_ViewFromFrame describes a frame as a view, and NightTone_Process turns
// parameters and scene statistics into a state, adds the tables and hands both to one stage. The
// order matters: the statistics feed the strength and the tables, and the copy into out precedes
// each exit that reports success or nothing to do. StateBlocks owns the tables, so early returns
// release them. NightTone_Run is the same path with fullStats set to 1.
inline i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Depends on the codes of the multi-plane layouts forming one unbroken range.
inline bool PlaneLayout(i64 layout) { return layout >= NIGHT_TONE_NV12 && layout <= NIGHT_TONE_PLANAR_422; }

// Bytes per row of each plane a layout uses (0: plane not used).
void RowBytes(i64 layout, i64 width, i64 out[3], i64 rows[3], i64 height) {
  out[0] = out[1] = out[2] = 0;
  rows[0] = height;
  rows[1] = rows[2] = 0;
  // An NV12 image of 1920 x 1080 gives row bytes 1920, 1920, 0 and row counts 1080, 540, 0. A
  // layout not listed keeps all sizes at 0, which callers take as no plane to check or copy.
  switch (layout) {
    case NIGHT_TONE_RGB24:
      out[0] = 3 * width;
      break;
    case NIGHT_TONE_PACKED_CHROMA_FIRST:
    case NIGHT_TONE_PACKED_LUMA_FIRST:
    case NIGHT_TONE_PACKED:
      out[0] = 2 * width;
      break;
    case NIGHT_TONE_PACKED_SINGLE:
      out[0] = width;
      break;
    case NIGHT_TONE_NV12:
    case NIGHT_TONE_NV21:
      out[0] = out[1] = width;
      rows[1] = height / 2;
      break;
    case NIGHT_TONE_FULL_HEIGHT:
      out[0] = out[1] = width;
      rows[1] = height;
      break;
    case NIGHT_TONE_PLANAR_420:
      out[0] = width;
      out[1] = out[2] = width / 2;
      rows[1] = rows[2] = height / 2;
      break;
    case NIGHT_TONE_PLANAR_422:
      out[0] = width;
      out[1] = out[2] = width / 2;
      rows[1] = rows[2] = height;
      break;
    default:
      break;
  }
}

// Views outside the plane range have one plane, whose pointer is not kept in apPlane; asking for
// another plane gives null.
inline u8* PlaneOf(const NightToneView* v, i32 i) {
  if (PlaneLayout(v->iLayout)) return v->apPlane[i];
  return i == 0 ? NightToneView_Data(v) : nullptr;
}

// The view check: the layout's size rule, every plane it uses present and
// every pitch holding a row.
bool ViewOk(const NightToneView* v) {
  const i64 L = v->iLayout, w = v->iWidth, h = v->iHeight;
  if (L < 1 || L > 12 || L == 2 || L == 3) return false;
  // The upper bound also lets NightTone_Process narrow width and height to i32 without loss.
  if (w < 1 || h < 1 || w > (1ll << 30) || h > (1ll << 30)) return false;
  const bool even = (w % 2 == 0) && (h % 2 == 0);
  // Single packed needs a width divisible by 8 and an even height, RGB24 takes any size, and the
  // rest need both sides even because chroma is shared between pixels.
  if (L == NIGHT_TONE_PACKED_SINGLE ? (w % 8 != 0 || h % 2 != 0) : (L != NIGHT_TONE_RGB24 && !even)) return false;
  i64 rb[3], rows[3];
  RowBytes(L, w, rb, rows, h);
  // Single-plane views are checked on plane 0 alone, since their aPitch[1] can hold an address
  // instead of a pitch.
  const i32 planes = PlaneLayout(L) ? 3 : 1;
  for (i32 i = 0; i < planes; ++i) {
    if (!rb[i]) continue;
    if (!PlaneOf(v, i) || v->aPitch[i] < rb[i]) return false;
  }
  return true;
}

// Both views must have the same layout and size. Copying row by row allows different pitches and
// leaves the padding of the target untouched.
void CopyPlanes(const NightToneView* from, NightToneView* to) {
  i64 rb[3], rows[3];
  RowBytes(from->iLayout, from->iWidth, rb, rows, from->iHeight);
  for (i32 i = 0; i < 3; ++i) {
    if (!rb[i]) continue;
    const u8* s = PlaneOf(from, i);
    u8* d = PlaneOf(to, i);
    for (i64 y = 0; y < rows[i]; ++y) memcpy(d + y * to->aPitch[i], s + y * from->aPitch[i], static_cast<size_t>(rb[i]));
  }
}

// Owns the blocks that the steps of NightTone_Process attach to st. Zeroing st first keeps the
// pointers of steps not reached null when the destructor runs.
struct StateBlocks {
  MemHandle mem;
  NightToneState st;
  u16* detail = nullptr;
  explicit StateBlocks(MemHandle m) : mem(m) { memset(&st, 0, sizeof(st)); }
  ~StateBlocks() {
    MMemFree(mem, st.pLowLight);
    MMemFree(mem, st.pToneBlock);
    MMemFree(mem, st.pLumaBlock);
    MMemFree(mem, st.pCornerMap);
    MMemFree(mem, detail);
  }
};

}  // namespace

extern "C" {

// The cleared fields count as defaults too: iStrength 0 makes s zero in NightTone_Process, and
// iContrastOffset 0 becomes the neutral 128 there.
i32 NightTone_ResetParams(NightToneParams* params) {
  if (!params) return VL_BAD_ARG;
  memset(params, 0, sizeof(*params));
  params->iBaseLevel = 80;
  params->iSaturation = 32;
  params->iCornerRatio = 80;
  params->iBrightLevel = 128;
  params->iMode = 1;
  return VL_OK;
}

// The view borrows the frame's planes and is valid only as long as they are. For an unsupported
// format v has already been cleared and holds just the size.
i32 NightTone_ViewFromFrame(const ImageFrame* f, NightToneView* v) {
  if (!f || !v) return VL_BAD_ARG;
  memset(v, 0, sizeof(*v));
  v->iWidth = f->iWidth;
  v->iHeight = f->iHeight;
  i32 planes = 1;
  switch (f->uPixFmt) {
    case PIXFMT_NV12: v->iLayout = NIGHT_TONE_NV12; planes = 2; break;
    case PIXFMT_NV21: v->iLayout = NIGHT_TONE_NV21; planes = 2; break;
    case PIXFMT_NV16:
    case VL_PIXFMT_NV61: v->iLayout = NIGHT_TONE_FULL_HEIGHT; planes = 2; break;
    // Both formats share a layout, and their chroma planes are passed on in the frame's own order.
    case PIXFMT_I420:
    case PIXFMT_YV12: v->iLayout = NIGHT_TONE_PLANAR_420; planes = 3; break;
    case PIXFMT_I422H: v->iLayout = NIGHT_TONE_PLANAR_422; planes = 3; break;
    case PIXFMT_YUYV: v->iLayout = NIGHT_TONE_PACKED_LUMA_FIRST; break;
    case PIXFMT_UYVY: v->iLayout = NIGHT_TONE_PACKED_CHROMA_FIRST; break;
    default: return VL_UNSUPPORTED;
  }
  if (planes == 1) {
    v->aPitch[0] = f->iPitch[0];
    // A single-plane view carries its data address in the second pitch slot, so code handling such
    // views must not read that slot as a pitch.
    v->aPitch[1] = static_cast<i64>(reinterpret_cast<uintptr_t>(f->pu8Plane[0]));
  } else {
    for (i32 i = 0; i < planes; ++i) {
      v->aPitch[i] = f->iPitch[i];
      v->apPlane[i] = f->pu8Plane[i];
    }
  }
  return VL_OK;
}

i32 NightTone_Process(MemHandle mem, WorkerPool* pool, const NightToneView* view, const NightToneParams* params,
                      NightToneView* out, i64 fullStats, NightToneProgress cb, u64 user) {
  // 1. The view, and out against it.
  if (!view || !ViewOk(view)) return VL_BAD_ARG;
  if (out) {
    if (out->iWidth != view->iWidth || out->iHeight != view->iHeight || out->iLayout != view->iLayout) return VL_BAD_ARG;
    // The same first plane means in-place work: out is dropped, and its pitches and other planes
    // are ignored.
    if (PlaneOf(out, 0) == PlaneOf(view, 0)) {
      out = nullptr;
    } else if (!ViewOk(out)) {
      return VL_BAD_ARG;
    }
  }
  // Without a separate out, the pixels behind the const view are overwritten.
  NightToneView* work = out ? out : const_cast<NightToneView*>(view);
  const i64 layout = view->iLayout;
  const i64 W = view->iWidth, H = view->iHeight;

  // 2. State from the parameters.
  StateBlocks sb(mem);
  NightToneState& st = sb.st;
  double s = 1.0;
  if (params) {
    // A strength of 20 is a factor of 1.0, and the limit of 200 gives 10.0.
    s = static_cast<double>(Clamp(params->iStrength, 0, 200)) / 20.0;
    st.iBaseLevel = Clamp(params->iBaseLevel, 10, 90);
    st.iSaturation = Clamp(params->iSaturation, 16, 48);
    // Stored around 128, so the range is 64 to 192 and 128 means no contrast change.
    st.iOffset = Clamp(params->iContrastOffset, -64, 64) + 128;
    st.iCornerRatio = Clamp(params->iCornerRatio, 0, 100);
    st.iBrightLevel = Clamp(params->iBrightLevel, 0, 255);
    st.iMode = Clamp(params->iMode, 0, 2);
    st.iRegionCount = params->iRegionCount;
    memcpy(st.aRegions, params->aRegions, sizeof(st.aRegions));
  } else {
    // Null parameters differ from the reset ones: s stays at 1.0, while the corner ratio and mode
    // are 0 and there are no regions.
    st.iBaseLevel = 80;
    st.iSaturation = 32;
    st.iOffset = 128;
    st.iCornerRatio = 0;
    st.iBrightLevel = 128;
    st.iMode = 0;
  }

  // 3. Scene statistics.
  i32 rc = NightTone_AnalyseScene(mem, view, &st, fullStats);
  if (rc != VL_OK) return rc;
  // 4. Corner weight map.
  st.pCornerMap = static_cast<u32*>(MMemAlloc(mem, NIGHT_TONE_CORNER_MAP_BYTES));
  if (!st.pCornerMap) return VL_NO_MEMORY;
  rc = NightTone_BuildCornerMap(mem, static_cast<i32>(W), static_cast<i32>(H), 0, 0, st.pCornerMap, 1, 0.7f,
                                static_cast<f32>(st.iCornerRatio) / 100.0f);
  if (rc != VL_OK) return rc;
  // 5. Low-light table.
  if (NightTone_BuildLowLightGain(mem, &st) != VL_OK) return VL_NO_MEMORY;
  // 6. Strength after the scene's share.
  s = s * static_cast<double>(static_cast<f32>(st.iStrengthPercent) / 100.0f);
  // 7. Copy into out.
  if (out) CopyPlanes(view, out);
  // 8. Nothing to do.
  if (s == 0.0 && st.iSaturation == 32 && st.iOffset == 128) {
    if (nighttone::Report(cb, user, 100)) return NIGHT_TONE_CANCELLED;
    return NIGHT_TONE_NOTHING;
  }
  // 9. Detail table.
  i64 centre = 0;
  if (NightTone_BuildDetailGain(mem, &sb.detail, &centre, s) != VL_OK) return VL_NO_MEMORY;
  // D points to the table's centre entry, so the stages can look up negative indexes as well as
  // positive ones.
  const u16* D = sb.detail + centre;
  // 10.
  if (nighttone::Report(cb, user, 10)) return NIGHT_TONE_CANCELLED;
  // 11. The layout's stage.
  u8* p0 = PlaneOf(work, 0);
  const i64* pt = work->aPitch;
  switch (layout) {
    case NIGHT_TONE_RGB24:
      rc = NightTone_StageRgb24(mem, pool, p0, H, W, pt[0], &st, st.iMeanLog, D);
      break;
    case NIGHT_TONE_PACKED_CHROMA_FIRST:
      rc = NightTone_StagePackedChromaFirst(mem, pool, p0, H, W, pt[0], &st, D, 0, 0, 1, cb, user);
      break;
    case NIGHT_TONE_PACKED_LUMA_FIRST:
      rc = NightTone_StagePackedLumaFirst(mem, pool, p0, H, W, pt[0], &st, D, 0, 0, 1, cb, user);
      break;
    case NIGHT_TONE_NV12:
    case NIGHT_TONE_NV21:
      rc = NightTone_StageTwoPlane(mem, pool, p0, pt[0], work->apPlane[1], pt[1], H, W, &st, D, 0, 0, 1, fullStats,
                                   cb, user);
      break;
    case NIGHT_TONE_FULL_HEIGHT:
      rc = NightTone_StageFullHeight(mem, pool, p0, pt[0], work->apPlane[1], pt[1], H, W, &st, D, 0, 0, 1, cb, user);
      break;
    case NIGHT_TONE_PLANAR_420:
      rc = NightTone_StagePlanar420(mem, pool, p0, pt[0], work->apPlane[1], pt[1], work->apPlane[2], pt[2], H, W, &st,
                                    D, 0, 0, 1, cb, user);
      break;
    case NIGHT_TONE_PLANAR_422:
      rc = NightTone_StagePlanar422(mem, pool, p0, pt[0], work->apPlane[1], pt[1], work->apPlane[2], pt[2], H, W, &st,
                                    D, 0, 0, 1, cb, user);
      break;
    // A layout can pass the view check and still have no stage; it ends here, after the copy into
    // out.
    default:
      return VL_UNSUPPORTED;
  }
  if (rc != VL_OK) return rc;
  // 12.
  if (nighttone::Report(cb, user, 100)) return NIGHT_TONE_CANCELLED;
  return VL_OK;
}

i32 NightTone_Run(MemHandle mem, WorkerPool* pool, const NightToneView* view, const NightToneParams* params,
                  NightToneView* out, NightToneProgress callback, u64 user) {
  return NightTone_Process(mem, pool, view, params, out, 1, callback, user);
}

}  // extern "C"
