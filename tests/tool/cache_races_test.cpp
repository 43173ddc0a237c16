// Runs of zelk run that meet in the cache, each step of theirs taken by hand in the order that
// once went wrong: a run between its check of an entry and its use of it while another run
// stores and trims, and a run that found no entry while another stored it.
#include "compiler/tool/cache.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using tool::EntryUse;

// $ZELK_CACHE_MAX while it lives.
class CacheBound {
public:
  explicit CacheBound(const char* bound) { setenv("ZELK_CACHE_MAX", bound, 1); }
  ~CacheBound() { unsetenv("ZELK_CACHE_MAX"); }
};

// A cache of the user's own.
std::string makeCache() {
  const std::string root = makeTempDir() + "/zelk";
  fs::create_directory(root);
  chmod(root.c_str(), 0700);
  return root;
}

// The name of an entry: 32 hex digits, all the same.
std::string entryName(char digit) { return std::string(32, digit); }

// A build as zelk run makes it, in a directory of its own beside the entries: a program and
// its stamp.
std::string sealedBuild(const std::string& root, const std::string& tag) {
  const std::string work = root + "/tmp-" + std::to_string(getpid()) + "-" + tag;
  fs::create_directory(work);
  chmod(work.c_str(), 0700);
  writeText(work + "/prog", "#!/bin/sh\necho " + tag + "\n" + std::string(8192, '#') + "\n");
  chmod((work + "/prog").c_str(), 0700);
  tool::sealEntry(work);
  return work;
}

// Stores a build as entry, held by use; whether it was the one stored.
bool store(const std::string& root, char digit, EntryUse& use) {
  return tool::storeEntry(root, sealedBuild(root, std::string(1, digit)), root + "/" + entryName(digit),
                          use);
}

TEST(CacheRaces, AnEntryThatARunHoldsOutlivesTheTrimsOfOtherRuns) {
  const std::string root = makeCache();
  const CacheBound bound("1"); // every store trims all the other entries it may
  const std::string a = root + "/" + entryName('a'), b = root + "/" + entryName('b');
  EntryUse first, second;
  ASSERT_TRUE(store(root, 'a', first)); // run 1 has stored its entry and is about to run it
  ASSERT_TRUE(store(root, 'b', second));
  EXPECT_TRUE(tool::entryIsSound(a)) << "run 2's trim took the entry run 1 was about to run";
  first.release(); // run 1 has ended
  {
    EntryUse third;
    ASSERT_TRUE(store(root, 'c', third));
    EXPECT_FALSE(fs::exists(a)) << "an entry no run holds goes with the trim";
    EXPECT_TRUE(tool::entryIsSound(b));
  }
  // A run that found its entry in the cache holds it from its check on, the same way.
  second.release();
  EntryUse found;
  ASSERT_TRUE(found.take(b));
  ASSERT_TRUE(tool::entryIsSound(b));
  EntryUse fourth;
  ASSERT_TRUE(store(root, 'd', fourth));
  EXPECT_TRUE(tool::entryIsSound(b));
  EXPECT_FALSE(fs::exists(root + "/" + entryName('c')));
}

TEST(CacheRaces, ARunThatFoundNoEntryKeepsTheOneAnotherRunStoredMeanwhile) {
  const std::string root = makeCache();
  const std::string entry = root + "/" + entryName('e');
  EntryUse late, early;
  ASSERT_FALSE(late.take(entry)); // run 1's check: nothing there, so it builds
  ASSERT_TRUE(store(root, 'e', early)); // run 2 stores the same program first
  tool::clearForBuild(root, entry); // run 1, before its build
  EXPECT_TRUE(tool::entryIsSound(entry)) << "run 1 removed the entry run 2 had just stored";
  EXPECT_FALSE(tool::storeEntry(root, sealedBuild(root, "late"), entry, late));
  EXPECT_TRUE(late.held()) << "run 1 runs the entry that run 2 stored, and holds it";
  // A damaged entry goes, even while a run holds it.
  fs::resize_file(entry + "/prog", 100);
  tool::clearForBuild(root, entry);
  EXPECT_FALSE(fs::exists(entry));
}

// A removal under way while a run opens the entry: once the run has its lock, the name no longer
// names what it opened, and it holds nothing.
TEST(CacheRaces, ARunLetsGoOfAnEntryRemovedWhileItWaitedForIt) {
  const std::string root = makeCache();
  const std::string entry = root + "/" + entryName('f');
  {
    EntryUse stored;
    ASSERT_TRUE(store(root, 'f', stored));
  }
  const int remover = open(entry.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(remover, 0);
  ASSERT_EQ(flock(remover, LOCK_EX | LOCK_NB), 0);
  std::future<bool> taken = std::async(std::launch::async, [&] {
    EntryUse use;
    return use.take(entry);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the run opens and waits
  fs::rename(entry, root + "/tmp-" + std::to_string(getpid()) + "-gone");
  close(remover);
  EXPECT_FALSE(taken.get());
}

// zelk cache clean passes over an entry that a run holds, and says so.
TEST(CacheRaces, CleaningKeepsTheEntriesInUse) {
  const std::string cache = makeTempDir();
  const std::string root = cache + "/zelk";
  fs::create_directory(root);
  chmod(root.c_str(), 0700);
  EntryUse running, done;
  ASSERT_TRUE(store(root, '1', running));
  ASSERT_TRUE(store(root, '2', done));
  done.release();
  const Outcome clean =
      runCommand({"env", "XDG_CACHE_HOME=" + cache, ZELK_BINARY_DIR "/bin/zelk", "cache", "clean"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_NE(clean.out.find("removed 1 entry"), std::string::npos) << clean.out;
  EXPECT_NE(clean.out.find("1 entry stays, which is in use by a run that is under way"),
            std::string::npos)
      << clean.out;
  EXPECT_TRUE(tool::entryIsSound(root + "/" + entryName('1')));
  EXPECT_FALSE(fs::exists(root + "/" + entryName('2')));
}

} // namespace
} // namespace zelk::test
