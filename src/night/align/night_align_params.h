// Parameter and result record of the align-and-fuse stage, read by the
// stage's steps (ranking, selection, registration, fusion).
#ifndef VORLUNE_NIGHT_ALIGN_NIGHT_ALIGN_PARAMS_H
#define VORLUNE_NIGHT_ALIGN_NIGHT_ALIGN_PARAMS_H

#include "night/align/dense_mat.h"
#include "night/night_handle.h"

typedef struct NightAlignParams {
  i64 iRefIndex;       // in: requested reference (negative: the stage chooses); out: the one used
  i32 iFrameCount;     // input frame count, then the frames kept
  i64 iLevel;          // fusion level -1..10 (-1: noise measured)
  i64 iStripLevels;
  i64 iWindowBoost;
  i64 iPostFlag;
  i32 iChromaMedianOn;
  i32 iMedianSize;
  i32 iMaxFrames;      // at least 1: at most this many frames are kept
  i32 iCompletionOn;
  i32 iReduceMode;
  i64 lOption24;
  IntRect rcValid;
  i32 aiFrameUsed[NIGHT_MAX_FRAMES];
  i32 aiScore[NIGHT_MAX_FRAMES];
  f32 afNoiseBand[8];
  f32 fNoise;
  i32 iKeptCount;
  i32 aiSharpen[2];
  i32 iSharpenSpare;
  i32 iSharpenSigma;
  i32 aiKeptSlot[NIGHT_MAX_FRAMES];
  ImageFrame stTexture;
  i32 iRefScale;
  i32 iPyrMode;        // 4 once the registration prepares quarter-size pyramids
  i64 lRunMark;
  i32 iStripLevelsUsed;
  NightArray<DenseMat> avPyramid[NIGHT_MAX_FRAMES];
} NightAlignParams;

#endif
