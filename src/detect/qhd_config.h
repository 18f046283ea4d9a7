// The head network's configuration text and its parser.
//
// The text is one NUL-terminated string whose lines are separated by '@'.
// A line is empty, a comment ('#' or ';' first), a section header ('[' first)
// or an option key=value; spaces and tabs are removed before a line is read.
// Each section after the first ("[net]" or "[network]") becomes one layer.
//
// The parser only ever reads text compiled into the library; every record it
// makes comes from the memory handle it is given.
#ifndef VORLUNE_DETECT_QHD_CONFIG_H
#define VORLUNE_DETECT_QHD_CONFIG_H

#include "detect/qhd_net.h"
#include "platform/vl_types.h"

// The embedded configuration of the head network.
extern const char g_qhdConfigText[];

// Parser records: a doubly linked list, a section, an option.
struct CfgNode {
  void* val;
  CfgNode* next;
  CfgNode* prev;
};
struct CfgList {
  i32 size;
  CfgNode* front;
  CfgNode* back;
};
struct CfgSection {
  char* type;  // the header line, e.g. "[convolutional]"
  CfgList* options;
};
struct CfgOption {
  char* key;  // owns the line's bytes; val points into them
  char* val;  // null when the line had no '='
};

// Running parameters handed from layer to layer.
struct CfgParams {
  i32 batch;
  i32 h, w, c;
  i32 inputs;
  i32 index;
  DetNet* net;
  MemHandle mem;
};

// The network built from text (a DetNet from mem with its layers), or null
// after printing the reason to standard error; nothing stays allocated then.
DetNet* NetCfg_Parse(const char* text, MemHandle mem);
// Frees a network made by NetCfg_Parse (layers and record).
void NetCfg_FreeNet(DetNet* net, MemHandle mem);

// A new copy of the characters from *pos to the next '@' or the NUL; *pos
// moves past the separator (or to the NUL). Null at the NUL, and null with
// *failed set when the copy cannot be allocated.
char* NetCfg_ReadLine(const char* text, i32* pos, MemHandle mem, i32* failed);
// Removes every space, tab, line feed and carriage return in place.
void NetCfg_Strip(char* s);
// Splits the line at its first '=' into key and value and appends the option
// (the option takes the line); a line without '=' is a key without value.
// 0 (nothing taken) when the first '=' is the line's last character, -1
// (nothing taken) when the option cannot be allocated, else 1.
i32 NetCfg_ReadOption(char* s, CfgList* options, MemHandle mem);
const char* NetCfg_Find(const CfgList* options, const char* key);
i32 NetCfg_FindInt(const CfgList* options, const char* key, i32 def);
i32 NetCfg_FindIntQuiet(const CfgList* options, const char* key, i32 def);
float NetCfg_FindFloat(const CfgList* options, const char* key, float def);
float NetCfg_FindFloatQuiet(const CfgList* options, const char* key, float def);
const char* NetCfg_FindStr(const CfgList* options, const char* key, const char* def);
// Reports a configuration file that cannot be read: no configuration is ever
// read from files, so this only prints and answers DET_NET_ERR_MEMORY.
i32 NetCfg_FileError(const char* name);

// Section readers: DET_NET_OK and the layer in *out, or DET_NET_ERR_MEMORY
// (the reason printed) with nothing allocated.
i32 NetCfg_ParseNet(const CfgList* options, DetNet* net);
i32 NetCfg_ParseConv(const CfgList* options, const CfgParams& p, DetLayer* out);
i32 NetCfg_ParseMaxpool(const CfgList* options, const CfgParams& p, DetLayer* out);
i32 NetCfg_ParseRegion(const CfgList* options, const CfgParams& p, DetLayer* out);
i32 NetCfg_ParseShortcut(const CfgList* options, const CfgParams& p, DetLayer* out);

#endif
