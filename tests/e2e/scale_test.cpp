// Many files in the catalogue, many copies and a file beyond 4 GiB: the slot limit holds, a copy costs no more than
// its own open, and every byte reaches the printer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "support/e2e.h"
#include "support/folder_snapshot.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// The glyphs of a screen row (UTF-8) from a 1-based column on.
std::string cells(const std::string& row, int column, int count) {
  std::vector<std::string> glyphs;
  for (std::size_t i = 0; i < row.size();) {
    std::size_t n = 1;
    while (i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
    glyphs.push_back(row.substr(i, n));
    i += n;
  }
  std::string out;
  for (int c = column; c < column + count && c <= static_cast<int>(glyphs.size()); ++c)
    out += glyphs[static_cast<std::size_t>(c - 1)];
  return out;
}

std::string fileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04d", i);
  return name;
}

TEST(Scale, TheCatalogueStoresAtMost499FilesAndShowsTheNewest32OfThem) {
  constexpr std::int64_t kFirstNoon = 978350400;  // 1 January 2001, 12:00 UTC
  constexpr std::int64_t kDay = 86400;
  constexpr int kStored = 499;
  for (int count : {499, 500, 2000}) {
    TempDir folder;
    // The listing comes in name order. The first 499 files get older with every name; all later ones are newer
    // than any of them, so a catalogue that stored them, or more than 499, would show them at the end.
    for (int i = 0; i < count; ++i) {
      const std::string path = folder.file(fileName(i) + ".PRN");
      folder.write(fileName(i) + ".PRN", "");
      const std::int64_t days = i < kStored ? kStored - i : 1000 + i;
      const timespec times[2] = {{static_cast<time_t>(kFirstNoon + days * kDay), 0},
                                 {static_cast<time_t>(kFirstNoon + days * kDay), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    const FolderSnapshot before = snapshotOf(folder.path());
    TempDir out;

    // No keys: the name question ends the program at once, with the catalogue left on the screen.
    RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}}, "", 60s);
    ASSERT_FALSE(r.timedOut) << count;
    EXPECT_EQ(r.signal, 0) << count;
    EXPECT_EQ(r.exitStatus, 0) << count;
    ASSERT_TRUE(r.screen.ok) << count;
    // Oldest first: F0031 in the top left, F0000, the newest stored, in the bottom right.
    for (int n = 0; n < 32; ++n) {
      const int row = 13 + n / 4;
      const int column = 7 + 17 * (n % 4);
      EXPECT_EQ(cells(r.screen.row(row), column, 12), fileName(31 - n) + "   .PRN")
          << count << " files, place " << n << "\n" << r.screen.row(row);
    }
    EXPECT_EQ(snapshotOf(folder.path()), before) << count << ": no listing left behind, no file touched";
  }
}

// A job of many copies opens its file at every copy where the first copy found it: what the host is asked beyond
// the first copy (strace) is that file's open and nothing else, neither the working directory nor the parts of its
// path, whatever the number of copies.
TEST(Scale, EveryCopyOpensTheFileWhereTheFirstCopyFoundIt) {
  if (!haveProgram("strace")) GTEST_SKIP() << "no strace on this machine";
  TempDir folder, out;
  folder.write("Doc.Prn", "hello");  // found without regard to case
  struct Cost {
    int workingDirectory = 0;  // getcwd
    int inTheFolder = 0;       // calls that name a path in the job's folder
  };
  auto traced = [&](int copies) {
    folder.write("qx.dat", "DOC.PRN\r\n5\r\n" + std::to_string(copies) + "\r\n");
    const std::string trace = out.file("trace." + std::to_string(copies));
    // (A sanitizer build's leak check cannot run under strace; the rest of its runtime costs the same each run.)
    const ProgramRun run =
        runProgram({"/bin/sh", "-c",
                    "ASAN_OPTIONS=detect_leaks=0 strace -qq -o '" + trace +
                        "' -e trace=getcwd,%%stat,open,openat,readlink '" + qxBinary() + "' </dev/null >/dev/null"},
                   folder.path(), cleanEnvironment({{"QX_LPT1", "file:" + out.file("out.bin")}}), 60s);
    EXPECT_EQ(run.exitStatus, 0) << copies << " copies: " << run.err;
    std::istringstream lines(out.read("trace." + std::to_string(copies)).value_or(""));
    Cost cost;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("getcwd(", 0) == 0) ++cost.workingDirectory;
      if (line.find("\"" + folder.path() + "/") != std::string::npos) ++cost.inTheFolder;
    }
    return cost;
  };
  const Cost two = traced(2), many = traced(40);
  EXPECT_GT(two.inTheFolder, 0) << "the trace names the folder";
  EXPECT_EQ(many.workingDirectory, two.workingDirectory);
  // The file's check (a handle on its path that opens nothing) and its open, at each further copy.
  EXPECT_LE(many.inTheFolder - two.inTheFolder, 38 * 2);
  EXPECT_EQ(out.read("out.bin").value_or("").size(), 2 * 2u + (2 + 40) * 200u);  // each run: the test line, the copies
}

