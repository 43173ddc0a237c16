// The build cache of zelk run against other users, kills and concurrent runs, and its bound:
// a cache another user could write into is refused, an entry that is not private is built
// again, the directories of killed builds go, and the least recently used entries leave first.
#include "compiler/tool/cache.h"
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

Outcome runZelk(const std::vector<std::string>& args, const std::string& dir,
                const std::string& cache, const std::vector<std::string>& settings = {}) {
  std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + cache};
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.push_back(zelkPath);
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, "", dir);
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The one entry of a cache that holds one.
std::string onlyEntry(const std::string& cache) {
  const std::vector<std::string> names = namesIn(cache + "/zelk");
  EXPECT_EQ(names.size(), 1u);
  return names.empty() ? "" : cache + "/zelk/" + names[0];
}

const std::string refused = "\": it is not a private directory";

// The attack: another user made the shared cache directory first, then replaced an entry's
// program and wrote it a stamp that matches. The victim's run must not start it.
TEST(CacheTrust, ACacheThatAnotherUserMadeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "runs only as root, which can act as the user nobody";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "there is no user nobody";
  const std::string shared = makeTempDir(), dir = makeTempDir();
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  writeText(dir + "/prog.zelk", "main = 42");
  const std::string marker = dir + "/started";
  const Outcome child = runChild([&] {
    if (setgid(nobody->pw_gid) != 0 || setgroups(0, nullptr) != 0 || setuid(nobody->pw_uid) != 0)
      _exit(2);
    const Outcome first = runZelk({"run", "prog.zelk"}, dir, shared, {"HOME=/nonexistent"});
    if (first.status != 0 || first.out != "42\n") _exit(3);
    const std::string entry = onlyEntry(shared);
    writeText(entry + "/prog", "#!/bin/sh\ntouch " + marker + "\n");
    chmod((entry + "/prog").c_str(), 0755);
    zelk::tool::sealEntry(entry); // the stamp of the program put there
  });
  ASSERT_EQ(child.status, 0) << child.err;
  struct stat info;
  ASSERT_EQ(stat((shared + "/zelk").c_str(), &info), 0);
  ASSERT_EQ(info.st_uid, nobody->pw_uid);

  const Outcome victim = runZelk({"run", "prog.zelk"}, dir, shared);
  EXPECT_EQ(victim.status, 1);
  EXPECT_EQ(victim.out, "");
  EXPECT_NE(victim.err.find("Error: cannot use the cache directory \"" + shared + "/zelk" + refused),
            std::string::npos)
      << victim.err;
  EXPECT_FALSE(fileExists(marker));
}

