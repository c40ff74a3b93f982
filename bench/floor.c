/* The least work a pass over a mail directory must do, to measure sbspacer
 * against. Run in a mail directory, it lists the *.msg entries once
 * (readdir, letter case ignored), reads each message whole, pads its
 * SEEN-BY block, and for each message that changed writes NAME.$$$, syncs
 * it, closes it, deletes the message and renames the scratch copy to the
 * message's name. At the end it syncs the directory once, as sbspacer does.
 *
 * Built six times from this source:
 *   floor_inprocess            renames with rename(2) itself;
 *   floor_spawn RENAME_PROGRAM  (-DFLOOR_SPAWN) starts RENAME_PROGRAM FROM TO
 *                              for every rename with posix_spawn and waits
 *                              for it, as sbspacer does with COMSPEC set;
 *   floor_grouped              (-DFLOOR_GROUP=64) writes the scratch copies
 *                              of up to 64 messages (write-back started at
 *                              once), syncs each, then deletes and renames
 *                              them, as sbspacer's file pass does;
 *   floor_unsynced             (-DFLOOR_GROUP=64 -DFLOOR_NO_SYNC) the same
 *                              without the syncs of the copies: what the
 *                              scratch copy, delete and rename cost apart
 *                              from the disk's waits; not loss-proof.
 *   floor_leased               (-DFLOOR_LEASE) floor_inprocess with a read
 *                              lease on each message before its read, as
 *                              sbspacer takes to keep off a message open
 *                              for writing elsewhere.
 *   floor_watched              (-DFLOOR_LEASE -DFLOOR_WATCH) floor_leased
 *                              with an inotify watch on the directory for
 *                              the whole pass, closed before it ends, as
 *                              sbspacer keeps one for its name index: the
 *                              two things every sbspacer run must pay that
 *                              floor_inprocess does not.
 *   floor_fastsearch           (-DFLOOR_FAST_SEARCH) floor_inprocess finding
 *                              the first marker as sbspacer does, memchr on
 *                              its Y and a compare there, instead of memmem.
 *
 * Left out on purpose, as not the least work: owner and mode copying,
 * DOS name resolution, the listing file, screen and run log output. Any
 * failure ends the run with status 1 and a line on standard error. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef FLOOR_GROUP
#define FLOOR_GROUP 1
#endif

/* A scratch copy written and not yet given its message's name. */
struct pending {
  int fd;
  char* name;
  char scratch[300];
};

static const char kSeenBy[] = "SEEN-BY: ";
static const char kPath[] = "\001PATH: ";

static void die(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

/* Start of the last `marker` in text[0, size), or -1. */
static long last_marker(const char* text, size_t size, const char* marker, size_t length) {
  size_t limit = size >= length ? size - length + 1 : 0;
  while (limit > 0) {
    const char* hit = memrchr(text, marker[0], limit);
    if (hit == NULL) return -1;
    if (memcmp(hit, marker, length) == 0) return hit - text;
    limit = (size_t)(hit - text);
  }
  return -1;
}

/* Start of the first `marker` in text[0, size), or NULL; with
 * FLOOR_FAST_SEARCH found as sbspacer finds it, memchr from one place of the
 * marker's byte at `pivot` to the next and a compare there. */
static const char* first_marker(const char* text, size_t size, const char* marker, size_t length,
                                size_t pivot) {
#ifdef FLOOR_FAST_SEARCH
  if (size < length) return NULL;
  const char* at = text + pivot;
  const char* last = text + size - length + pivot;
  while (at <= last) {
    const char* hit = memchr(at, marker[pivot], (size_t)(last - at) + 1);
    if (hit == NULL) return NULL;
    if (memcmp(hit - pivot, marker, length) == 0) return hit - pivot;
    at = hit + 1;
  }
  return NULL;
#else
  (void)pivot;
  return memmem(text, size, marker, length);
#endif
}

/* Pads text into out (room for size + number of lines bytes); returns the
 * number of lines padded. */
static size_t pad(const char* text, size_t size, char* out, size_t* out_size) {
  const char* first = first_marker(text, size, kSeenBy, sizeof kSeenBy - 1, 6); /* its Y */
  if (first == NULL) return 0;
  long last = last_marker(text, size, kSeenBy, sizeof kSeenBy - 1);
  long path = last_marker(text, size, kPath, sizeof kPath - 1);
  if (path > last) last = path;
  size_t start = (size_t)(first - text);
  size_t padded = 0;
  char* at = out;
  memcpy(at, text, start);
  at += start;
  /* Every line that starts at or before the last marker belongs to the block. */
  while (start <= (size_t)last) {
    const char* cr = memchr(text + start, '\r', size - start);
    if (cr == NULL) break; /* a last line without its CR stays as it is */
    size_t end = (size_t)(cr - text);
    memcpy(at, text + start, end - start);
    at += end - start;
    if (end == start || text[end - 1] != ' ') {
      *at++ = ' ';
      ++padded;
    }
    *at++ = '\r';
    start = end + 1;
  }
  memcpy(at, text + start, size - start);
  at += size - start;
  *out_size = (size_t)(at - out);
  return padded;
}

static int is_message_name(const char* name) {
  size_t length = strlen(name);
  return length > 4 && strcasecmp(name + length - 4, ".msg") == 0;
}

#ifdef FLOOR_SPAWN
static const char* rename_program;

static void rename_through(const char* program, char* from, char* to) {
  char* argv[] = {(char*)program, from, to, NULL};
  pid_t child = 0;
  int error = posix_spawn(&child, program, NULL, NULL, argv, environ);
  if (error != 0) {
    errno = error;
    die("spawn", program);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) die("wait for", program);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = EIO;
    die("rename", from);
  }
}
#endif

