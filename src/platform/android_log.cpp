#include "platform/android_log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_logLock;
VlLogSink g_sink = nullptr;
void* g_sinkUser = nullptr;
std::atomic<int> g_minPrio{ANDROID_LOG_WARN};

// -1 until the variable is read; then 0 or 1.
std::atomic<int> g_steps{-1};
// Time of the previous step line (under g_logLock); none before the first.
bool g_haveLastStep = false;
std::chrono::steady_clock::time_point g_lastStep;

int ReadStepSwitch() {
  const char* v = std::getenv("VORLUNE_LOG_STEPS");
  return v && v[0] && std::strcmp(v, "0") != 0 ? 1 : 0;
}
}  // namespace

extern "C" {

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  if (prio < g_minPrio.load(std::memory_order_relaxed) || !fmt) return 0;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  const char* t = tag ? tag : "";
  std::lock_guard<std::mutex> g(g_logLock);
  if (g_sink) {
    g_sink(prio, t, buf, g_sinkUser);
  } else {
    size_t len = std::strlen(buf);
    bool nl = len > 0 && buf[len - 1] == '\n';
    std::fprintf(stderr, "%s: %s%s", t, buf, nl ? "" : "\n");
  }
  return n;
}

void VlLog_SetSink(VlLogSink sink, void* user) {
  std::lock_guard<std::mutex> g(g_logLock);
  g_sink = sink;
  g_sinkUser = user;
}

void VlLog_SetMinPriority(int prio) { g_minPrio.store(prio); }

int VlLog_StepsEnabled(void) {
  // Read once, at the first step line: the library itself sets environment
  // variables at Init, so reading at every line could race with another
  // thread's setenv.
  int on = g_steps.load(std::memory_order_acquire);
  if (on < 0) {
    int expected = -1;
    on = ReadStepSwitch();
    if (!g_steps.compare_exchange_strong(expected, on)) on = expected;
  }
  return on;
}

void VlLog_ReloadStepSwitch(void) {
  g_steps.store(ReadStepSwitch(), std::memory_order_release);
  std::lock_guard<std::mutex> g(g_logLock);
  g_haveLastStep = false;
}

void VlLog_Step(const char* tag, const char* line) {
  if (!VlLog_StepsEnabled() || !line) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(g_logLock);
  const double ms = g_haveLastStep ? std::chrono::duration<double, std::milli>(now - g_lastStep).count() : 0.0;
  g_lastStep = now;
  g_haveLastStep = true;
  const size_t len = std::strlen(line);
  const bool nl = len > 0 && line[len - 1] == '\n';
  std::fprintf(stderr, "%s: +%.1f ms %s%s", tag ? tag : "", ms, line, nl ? "" : "\n");
}

}  // extern "C"
