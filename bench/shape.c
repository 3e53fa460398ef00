/* The shape of a streaming filter with none of its computation: the floor
 * that layercode's runs are measured against.
 *
 *   shape IN_LENGTH OUT_LENGTH [FILE]
 *
 * Reads FILE (default standard input) in blocks of 64 KiB, as layercode
 * does, and for each block fills a buffer with as many bytes as the output
 * has for that much input (OUT_LENGTH per IN_LENGTH, spread evenly) and writes
 * them to standard output. It is C and links only the C library.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { block_size = 64 * 1024 };

static void write_all(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) exit(1);
    p += w;
    n -= (size_t)w;
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fputs("usage: shape IN_LENGTH OUT_LENGTH [FILE]\n", stderr);
    return 2;
  }
  const unsigned long long in_length = strtoull(argv[1], NULL, 10);
  const unsigned long long out_length = strtoull(argv[2], NULL, 10);
  const int fd = argc == 4 ? open(argv[3], O_RDONLY) : 0;
  if (fd < 0 || in_length == 0) return 1;
  /* The most output one block can ask for, rounded up. */
  const size_t most = (size_t)((double)block_size * (double)out_length / (double)in_length) + 2;
  static char block[block_size];
  char* const out = malloc(most);
  if (out == NULL) return 1;
  unsigned long long read_total = 0, written = 0;
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    read_total += (unsigned long long)n;
    const unsigned long long due =
        read_total >= in_length
            ? out_length
            : (unsigned long long)((double)read_total * (double)out_length / (double)in_length);
    const size_t now = (size_t)(due - written);
    memset(out, 'a' + (int)(read_total & 1), now);
    write_all(out, now);
    written = due;
  }
  free(out);
  return 0;
}
