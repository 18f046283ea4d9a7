// The still job's making and release and its disparity half: detections
// gathered into a DetectionSet, the calibrated geometry once per job, and the
// engine's disparity driver.
#include "refocus/still_job.h"

#include <exception>

#include "cnn/mcnn_netinst.h"
#include "face/face_types.h"
#include "platform/mmem.h"
#include "refocus/refocus_net.h"
#include "refocus/refocus_steps.h"

namespace {

// Net id of the segmentation network in the CNN engine's table.
const i32 kSegNetId = 12;

void DiscardLog(const char*, const char*, va_list) {}

template <typename T>
T* AllocZero(size_t n) {
  T* p = static_cast<T*>(MMemAlloc(0, n * sizeof(T)));
  if (p) MMemSet(p, 0, n * sizeof(T));
  return p;
}

i32 MakeParts(StillJob* j, i32 mode, f32 scale) {
  i32 rc = RefocusEngine_Create(&j->engine, mode);
  if (rc != VL_OK) return rc;
  RefocusEngine_SetLogCallback(j->engine, DiscardLog);
  RefocusEngine_SetNet(j->engine, kSegNetId, RefocusNet_SetupArg(mcGetSegNetSetup()));

  // Head detector for at most ten heads; a failure ends the making with its
  // own code.
  rc = QHD_Create(0, STILL_MAX_HEADS, &j->headDet);
  if (rc != QHD_OK) return rc;
  // Face detector: working size 8, scale 16, at most five faces.
  rc = FaceDet_Create(0, &j->faceDet, 8, 16, STILL_MAX_FACES);
  if (rc != FACE_OK) return rc;
  j->faces.rects = AllocZero<IntRect>(STILL_MAX_FACES);
  j->faces.codes = AllocZero<i32>(STILL_MAX_FACES);
  j->faces.count = 0;
  if (!j->faces.rects || !j->faces.codes) return VL_NO_MEMORY;

  RefocusEngine_SetScale(j->engine, scale);

  // The slot starts with no detector and an empty result.
  j->subject = AllocZero<SubjectDetSlot>(1);
  if (!j->subject) return VL_NO_MEMORY;
  // The subject detector's answer is the making's answer.
  return SubjectDet_Create(0, &j->subject->ctx);
}

// Faces: detected when asked (at most the five the detector was made for,
// codes folded), otherwise those of the last detection.
void DetectFaces(StillJob* j, const ImageFrame* mainFrame, i32 faceCount, WorkerPool* pool) {
  if (faceCount < 1 || !j->faceDet) return;
  j->faces.count = 0;
  // The engine's four-thread pool is idle until the driver starts; the
  // faces do not depend on it.
  FaceDet_SetPool(j->faceDet, pool);
  FaceInfo found{j->faces.rects, 0, j->faces.codes};
  if (FaceDet_Detect(0, j->faceDet, mainFrame, &found, nullptr, nullptr) != FACE_OK) return;
  j->faces.count = found.count < 0 ? 0 : (found.count > STILL_MAX_FACES ? STILL_MAX_FACES : found.count);
  for (i32 i = 0; i < j->faces.count; ++i) j->faces.codes[i] = StillJob_FoldFaceCode(j->faces.codes[i]);
}

// Subject detection of one call: it reads the main frame and the camera roll
// and writes only the job's subject slot, so it runs on the engine's
// one-thread pool beside the face and head detections (which read neither)
// and is waited for before the slot is read. An exception it raises is
// carried to the calling thread and raised there once the face and head
// detections have run, as it was raised when the three ran in turn.
struct SubjectRun {
  SubjectDetSlot* slot;
  const ImageFrame* frame;
  i32 cameraRoll;
  i32 count;  // boxes kept (at most SUBJECT_MAX_BOXES)
  std::exception_ptr error;
};

void RunSubjectDetection(void* arg) {
  SubjectRun* r = static_cast<SubjectRun*>(arg);
  try {
    SubjectDetSlot* slot = r->slot;
    SubjectDet_SetOrientation(slot->ctx, static_cast<u8>(StillJob_SubjectOrientation(r->cameraRoll)));
    SubjectDet_Process(0, slot->ctx, r->frame, 0, &slot->result);
    const i32 n = slot->result.count < 0 ? 0
                  : (slot->result.count > SUBJECT_MAX_BOXES ? SUBJECT_MAX_BOXES : slot->result.count);
    for (i32 i = 0; i < n; ++i) slot->values[i] = StillJob_SubjectValue(slot->result.score[i]);
    r->count = n;
  } catch (...) {
    r->error = std::current_exception();
  }
}

// The posted subject detection: a refused post runs it on the calling
// thread; whatever way the call leaves, the task has ended before its
// record goes.
struct SubjectTask {
  WorkerPool* pool = nullptr;
  i32 id = -1;
  SubjectRun run{};
  void Start(WorkerPool* p) {
    pool = p;
    id = WorkerPool_Post(pool, RunSubjectDetection, &run);
    if (id < 0) RunSubjectDetection(&run);
  }
  void Finish() {
    if (id >= 0) WorkerPool_Wait(pool, id);
    id = -1;
  }
  ~SubjectTask() { Finish(); }
};

// Head detection of one call at a given angle: it reads the main frame and
// writes only the head detector and its box list, so it may run on an idle
// pool of the engine beside the face detection (which reads neither) when
// its angle is known, or guessed, before the faces are in. An exception it
// raises is carried to the calling thread.
struct HeadRun {
  QhdHandle* det;
  const ImageFrame* frame;
  i32 angle;
  DetBoxList* boxes;
  std::exception_ptr error;
};

void RunHeadDetection(void* arg) {
  HeadRun* r = static_cast<HeadRun*>(arg);
  try {
    QHD_Detect(r->det, r->frame, r->angle, 0, static_cast<u64>(-2), nullptr, r->boxes);
  } catch (...) {
    r->error = std::current_exception();
  }
}

// The posted head detection: a refused post runs it on the calling thread;
// whatever way the call leaves, the task has ended before its record goes.
struct HeadTask {
  WorkerPool* pool = nullptr;
  i32 id = -1;
  HeadRun run{};
  void Start(WorkerPool* p) {
    pool = p;
    id = WorkerPool_Post(pool, RunHeadDetection, &run);
    if (id < 0) RunHeadDetection(&run);
  }
  void Finish() {
    if (id >= 0) WorkerPool_Wait(pool, id);
    id = -1;
  }
  ~HeadTask() { Finish(); }
};

}  // namespace