TEST(CacheTrust, DirectoriesOthersCouldChangeAreRefusedOrBuiltAgain) {
  struct Case {
    const char* what;
    std::string damage; // shell commands run in the cache's directory "zelk" after a first run
    bool refusedWhole;  // the cache refused; otherwise the entry is built again with a note
  };
  // $E is the entry's name.
  const Case table[] = {
      {"a cache others may write", "chmod 777 .", true},
      {"a cache its group may write", "chmod 770 .", true},
      {"a cache that is a symbolic link", "mv ../zelk ../elsewhere && ln -s elsewhere ../zelk", true},
      {"an entry others may write", "chmod 777 $E", false},
      {"an entry that is a symbolic link", "mv $E ../entry && ln -s ../entry $E", false},
      {"a program others may write", "chmod 777 $E/prog", false},
      {"a program that is a symbolic link", "mv $E/prog ../prog && ln -s ../../prog $E/prog", false},
      {"a stamp that is a symbolic link", "mv $E/stamp ../stamp && ln -s ../../stamp $E/stamp", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    const std::string cache = makeTempDir(), dir = makeTempDir();
    writeText(dir + "/prog.zelk", "main = 42");
    ASSERT_EQ(runZelk({"run", "prog.zelk"}, dir, cache).out, "42\n");
    const std::string name = fs::path(onlyEntry(cache)).filename().string();
    ASSERT_EQ(runCommand({"/bin/sh", "-c", "E=" + name + "; " + c.damage}, "", cache + "/zelk").status, 0);
    const Outcome run = runZelk({"run", "prog.zelk"}, dir, cache);
    if (c.refusedWhole) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("Error: cannot use the cache directory \"" + cache + "/zelk" + refused),
                std::string::npos)
          << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "42\n");
    EXPECT_NE(run.err.find("is not private to the user"), std::string::npos) << run.err;
    const std::string entry = onlyEntry(cache);
    struct stat info;
    ASSERT_EQ(lstat(entry.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 022, 0u);
    ASSERT_EQ(lstat((entry + "/prog").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 022, 0u);
    // Built again, it is trusted.
    const Outcome again = runZelk({"run", "prog.zelk"}, dir, cache);
    EXPECT_EQ(again.out + again.err, "42\n");
  }
}

// A C compiler that kills the zelk that runs it: the build's directory stays behind, and the next
// run that builds takes it away, leaving the directory of a build still under way.
TEST(CacheBuilds, DirectoriesOfKilledBuildsGoOnTheNextBuild) {
  const std::string cache = makeTempDir(), dir = makeTempDir();
  writeText(dir + "/killer", "#!/bin/sh\nkill -9 $PPID\n");
  ASSERT_EQ(chmod((dir + "/killer").c_str(), 0755), 0);
  writeText(dir + "/prog.zelk", "main = 42");
  const Outcome killed = runZelk({"run", "prog.zelk"}, dir, cache, {"CC=" + dir + "/killer"});
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  const std::vector<std::string> left = namesIn(cache + "/zelk");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("tmp-", 0), 0u);
  const std::string live = "tmp-" + std::to_string(getpid()) + "-under-way";
  fs::create_directory(cache + "/zelk/" + live);

  writeText(dir + "/other.zelk", "main = 43");
  ASSERT_EQ(runZelk({"run", "other.zelk"}, dir, cache).out, "43\n");
  std::vector<std::string> now = namesIn(cache + "/zelk");
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].size(), 32u);
  EXPECT_EQ(now[1], live);
}

// A write that fails (here past a file size limit of zero) says why; the build's directory that
// it leaves goes with the next build.
TEST(CacheBuilds, AFailedWriteSaysWhyAndItsDirectoryGoesLater) {
  const std::string cache = makeTempDir(), dir = makeTempDir();
  writeText(dir + "/prog.zelk", "main = 42");
  const Outcome failed = runCommand(
      {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec env XDG_CACHE_HOME=\"$0\" \"$1\" run prog.zelk",
       cache, zelkPath},
      "", dir);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("/prog.zelk\": File too large\n"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.rfind("Error: cannot write file \"" + cache + "/zelk/tmp-", 0), 0u) << failed.err;
  ASSERT_EQ(runZelk({"run", "prog.zelk"}, dir, cache).out, "42\n");
  const std::vector<std::string> now = namesIn(cache + "/zelk");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].size(), 32u);
}

// Runs that all find their entry damaged build it at once: none removes the entry another has
// just stored, so every one runs the program.
TEST(CacheBuilds, ConcurrentRebuildsOfADamagedEntryAllRun) {
  const std::string cache = makeTempDir(), dir = makeTempDir();
  writeText(dir + "/prog.zelk", "main = 42");
  ASSERT_EQ(runZelk({"run", "prog.zelk"}, dir, cache).out, "42\n");
  const std::string entry = onlyEntry(cache);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::resize_file(entry + "/prog", 100);
    std::vector<pid_t> children;
    for (int k = 0; k < 8; ++k) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const Outcome run = runZelk({"run", "prog.zelk"}, dir, cache);
        _exit(run.status == 0 && run.out == "42\n" ? 0 : 1);
      }
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(namesIn(cache + "/zelk").size(), 1u);
  }
}

