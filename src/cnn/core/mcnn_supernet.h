// Records shared by the CPU and the device entry points: the model descriptor
// of a net, the forward record of a net and one caller image.
#ifndef VORLUNE_CNN_CORE_MCNN_SUPERNET_H
#define VORLUNE_CNN_CORE_MCNN_SUPERNET_H

#include "cnn/core/mcnn_blob.h"

#define MCNN_MAX_NET_IMAGES 6

// Element types of a caller image.
enum McnnElemType { MCNN_ELEM_U8 = 1, MCNN_ELEM_F32 = 116 };

// Mean/scale shapes of an input entry.
enum McnnMeanNormShape { MCNN_MEANNORM_CHANNEL = 0, MCNN_MEANNORM_PLANE = 1, MCNN_MEANNORM_ELEMENT = 2 };

// One net input of a model descriptor. The value arrays are copied into the
// net when it is built.
typedef struct SuperNetInpInf {
  char acImgName[MCNN_NAME_LEN];  // as in the proto's name section
  i32 iMeanFlag;                  // 1 = subtract pfMean
  i32 iNormFlag;                  // 1 = multiply by pfNorm
  i32 iMeanNormShape;             // McnnMeanNormShape; other values are refused
  u32 iPixFmt;                    // pixel-format code of the input layer
  const float* pfMean;
  const float* pfNorm;
} SuperNetInpInf;

// Model descriptor of one net. The blobs must stay valid during create only.
// iParamLen bounds every read of the weights blob: a descriptor that leaves
// it 0 builds only nets without weights.
typedef struct SuperNetInf {
  u32 iStructSize;  // the record's size (written by the set-up callbacks, not checked)
  i32 iInpImgNum;   // input entries used; must equal the proto's input count
  u32 iProtoLen;    // proto length in words
  const float* pfModelProto;
  const u8* pvdModelParam;
  SuperNetInpInf astInpImgInf[MCNN_MAX_NET_IMAGES];
  u64 iParamLen;  // weights blob length in bytes
} SuperNetInf;

// One caller image of a forward: inputs use channels, sizes, element type and
// buffer; outputs use every member and receive float planes.
typedef struct SuperNetImg {
  i32 iElemType;                  // McnnElemType
  char acImgName[MCNN_NAME_LEN];  // matched against the proto's name maps
  i32 iImgChnl;
  i32 iImgHgt;
  i32 iImgWth;
  i32 iRowPitch;    // elements from row to row
  i32 iPlanePitch;  // elements from plane to plane
  void* pvdData;
} SuperNetImg;

// Forward record of one net.
typedef struct SuperNetInOut {
  i32 iInpImgNum;
  i32 iOutImgNum;
  SuperNetImg astInpImg[MCNN_MAX_NET_IMAGES];
  SuperNetImg astOutImg[MCNN_MAX_NET_IMAGES];
  i32 iThreadNum;  // thread count handed to every layer, 0 = 4 (the device ignores it)
} SuperNetInOut;

// One net handle of either back end (a CPU net or a device net).
typedef void* PST_MCNNNETCL;

#endif
