/* The floor under file_scanner's runs: a program that does what the data
 * model makes any implementation do, and nothing of the codec's own work.
 * It reads the same input, holds the same texts at the same time and writes
 * as many bytes to the same destinations; the texts' characters are not
 * computed but filled in, each written once. It is C and links only the C
 * library, so that its start-up is what a process costs and nothing more.
 * Its long texts lie in mappings on 2 MiB boundaries offered for large pages,
 * and a released one is written again by the next text that fits in it: the
 * fewest page faults and the least clearing of fresh memory that holding
 * those texts allows. scripts/bench times it beside file_scanner: the
 * difference is what the passes cost.
 *
 *   floor encode LAYER2_LENGTH LAYER3_LENGTH  < answers (1, folder, 2, 5, C)
 *   floor decode BIT_LENGTH                    < answers (x, x, 4, code, C)
 *   floor empty                                < answers (x, x, 5, C)
 *
 * The lengths are those of the texts that file_scanner makes for the same
 * input: the layer-2 and layer-3 texts that the encode run shows, and the bit
 * text that the decode run packs.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- texts ---- */

enum { large_page = 2 << 20, mapped_from = 1 << 20, kept_most = 4 };

struct block {
  char* data;
  size_t size;
};
static struct block kept[kept_most];
static int kept_count;

static void drop_kept(void) {
  for (int i = 0; i < kept_count; ++i) munmap(kept[i].data, kept[i].size);
  kept_count = 0;
}

static struct block map_block(size_t room) {
  for (int i = 0; i < kept_count; ++i) {
    if (kept[i].size >= room) {
      struct block b = kept[i];
      kept[i] = kept[--kept_count];
      return b;
    }
  }
  drop_kept();
  const size_t size = (room + large_page - 1) & ~(size_t)(large_page - 1);
  char* const raw =
      mmap(NULL, size + large_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) exit(1);
  const uintptr_t start = ((uintptr_t)raw + large_page - 1) & ~(uintptr_t)(large_page - 1);
  if (start > (uintptr_t)raw) munmap(raw, start - (uintptr_t)raw);
  const uintptr_t end = (uintptr_t)raw + size + large_page;
  if (end > start + size) munmap((void*)(start + size), end - start - size);
#ifdef MADV_HUGEPAGE
  madvise((void*)start, size, MADV_HUGEPAGE);
#endif
  struct block b = {(char*)start, size};
  return b;
}

struct text {
  char* data;
  size_t size, room, mapped;
};

static struct text text_of(size_t room) {
  struct text t = {NULL, 0, room, 0};
  if (room + 1 >= mapped_from) {
    const struct block b = map_block(room + 1);
    t.data = b.data;
    t.mapped = b.size;
  } else {
    t.data = malloc(room + 1);
    if (t.data == NULL) exit(1);
  }
  return t;
}

static void release(struct text* t) {
  if (t->mapped != 0) {
    if (kept_count == kept_most) drop_kept();
    kept[kept_count].data = t->data;
    kept[kept_count++].size = t->mapped;
  } else {
    free(t->data);
  }
  t->data = NULL;
  t->size = t->room = t->mapped = 0;
}

static void fill(struct text* t, size_t n, char c) {
  memset(t->data + t->size, c, n);
  t->size += n;
}

/* A pass: its output made in a fresh text of its length, handed over to the
 * input's place, the input's memory given back. */
static void pass(struct text* work, size_t length, char c) {
  struct text next = text_of(length + 1);
  fill(&next, length, c);
  release(work);
  *work = next;
}

/* ---- output ---- */

static void write_fd(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) exit(1);
    p += w;
    n -= (size_t)w;
  }
}

static char out[1 << 16];
static size_t out_size;

static void flush(void) {
  write_fd(1, out, out_size);
  out_size = 0;
}

static void say_n(const char* p, size_t n) {
  if (out_size + n > sizeof out) flush();
  if (n >= sizeof out) {
    write_fd(1, p, n);
  } else {
    memcpy(out + out_size, p, n);
    out_size += n;
  }
}

static void say(const char* s) {
  say_n(s, strlen(s));
}

/* ---- input ---- */

static char in[1 << 16];
static size_t in_pos, in_end;

/* One line of standard input; a long line is read straight into its room,
 * which is what a file on standard input still holds. */
static struct text read_line(void) {
  flush();
  char start[1 << 16];
  size_t start_size = 0;
  for (;;) {
    if (in_pos == in_end) {
      if (start_size > 0) break;
      const ssize_t n = read(0, in, sizeof in);
      if (n <= 0) return text_of(0);
      in_pos = 0;
      in_end = (size_t)n;
    }
    const char* at = in + in_pos;
    const char* nl = memchr(at, '\n', in_end - in_pos);
    if (nl != NULL) {
      const size_t n = (size_t)(nl - at);
      if (start_size + n <= sizeof start) {
        memcpy(start + start_size, at, n);
        start_size += n;
        in_pos += n + 1;
        struct text line = text_of(start_size);
        memcpy(line.data, start, start_size);
        line.size = start_size;
        return line;
      }
    }
    const size_t n = in_end - in_pos;
    memcpy(start + start_size, at, n);
    start_size += n;
    in_pos = in_end;
    if (start_size == sizeof start) break;
  }
  struct stat st;
  const off_t at = lseek(0, 0, SEEK_CUR);
  const size_t left = fstat(0, &st) == 0 && at >= 0 && st.st_size > at ? (size_t)(st.st_size - at)
                                                                       : (size_t)1 << 20;
  struct text line = text_of(start_size + left + 1);
  memcpy(line.data, start, start_size);
  line.size = start_size;
  for (;;) {
    const size_t before = line.size;
    size_t want = line.room - line.size;
    if (want > (1 << 20)) want = 1 << 20;
    const ssize_t n = read(0, line.data + line.size, want);
    if (n <= 0) return line;
    line.size += (size_t)n;
    const char* nl = memchr(line.data + before, '\n', (size_t)n);
    if (nl != NULL) {
      const size_t end = (size_t)(nl - line.data);
      in_end = line.size - end - 1;
      memcpy(in, line.data + end + 1, in_end);
      in_pos = 0;
      line.size = end;
      return line;
    }
    if (line.size == line.room) return line; /* longer than the file said: enough for a floor */
  }
}