i32 StillJob_FoldFaceCode(i32 code) {
  return code >= FACE_ORIENT_NONE && code <= FACE_ORIENT_330 ? Face_FoldOrient(code) : code;
}

i32 StillJob_HeadAngle(const i32* faceCodes, i32 faceCount, i32 cameraRoll) {
  if (faceCount < 1 || !faceCodes) return cameraRoll;
  switch (faceCodes[0]) {
    case FACE_ORIENT_90:
      return 90;
    case FACE_ORIENT_270:
      return 270;
    case FACE_ORIENT_180:
      return 180;
    default:
      return 0;
  }
}

i32 StillJob_SubjectOrientation(i32 cameraRoll) {
  switch (cameraRoll) {
    case 0:
      return 3;
    case 90:
      return 4;
    case 180:
      return 6;
    case 270:
      return 5;
    default:
      return 2;
  }
}

i32 StillJob_SubjectValue(f32 score) {
  if (!(score > 0.0f)) return 0;  // also NaN
  if (score >= 1.0f) return 1000;
  return static_cast<i32>(score * 1000.0f + 0.5f);
}

i32 StillJob_HeadValue(u64 classFlag) { return static_cast<i32>(static_cast<u32>(classFlag & 0xFFFFFFFFu)); }

i32 StillJob_Create(StillJob** out, i32 mode, f32 scale) {
  if (!out) return VL_BAD_ARG;
  *out = nullptr;
  StillJob* j = AllocZero<StillJob>(1);
  if (!j) return VL_NO_MEMORY;
  const i32 rc = MakeParts(j, mode, scale);
  if (rc != VL_OK) {
    StillJob_Destroy(&j);
    return rc;
  }
  *out = j;
  return VL_OK;
}

void StillJob_Destroy(StillJob** job) {
  if (!job || !*job) return;
  StillJob* j = *job;
  // Each step tests its own field, so a partly made job goes too.
  if (j->headDet) QHD_Destroy(&j->headDet);
  j->headDet = nullptr;
  MMemSet(&j->headBoxes, 0, sizeof(j->headBoxes));  // the arrays were the detector's
  if (j->faceDet) FaceDet_Destroy(0, j->faceDet);
  j->faceDet = nullptr;
  MMemFree(0, j->faces.rects);
  MMemFree(0, j->faces.codes);
  if (j->colorFilter) ColorFilter_Destroy(j->colorFilter);
  if (j->engine) RefocusEngine_Destroy(&j->engine);
  if (j->subject) {
    if (j->subject->ctx) SubjectDet_Destroy(0, &j->subject->ctx);
    MMemFree(0, j->subject);
  }
  MMemFree(0, j->filterMask.pu8Plane[0]);
  MMemFree(0, j);
  *job = nullptr;
}

