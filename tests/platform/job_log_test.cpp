// The job record's fields and JSON line, the job log on real files, and the journal's stream and priorities.
#include "platform/files/job_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/base/shown_text.h"
#include "support/e2e.h"
#include "support/signal_process.h"

namespace qx::platform {
namespace {

using testing::TempDir;

std::map<std::string, std::string> fieldMap(const JobEntry& entry) {
  std::map<std::string, std::string> fields;
  for (const JournalField& field : jobRecordFields(entry)) fields[field.name] = field.value;
  return fields;
}

JobEntry printedJob() {
  JobEntry entry;
  entry.outcome = JobOutcome::Printed;
  entry.reason = "the printer has every byte";
  entry.file = "RECHNUNG.PRN";
  entry.size = 1234;
  entry.copies = 2;
  entry.copiesDone = 2;
  entry.bytes = 2800;
  entry.bytesAcknowledged = 2800;
  entry.target = "socket://10.1.2.3:9100";
  entry.exitStatus = 0;
  return entry;
}

TEST(JobRecordFields, EachOutcomeHasItsWordPriorityAndMessage) {
  struct Case {
    JobOutcome outcome;
    std::string reason, jobFile;
    std::string word, priority, message;
  };
  const Case cases[] = {
      {JobOutcome::Printed, "the printer has every byte", "", "printed", "6",
       "RECHNUNG.PRN printed (2 of 2 copies, printer socket://10.1.2.3:9100)"},
      {JobOutcome::Cancelled, "cancelled with Escape", "", "cancelled", "6",
       "RECHNUNG.PRN cancelled (2 of 2 copies, printer socket://10.1.2.3:9100): cancelled with Escape"},
      {JobOutcome::Kept, "printer socket://10.1.2.3:9100: connection refused", "qx-unprinted-1.dat", "kept", "4",
       "RECHNUNG.PRN kept as qx-unprinted-1.dat for another try (2 of 2 copies, printer socket://10.1.2.3:9100): "
       "printer socket://10.1.2.3:9100: connection refused"},
      {JobOutcome::MovedAside, "qx ended with exit status 1", "qx-failed-3.dat", "moved-aside", "3",
       "RECHNUNG.PRN moved aside as qx-failed-3.dat (2 of 2 copies, printer socket://10.1.2.3:9100): qx ended with "
       "exit status 1"},
      {JobOutcome::Failed, "error 57 in section 60", "", "failed", "3",
       "RECHNUNG.PRN not printed (2 of 2 copies, printer socket://10.1.2.3:9100): error 57 in section 60"},
  };
  for (const Case& c : cases) {
    JobEntry entry = printedJob();
    entry.outcome = c.outcome;
    entry.reason = c.reason;
    entry.jobFile = c.jobFile;
    std::map<std::string, std::string> fields = fieldMap(entry);
    EXPECT_EQ(fields["QX_OUTCOME"], c.word);
    EXPECT_EQ(fields["PRIORITY"], c.priority) << c.word;
    EXPECT_EQ(fields["MESSAGE"], c.message);
    EXPECT_EQ(fields["QX_REASON"], c.reason);
    EXPECT_EQ(fields["QX_JOB_FILE"], c.jobFile);
    EXPECT_EQ(fields["MESSAGE_ID"], kJobRecordMessageId);
    EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "qx");
  }
}

TEST(JobRecordFields, ValuesAreOneLineOfValidUtf8WithoutSecretsAndUnknownsAreEmpty) {
  keepSecret("s3cret");
  JobEntry entry;
  entry.outcome = JobOutcome::Kept;
  entry.file = "\xef\xbb\xbfR\xe4" "CH\x1b[2J.PRN";  // a byte-order mark, a Latin-1 byte, an escape
  entry.target = "|lp -U admin -p s3cret";
  entry.reason = "line one\nline two";
  entry.copies = 2.5f;
  entry.size = 2e7f;
  entry.start = std::chrono::system_clock::now();
  entry.end = entry.start + std::chrono::milliseconds(1500);
  std::map<std::string, std::string> fields = fieldMap(entry);
  forgetSecrets();
  EXPECT_EQ(fields["QX_FILE"], "?R?CH?[2J.PRN");
  EXPECT_EQ(fields["QX_TARGET"], "|lp -U admin -p ***");
  EXPECT_EQ(fields["QX_REASON"], "line one?line two");
  EXPECT_EQ(fields["QX_COPIES"], "2.5");
  EXPECT_EQ(fields["QX_SIZE"], "20000000");
  EXPECT_EQ(fields["MESSAGE"], "?R?CH?[2J.PRN kept for another try (0 of 2.5 copies, printer |lp -U admin -p ***): "
                               "line one?line two");
  for (const char* unknown : {"QX_COPIES_DONE", "QX_BYTES", "QX_BYTES_ACKNOWLEDGED", "QX_IPP_JOB", "QX_EXIT_STATUS",
                              "QX_JOB_FILE"})
    EXPECT_EQ(fields[unknown], "") << unknown;
  // Local time with its offset, to the millisecond, so that `date +%F` starts the day's records.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(fields["QX_START"], stamp)) << fields["QX_START"];
  EXPECT_TRUE(std::regex_match(fields["QX_END"], stamp)) << fields["QX_END"];
  EXPECT_LT(fields["QX_START"], fields["QX_END"]);
}

TEST(JobLogLine, IsOneJsonObjectOfTheFieldsAsStrings) {
  const std::vector<JournalField> fields = {
      {"MESSAGE", "say \"hi\" to C:\\QX"}, {"QX_FILE", "tab\there\x7f"}, {"QX_COPIES", ""}, {"QX_NAME", "Gr\xc3\xbc\xc3\x9f\xff"}};
  EXPECT_EQ(jobLogLine(fields),
            "{\"MESSAGE\":\"say \\\"hi\\\" to C:\\\\QX\",\"QX_FILE\":\"tab\\u0009here\\u007f\",\"QX_COPIES\":\"\","
            "\"QX_NAME\":\"Gr\xc3\xbc\xc3\x9f?\"}\n");
}

// What only looks like UTF-8 is no text a strict JSON reader takes: a surrogate half, an overlong form and a
// code point above U+10FFFF become a '?' for each of their bytes.
TEST(JobLogLine, FormsThatAreNoUtf8BecomeQuestionMarks) {
  const std::vector<JournalField> fields = {
      {"QX_FILE", "a\xed\xa0\x80" "b\xe0\x80\xaf" "c\xf4\x90\x80\x80" "d\xf4\x8f\xbf\xbf"}};
  EXPECT_EQ(jobLogLine(fields), "{\"QX_FILE\":\"a???b???c????d\xf4\x8f\xbf\xbf\"}\n");
}

std::string contents(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return "(none)";
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  std::fclose(in);
  return text;
}

TEST(AppendJobLog, MakesTheFileOnceAndRefusesLinksOthersFilesAndWhatIsNoFile) {
  TempDir folder;
  folder.write("other.log", "");
  ASSERT_EQ(::symlink(folder.file("other.log").c_str(), folder.file("link.log").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.file("folder.log").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(folder.file("noreader.fifo").c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    folder.write("nobody.log", "");
    ASSERT_EQ(::chown(folder.file("nobody.log").c_str(), 65534, 65534), 0);
  }
  struct Case {
    std::string name, reason;  // reason empty: written
  };
  std::vector<Case> cases = {
      {"new.log", ""},
      {"new.log", ""},  // a second line after the first
      {"link.log", "a link, not a file"},
      {"folder.log", "is a directory"},
      {"noreader.fifo", "no such device or address"},
  };
  if (root) cases.push_back({"nobody.log", "permission denied"});
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(appendJobLog(folder.file(c.name), "{\"n\":1}\n", reason), c.reason.empty()) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
  ::umask(mask);
  EXPECT_EQ(contents(folder.file("new.log")), "{\"n\":1}\n{\"n\":1}\n");
  struct stat made {};
  ASSERT_EQ(::stat(folder.file("new.log").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0644u);
  EXPECT_EQ(contents(folder.file("other.log")), "") << "nothing went through the link";
  if (root) {
    EXPECT_EQ(contents(folder.file("nobody.log")), "");
  }

  // A FIFO that is read gets the line.
  std::string read;
  ASSERT_EQ(::mkfifo(folder.file("read.fifo").c_str(), 0600), 0);
  std::thread reader([&] { read = contents(folder.file("read.fifo")); });
  std::string reason;
  bool written = false;
  for (int tries = 0; tries < 500 && !written; ++tries) {
    written = appendJobLog(folder.file("read.fifo"), "{\"n\":2}\n", reason);
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the reader has it open
  }
  EXPECT_TRUE(written) << reason;
  reader.join();
  EXPECT_EQ(read, "{\"n\":2}\n");
}

// Writers in processes of their own, each with lines far longer than any pipe or page, all at once.
TEST(AppendJobLog, LinesOfSeveralWritersAtOnceNeverMix) {
  TempDir folder;
  const std::string log = folder.file("jobs.log");
  constexpr int kWriters = 8, kLines = 12;
  constexpr std::size_t kLength = 300000;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string line = std::string(kLength, static_cast<char>('a' + w)) + "\n";
      std::string reason;
      for (int i = 0; i < kLines; ++i)
        if (!appendJobLog(log, line, reason)) ::_exit(1);
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const pid_t pid : writers) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) qx::testing::signalProcess(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(contents(log));
  std::map<char, int> seen;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), kLength) << "line " << count;
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "line " << count << " mixes writers";
    ++seen[line[0]];
  }
  EXPECT_EQ(count, kWriters * kLines);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(seen[static_cast<char>('a' + w)], kLines);
}