// Reads a file in slices: the whole of it is never held.
class Slices {
 public:
  explicit Slices(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Slices() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::string at(std::uint64_t offset, std::size_t n) const {
    std::string s(n, '\0');
    ssize_t got = ::pread(fd_, s.data(), n, static_cast<off_t>(offset));
    s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return s;
  }

 private:
  int fd_;
};

TEST(Scale, AFileBeyond4GiBIsPrintedByteExact) {
  TempDir folder, out;
  struct statvfs space {};
  ASSERT_EQ(::statvfs(out.path().c_str(), &space), 0);
  if (static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < (10ull << 30))
    GTEST_SKIP() << "less than 10 GiB free for the printed copy";

  const std::uint64_t size = (4ull << 30) + 1000;
  const std::string big = folder.file("BIG.PRN");
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool grown = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    if (!grown) GTEST_SKIP() << "the file system refuses a file of " << size << " bytes";
  }
  struct stat info {};
  ASSERT_EQ(::stat(big.c_str(), &info), 0);
  if (static_cast<std::uint64_t>(info.st_blocks) * 512 > (1u << 20)) GTEST_SKIP() << "no sparse files here";

  // Markers across the places where a position stops fitting 24 bits, 31 bits and 32 bits, and at the very end.
  struct Marker {
    std::uint64_t offset;
    std::string bytes;
  };
  const Marker markers[] = {
      {0, "first"},
      {(1ull << 24) - 3, "16MiB"},
      {(1ull << 31) - 3, "2GiB!"},
      {(1ull << 32) - 4, "-4GiB-"},
      {size - 8, "the end!"},
  };
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const Marker& m : markers)
      ASSERT_EQ(::pwrite(fd, m.bytes.data(), m.bytes.size(), static_cast<off_t>(m.offset)),
                static_cast<ssize_t>(m.bytes.size()));
    ::close(fd);
  }
  folder.write("qx.dat", "BIG.PRN\r\n" + std::to_string(size) + "\r\n1\r\n");
  const FolderSnapshot before = snapshotOf(folder.path());

  // The copy takes minutes under the sanitizers; the bound only keeps a broken run from hanging the suite.
  RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}}, "", 270s);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.screen.trimmedRow(1), "Bis zum n\xc3\xa4" "chsten Mal ...");
  EXPECT_EQ(snapshotOf(folder.path()), without(before, "qx.dat"));

  // The test line, then the file in blocks of 200 with the last one filled up with zero bytes.
  const std::uint64_t blocks = size / 200 + 1;
  struct stat printed {};
  ASSERT_EQ(::stat(out.file("out.bin").c_str(), &printed), 0);
  ASSERT_EQ(static_cast<std::uint64_t>(printed.st_size), 2 + blocks * 200);
  Slices output(out.file("out.bin")), input(big);
  ASSERT_TRUE(output.ok() && input.ok());
  EXPECT_EQ(output.at(0, 2), "\r\n");
  for (const Marker& m : markers) EXPECT_EQ(output.at(2 + m.offset, m.bytes.size()), m.bytes) << m.offset;

  // And every other byte, slice by slice.
  constexpr std::size_t kSlice = 8u << 20;
  std::uint64_t firstDifference = UINT64_MAX;
  for (std::uint64_t at = 0; at < blocks * 200 && firstDifference == UINT64_MAX; at += kSlice) {
    std::string expected = at < size ? input.at(at, kSlice) : std::string();
    const std::string got = output.at(2 + at, kSlice);
    expected.resize(got.size(), '\0');  // the zero bytes after the end of the file
    if (got != expected) {
      std::size_t i = 0;
      while (got[i] == expected[i]) ++i;
      firstDifference = at + i;
    }
  }
  EXPECT_EQ(firstDifference, UINT64_MAX) << "the printed copy differs at file offset " << firstDifference;
}

}  // namespace
}  // namespace qx::testing
