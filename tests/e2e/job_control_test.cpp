// The program under a job-control shell in tmux: stopped from outside, continued in the background and the foreground.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "support/e2e.h"
#include "support/route_checks.h"
#include "support/tmux_pane.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// The one child of a process (the shell's foreground job), 0 while there is none.
int onlyChild(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  int child = 0;
  in >> child;
  return child;
}

// The state letter of /proc/PID/stat: T while stopped.
char state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool screenHas(const Tmux& t, const std::string& text) { return joined(t.screen()).find(text) != std::string::npos; }

TEST(JobControl, AStopFromOutsideGivesTheShellItsTerminalAndFgBringsTheQuestionBack) {
  TempDir folder, side;
  folder.write("A.PRN", "abc");
  Tmux t(folder.path(), {{"QX_LPT1", "file:" + side.file("printer.bin")}},
         "PS1='PROMPT> ' bash --norc --noprofile -i");
  ASSERT_TRUE(t.waitFor("PROMPT>")) << joined(t.screen());
  t.type(qxCommand());
  t.keys({"Enter"});
  ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ? ")) << joined(t.screen());
  int qx = 0;
  ASSERT_TRUE(waitUntil([&] { return (qx = onlyChild(t.pid())) != 0; }, 5s));
  t.type("A.P");

  // Each stop signal, from outside: the shell reports the stop on a cooked terminal; fg gives the whole screen back.
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(signal);
    ASSERT_TRUE(signalProcess(qx, signal));
    ASSERT_TRUE(waitUntil([&] { return state(qx) == 'T'; }, 5s));
    ASSERT_TRUE(t.waitFor("Stopped")) << joined(t.screen());
    // The shell reads a line with echo: what is typed shows, Enter ends it.
    t.type("echo cooked-$((6*7))");
    t.keys({"Enter"});
    EXPECT_TRUE(t.waitFor("cooked-42")) << joined(t.screen());
    t.type("fg");
    t.keys({"Enter"});
    ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ? A.P")) << joined(t.screen());
    EXPECT_TRUE(waitForCells(t, 1, 11, "BOGENLAUF (QX)")) << joined(t.screen());
    EXPECT_FALSE(screenHas(t, "Stopped")) << "the whole screen is drawn again\n" << joined(t.screen());
    EXPECT_FALSE(screenHas(t, "cooked")) << joined(t.screen());
  }

  // Continued in the background, it stops again rather than draw over the shell or take its keys.
  ASSERT_TRUE(signalProcess(qx, SIGTSTP));
  ASSERT_TRUE(t.waitFor("Stopped")) << joined(t.screen());
  t.type("bg");
  t.keys({"Enter"});
  ASSERT_TRUE(waitUntil([&] { return state(qx) == 'T'; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(state(qx), 'T') << "still stopped";
  EXPECT_FALSE(screenHas(t, "Dateiname")) << joined(t.screen());
  t.type("fg");
  t.keys({"Enter"});
  ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ? A.P")) << joined(t.screen());

  // The question takes keys again, and so does the next one.
  t.type("RN");
  t.keys({"Enter"});
  ASSERT_TRUE(waitForCells(t, 6, 3, " Anzahl der Seiten? ")) << joined(t.screen());
  t.type("1");
  t.keys({"Enter"});
  ASSERT_TRUE(waitUntil([&] { return onlyChild(t.pid()) == 0; }, 10s)) << joined(t.screen());
  EXPECT_EQ(side.read("printer.bin"), "\r\n" + printedCopies("abc", 1));
  EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), "Bis zum nächsten Mal ...");
}

}  // namespace
}  // namespace qx::testing