// A disk that takes only part of a line: the part is taken back, so the next line starts on a line of its own.
TEST(AppendJobLog, ALineTheDiskCannotTakeWholeLeavesNothingOfIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir folder;
  const std::string at = folder.file("small");
  ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
  if (std::system(("mount -t tmpfs -o size=64k tmpfs " + at).c_str()) != 0) GTEST_SKIP() << "cannot mount here";
  std::string reason;
  EXPECT_TRUE(appendJobLog(at + "/jobs.log", "{\"first\":1}\n", reason)) << reason;
  EXPECT_FALSE(appendJobLog(at + "/jobs.log", std::string(200000, 'x') + "\n", reason));
  EXPECT_EQ(reason, "no space left on device");
  EXPECT_EQ(contents(at + "/jobs.log"), "{\"first\":1}\n");
  EXPECT_EQ(std::system(("umount " + at).c_str()), 0);
}

TEST(JournalStream, IsTheStreamJournalStreamNamesAndOnlyThatOne) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  struct stat info {};
  ASSERT_EQ(::fstat(pipeEnds[1], &info), 0);
  const char* before = std::getenv("JOURNAL_STREAM");
  const std::string saved = before != nullptr ? before : "";
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(isJournalStream(pipeEnds[1]));
  EXPECT_EQ(priorityPrefix(Priority::Error, pipeEnds[1]), "");
  ::setenv("JOURNAL_STREAM", (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)).c_str(), 1);
  EXPECT_TRUE(isJournalStream(pipeEnds[1]));
  EXPECT_TRUE(isJournalStream(pipeEnds[0])) << "both ends are the one pipe";
  EXPECT_EQ(priorityPrefix(Priority::Error, pipeEnds[1]), "<3>");
  EXPECT_EQ(priorityPrefix(Priority::Warning, pipeEnds[1]), "<4>");
  EXPECT_EQ(priorityPrefix(Priority::Info, pipeEnds[1]), "<6>");
  const int other = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_FALSE(isJournalStream(other)) << "a stream redirected elsewhere is not the journal";
  ::setenv("JOURNAL_STREAM", (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1)).c_str(), 1);
  EXPECT_FALSE(isJournalStream(pipeEnds[1]));
  if (before != nullptr) ::setenv("JOURNAL_STREAM", saved.c_str(), 1);
  else ::unsetenv("JOURNAL_STREAM");
  ::close(other);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace qx::platform
