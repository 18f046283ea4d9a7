/*
 * Builds the segmentation network's input image from a frame and the subject boxes in the state,
 * and runs the network on it to fill a mask. Luma is halved so that it matches the chroma plane
 * pixel for pixel; one crop rectangle then cuts both, and the cut is resized, converted to B, G, R
 * and turned. The direct and the posted entry share this preparation and differ in who runs the
 * network and who releases an uncached instance. Boxes, face links, face codes and working size
 * must be in the state beforehand.
 */
#include "refocus/disparity/qds_step.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_convert.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_rotate.h"
#include "refocus/kernels/imgop_sample.h"

namespace {

// Share of a box's longer side added on each side: a box 100 wide and 200 high grows by 20 pixels
// each way.
constexpr f32 kMargin = 0.1f;

bool OpsReady(const RefocusDispState* s) {
  return s->net && s->net->create && s->net->getProcSize && s->net->runU8 && s->net->release;
}

i32 AngleOfCode(i32 c) {
  static const i32 kAngle[4] = {0, 90, 270, 180};
  return (c >= 1 && c <= 4) ? kAngle[c - 1] : 0;
}

// Halves the frame's luma into *half and wraps its chroma plane as pairs.
bool HalfViews(RefocusDispState* s, const ImageFrame* frame, cv::Mat* half, cv::Mat* chroma) {
  const i32 w = frame->iWidth / 2, h = frame->iHeight / 2;
  if (w < 1 || h < 1 || !frame->pu8Plane[0] || !frame->pu8Plane[1]) return false;
  half->create(h, w, CV_8UC1);
  ImgOp_DownScale2x(s->pool, 8, frame->pu8Plane[0], frame->iWidth, frame->iHeight, frame->iPitch[0], half->data, w,
                    h, static_cast<i32>(half->step[0]));
  // The wrap shares the frame's memory, so the frame has to stay valid until the input image is
  // built; the network run no longer reads it.
  ImgOp_MatWrap(chroma, frame->pu8Plane[1], w, h, frame->iPitch[1], CV_8UC2);
  return true;
}

// Gives back an instance made for one run; the one cached in the state is recognised by its
// address and stays alive.
void ReleaseUncached(RefocusDispState* s, McnnNetInst** inst) {
  if (*inst && *inst != s->netInst && s->net && s->net->release) s->net->release(inst);
  *inst = nullptr;
}

}  // namespace

void Qds_CropFromSubjects(const IntRect* subjects, i32 subjectCount, i32 angle, i32 faceCount,
                          const i32* subjectToFace, IntRect* half, IntRect* work, i32 rows, i32 cols, i32 H, i32 W,
                          f32 fy, f32 fx) {
  const IntRect whole{0, 0, W, H};
  IntRect r = whole;
  if (subjectCount >= 1 && faceCount <= subjectCount) {
    // The union starts inside out, so that the first linked box replaces all four sides.
    i32 left = W, top = H, right = 0, bottom = 0;
    for (i32 j = 0; j < subjectCount; ++j) {
      // Negative covers an unlinked box (-1) and an unused slot (-2).
      if (subjectToFace[j] < 0) continue;
      const IntRect& b = subjects[j];
      const i32 side = std::max(b.right - b.left, b.bottom - b.top);
      IntRect g;
      if (angle == 0 || angle == 180 || angle == 90 || angle == 270) {
        const bool quarter = angle == 90 || angle == 270;
        const i32 dx = static_cast<i32>(static_cast<f32>(side) * (quarter ? fy : fx));
        const i32 dy = static_cast<i32>(static_cast<f32>(side) * (quarter ? fx : fy));
        g = IntRect{std::max(b.left - dx, 0), std::max(b.top - dy, 0), std::min(b.right + dx, W),
                    std::min(b.bottom + dy, H)};
      } else {
        g = whole;
      }
      left = std::min(left, g.left);
      top = std::min(top, g.top);
      right = std::max(right, g.right);
      bottom = std::max(bottom, g.bottom);
    }
    if (right > cols) right = W;
    if (bottom > rows) bottom = H;
    left = std::max(left, 0);
    top = std::max(top, 0);
    // No linked box leaves the union empty: the whole image then.
    r = (right > left && bottom > top) ? IntRect{left, top, right, bottom} : whole;
  }
  *work = r;
  const f32 sx = static_cast<f32>(cols) / static_cast<f32>(W), sy = static_cast<f32>(rows) / static_cast<f32>(H);
  // Rounds to nearest: with W = 640 and cols = 1000 the factor is 1.5625, and an edge at 81 gives
  // 126.5625, hence 127.
  auto sc = [](i32 v, f32 k) { return static_cast<i32>(static_cast<f64>(static_cast<f32>(v) * k) + 0.5); };
  half->left = std::max(sc(r.left, sx), 0);
  half->top = std::max(sc(r.top, sy), 0);
  half->right = std::min(sc(r.right, sx), cols);
  half->bottom = std::min(sc(r.bottom, sy), rows);
  // A thin box can round to nothing at half size; the whole image replaces it, since cv::resize
  // refuses an empty source. *work keeps the box.
  if (half->right <= half->left || half->bottom <= half->top) *half = IntRect{0, 0, cols, rows};
}

