// peak-rss: the peak resident memory of a program as its page tables hold it.
//
//     cc -O2 -o /tmp/peak-rss bench/native/peak-rss.c
//     setarch -R /tmp/peak-rss [-s SMAPS] PROGRAM [ARGS...]
//
// Runs PROGRAM under ptrace and prints on standard error "peak-rss: N KB", the largest sum of
// the Rss lines of /proc/PID/smaps seen just before every system call that can give pages back
// (munmap, mremap, madvise, brk, exit, exit_group) and when the process exits: resident memory
// only grows between those, so that is its peak. -s writes the smaps read at the peak to SMAPS,
// to see which mapping holds what. The program's own streams and exit status pass through.
//
// Unlike the kernel's maximum resident size (wait4, /usr/bin/time -f %M), read from counters
// that lag behind the page tables and move by 100 to 200 KB between runs, this counts the pages
// mapped. With address randomisation on, the C library's file pages that a fault maps around it
// (a 64 KB window) still change from run to run; setarch -R makes the figure the same every run.
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static char smapsText[1 << 20], peakText[1 << 20];
static size_t peakLength;
static long peakKb;

// Reads the smaps of pid; keeps the text when its sum is the largest so far.
static void sample(pid_t pid) {
  char path[64], line[512];
  snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f)
    return;
  size_t length = 0;
  long sum = 0, kb;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "Rss: %ld kB", &kb) == 1)
      sum += kb;
    size_t n = strlen(line);
    if (length + n < sizeof smapsText) {
      memcpy(smapsText + length, line, n);
      length += n;
    }
  }
  fclose(f);
  if (sum > peakKb) {
    peakKb = sum;
    memcpy(peakText, smapsText, length);
    peakLength = length;
  }
}

static int givesPagesBack(long call) {
  return call == SYS_munmap || call == SYS_mremap || call == SYS_madvise || call == SYS_brk ||
         call == SYS_exit || call == SYS_exit_group;
}

int main(int argc, char** argv) {
  const char* smapsOut = NULL;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-s") == 0) {
    smapsOut = argv[2];
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: peak-rss [-s SMAPS] PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("peak-rss: fork");
    return 2;
  }
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    raise(SIGSTOP);
    execvp(argv[first], argv + first);
    perror("peak-rss: exec");
    _exit(127);
  }
  int status;
  waitpid(child, &status, 0);
  ptrace(PTRACE_SETOPTIONS, child, 0,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT |
             PTRACE_O_EXITKILL);
  ptrace(PTRACE_SYSCALL, child, 0, 0);
  int exitStatus = 0, executed = 0;
  for (;;) {
    pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0)
      break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == child)
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    int deliver = 0, stop = WSTOPSIG(status), event = status >> 16;
    if (stop == (SIGTRAP | 0x80)) {
      struct user_regs_struct registers;
      ptrace(PTRACE_GETREGS, pid, 0, &registers);
      if (executed && givesPagesBack((long)registers.orig_rax))
        sample(child);
    } else if (stop == SIGTRAP && event == PTRACE_EVENT_EXEC) {
      executed = 1;
    } else if (stop == SIGTRAP && event == PTRACE_EVENT_EXIT) {
      if (pid == child)
        sample(child);
    } else if (!(stop == SIGTRAP && event == PTRACE_EVENT_CLONE) &&
               !(stop == SIGSTOP && pid != child)) {
      deliver = stop; // the program's own signal
    }
    ptrace(PTRACE_SYSCALL, pid, 0, deliver);
  }
  if (smapsOut) {
    FILE* out = fopen(smapsOut, "w");
    if (out) {
      fwrite(peakText, 1, peakLength, out);
      fclose(out);
    }
  }
  fprintf(stderr, "peak-rss: %ld KB\n", peakKb);
  return exitStatus;
}
