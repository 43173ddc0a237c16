// The host services as programs and the compiler see them: whole-file read, write, append,
// trace and abort, and a clear stop naming the file when a file cannot be used.
#include "compiler/host.h"
#include "fileIO.h"
#include "tests/hardening/run_support.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zelk::test {
namespace {

char* text(std::string& s) { return s.data(); }

TEST(HostServices, WriteReplacesAppendCreatesAndBothReturnTheirPath) {
  std::string dir = makeTempDir();
  std::string path = dir + "/out.txt", body = "new", more = "-more";
  writeText(path, "old content that is longer");
  EXPECT_EQ(cwriteF(text(path), text(body)), path.data());
  EXPECT_EQ(readText(path), "new");

  std::string fresh = dir + "/fresh.txt";
  EXPECT_EQ(cappendF(text(fresh), text(body)), fresh.data());
  EXPECT_EQ(cappendF(text(fresh), text(more)), fresh.data());
  EXPECT_EQ(readText(fresh), "new-more");
}

TEST(HostServices, ReadReturnsTheWholeContentUpToItsFirstNul) {
  struct Case {
    std::string content, expected;
  };
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
  const Case cases[] = {
      {"", ""},
      {"one line\n", "one line\n"},
      {allBytes, allBytes},
      {std::string("before\0after", 12), "before"},
      {std::string(100000, 'x'), std::string(100000, 'x')},
  };
  std::string dir = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    std::string path = dir + "/in.txt";
    writeText(path, c.content);
    char* content = creadF(text(path));
    EXPECT_EQ(std::string(content), c.expected);
    std::free(content);
  }
}

