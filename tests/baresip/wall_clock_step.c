/* Preloaded into a peer a test starts: the peer's wall clock (gettimeofday, time) steps
 * VORLAN_CLOCK_STEP seconds forward once the peer has run VORLAN_CLOCK_STEP_AFTER seconds, as
 * a machine's clock steps when a time server first sets it. The machine's own clock and
 * every other program are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static long Offset(void) {
  static int ready;
  static struct timespec started;
  static long step, after;
  if (!ready) {
    ready = 1;
    clock_gettime(CLOCK_MONOTONIC, &started);
    const char* s = getenv("VORLAN_CLOCK_STEP");
    const char* a = getenv("VORLAN_CLOCK_STEP_AFTER");
    step = s ? atol(s) : 0;
    after = a ? atol(a) : 0;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec - started.tv_sec >= after ? step : 0;
}

int gettimeofday(struct timeval* tv, void* tz) {
  static int (*real)(struct timeval*, void*);
  if (!real) real = (int (*)(struct timeval*, void*))dlsym(RTLD_NEXT, "gettimeofday");
  const int result = real(tv, tz);
  if (tv) tv->tv_sec += Offset();
  return result;
}

time_t time(time_t* out) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  if (out) *out = tv.tv_sec;
  return tv.tv_sec;
}