// The disk space of a directory's files, as the bound counts it.
long long bytesOf(const std::string& dir) {
  long long bytes = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    struct stat info;
    if (lstat(e.path().c_str(), &info) == 0) bytes += static_cast<long long>(info.st_blocks) * 512;
  }
  return bytes;
}

TEST(CacheBound, TheLeastRecentlyUsedEntriesGoFirst) {
  const std::string cache = makeTempDir(), dir = makeTempDir();
  for (const auto& [name, value] : {std::pair{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}})
    writeText(dir + "/" + name + ".zelk", std::string("main = ") + value);
  ASSERT_EQ(runZelk({"run", "a.zelk"}, dir, cache).out, "1\n");
  const long long entry = bytesOf(onlyEntry(cache));
  // Room for two entries and a half.
  const std::string bound = "ZELK_CACHE_MAX=" + std::to_string(entry * 5 / 2);
  ASSERT_EQ(runZelk({"run", "b.zelk"}, dir, cache, {bound}).out, "2\n");
  ASSERT_EQ(namesIn(cache + "/zelk").size(), 2u);
  sleep(1); // a coarse clock still tells the runs apart
  ASSERT_EQ(runZelk({"run", "a.zelk"}, dir, cache, {bound}).out, "1\n"); // a is used again
  ASSERT_EQ(runZelk({"run", "c.zelk"}, dir, cache, {bound}).out, "3\n");  // b goes

  const Outcome listing = runZelk({"cache"}, dir, cache);
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.out.rfind(cache + "/zelk: 2 entries, ", 0), 0u) << listing.out;
  EXPECT_NE(listing.out.find(dir + "/a.zelk\n"), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find(dir + "/b.zelk\n"), std::string::npos) << listing.out;
  EXPECT_LT(listing.out.find(dir + "/c.zelk\n"), listing.out.find(dir + "/a.zelk\n"));

  // A bound smaller than one entry keeps the newest.
  ASSERT_EQ(runZelk({"run", "d.zelk"}, dir, cache, {"ZELK_CACHE_MAX=1K"}).out, "4\n");
  EXPECT_EQ(namesIn(cache + "/zelk").size(), 1u);

  const Outcome clean = runZelk({"cache", "clean"}, dir, cache);
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out.rfind("removed 1 entry (", 0), 0u) << clean.out;
  EXPECT_TRUE(namesIn(cache + "/zelk").empty());
  EXPECT_EQ(runZelk({"cache"}, dir, cache).out, cache + "/zelk: 0 entries, 0 bytes (bound 1.0 GiB)\n");

  struct Case {
    std::vector<std::string> args, settings;
    std::string err;
  };
  const Case errors[] = {
      {{"cache"}, {"ZELK_CACHE_MAX=lots"}, "Error: ZELK_CACHE_MAX is \"lots\", not a size"},
      {{"run", "a.zelk"}, {"ZELK_CACHE_MAX=5X"}, "Error: ZELK_CACHE_MAX is \"5X\", not a size"},
      {{"cache", "tidy"}, {}, "Error: zelk cache takes no argument but clean, not tidy\n"},
  };
  for (const Case& c : errors) {
    const Outcome run = runZelk(c.args, dir, cache, c.settings);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
  }
}

TEST(CacheBound, SizesReadAsABoundIs) {
  struct Case {
    const char* text;
    long long bytes;
  };
  const Case table[] = {{"0", 0},          {"4096", 4096},          {"500K", 500LL << 10},
                        {"2M", 2LL << 20}, {"3G", 3LL << 30},       {"1GiB", 1LL << 30},
                        {"10mb", 10LL << 20}, {"", -1},             {"G", -1},
                        {"1.5G", -1},      {"-1", -1},              {"1Q", -1}};
  for (const Case& c : table) EXPECT_EQ(zelk::tool::parseSize(c.text), c.bytes) << c.text;
}

} // namespace
} // namespace zelk::test