TEST(HostServices, TraceWritesALineToStandardErrorAndReturnsZero) {
  Outcome run = runChild([] {
    std::string empty, message = "hello there";
    int first = traceThis(text(empty));
    int second = traceThis(text(message));
    std::printf("%d%d", first, second);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Trace: \nTrace: hello there\n");
  EXPECT_EQ(run.out, "00");
}

TEST(HostServices, AbortStopsWithItsMessageAndKeepsEarlierOutput) {
  Outcome run = runChild([] {
    std::string message = "stopped here";
    std::printf("(Cons a");
    cabort(text(message));
    std::printf("never");
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: stopped here\n");
  EXPECT_EQ(run.out, "(Cons a");
}

// Every service that cannot use its file stops the program with the file's name, status 1, and
// writes nothing to standard output. Running as root, permissions do not stop anything, so the
// cases use directories, missing folders and a device that refuses data.
TEST(HostServices, AFileThatCannotBeUsedStopsTheProgramWithItsName) {
  std::string dir = makeTempDir();
  struct Case {
    std::string service, path, err;
  };
  const Case cases[] = {
      {"read", dir + "/missing.txt",
       "Error: cannot read file \"" + dir + "/missing.txt\": No such file or directory\n"},
      {"read", dir, "Error: cannot read file \"" + dir + "\": Is a directory\n"},
      {"write", dir + "/no/such/dir/out.txt",
       "Error: cannot write file \"" + dir + "/no/such/dir/out.txt\": No such file or directory\n"},
      {"write", dir, "Error: cannot write file \"" + dir + "\": Is a directory\n"},
      {"write", "/dev/full", "Error: cannot write file \"/dev/full\": No space left on device\n"},
      {"append", dir + "/no/out.txt",
       "Error: cannot append to file \"" + dir + "/no/out.txt\": No such file or directory\n"},
      {"append", "/dev/full",
       "Error: cannot append to file \"/dev/full\": No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service + " " + c.path);
    Outcome run = runChild([&] {
      std::string path = c.path, body = "some text";
      if (c.service == "read") creadF(text(path));
      if (c.service == "write") cwriteF(text(path), text(body));
      if (c.service == "append") cappendF(text(path), text(body));
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// What is not a regular file gives its content once: a pipe, standard input from a pipe and a
// named pipe are read in one pass, however much they hold (more than a pipe's buffer here); a
// device that never ends stops with "out of memory" within the memory the process may use.
TEST(HostServices, FilesThatAreNotRegularAreReadInOnePass) {
  const std::string large(300000, 'p');
  Outcome fromStdin = runChild([&] {
    int ends[2];
    if (pipe(ends) != 0) _exit(2);
    if (fork() == 0) {
      close(ends[0]);
      if (write(ends[1], large.data(), large.size()) != static_cast<ssize_t>(large.size()))
        _exit(2);
      _exit(0);
    }
    close(ends[1]);
    if (dup2(ends[0], 0) < 0) _exit(2);
    std::string path = "/dev/stdin";
    char* content = creadF(text(path));
    std::printf("%zu %d", std::strlen(content), content[0] == 'p' ? 1 : 0);
  });
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, "300000 1");
  EXPECT_EQ(fromStdin.err, "");

  std::string fifo = makeTempDir() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0 || write(fd, "abc", 3) != 3) _exit(2);
    close(fd);
    _exit(0);
  }
  Outcome named = runChild([&] {
    std::string path = fifo;
    std::printf("%s", creadF(text(path)));
  });
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "abc");
}

TEST(HostServices, ADeviceThatNeverEndsStopsWithinTheMemoryAtHand) {
  if (sanitizerBuild) GTEST_SKIP() << "the sanitizer's allocator reports exhaustion itself";
  Outcome endless = runChild([] {
    struct rlimit limit = {std::size_t{256} << 20, std::size_t{256} << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    std::string path = "/dev/zero";
    creadF(text(path));
  });
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "Error: cannot read file \"/dev/zero\": out of memory\n");
  EXPECT_EQ(endless.out, "");
}

// The compiler reads, writes and appends through the same services.
TEST(CompilerHost, FilesThatCannotBeUsedStopTheCompilerWithTheirName) {
  std::string dir = makeTempDir();
  struct Case {
    std::string what, path, err;
  };
  const Case cases[] = {
      {"read", dir + "/prog.zelk",
       "Error: cannot read file \"" + dir + "/prog.zelk\": No such file or directory\n"},
      {"write", dir, "Error: cannot write file \"" + dir + "\": Is a directory\n"},
      {"append", dir + "/gone/prog.c",
       "Error: cannot append to file \"" + dir + "/gone/prog.c\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome run = runChild([&] {
      if (c.what == "read") readFile(c.path);
      if (c.what == "write") writeFile(c.path, "text");
      if (c.what == "append") appendFile(c.path, "text");
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(CompilerHost, ReadsWritesAndAppendsLikeTheServices) {
  std::string path = makeTempDir() + "/prog.c";
  writeFile(path, "first ");
  appendFile(path, "second");
  EXPECT_EQ(readFile(path), "first second");
}

// The services link into a C program that has no module: nothing in them needs the
// interpreter (whose objects would need a module's code and constructor table).
TEST(HostServices, LinkIntoAProgramWithoutAModule) {
  std::string dir = makeTempDir();
  writeText(dir + "/services.c",
            "#include \"fileIO.h\"\n"
            "#include <stdlib.h>\n"
            "int main(void) {\n"
            "  cwriteF(\"f.txt\", \"one \");\n"
            "  cappendF(\"f.txt\", \"two\");\n"
            "  char* text = creadF(\"f.txt\");\n"
            "  int status = traceThis(text);\n"
            "  free(text);\n"
            "  return status;\n"
            "}\n");
  std::vector<std::string> argv{"cc", "-std=c17", "-Wall", "-Werror"};
  for (std::string flag : {ZELK_MODULE_FLAGS}) {
    for (std::size_t start = 0; start < flag.size();) {
      std::size_t end = flag.find(' ', start);
      if (end == std::string::npos) end = flag.size();
      if (end > start) argv.push_back(flag.substr(start, end - start));
      start = end + 1;
    }
  }
  argv.insert(argv.end(), {"-I", ZELK_BINARY_DIR "/include/zelk", "services.c", "-o", "services",
                           ZELK_BINARY_DIR "/lib/libruntime.a"});
  Outcome build = runCommand(argv, "", dir);
  ASSERT_EQ(build.status, 0) << build.err;
  Outcome run = runCommand({dir + "/services"}, "", dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Trace: one two\n");
}

} // namespace
} // namespace zelk::test
