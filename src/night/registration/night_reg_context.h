// Registration context of one burst: the reference's points, images and
// tracker templates (NightKltBase) and the transform estimator's state
// (NightMeshState), joined in NightRegistrar.
//
// The context is made for one registration run: the reference is prepared
// once, then every other frame is tracked and estimated, several frames at a
// time on pool workers. After the reference is prepared nothing of the
// context changes except each frame's own cell-weight record.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_REG_CONTEXT_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_REG_CONTEXT_H

#include "night/align/dense_mat.h"
#include "night/registration/night_array.h"

// Per-frame coverage weights of the mesh refinement.
struct NightCellWeights {
  u64 ready;  // 1 once the weights are valid
  i32 cols;
  i32 rows;
  f32* weights;  // rows x cols
  f32* spare;    // rows x cols x 9, allocated with the record, not read
};

// Level modes of the estimator.
enum NightLevelMode { NIGHT_LEVELS_GLOBAL = -1, NIGHT_LEVELS_MESH = 2 };
// Fit kinds.
enum NightFitKind { NIGHT_FIT_AFFINE = 1, NIGHT_FIT_HOMOGRAPHY = 2 };

// Status codes of the registration.
enum NightRegStatus {
  NIGHT_REG_OK = 0,
  NIGHT_REG_BAD_ARG = 2,
  NIGHT_REG_NO_MEMORY = 4,
  NIGHT_REG_NO_MODEL = 5,
  NIGHT_REG_GLOBAL_FIT_FAILED = 28673,
  NIGHT_REG_NO_MESH = 28674  // internal: the mesh falls back to the global model
};

// Labels of the three cell grids: 3 x 3, then 6 x 6, then 12 x 12.
#define NIGHT_LABELS_3 0
#define NIGHT_LABELS_6 9
#define NIGHT_LABELS_12 45
#define NIGHT_LABEL_BYTES 189

class NightMeshState {
 public:
  NightMeshState() = default;
  virtual ~NightMeshState();
  NightMeshState(const NightMeshState&) = delete;
  NightMeshState& operator=(const NightMeshState&) = delete;

  i32 fitKind = NIGHT_FIT_AFFINE;  // homography once set up
  f32 fitThreshold = 1.0f;         // pixels; 0.5 once the reference is prepared
  f32 spareThreshold = 1.0f;       // not read
  i32 frameCount = 0;
  i32 levelMode = NIGHT_LEVELS_GLOBAL;
  i32 gridSize = 1;
  MemHandle mem = 0;
  NightCellWeights* records = nullptr;  // one per frame
  const ImageFrame* guideMask = nullptr;
  u8 labels[NIGHT_LABEL_BYTES] = {};
};

class NightKltBase {
 public:
  NightKltBase();
  virtual ~NightKltBase();
  NightKltBase(const NightKltBase&) = delete;
  NightKltBase& operator=(const NightKltBase&) = delete;

  NightArray<NightPoint2f> refKeypoints;  // detection-image coordinates
  DenseMat refImage;                      // view of the reference's plane 0
  NightArray<NightPoint2f> trackPoints;   // keypoints minus (border, border)
  i32 created = 1;
  // Reference templates per point and level: intensity windows, derivative
  // windows and gradient matrices, as views into three blocks.
  NightArray<DenseMat> refT;
  NightArray<DenseMat> refD;
  NightArray<DenseMat> refA;
  // The blocks behind refT, refD, refA and the det and minEig arrays.
  void* buffers[5] = {};
  i64 featureLimit = 300;
  i32 skipDetection = 0;
  i32 skipTemplates = 0;
  i32 border = 21;  // also the tracker's window
  MemHandle mem = 0;
  u8 ready = 0;
  i32 scale[2] = {1, 1};  // detection image scale, tracking scale
  i32 levels = 1;
};

class NightRegistrar : public NightKltBase, public NightMeshState {
 public:
  NightRegistrar() = default;
  ~NightRegistrar() override = default;

  // Guide-mask summary at three scales (zero without a mask).
  u8 class12[144] = {};
  f32 cover12[144] = {};
  u8 class6[36] = {};
  f32 cover6[36] = {};
  u8 class3[9] = {};
  f32 cover3[9] = {};
};

typedef NightRegistrar NightRegContext;

// Frees the five template buffers with the context's handle.
void NightReg_FreeBuffers(NightKltBase* self);

#endif
