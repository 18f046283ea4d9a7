// CPU entry points: build, run and release nets from model descriptors. The
// device family (mcSuperNetCLCreate_cl ...) takes the same records.
#ifndef VORLUNE_CNN_CPU_MCNN_SUPERNET_CPU_H
#define VORLUNE_CNN_CPU_MCNN_SUPERNET_CPU_H

#include "cnn/core/mcnn_supernet.h"

// An array of nNets handles (heap), or null: null infos, no memory, or a net
// that failed to build (the ones built are released). nNets < 1 gives an
// empty array.
PST_MCNNNETCL* mcSuperNetCLCreate(i32 nNets, const SuperNetInf* infos);
// As mcSuperNetCLCreate; *code (when not null) receives 0, or why the array
// is null: MCNN_ERR_NO_MEMORY for a failed allocation, else the failing
// net's build code (MCNN_ERR_PLATFORM for null infos).
PST_MCNNNETCL* mcSuperNetCLCreateCode(i32 nNets, const SuperNetInf* infos, u32* code);
// Runs every net in order (later nets run after a failure) with its forward
// record; the OR of the codes, 0 when all ran; 0xFFFFFFFF for null arguments.
u32 mcSuperNetCLForward(PST_MCNNNETCL* nets, i32 nNets, SuperNetInOut* io);
// Releases the first nNets non-null nets and frees the array; null logs.
void mcSuperNetCLRelease(i32 nNets, PST_MCNNNETCL* nets);

#endif
