/* lookup_cost [COUNT]: what a name lookup costs in the current directory,
 * the price of each spelling that DOS name resolution tries.
 *
 * Run in a mail directory of 1.msg .. COUNT.msg (default: 10000). Times
 * fstatat(AT_SYMLINK_NOFOLLOW) over COUNT names of four kinds, one pass each:
 *   N.msg            present (what the open of a message looks up)
 *   N.MsG, first     absent, never asked before: the file system searches
 *                    its directory blocks and the kernel records the miss
 *   N.MsG, again     absent, asked before: the recorded miss answers
 *   N.mSg, first     absent, another fresh spelling, to check the first */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static void pass(const char* label, const char* format, int count) {
  char name[64];
  struct stat info;
  int found = 0;
  double start = now_us();
  for (int i = 1; i <= count; ++i) {
    snprintf(name, sizeof name, format, i);
    if (fstatat(AT_FDCWD, name, &info, AT_SYMLINK_NOFOLLOW) == 0) ++found;
  }
  double us = (now_us() - start) / count;
  printf("%-22s %6.2f us per lookup (%d of %d found)\n", label, us, found, count);
}

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 10000;
  if (count < 1) return 2;
  pass("N.msg (present)", "%d.msg", count);
  pass("N.MsG (absent, first)", "%d.MsG", count);
  pass("N.MsG (absent, again)", "%d.MsG", count);
  pass("N.mSg (absent, first)", "%d.mSg", count);
  return 0;
}