static void skip_line(void) {
  struct text t = read_line();
  release(&t);
}

/* ---- the runs ---- */

static const char banner[] = "9 DI VIDUR IVIVAVEZI ZAR IDERODOVE:\n";
static const char first[] = "ENTER 1 TO CRYPT OR ENTER 4 TO DECRYPT AND MAKE A TEXT FILE:\n";
static const char second[] =
    "ENTER 2 TO CRYPT THE TEXT FILE OR ENTER 4 TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:\n";
static const char third[] = "ENTER 4 TO DECRYPT THE ENCRYPTED DATA OR ENTER 5 TO DO NOTHING:\n";
static const char closing[] = "ENTER C TO CLOSE FILE SCANNER.\n";

static struct text work;
static int count;
static size_t layer2_length, layer3_length;
static char block[1 << 18];

static int has_txt_extension(const char* name) {
  const size_t n = strlen(name);
  return n > 4 && strcmp(name + n - 4, ".txt") == 0;
}

static void encode_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) exit(1);
  release(&work);
  work = text_of(8 * (size_t)st.st_size);
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) fill(&work, 8 * (size_t)n, '0');
  pass(&work, work.size / 2, '2');
  pass(&work, layer2_length, '6');
}

/* Every entry below the folder is counted; the regular files named *.txt are
 * read and their texts made. */
static void walk(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == NULL) exit(1);
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    ++count;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    struct stat st;
    if (stat(path, &st) != 0) exit(1);
    if (S_ISDIR(st.st_mode)) {
      walk(path);
    } else if (S_ISREG(st.st_mode) && has_txt_extension(entry->d_name)) {
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) exit(1);
      encode_file(fd);
      close(fd);
    }
  }
  closedir(dir);
}

static int encode(void) {
  say(banner);
  say(first);
  skip_line();
  say("ENTER THE FOLDER TO SCAN AND COMPRESS TEXT FILES: ");
  struct text folder = read_line();
  folder.data[folder.size] = '\0';
  say("NUMBER OF FILES BEING SCANNED:\n");
  flush();
  walk(folder.data);
  release(&folder);
  say("TOTAL FILES SCANNED:\n");
  char number[32];
  snprintf(number, sizeof number, "%d \n", count);
  say(number);
  say(second);
  skip_line();
  say_n(work.data, work.size);
  say("\n");
  pass(&work, layer3_length, 'a');
  say("ENCRYPTED DATA\n");
  say_n(work.data, work.size);
  say("\n");
  say(third);
  skip_line();
  say(closing);
  skip_line();
  flush();
  return 0;
}

/* The dialogue up to the third answer when the first answer is not "1":
 * nothing scanned, nothing shown. */
static void unscanned_opening(void) {
  say(banner);
  say(first);
  skip_line();
  say("TOTAL FILES SCANNED:\n0 \n");
  say(second);
  skip_line();
  say("ENCRYPTED DATA\n\n");
  say(third);
  skip_line();
}

static int decode(size_t bit_length) {
  unscanned_opening();
  say("ENTER DATA TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:\n");
  struct text line = read_line();
  /* The decoded bit text beside the line, then the writer's own copy. */
  struct text bits = text_of(bit_length);
  fill(&bits, bit_length, '0');
  struct text copy = text_of(bits.size + 7);
  memcpy(copy.data, bits.data, bits.size);
  copy.size = bits.size;
  fill(&copy, (8 - copy.size % 8) % 8, '0');
  const int fd = open("Original data.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  /* As many bytes as the packed copy, in blocks of the same size. */
  const size_t chunk = (size_t)1 << 16;
  const size_t bytes = copy.size / 8;
  for (size_t at = 0; at < bytes; at += chunk) {
    write_fd(fd, copy.data + at, bytes - at < chunk ? bytes - at : chunk);
  }
  close(fd);
  release(&copy);
  release(&bits);
  release(&line);
  say(closing);
  skip_line();
  flush();
  return 0;
}

static int empty(void) {
  unscanned_opening();
  say(closing);
  skip_line();
  flush();
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "encode") == 0 && argc == 4) {
    layer2_length = strtoull(argv[2], NULL, 10);
    layer3_length = strtoull(argv[3], NULL, 10);
    return encode();
  }
  if (strcmp(mode, "decode") == 0 && argc == 3) return decode(strtoull(argv[2], NULL, 10));
  if (strcmp(mode, "empty") == 0 && argc == 2) return empty();
  fputs("usage: floor encode LAYER2_LENGTH LAYER3_LENGTH | decode BIT_LENGTH | empty\n", stderr);
  return 2;
}
