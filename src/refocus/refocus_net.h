// The disparity steps reach the CNN engine's network instances through a
// table of four calls (QdsNetOps); this is the table over the real instance
// layer, which every engine starts with.
#ifndef VORLUNE_REFOCUS_REFOCUS_NET_H
#define VORLUNE_REFOCUS_REFOCUS_NET_H

#include "refocus/disparity/disp_state.h"

// mcNetInstCreate / mcNetInstGetProcSize / mcNetInstRunU8 / mcNetInstRelease.
// The set-up argument of create is the net's McnnNetSetupFn (null: the
// instance layer refuses it with 2).
const QdsNetOps* RefocusNet_CnnOps(void);

// The set-up callback of a net as the engine stores it (RefocusEngine_SetNet).
void* RefocusNet_SetupArg(u32 (*setup)(McnnNetInst*));

#endif