/* Makes the group's copies durable, then deletes each message and gives
 * its copy the name. */
static void replace_group(struct pending* group, size_t count) {
#ifndef FLOOR_NO_SYNC
  for (size_t i = 0; i < count; ++i) {
    if (fsync(group[i].fd) != 0) die("sync", group[i].scratch);
  }
#endif
  for (size_t i = 0; i < count; ++i) {
    if (close(group[i].fd) != 0) die("close", group[i].scratch);
    if (unlink(group[i].name) != 0) die("delete", group[i].name);
#ifdef FLOOR_SPAWN
    rename_through(rename_program, group[i].scratch, group[i].name);
#else
    if (rename(group[i].scratch, group[i].name) != 0) die("rename", group[i].scratch);
#endif
  }
}

int main(int argc, char** argv) {
#ifdef FLOOR_SPAWN
  if (argc != 2) {
    fprintf(stderr, "usage: floor_spawn RENAME_PROGRAM\n");
    return 2;
  }
  rename_program = argv[1];
#else
  if (argc != 1) {
    fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  }
#endif
#ifdef FLOOR_WATCH
  /* The same entry events sbspacer's index follows; nothing is read from
   * the queue, which a pass over its own directory leaves empty. */
  int watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd < 0 ||
      inotify_add_watch(watch_fd, ".",
                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0)
    die("watch", ".");
#endif
  /* The listing, once. */
  size_t count = 0, capacity = 1024;
  char** names = malloc(capacity * sizeof *names);
  DIR* directory = opendir(".");
  if (names == NULL || directory == NULL) die("list", ".");
  struct dirent* entry;
  while ((entry = readdir(directory)) != NULL) {
    if (!is_message_name(entry->d_name)) continue;
    if (count == capacity) {
      capacity *= 2;
      names = realloc(names, capacity * sizeof *names);
      if (names == NULL) die("list", ".");
    }
    names[count] = strdup(entry->d_name);
    if (names[count++] == NULL) die("list", ".");
  }
  closedir(directory);

  size_t buffer_size = 1 << 16;
  char* text = malloc(buffer_size);
  char* out = malloc(2 * buffer_size + 1);
  if (text == NULL || out == NULL) die("allocate", "buffers");
  size_t rewritten = 0;
  static struct pending group[FLOOR_GROUP];
  size_t grouped = 0;
  for (size_t i = 0; i < count; ++i) {
    const char* name = names[i];
    int fd = open(name, O_RDONLY | O_CLOEXEC);
#ifdef FLOOR_LEASE
    if (fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) != 0) die("lease", name);
#endif
    if (fd < 0) die("open", name);
    struct stat info;
    if (fstat(fd, &info) != 0) die("stat", name);
    size_t size = (size_t)info.st_size;
    if (size > buffer_size) {
      buffer_size = size;
      free(text);
      free(out);
      text = malloc(buffer_size);
      out = malloc(2 * buffer_size + 1);
      if (text == NULL || out == NULL) die("allocate", "buffers");
    }
    size_t got = 0;
    while (got < size) {
      ssize_t n = read(fd, text + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die("read", name);
      got += (size_t)n;
    }
    close(fd);
    size_t out_size = 0;
    if (pad(text, size, out, &out_size) == 0) continue;

    struct pending* copy = &group[grouped++];
    copy->name = names[i];
    size_t base = strlen(name) - 4;
    snprintf(copy->scratch, sizeof copy->scratch, "%.*s.$$$", (int)base, name);
    copy->fd = open(copy->scratch, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (copy->fd < 0) die("create", copy->scratch);
    size_t put = 0;
    while (put < out_size) {
      ssize_t n = write(copy->fd, out + put, out_size - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die("write", copy->scratch);
      put += (size_t)n;
    }
#if FLOOR_GROUP > 1 && !defined(FLOOR_NO_SYNC)
    if (sync_file_range(copy->fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
      die("write back", copy->scratch);
#endif
    if (grouped == FLOOR_GROUP) {
      replace_group(group, grouped);
      rewritten += grouped;
      grouped = 0;
    }
  }
  replace_group(group, grouped);
  rewritten += grouped;
  /* One sync of the directory makes all the renames durable. */
  if (rewritten > 0) {
    int dir_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0 || fsync(dir_fd) != 0) die("sync", ".");
    close(dir_fd);
  }
#ifdef FLOOR_WATCH
  close(watch_fd);
#endif
  printf("floor: %zu messages, %zu rewritten\n", count, rewritten);
  return 0;
}
