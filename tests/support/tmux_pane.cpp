// The tmux pane rig: a start file, pipe-pane into a side folder, an end file and a release file.
#include "support/tmux_pane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/route_checks.h"

namespace qx::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a program in a tmux pane and keeps in step with it through files in a side folder. The
// pane's shell waits for "start", which the constructor writes only after it has found the server,
// set the size and attached the output pipe, so no early output is lost. The shell then writes the
// exit status to "ended" and waits for "release", which keeps the pane readable after the program
// is gone.
std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look after the deadline, so even a timeout of zero asks once.
  return done();
}

namespace {

int parentOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold blanks or a ')', so the last one
  // counts: "42 (a) b) S 7" leaves "S 7" and gives parent 7.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  int parent = 0;
  rest >> state >> parent;
  return parent;
}

}  // namespace

Pane::Pane(const std::string& folder, const Env& env, int rows, int columns, const std::string& program,
           const std::string& afterExit)
    : tmux_(folder, env, command(program.empty() ? qxCommand() : program, afterExit), rows) {
  // The pane's shell is the parent of whatever it runs now (the waiting loop's sleep).
  EXPECT_TRUE(waitUntil([&] { return findServer(); }, 10s)) << "no tmux server found for the pane";
  if (columns != 80) run("resize-window -t s -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  // Quoted twice because two shells read it: the one that runs tmux, then the one tmux starts for
  // the pipe.
  run("pipe-pane -t s -o " + quoted("cat >> " + quoted(side_.file("output"))));
  side_.write("start", "");
}

std::string Pane::run(const std::string& args) const { return shell("tmux -S " + quoted(socket_) + " " + args); }

std::string Pane::query(const std::string& format) const {
  std::string s = run("display -p -t s " + quoted(format));
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::optional<int> Pane::ended(std::chrono::milliseconds timeout) const {
  if (!waitUntil([&] { return side_.exists("ended"); }, timeout)) return std::nullopt;
  // The shell's redirection creates the file before echo fills it; the pause gives the number time
  // to arrive.
  std::this_thread::sleep_for(50ms);
  return std::atoi(side_.read("ended").value_or("-1").c_str());
}

std::string Pane::output() const {
  // No real size equals this value, so at least two looks are taken. Output counts as complete
  // when two looks 100 ms apart agree, or after 60 looks.
  std::size_t last = static_cast<std::size_t>(-1);
  for (int i = 0; i < 60; ++i) {
    const std::size_t now = side_.read("output").value_or("").size();
    if (now == last) break;
    last = now;
    std::this_thread::sleep_for(100ms);
  }
  return side_.read("output").value_or("");
}

void Pane::release() const {
  if (!side_.exists("release")) side_.write("release", "");
}

std::string Pane::command(const std::string& program, const std::string& afterExit) const {
  // Each wait gives up after 20 seconds, so a test that fails early leaves no pane behind.
  auto wait = [&](const std::string& file) {
    return "i=0; while [ ! -e " + quoted(side_.file(file)) + " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; ";
  };
  // The status is saved first because the next command would overwrite $?. "ended" appears only
  // after afterExit is done, and the closing subshell makes the saved status that of the whole
  // line.
  return wait("start") + program + "; st=$?; " + (afterExit.empty() ? "" : afterExit + "; ") + "echo $st > " +
         quoted(side_.file("ended")) + "; " + wait("release") + "(exit $st)";
}

bool Pane::findServer() {
  const int child = tmux_.pid();
  if (child == 0) return false;
  const std::string shellPid = std::to_string(parentOf(child));
  const char* base = std::getenv("TMUX_TMPDIR");
  const fs::path dir = fs::path(base ? base : "/tmp") / ("tmux-" + std::to_string(::getuid()));
  // Set before it is confirmed because query() talks to the server through socket_; it is cleared
  // again if the pane's pid does not match.
  socket_ = (dir / tmux_.socketName()).string();
  if (query("#{pane_pid}") == shellPid) return true;
  socket_.clear();
  return false;
}

}  // namespace qx::testing
