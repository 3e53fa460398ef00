/* Times whole processes as a user runs them, without a shell or an
 * interpreter of its own in the measurement: fork, exec, wait4.
 *
 *   bench_runner [-n RUNS] [-i IN] [-o OUT] COMMAND [ARG]... [| COMMAND [ARG]...]...
 *
 * Each run opens IN afresh as the first command's standard input (default
 * /dev/null) and OUT, truncated, as the last one's standard output (default
 * /dev/null); a "|" argument joins two commands by a pipe. Standard error is
 * left as it is. For every run one line goes to standard output:
 *
 *   WALL_SECONDS FAULTS PEAK_KB STATUS
 *
 * the time from the first fork to the last reap, the page faults of all the
 * commands (minor and major, as the kernel counts them for each finished
 * process), the largest peak resident set among them, and the first non-zero
 * exit status (128 + N for a death by signal N), else 0.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { most_commands = 8 };

static void die(const char* what) {
  fprintf(stderr, "bench_runner: %s: %s\n", what, strerror(errno));
  exit(125);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  long runs = 1;
  const char* in_path = "/dev/null";
  const char* out_path = "/dev/null";
  int opt;
  while ((opt = getopt(argc, argv, "+n:i:o:")) != -1) {
    switch (opt) {
      case 'n':
        runs = strtol(optarg, NULL, 10);
        break;
      case 'i':
        in_path = optarg;
        break;
      case 'o':
        out_path = optarg;
        break;
      default:
        return 125;
    }
  }
  char** command[most_commands];
  int count = 0;
  for (int i = optind; i < argc; ++i) {
    if (i == optind || strcmp(argv[i - 1], "|") == 0) {
      if (count == most_commands || strcmp(argv[i], "|") == 0) {
        fputs("bench_runner: a command is missing or there are too many\n", stderr);
        return 125;
      }
      command[count++] = argv + i;
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (strcmp(argv[i], "|") == 0) argv[i] = NULL;
  }
  if (count == 0 || runs < 1) {
    fputs("usage: bench_runner [-n RUNS] [-i IN] [-o OUT] COMMAND [ARG]... [| COMMAND...]\n",
          stderr);
    return 125;
  }

  for (long run = 0; run < runs; ++run) {
    const int in = open(in_path, O_RDONLY | O_CLOEXEC);
    if (in < 0) die(in_path);
    const int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) die(out_path);
    pid_t pid[most_commands];
    const double start = now();
    int source = in;
    for (int c = 0; c < count; ++c) {
      int link[2] = {-1, -1};
      if (c + 1 < count && pipe2(link, O_CLOEXEC) != 0) die("pipe");
      const int sink = c + 1 < count ? link[1] : out;
      pid[c] = fork();
      if (pid[c] < 0) die("fork");
      if (pid[c] == 0) {
        if (dup2(source, 0) < 0 || dup2(sink, 1) < 0) _exit(126);
        execvp(command[c][0], command[c]);
        fprintf(stderr, "bench_runner: %s: %s\n", command[c][0], strerror(errno));
        _exit(127);
      }
      close(source);
      if (c + 1 < count) close(link[1]);
      source = link[0];
    }
    close(out);
    long faults = 0, peak = 0;
    int status_out = 0;
    for (int c = 0; c < count; ++c) {
      int status;
      struct rusage usage;
      while (wait4(pid[c], &status, 0, &usage) < 0) {
        if (errno != EINTR) die("wait4");
      }
      faults += usage.ru_minflt + usage.ru_majflt;
      if (usage.ru_maxrss > peak) peak = usage.ru_maxrss;
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (status_out == 0) status_out = code;
    }
    const double wall = now() - start;
    printf("%.6f %ld %ld %d\n", wall, faults, peak, status_out);
    fflush(stdout);
  }
  return 0;
}