i32 Qds_PrepareInput(RefocusDispState* s, WorkerPool* pool, McnnNetInst** inst, const cv::Mat* halfLuma,
                     const cv::Mat* halfChroma, u32 pixFmt, cv::Mat* mask, cv::Mat* input, IntRect* crop) {
  if (!s || !inst || !halfLuma || !halfChroma || !mask || !input || !crop) return VL_BAD_ARG;
  if (pixFmt != PIXFMT_NV12 && pixFmt != PIXFMT_NV21) return VL_UNSUPPORTED;
  if (!OpsReady(s)) return VL_MISSING_INPUT;
  s->cropMargins[0] = kMargin;
  s->cropMargins[1] = kMargin;
  IntRect half;
  // The crop is taken in the unturned image, hence angle 0; only the cut-out pixels are turned, as
  // the last step.
  Qds_CropFromSubjects(s->subjectRects, s->subjectCount, 0, s->faceCount, s->subjectToFace, &half, crop,
                       halfLuma->rows, halfLuma->cols, s->workHeight, s->workWidth, kMargin, kMargin);
  // A face code outside 1..4 leaves the input upright rather than unwritten.
  const i32 angle = AngleOfCode(s->faceCount >= 1 ? s->faceCodes[0] : 1);

  if (s->netInst) {
    *inst = s->netInst;
  } else {
    *inst = nullptr;
    // From here on an error return can leave a new instance in *inst, so callers release it on
    // failure too.
    const i32 st = s->net->create(0, s->netId, s->modelSetup, inst);
    if (st != 0) return st;
  }
  i32 sideW = 0, sideH = 0;
  const i32 ps = s->net->getProcSize(s->netId, &sideW, &sideH);
  if (ps != 0) return ps;
  if (sideW < 1 || sideH < 1) return VL_UNSUPPORTED;
  mask->create(sideH, sideW, CV_8UC1);
  input->create(sideH, sideW, CV_8UC3);
  // A quarter turn swaps the sides: the crop is brought to the turned size.
  const bool quarter = angle == 90 || angle == 270;
  // For a 480 x 640 network input and a turn of 90 degrees the crop is brought to 640 x 480, which
  // the rotation makes 480 x 640.
  const i32 cw = quarter ? sideH : sideW, ch = quarter ? sideW : sideH;
  const size_t px = static_cast<size_t>(sideW) * sideH;
  // One block holds luma in the first px bytes, chroma pairs in the next 2 px and B, G, R in the
  // last 3 px. The matrices only wrap it, so it is freed by hand, after the rotation.
  u8* block = static_cast<u8*>(MMemAlloc(0, px * 6));
  if (!block) return VL_NO_MEMORY;
  cv::Mat luma, chroma, bgr;
  ImgOp_MatWrap(&luma, block, cw, ch, cw, CV_8UC1);
  ImgOp_MatWrap(&chroma, block + px, cw, ch, 2 * cw, CV_8UC2);
  ImgOp_MatWrap(&bgr, block + 3 * px, cw, ch, 3 * cw, CV_8UC3);
  const cv::Rect roi(half.left, half.top, half.right - half.left, half.bottom - half.top);
  // The targets already have the right size and type, so resize writes into the block instead of
  // allocating. Chroma comes out with one pair per pixel, as the 4:4:4 conversion needs.
  cv::resize((*halfLuma)(roi), luma, luma.size(), 0, 0, cv::INTER_AREA);
  cv::resize((*halfChroma)(roi), chroma, chroma.size(), 0, 0, cv::INTER_AREA);
  if (pixFmt == PIXFMT_NV12)
    ImgOp_Yuv444UvToBgr24(pool, 8, luma.data, cw, chroma.data, 2 * cw, cw, ch, bgr.data, 3 * cw);
  else
    ImgOp_Yuv444VuToBgr24(pool, 8, luma.data, cw, chroma.data, 2 * cw, cw, ch, bgr.data, 3 * cw);
  ImgOp_Rotate3(pool, 8, angle, bgr.data, 3 * cw, cw, ch, input->data, static_cast<i32>(input->step[0]), sideW,
                sideH);
  MMemFree(0, block);
  return VL_OK;
}

