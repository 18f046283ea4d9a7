// Stand-in for the phone's log library: one process-wide sink.
// By default lines below warning priority are dropped; warnings and errors go
// to standard error as "tag: message". Engine step lines have a switch of
// their own (VlLog_Step).
#ifndef VORLUNE_PLATFORM_ANDROID_LOG_H
#define VORLUNE_PLATFORM_ANDROID_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum VlLogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8
};

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// A sink receives every line at or above the minimum priority, already formatted.
typedef void (*VlLogSink)(int prio, const char* tag, const char* message, void* user);
// Installs a sink (null restores standard error); returns nothing.
void VlLog_SetSink(VlLogSink sink, void* user);
// Lines below this priority are dropped before formatting (default ANDROID_LOG_WARN).
void VlLog_SetMinPriority(int prio);

// Step lines of the engines (a developer's aid): written to standard error
// when the environment variable VORLUNE_LOG_STEPS is set to anything but
// "" or "0" at the first step line of the process, else dropped. Each line
// reads "tag: +T ms line", T the milliseconds since the previous step line
// of the process (for an engine's end-of-step lines, roughly the step's
// own time). Callers pass the formatted line; safe from any thread.
void VlLog_Step(const char* tag, const char* line);
// Whether step lines are written (the variable is read once).
int VlLog_StepsEnabled(void);
// Reads the variable again (for tests that change it).
void VlLog_ReloadStepSwitch(void);

#ifdef __cplusplus
}
#endif

#endif
