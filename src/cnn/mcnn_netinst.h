// Network instances: what the refocus, stereo depth and HDR engines call to
// run a network without handling model descriptors or forward records.
//
//   McnnNetInst* net = nullptr;
//   u32 st = mcNetInstCreate(0, 1012, mcGetDepthNetSetup(), &net);
//   ... mcNetInstPrepareInput(frame, crop, 0, net, rgb);   // optional
//   st = mcNetInstRunU8(net, rgb, 0, mask, 0);             // or mcNetInstRunF32
//   mcNetInstRelease(&net);
//
// The net id selects, through a built-in registry, the input size, the output
// channel count and the processing kind (which extra planes go into the net,
// how the image is converted, which back end runs it, how the result is
// turned into a byte map). The model set-up callback fills the instance's
// names, sizes and scaling and builds its net on the CPU or the device.
//
// Status codes: 0 success, 2 bad argument or unknown net id, 4 no memory, 5 a
// model could not build its net, or a network's own code from a forward.
// An instance belongs to one caller at a time; separate instances may run in
// parallel. The registry is constant data, safe to read from any thread.
#ifndef VORLUNE_CNN_MCNN_NETINST_H
#define VORLUNE_CNN_MCNN_NETINST_H

#include "cnn/core/mcnn_supernet.h"

#define MCNN_NET_ID_MIN 1
#define MCNN_NET_ID_MAX 2001
// Kind of the ids without a registry row: no processing.
#define MCNN_KIND_NONE 20

typedef struct McnnNetInst McnnNetInst;

// Model set-up callback: fills the instance's names, size, mean and scale and
// creates its net (CPU or device); 0 or a status.
typedef u32 (*McnnNetSetupFn)(McnnNetInst* inst);

struct McnnNetInst {
  MemHandle hMemHandle;  // every buffer of the instance (0 = process heap)
  i32 iNetId;            // 1 to 2001
  i32 iThreadNum;        // thread count of CPU forwards; 1 after creation
  u32 iNetInpWth;        // network input size (registry; a callback may replace it)
  u32 iNetInpHgt;
  u32 iNetOutChnl;       // output channels (registry)
  ImageFrame stMaskImg;  // grey image (0x701) of the input size, pitch = width, zeroed
  i32 iMaskReady;        // set by the caller; several kinds refuse to run while below 1
  u8* pu8MaskA;          // two zeroed planes of width x height bytes
  u8* pu8MaskB;
  float fInpMean;  // mean and divisor of the float input kinds
  float fInpScale;
  PST_MCNNNETCL* pstNetCL;   // device net array of one net
  PST_MCNNNETCL* pstNetCpu;  // CPU net array of one net
  char acInpName0[MCNN_NAME_LEN];
  char acInpName1[MCNN_NAME_LEN];
  char acInpName2[MCNN_NAME_LEN];
  char acOutName0[MCNN_NAME_LEN];
  char acOutName1[MCNN_NAME_LEN];  // output of the second net (kind 1)
  u32 iNet0Wth;                    // input size of the first net of kind 1
  u32 iNet0Hgt;
  PST_MCNNNETCL* pstNetCL2;  // second device net of kind 1
};

// --- instances and registry

// Creates the instance of `netId` (1..2001) with memory handle `mem` and runs
// `setup` on it; *out must be null. 0, 2 (out null, *out set, id outside the
// range, null setup), 4 (no memory) or the callback's status. All or nothing.
u32 mcNetInstCreate(MemHandle mem, i32 netId, McnnNetSetupFn setup, McnnNetInst** out);
// Releases the instance, its planes and nets, and clears *handle; a null
// handle or instance does nothing.
void mcNetInstRelease(McnnNetInst** handle);
// The id's input side into both width and height (0 for ids without a row):
// 0, or 2 for an id outside 1..2001.
u32 mcNetInstGetProcSize(i32 netId, u32* width, u32* height);
// The id's registry row: side, side, output channels; 0 or 2 (id outside the
// range, null pointer).
u32 mcNetRegistryLookup(i32 netId, u32* width, u32* height, u32* outChannels);
// The processing kind of an id; MCNN_KIND_NONE (20) for ids without one.
i32 mcNetInstGetKind(i32 netId);

// --- runs (the pitch arguments are not used: image and output are dense)

// Runs the net on a width x height x 3 byte image (bytes fed in stored order)
// and writes the width x height byte map.
u32 mcNetInstRunU8(McnnNetInst* inst, const u8* image, u64 imagePitch, u8* output, u64 outputPitch);
// The same, giving the net's iNetOutChnl float planes of width x height.
u32 mcNetInstRunF32(McnnNetInst* inst, const u8* image, u64 imagePitch, float* output, u64 outputSize);
// Crops (null = whole frame; clipped to the frame), resizes to the instance
// size, turns (0, 90, 180, 270, 360) and converts a 0x801, 0x802 or 0x201
// frame into the instance's width x height x 3 byte image (0x201 layout) at
// dst. 0, 2 (null inst/dst/src, other formats, bad angle), 4, or the image
// primitive's code.
u32 mcNetInstPrepareInput(const ImageFrame* src, const IntRect* crop, i32 rotationDeg, McnnNetInst* inst, u8* dst);

// --- built-in networks: set-up callbacks and their getters

u32 mcSetupDepthNet(McnnNetInst* inst);  // 160 x 160, CPU, "data" + "premask" -> "3out"
u32 mcSetupSegNet(McnnNetInst* inst);    // 320 x 320, device, "input_1" -> "conv2d_1/BiasAdd"
u32 mcSetupHdrNet(McnnNetInst* inst);    // 288 x 288, device, "data" -> "topout"; sets iNetId 5
McnnNetSetupFn mcGetDepthNetSetup(void);
McnnNetSetupFn mcGetSegNetSetup(void);
McnnNetSetupFn mcGetHdrNetSetup(void);

#endif