i32 Qds_RunDirect(RefocusDispState* s, const ImageFrame* frame, cv::Mat* mask, cv::Mat* input) {
  if (!s || !frame || !mask || !input) return VL_BAD_ARG;
  cv::Mat half, chroma;
  if (!HalfViews(s, frame, &half, &chroma)) return VL_BAD_ARG;
  McnnNetInst* inst = nullptr;
  i32 st = Qds_PrepareInput(s, s->pool, &inst, &half, &chroma, frame->uPixFmt, mask, input, &s->qdsCrop);
  if (st == VL_OK)
    st = s->net->runU8(inst, input->data, static_cast<i32>(input->step[0]), mask->data,
                       static_cast<i32>(mask->step[0]));
  ReleaseUncached(s, &inst);
  return st;
}

void Qds_RunTask(void* arg) {
  QdsTaskRecord* r = static_cast<QdsTaskRecord*>(arg);
  r->status = r->state->net->runU8(r->instance, r->input->data, static_cast<i32>(r->input->step[0]), r->mask->data,
                                   static_cast<i32>(r->mask->step[0]));
  RefocusDispState_Log(r->state, "QDS end \n");
}

i32 Qds_RunPosted(RefocusDispState* s, const ImageFrame* frame, cv::Mat* mask, cv::Mat* input,
                  QdsTaskRecord* record, i32* taskId) {
  if (!s || !frame || !mask || !input || !record || !taskId) return VL_BAD_ARG;
  cv::Mat half, chroma;
  if (!HalfViews(s, frame, &half, &chroma)) return VL_BAD_ARG;
  McnnNetInst* inst = nullptr;
  const i32 st = Qds_PrepareInput(s, s->pool, &inst, &half, &chroma, frame->uPixFmt, mask, input, &s->qdsCrop);
  if (st != VL_OK) {
    ReleaseUncached(s, &inst);
    return st;
  }
  RefocusDispState_Log(s, "PSPP end \n");
  // The record must be complete before the post: the task may start on another thread at once, and
  // a later write of status would overwrite its result.
  record->status = VL_OK;
  record->instance = inst;
  record->input = input;
  record->mask = mask;
  record->state = s;
  const i32 id = s->pool2 ? WorkerPool_Post(s->pool2, Qds_RunTask, record) : -1;
  if (id < 0) Qds_RunTask(record);  // no second pool, or a refused post
  *taskId = id < 0 ? -1 : id;
  // Reports the preparation only; a failed network run shows in record->status, to be read after
  // the wait.
  return VL_OK;
}
