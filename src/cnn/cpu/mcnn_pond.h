// Steps of the image-pond planner (mcCreateFeaturMapPond in mcnn_net.h).
// The node list lives only while the pond is planned: a singly linked list
// of McnnImgNode blocks from MMemAlloc(0, ...), described by its head, its
// node count and the id counter (the last index handed out). The caller
// frees the nodes with MMemFree(0, node) when planning ends.
#ifndef VORLUNE_CNN_CPU_MCNN_POND_H
#define VORLUNE_CNN_CPU_MCNN_POND_H

#include "cnn/cpu/mcnn_net.h"

// Gives the image record a node and writes its index into bits 12-19 of the
// record's id word (bits 0-11 and 20-23 stay). An empty list takes the
// record as its first node; a list of one node always grows; from two nodes
// on the first free node whose iImgPitch x iImgChnl holds the record's is
// taken, else a node is appended with mcAddImgNode.
// MCNN_OK, MCNN_ERR_MODEL (index above 255, or a failed allocation on an
// empty list or one of two or more nodes) or MCNN_ERR_NODE_LIST (a failed
// allocation on a list of one node).
u32 mcGetImgFromImgNodeList(McnnImage* image, i32* counter, i32* count, McnnImgNode** head);

// Appends a used node of the record's shape with index counter + 1 (pitch
// (H x W + 3) & ~3), sets the record's node bits, and grows counter and
// count. Error codes as mcGetImgFromImgNodeList.
u32 mcAddImgNode(McnnImage* image, i32* counter, i32* count, McnnImgNode** head);

// Hands node `nodeIndex` back (iUsed 0). With one node the head must carry
// that index; with more, the first node of that index is freed.
// MCNN_OK or MCNN_ERR_THROW_IMAGE (no such node, or an empty list).
u32 mcThrowImgToImgList(i32 nodeIndex, i32 count, McnnImgNode* head);

// Checks layer `layer`'s shapes and placement for its type and gives its
// outputs nodes (own ones, or its first input's when in place), reserving
// and handing back at once the scratch shapes (bordered convolution input,
// padded pooling input, uncropped deconvolution output). Logs the type's
// message and step message on failure. MCNN_OK, MCNN_ERR_MODEL, or the code
// of a node step.
u32 mcSetLayerOutFeatureMapInfo(McnnNet* net, i32 layer, i32* counter, i32* count, McnnImgNode** head);

// The node list of one planning run as a layer kind's plan step sees it.
struct McnnPlanList {
  i32* counter;
  i32* count;
  McnnImgNode** head;
};

// What the kinds' plan steps share.
namespace mcnnplan {
// A scratch-shape record (bordered, padded or uncropped) of base's
// dimensions and id takes a node and hands it back at once; *idWord gets
// its id word.
u32 ScratchNode(McnnPlanList* l, const McnnImage& base, i32 C, i32 H, i32 W, u32* idWord);
// The first input and the output have equal width, height and channels;
// else msg (when not null) is logged.
bool Equal(const McnnLayerUnit* u, const char* msg);
// Every output takes a node of its own.
u32 OwnNodes(McnnPlanList* l, McnnLayerUnit* u);
// Either placement in framework 187; in place only in 170 (placeMsg when
// not); any other framework logs fwMsg. MCNN_OK or MCNN_ERR_MODEL.
u32 Flexible(const McnnNet* net, McnnLayerUnit* u, const char* placeMsg, const char* fwMsg, McnnPlanList* l);
// In place (the output takes its input's node), or msg and MCNN_ERR_MODEL.
u32 MustInPlace(McnnLayerUnit* u, const char* msg);
// Out of place with nodes of its own, or msg and MCNN_ERR_MODEL.
u32 MustOutPlace(McnnLayerUnit* u, const char* msg, McnnPlanList* l);
}  // namespace mcnnplan

// Copies iImgDim, the whole id word and iImgPitch of each output record of
// layer `layer` into every input record of the later layers that names the
// same image with the same channels, height and width.
void mcUpdateLatterLayeInpImgDim(McnnNet* net, i32 layer);

#endif