i32 StillJob_CalcDisparity(StillJob* j, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                           const StillDisparityRequest* r) {
  if (!j || !j->engine || !mainFrame || !auxFrame || !r) return VL_BAD_ARG;
  RefocusEngineCtx* e = j->engine;
  // A pair too small to match is refused before the detectors or the
  // rectification look at it.
  if (!RefocusCcd_FrameUsable(mainFrame->iWidth, mainFrame->iHeight, e->resolutionMode) ||
      !RefocusCcd_FrameUsable(auxFrame->iWidth, auxFrame->iHeight, e->resolutionMode))
    return VL_BAD_ARG;
  RefocusEngine_SetIsoFlag(e, r->currentIso >= 1000 ? 1 : 0);

  if (r->calibApplied == 1 && j->geometryReady == 0 && r->refMainWidth >= 1 && r->refAuxWidth >= 1) {
    const f64 extra[3] = {0.0, 0.0, 0.0};
    RefocusEngine_SetGeometry(e, r->calibFloatCount, r->refMainWidth, r->refMainHeight, r->refAuxWidth,
                              r->refAuxHeight, extra,
                              static_cast<f32>(mainFrame->iWidth) / static_cast<f32>(r->refMainWidth),
                              static_cast<f32>(auxFrame->iWidth) / static_cast<f32>(r->refAuxWidth));
    // A failed rectification is tried again by the driver.
    if (RefocusStep_CCD(e, mainFrame->iWidth, mainFrame->iHeight, auxFrame->iWidth, auxFrame->iHeight) == VL_OK)
      j->geometryReady = 1;
  }

  DetectionSet set;
  MMemSet(&set, 0, sizeof(set));
  set.cameraAngle = r->cameraAngle;
  set.csdValue = r->fieldOfView;

  // Subject detection: its answer never ends the call; the result is used
  // as the detector leaves it (cleared on a failure).
  SubjectTask subject;
  const bool subjects = j->subject && j->subject->ctx;
  if (subjects) {
    subject.run.slot = j->subject;
    subject.run.frame = mainFrame;
    subject.run.cameraRoll = r->cameraRoll;
    subject.Start(e->pool1);
  }

  // Head detection: its answer never ends the call (a skipped frame keeps
  // the previous boxes, which the detector owns). Its angle follows the
  // first face, so the faces come first; where the caller has several
  // processors it starts beside them on the engine's second two-thread pool
  // (idle until the driver's rectification) with the angle of the faces it
  // will see if this call's faces turn the way the last call's did (exactly
  // those when no faces are asked for), and runs again with the faces' angle
  // when they do not. Its boxes are those of a detection after the faces.
  HeadTask head;
  const i32 headAngle = StillJob_HeadAngle(j->faces.codes, j->faces.count, r->cameraRoll);
  const bool headBeside = j->headDet && WorkerPool_CallerHasSeveralProcessors();
  if (headBeside) {
    head.run = HeadRun{j->headDet, mainFrame, headAngle, &j->headBoxes, nullptr};
    head.Start(e->pool2b);
  }

  DetectFaces(j, mainFrame, r->faceCount, e->pool4);
  set.faces = j->faces.rects;
  set.faceCodes = j->faces.codes;
  set.faceCount = j->faces.count;

  if (j->headDet) {
    const i32 angle = StillJob_HeadAngle(j->faces.codes, j->faces.count, r->cameraRoll);
    if (headBeside) {
      head.Finish();
      if (head.run.error) std::rethrow_exception(head.run.error);
    }
    if (!headBeside || angle != headAngle)
      QHD_Detect(j->headDet, mainFrame, angle, 0, static_cast<u64>(-2), nullptr, &j->headBoxes);
  }
  i32* headValues = nullptr;
  if (j->headBoxes.count >= 1 && j->headBoxes.rects && j->headBoxes.classFlags) {
    headValues = static_cast<i32*>(MMemAlloc(0, sizeof(i32) * static_cast<size_t>(j->headBoxes.count)));
    // Without memory for the values the driver gets no heads this time.
    if (headValues) {
      for (i32 i = 0; i < j->headBoxes.count; ++i) headValues[i] = StillJob_HeadValue(j->headBoxes.classFlags[i]);
      set.heads = j->headBoxes.rects;
      set.headValues = headValues;
      set.headCount = j->headBoxes.count;
    }
  }
  j->lastFaceCount = j->faces.count;

  if (subjects) {
    subject.Finish();
    if (subject.run.error) {
      MMemFree(0, headValues);
      std::rethrow_exception(subject.run.error);
    }
    set.subjects = j->subject->result.box;
    set.subjectValues = j->subject->values;
    set.subjectCount = subject.run.count;
  }

  const i32 rc = RefocusEngine_CalcDisparity(e, mainFrame, auxFrame, &set);
  MMemFree(0, headValues);
  return rc;
}

i32 StillJob_DisparityRecordSize(StillJob* j, i32* size) {
  if (!j || !j->engine || !size) return VL_BAD_ARG;
  const cv::Mat* map = j->engine->work[REFOCUS_SLOT_MAP];
  if (!map || map->empty()) {
    *size = 0;
    return VL_OK;
  }
  return RefocusEngine_GetDisparityDataSize(j->engine, size);
}
