/* spawn_cost RENAME_STATIC SBSPACER_CMD [SPAWNS] [ROUNDS]
 *
 * What one rename through a started program costs: starts RENAME_STATIC a b
 * and SBSPACER_CMD /C "REN a b" with posix_spawn and waits for each, as
 * sbspacer does under COMSPEC, renaming the file `a` in the current
 * directory to `b` and back. Run it in an empty scratch directory: REN
 * looks up each spelling of a name, which costs more in a large one. The
 * two take turns in ROUNDS rounds (default 10) of SPAWNS / ROUNDS starts
 * each (SPAWNS default 2000), so that drift of the machine hits both
 * alike. Prints the median over the rounds of the microseconds per start
 * and the ratio. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static const char kA[] = "a";
static const char kB[] = "b";

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static void run(char* const argv[]) {
  pid_t child = 0;
  int error = posix_spawn(&child, argv[0], NULL, NULL, argv, environ);
  if (error != 0) {
    fprintf(stderr, "spawn_cost: cannot start %s: %s\n", argv[0], strerror(error));
    exit(1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("spawn_cost: waitpid");
      exit(1);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "spawn_cost: %s failed\n", argv[0]);
    exit(1);
  }
}

/* Microseconds per start over `spawns` starts, alternating the direction. */
static double round_us(char* const forth[], char* const back[], int spawns) {
  double start = now_us();
  for (int i = 0; i < spawns; ++i) run(i % 2 == 0 ? forth : back);
  return (now_us() - start) / spawns;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawn_cost RENAME_STATIC SBSPACER_CMD [SPAWNS] [ROUNDS]\n");
    return 2;
  }
  int spawns = argc > 3 ? atoi(argv[3]) : 2000;
  int rounds = argc > 4 ? atoi(argv[4]) : 10;
  if (spawns < 2 || rounds < 1 || rounds > 1000) return 2;
  int per_round = spawns / rounds;
  if (per_round % 2 != 0) ++per_round; /* the file ends each round where it started */

  int fd = open(kA, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || close(fd) != 0) {
    perror("spawn_cost: create a");
    return 1;
  }
  char* rename_forth[] = {argv[1], (char*)kA, (char*)kB, NULL};
  char* rename_back[] = {argv[1], (char*)kB, (char*)kA, NULL};
  char ren_forth[64], ren_back[64];
  snprintf(ren_forth, sizeof ren_forth, "REN %s %s", kA, kB);
  snprintf(ren_back, sizeof ren_back, "REN %s %s", kB, kA);
  char* cmd_forth[] = {argv[2], (char*)"/C", ren_forth, NULL};
  char* cmd_back[] = {argv[2], (char*)"/C", ren_back, NULL};

  /* One warm-up round each: page cache and the kernel's caches of both programs. */
  round_us(rename_forth, rename_back, 20);
  round_us(cmd_forth, cmd_back, 20);
  double* static_us = calloc((size_t)rounds, sizeof(double));
  double* cmd_us = calloc((size_t)rounds, sizeof(double));
  if (static_us == NULL || cmd_us == NULL) return 1;
  for (int r = 0; r < rounds; ++r) {
    static_us[r] = round_us(rename_forth, rename_back, per_round);
    cmd_us[r] = round_us(cmd_forth, cmd_back, per_round);
  }
  unlink(kA);
  qsort(static_us, (size_t)rounds, sizeof(double), by_value);
  qsort(cmd_us, (size_t)rounds, sizeof(double), by_value);
  double s = static_us[rounds / 2], c = cmd_us[rounds / 2];
  printf("starts: %d of each, in %d rounds\n", per_round * rounds, rounds);
  printf("rename_static: %.1f us per start+wait (rounds %.1f-%.1f)\n", s, static_us[0],
         static_us[rounds - 1]);
  printf("sbspacer-cmd:  %.1f us per start+wait (rounds %.1f-%.1f)\n", c, cmd_us[0],
         cmd_us[rounds - 1]);
  printf("ratio sbspacer-cmd / rename_static: %.2f\n", c / s);
  return 0;
}
