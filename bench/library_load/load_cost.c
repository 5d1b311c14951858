/* bench_library_load [rounds] [library]: loads libkorvan.so (or the given
 * library) and a minimal shared library, each in a fresh child process,
 * alternating, and prints the median time dlopen takes and the median growth
 * of the child's peak resident set, with their differences. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct sample {
  double ms;
  long kib;
};

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Peak, not current, resident set of the calling process (kilobytes on Linux), so a load's high
   point counts even if memory is freed again. */
static long peak_kib(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

/* Loads library once in a forked child that pipes its sample back, so each load starts fresh.
   Returns 0 only when a whole sample arrived and the child exited with status 0, else -1. */
static int measure(const char* library, struct sample* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    struct sample s;
    long before = peak_kib();
    double start = now_ms();
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    s.ms = now_ms() - start;
    s.kib = peak_kib() - before;
    if (!handle) {
      fprintf(stderr, "%s\n", dlerror());
      _exit(1);
    }
    if (write(fds[1], &s, sizeof s) != (ssize_t)sizeof s) _exit(1);
    _exit(0);
  }
  /* Without closing the write end here, read would block forever when the child exits without
     writing, as after a failed dlopen. */
  close(fds[1]);
  ssize_t got = read(fds[0], out, sizeof *out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == (ssize_t)sizeof *out && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

static int by_ms(const void* a, const void* b) {
  double x = ((const struct sample*)a)->ms, y = ((const struct sample*)b)->ms;
  return x < y ? -1 : x > y;
}
static int by_kib(const void* a, const void* b) {
  long x = ((const struct sample*)a)->kib, y = ((const struct sample*)b)->kib;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  /* A non-numeric count gives 0 from atoi, which is raised to 1 below. */
  int rounds = argc > 1 ? atoi(argv[1]) : 200;
  const char* library = argc > 2 ? argv[2] : KORVAN_LIBRARY_FILE;
  if (rounds < 1) rounds = 1;
  struct sample* lib = calloc((size_t)rounds, sizeof *lib);
  struct sample* floor = calloc((size_t)rounds, sizeof *floor);
  if (!lib || !floor) return 1;
  for (int i = 0; i < rounds; ++i) {
    /* Each round loads the minimal library and then the measured one, so drift touches both series
       alike; any failure ends the run. */
    if (measure(KORVAN_MINIMAL_LIBRARY_FILE, &floor[i]) != 0 || measure(library, &lib[i]) != 0) {
      fprintf(stderr, "loading failed\n");
      return 1;
    }
  }
  /* Each array is sorted once per column, so a row's median time and median size may come from
     different rounds. For an even count, rounds / 2 is the upper middle: 200 rounds give element
     100. */
  qsort(lib, (size_t)rounds, sizeof *lib, by_ms);
  double lib_ms = lib[rounds / 2].ms;
  qsort(floor, (size_t)rounds, sizeof *floor, by_ms);
  double floor_ms = floor[rounds / 2].ms;
  qsort(lib, (size_t)rounds, sizeof *lib, by_kib);
  long lib_kib = lib[rounds / 2].kib;
  qsort(floor, (size_t)rounds, sizeof *floor, by_kib);
  long floor_kib = floor[rounds / 2].kib;
  printf("%d rounds, medians, each load in a fresh process\n", rounds);
  printf("%-28s %10s %14s\n", "library", "dlopen ms", "peak RSS KiB");
  printf("%-28s %10.3f %14ld\n", "minimal shared library", floor_ms, floor_kib);
  printf("%-28s %10.3f %14ld\n", "libkorvan.so", lib_ms, lib_kib);
  printf("%-28s %10.3f %14ld\n", "difference", lib_ms - floor_ms, lib_kib - floor_kib);
  return 0;
}
