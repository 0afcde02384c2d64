// The file opener: plain files, compression programs found on the search path and
// joined by a pipe, the messages when none is there, hostile file names, and
// programs that fail or die.
#include "io/fopen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/gfile.h"
#include "runtime/envtest.h"

namespace {

namespace fs = std::filesystem;

// Writes text through the opener; the close result.
int write_through(const std::string& path, const std::string& text, char* kind_out = nullptr) {
  char kind = '?', msg[512];
  std::FILE* f = fopen_open_file(path.c_str(), "w", &kind, msg);
  EXPECT_NE(f, nullptr) << path << ": " << msg;
  if (!f) return -100;
  if (kind_out) *kind_out = kind;
  std::fwrite(text.data(), 1, text.size(), f);
  return fopen_close_file(f, kind);
}

// Reads the whole content through the opener; *close_rc gets the close result.
std::string read_through(const std::string& path, int* close_rc = nullptr, char* kind_out = nullptr) {
  char kind = '?', msg[512];
  std::FILE* f = fopen_open_file(path.c_str(), "r", &kind, msg);
  EXPECT_NE(f, nullptr) << path << ": " << msg;
  if (!f) return "<unopened>";
  if (kind_out) *kind_out = kind;
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  const int rc = fopen_close_file(f, kind);
  if (close_rc) *close_rc = rc;
  return s;
}

std::string magic(const std::string& path, std::size_t n) { return envtest::read_text(path).substr(0, n); }

void make_script(const std::string& path, const std::string& body) {
  envtest::write_text(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
}

// A directory holding links to the named programs only, for a search path of its own.
std::string tool_dir(const envtest::ScratchDir& dir, const std::string& leaf,
                     const std::vector<std::string>& programs) {
  const std::string d = dir.path(leaf);
  fs::create_directories(d);
  for (const auto& p : programs) {
    const std::string target = "/usr/bin/" + p;
    if (fs::exists(target)) fs::create_symlink(target, d + "/" + p);
  }
  return d;
}

bool have(const char* program) { return fopen_tool_available(program) == 1; }

TEST(FopenTools, SearchPathDecides) {
  envtest::ScratchDir dir;
  fs::create_directories("bin");
  make_script(dir.path("bin/mytool"), "exit 0");
  envtest::write_text(dir.path("bin/plain"), "not a program");
  fs::create_directories("bin/adir");
  {
    envtest::EnvVar path("PATH", dir.path("bin").c_str());
    EXPECT_EQ(fopen_tool_available("mytool"), 1);
    EXPECT_EQ(fopen_tool_available("plain"), 0);  // not executable
    EXPECT_EQ(fopen_tool_available("adir"), 0);   // not a file
    EXPECT_EQ(fopen_tool_available("sh"), 0);     // not on this path
  }
  {
    // An empty entry is the working directory.
    envtest::EnvVar path("PATH", (dir.path("nowhere") + "::").c_str());
    fs::current_path(dir.path("bin"));
    EXPECT_EQ(fopen_tool_available("mytool"), 1);
    fs::current_path(dir.path(""));
  }
  EXPECT_EQ(fopen_tool_available(""), 0);
  EXPECT_EQ(fopen_tool_available("surely-no-such-program-qrx"), 0);
}

struct Kind {
  const char* suffix;
  const char* program;  // the program that writes it
  std::string magic;
};

class FopenCompressed : public ::testing::TestWithParam<Kind> {};

TEST_P(FopenCompressed, WriteAndReadBackThroughTheProgram) {
  const Kind& k = GetParam();
  if (!have(k.program)) GTEST_SKIP() << k.program << " is not installed";
  envtest::ScratchDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string path = std::string("data.txt") + k.suffix;
  char kind = '?';
  ASSERT_EQ(write_through(path, text, &kind), 0);
  EXPECT_EQ(kind, 'p');
  EXPECT_EQ(magic(path, k.magic.size()), k.magic);
  EXPECT_LT(fs::file_size(path), text.size() / 2);
  int rc = -1;
  EXPECT_EQ(read_through(path, &rc, &kind), text);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(kind, 'p');
  // Writing the name again replaces the file (an archive is not added to).
  ASSERT_EQ(write_through(path, "second\n"), 0);
  EXPECT_EQ(read_through(path), "second\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FopenCompressed,
                         ::testing::Values(Kind{".gz", "gzip", "\x1f\x8b"}, Kind{".bz2", "bzip2", "BZh"},
                                           Kind{".zip", "zip", "PK\x03\x04"},
                                           Kind{".7z", "7z", std::string("7z\xbc\xaf", 4)}),
                         [](const auto& info) { return std::string(info.param.suffix + 1); });

TEST(FopenPlain, PlainNamesAndNamesWithUpperCaseSuffixes) {
  envtest::ScratchDir dir;
  char kind = '?';
  ASSERT_EQ(write_through("a.txt", "plain\n", &kind), 0);
  EXPECT_EQ(kind, 'f');
  EXPECT_EQ(envtest::read_text("a.txt"), "plain\n");
  // The compression suffix is compared with its case: this name is a plain file.
  ASSERT_EQ(write_through("model.mps.GZ", "not compressed\n", &kind), 0);
  EXPECT_EQ(kind, 'f');
  EXPECT_EQ(envtest::read_text("model.mps.GZ"), "not compressed\n");
  // A name that is only a suffix is no compressed name either.
  ASSERT_EQ(write_through(".gz", "dot\n", &kind), 0);
  EXPECT_EQ(kind, 'f');

  char msg[512];
  EXPECT_EQ(fopen_open_file("missing.txt", "r", &kind, msg), nullptr);
  EXPECT_STREQ(msg, "");
  // A missing compressed file fails the same way, before any program starts.
  EXPECT_EQ(fopen_open_file("missing.txt.gz", "r", &kind, msg), nullptr);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(fopen_close_file(nullptr, 'f'), 0);
}

TEST(FopenPlain, AFailedWriteShowsInTheClose) {
  if (!fs::exists("/dev/full")) GTEST_SKIP();
  char kind, msg[512];
  std::FILE* f = fopen_open_file("/dev/full", "w", &kind, msg);
  ASSERT_NE(f, nullptr);
  const std::string block(1 << 20, 'x');
  std::fwrite(block.data(), 1, block.size(), f);
  EXPECT_NE(fopen_close_file(f, kind), 0);
}

TEST(FopenFallback, OtherProgramsReadWhenTheFirstIsMissing) {
  if (!have("gzip") || !have("7z") || !have("bzip2")) GTEST_SKIP() << "gzip, bzip2 and 7z are needed";
  envtest::ScratchDir dir;
  ASSERT_EQ(write_through("a.gz", "through 7z\n"), 0);
  ASSERT_EQ(write_through("a.bz2", "bz2 through 7z\n"), 0);
  {
    envtest::EnvVar path("PATH", tool_dir(dir, "only7z", {"7z"}).c_str());
    EXPECT_EQ(read_through("a.gz"), "through 7z\n");
    EXPECT_EQ(read_through("a.bz2"), "bz2 through 7z\n");
    // 7z never writes a ".bz2" file.
    char kind, msg[512];
    EXPECT_EQ(fopen_open_file("b.bz2", "w", &kind, msg), nullptr);
    EXPECT_STREQ(msg, "No compression tool available to open b.bz2, please install \"bzip2\"");
  }
  {
    // The helper program, given the file name, writes the content to its output.
    const std::string d = dir.path("helper");
    fs::create_directories(d);
    make_script(d + "/qrxunzip", "echo used > \"$PWD/used_helper\"; exec /bin/gzip -dc -- \"$1\"");
    envtest::EnvVar path("PATH", d.c_str());
    EXPECT_EQ(read_through("a.gz"), "through 7z\n");
    EXPECT_TRUE(fs::exists("used_helper"));
  }
}

struct Missing {
  const char* name;
  const char* mode;
  const char* message;
};

class FopenNoTool : public ::testing::TestWithParam<Missing> {};

TEST_P(FopenNoTool, TheMessageNamesWhatToInstall) {
  const Missing& c = GetParam();
  envtest::ScratchDir dir;
  fs::create_directories("empty");
  envtest::EnvVar path("PATH", dir.path("empty").c_str());
  envtest::write_text(c.name, "precious");
  char kind, msg[512];
  EXPECT_EQ(fopen_open_file(c.name, c.mode, &kind, msg), nullptr);
  EXPECT_STREQ(msg, c.message);
  // Nothing of an existing file is lost when no program can write it.
  EXPECT_EQ(envtest::read_text(c.name), "precious");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FopenNoTool,
    ::testing::Values(
        Missing{"m.gz", "r", "No compression tool available to open m.gz, please install \"gzip\" or \"7-zip\""},
        Missing{"m.gz", "w", "No compression tool available to open m.gz, please install \"gzip\""},
        Missing{"m.bz2", "r", "No compression tool available to open m.bz2, please install \"bzip2\" or \"7-zip\""},
        Missing{"m.bz2", "w", "No compression tool available to open m.bz2, please install \"bzip2\""},
        Missing{"m.zip", "r", "No compression tool available to open m.zip, please install \"unzip\" or \"7-zip\""},
        Missing{"m.zip", "w", "No compression tool available to open m.zip, please install \"zip\""},
        Missing{"m.7z", "r", "No compression tool available to open m.7z, please install \"7-zip\""},
        Missing{"m.7z", "w", "No compression tool available to open m.7z, please install \"7-zip\""}),
    [](const auto& info) {
      std::string n = std::string(info.param.name + 2) + "_" + (info.param.mode[0] == 'r' ? "read" : "write");
      return n;
    });

TEST(FopenWrite, AnUnwritablePlaceFailsBeforeAnyProgramStarts) {
  envtest::ScratchDir dir;
  char kind, msg[512];
  EXPECT_EQ(fopen_open_file("no/such/dir/x.mps.gz", "w", &kind, msg), nullptr);
  EXPECT_STREQ(msg, "Cannot write to file no/such/dir/x.mps.gz: Permission denied");
  EXPECT_FALSE(fs::exists("no"));
}

// Archive programs add to an archive that exists, so an old one gives way first: a
// regular file only. A FIFO, a device (here behind a link), a link or a folder of that
// name stays as it was and the write fails at once, before any program starts.
TEST(FopenWrite, OnlyARegularFileGivesWayToAnArchive) {
  envtest::ScratchDir dir;
  for (const char* suffix : {".zip", ".7z"}) {
    if (!have(suffix[1] == 'z' ? "zip" : "7z")) continue;
    const std::string fifo = std::string("fifo.mps") + suffix, dev = std::string("null.mps") + suffix,
                      folder = std::string("folder.mps") + suffix, old = std::string("old.mps") + suffix;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dev);
    fs::create_directory(folder);
    for (const std::string& name : {fifo, dev, folder}) {
      char kind, msg[512];
      EXPECT_EQ(fopen_open_file(name.c_str(), "w", &kind, msg), nullptr) << name;
      EXPECT_EQ(std::string(msg), "Cannot write to file " + name + ": not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dev)));
    EXPECT_TRUE(fs::is_character_file(fs::status("/dev/null")));
    EXPECT_TRUE(fs::is_directory(folder));
    // A regular file is replaced, not added to (the program would refuse this one).
    envtest::write_text(old, "not an archive\n");
    ASSERT_EQ(write_through(old, "second\n"), 0);
    EXPECT_EQ(read_through(old), "second\n");
  }
  // Programs that write to their output never remove anything; a FIFO that nobody
  // reads refuses at once instead of blocking the writer.
  ASSERT_EQ(mkfifo("lonely.mps.gz", 0600), 0);
  char kind, msg[512];
  EXPECT_EQ(fopen_open_file("lonely.mps.gz", "w", &kind, msg), nullptr);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status("lonely.mps.gz")));
}

TEST(FopenNames, HostileNamesAreOneArgumentAndRunNothing) {
  envtest::ScratchDir dir;
  const std::vector<std::string> stems = {
      "$(touch pwned)", "`touch pwned`", "quo\"te's name", "-leading", "--help", "semi;colon & amp",
      "back\\slash", "star*and?[x]", "new\nline"};
  for (const char* suffix : {".gz", ".bz2", ".zip", ".7z"}) {
    for (const auto& stem : stems) {
      const std::string name = stem + suffix;
      if (!have(suffix[1] == 'g' ? "gzip" : suffix[1] == 'b' ? "bzip2" : suffix[1] == 'z' ? "zip" : "7z"))
        continue;
      const std::string text = "content of " + name + "\n";
      ASSERT_EQ(write_through(name, text), 0) << name;
      EXPECT_TRUE(fs::exists(name)) << name;
      EXPECT_EQ(read_through(name), text) << name;
    }
  }
  EXPECT_FALSE(fs::exists("pwned"));
  // Wildcards in a name do not reach other files: only the named archive is read.
  if (have("zip") && have("unzip")) {
    ASSERT_EQ(write_through("aXb.zip", "decoy\n"), 0);
    ASSERT_EQ(write_through("a*b.zip", "real\n"), 0);
    EXPECT_EQ(read_through("a*b.zip"), "real\n");
  }
}

// Signals stay as a host would have them: SIGPIPE at its default (fatal) action.
class FopenDying : public ::testing::Test {
 protected:
  void SetUp() override { old_ = signal(SIGPIPE, SIG_DFL); }
  void TearDown() override { signal(SIGPIPE, old_); }
  sighandler_t old_;
};

TEST_F(FopenDying, AProgramThatDiesFailsTheWriteAndSparesTheHost) {
  envtest::ScratchDir dir;
  const std::string d = dir.path("fake");
  fs::create_directories(d);
  make_script(d + "/gzip", "exit 3");
  envtest::EnvVar path("PATH", d.c_str());
  char kind, msg[512];
  std::FILE* f = fopen_open_file("out.gz", "w", &kind, msg);
  ASSERT_NE(f, nullptr) << msg;
  const std::string block(1 << 16, 'x');
  for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), f);
  EXPECT_NE(fopen_close_file(f, kind), 0);
  // The same through an output stream.
  OutStream* s = gfile_open_write(nullptr, nullptr, "out2.gz");
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 100000; ++i) gfile_printf(s, "line %d of a file nobody reads\n", i);
  EXPECT_NE(gfile_close(nullptr, s), 0);
}

TEST_F(FopenDying, AProgramThatFailsFailsTheRead) {
  envtest::ScratchDir dir;
  envtest::write_text("in.gz", "whatever");
  const std::string d = dir.path("fake");
  fs::create_directories(d);
  make_script(d + "/gzip", "echo partial; exit 2");
  envtest::EnvVar path("PATH", d.c_str());
  int rc = 0;
  EXPECT_EQ(read_through("in.gz", &rc), "partial\n");
  EXPECT_NE(rc, 0);
}

TEST_F(FopenDying, AReaderMayStopBeforeTheEnd) {
  if (!have("gzip")) GTEST_SKIP();
  envtest::ScratchDir dir;
  std::string text;
  for (int i = 0; i < 400000; ++i) text += "row " + std::to_string(i) + " of a long file\n";
  ASSERT_EQ(write_through("big.gz", text), 0);
  char kind, msg[512];
  std::FILE* f = fopen_open_file("big.gz", "r", &kind, msg);
  ASSERT_NE(f, nullptr);
  char line[64];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "row 0 of a long file\n");
  EXPECT_EQ(fopen_close_file(f, kind), 0);
}

}  // namespace
