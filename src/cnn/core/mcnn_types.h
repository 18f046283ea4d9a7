// Records, status codes and conventions shared by every part of the CNN
// engine: feature maps, vectors, matrices, image lists and the padding record.
//
// None of the records owns the memory it points to: feature-map buffers
// belong to a net's image pond, weight arrays to its parameter block, net
// inputs and outputs to the caller.
#ifndef VORLUNE_CNN_CORE_MCNN_TYPES_H
#define VORLUNE_CNN_CORE_MCNN_TYPES_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Feature map (iImgDim 3: iImgChnl planes of iImgHgt x iImgWth floats,
// iImgPitch floats apart; rows inside a plane are never padded) or vector
// (iImgDim 1: iImgWth floats at pfImgData). Element (c, y, x) lies at
// pfImgData[c * iImgPitch + y * iImgWth + x].
typedef struct McnnImage {
  i32 iImgDim;
  u32 iImgID;  // bits 0-11 image id, 12-19 role tag / pond node, 20-23 net role
  i32 iImgChnl;
  i32 iImgHgt;
  i32 iImgWth;
  i32 iImgPitch;
  float* pfImgData;
} McnnImage;

typedef struct McnnVector {
  i32 iVectLenth;
  float* pfVectData;
} McnnVector;

typedef struct McnnMatrix {
  i32 iMatHgt;
  i32 iMatWth;
  float* pfMatData;  // iMatHgt rows of iMatWth floats
} McnnMatrix;

typedef struct McnnTensor {
  i32 iTensLen;
  McnnImage* pstTensData;
} McnnTensor;

// Padding of a layer's input: margins, fill kind (0 constant fPadVal, 1 edge
// copy), and whether the owning layer pads at all (enPadTerm 1).
typedef struct McnnPad {
  i32 iPadTop;
  i32 iPadBottom;
  i32 iPadLeft;
  i32 iPadRight;
  u32 enPadType;
  i32 enPadTerm;
  f32 fPadVal;
} McnnPad;

// Status codes of the engine core. Layers answer small codes of their own
// (listed with each layer); 0 is success everywhere.
enum McnnStatus {
  MCNN_OK = 0,
  MCNN_ERR_NO_MEMORY = 0x1002,      // a heap allocation failed
  MCNN_ERR_MODEL = 0x1004,          // model structure or feature-map shape is wrong
  MCNN_ERR_FIRST_LAYER = 0x1005,    // the first layer is not an input layer
  MCNN_ERR_NO_FORWARD = 0x1006,     // the layer type has no CPU forward
  MCNN_ERR_PLACEMENT = 0x1007,      // in place / out of place mismatch, missing input entry
  MCNN_ERR_NO_BUFFER = 0x1008,      // no pond buffer fits, unknown Relu framework
  MCNN_ERR_NODE_LIST = 0x1009,      // node list, net output or FC output failure
  MCNN_ERR_WEIGHT_LENGTH = 0x100A,  // a weight array's length differs from the proto
  MCNN_ERR_THROW_IMAGE = 0x1011,    // an image could not be handed back to the node list
  MCNN_ERR_POOL_FRAMEWORK = 36,     // pooling with an unknown framework code
  MCNN_ERR_PROPOSAL_COUNT = 884,    // proposal ratio or scale count differs from the proto
  MCNN_ERR_PLATFORM = 0xFFFFFFFFu   // proto platform not 3; null arguments of the entry points
};

// Framework codes of a model (proto word 0; 1 is read as 170).
enum McnnFramework { MCNN_FRAMEWORK_17 = 17, MCNN_FRAMEWORK_170 = 170, MCNN_FRAMEWORK_187 = 187 };

// Image id word fields.
#define MCNN_ID_MASK 0xFFFu
#define MCNN_ID_NODE_SHIFT 12
#define MCNN_ID_NODE_MASK 0xFF000u
#define MCNN_ID_ROLE_SHIFT 20
#define MCNN_ID_ROLE_MASK 0xF00000u
#define MCNN_TAG_INPUT 0x88u   // role tag of a layer's input record in the proto
#define MCNN_TAG_OUTPUT 0x77u  // role tag of a layer's output record
#define MCNN_ROLE_NET_INPUT 8u
#define MCNN_ROLE_NET_OUTPUT 7u

static inline u32 McnnImgId(u32 idWord) { return idWord & MCNN_ID_MASK; }
static inline u32 McnnImgNodeIndex(u32 idWord) { return (idWord & MCNN_ID_NODE_MASK) >> MCNN_ID_NODE_SHIFT; }
static inline u32 McnnImgRole(u32 idWord) { return (idWord & MCNN_ID_ROLE_MASK) >> MCNN_ID_ROLE_SHIFT; }
static inline int McnnSameImage(u32 a, u32 b) { return McnnImgId(a) == McnnImgId(b); }

// Plane pitch of every image the engine allocates: H x W rounded up to 4.
static inline i32 McnnPitchOf(i32 h, i32 w) { return (h * w + 3) & ~3; }
static inline i32 McnnRound4(i32 n) { return (n + 3) & ~3; }

// Layer position value of messages about layer `idx`: printed with %x, layer
// 0 shows as ffafb000.
static inline u32 McnnLayerPos(u32 idx) { return idx - 0x505000u; }

#ifdef __cplusplus
}
#endif

#endif
