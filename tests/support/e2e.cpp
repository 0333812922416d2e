// Running the built programs for real: temporary folders, qx with its screen dump, and tmux sessions.
#include "support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/base/cp437.h"

// Runs the built programs as separate processes and brings back what they leave behind: exit data,
// terminal settings and the final screen. runQx makes one run to its end through runProgram and
// parses the dump file, while Tmux keeps a program going in a detached session on its own server
// so that a test can type, look and wait. For Tmux the side folder is the channel back from the
// pane: the shell script writes the pid, stty and status files there, and the test polls for them
// under a bound.
extern char** environ;

namespace qx::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string qxBinary() { return std::string(QX_BINARY_DIR) + "/qx"; }
std::string qxcmdBinary() { return std::string(QX_BINARY_DIR) + "/qxcmd"; }

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/qxtXXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code overloads keep a filesystem failure from throwing out of the destructor, which
  // would end the whole test program.
  std::error_code ec;
  // Read-only files and folders must not survive the test.
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives nullopt, an empty one an empty string. The difference matters
// while a shell redirection has created a file but not yet filled it.
std::optional<std::string> TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

ScreenDump ScreenDump::load(const std::string& path) {
  ScreenDump d;
  std::ifstream in(path, std::ios::binary);
  if (!in) return d;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() < 51) return d;
  d.rows.assign(lines.begin(), lines.begin() + 25);
  for (int r = 0; r < 25; ++r) {
    const std::string& hex = lines[static_cast<std::size_t>(25 + r)];
    // Two hex digits per cell make 160 for 80 columns, so "1F" becomes 31. On a wrong length the
    // text rows are already filled in, so only ok tells whether the dump is whole.
    if (hex.size() != 160) return d;
    std::vector<int> row;
    for (std::size_t i = 0; i < 160; i += 2) row.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    d.attributes.push_back(row);
  }
  std::istringstream cursor(lines[50]);
  std::string word;
  cursor >> word >> d.cursorRow >> d.cursorColumn;
  d.ok = word == "cursor";
  return d;
}

// r counts from 1 as in row(), and a number out of range throws, as does any row of a dump that
// could not be opened.
std::string ScreenDump::trimmedRow(int r) const {
  std::string s = row(r);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

namespace {

std::vector<std::string> baseEnvironment(const Env& extra) {
  std::vector<std::string> out;
  for (const auto& [k, v] : cleanEnvironment(extra)) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

RunResult runQx(const std::string& folder, const Env& env, const std::string& stdinBytes,
                std::chrono::seconds timeout) {
  // The dump goes outside the run's folder, so it does not show up among the program's own files
  // there. side has to live until the dump is loaded; a path given by the caller wins and is the
  // one read back.
  TempDir side;
  Env full = env;
  if (!full.count("QX_SCREEN_DUMP")) full["QX_SCREEN_DUMP"] = side.file("screen.txt");
  RunResult result;
  static_cast<ProgramRun&>(result) = runProgram({qxBinary()}, folder, cleanEnvironment(full), timeout, stdinBytes);
  result.screen = ScreenDump::load(full["QX_SCREEN_DUMP"]);
  return result;
}

namespace {

// Within single quotes the shell takes everything literally but the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Standard error and the exit status are dropped, so a command that fails without output looks the
// same as one with nothing to say: both give an empty string.
std::string capture(const std::vector<std::string>& args) {
  std::string cmd;
  for (const auto& a : args) cmd += shellQuote(a) + " ";
  cmd += "2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

Tmux::Tmux(const std::string& folder, const Env& env, const std::string& command, int rows) {
  // Named after the side folder, which is unique while it lives: a server of a test that died long ago, of a
  // process whose number this one has now, is never taken for this one's.
  socket_ = "qxtest" + side_.path().substr(side_.path().find_last_of('/') + 1);
  Env full = env;
  if (!full.count("QX_SCREEN_DUMP")) full["QX_SCREEN_DUMP"] = dumpPath();
  if (!full.count("TERM")) full["TERM"] = "screen";
  // Without the status line the pane gets all the rows asked for, and remain-on-exit keeps the
  // last screen readable after the program has ended.
  side_.write("tmux.conf", "set -g status off\nset -g remain-on-exit on\nset -g escape-time 0\n");
  // The order matters: the terminal settings are saved before the program can change them, exec
  // keeps the recorded process number valid for pid(), and status comes before stty.after, which
  // waitExit relies on. A folder that cannot be entered ends the script with 99 before any of
  // these files exists.
  side_.write("run.sh", "cd " + shellQuote(folder) + " || exit 99\nstty -g > " + shellQuote(side_.file("stty.before")) +
                            "\necho $$ > " + shellQuote(side_.file("pid")) + "\n" +
                            "exec sh -c " + shellQuote(command + "; echo $? > " + shellQuote(side_.file("status")) +
                                                       "; stty -g > " + shellQuote(side_.file("stty.after"))) +
                            "\n");
  std::vector<std::string> args = {"tmux", "-L", socket_, "-f", side_.file("tmux.conf"), "new-session", "-d",
                                   "-s", "s", "-x", "80", "-y", std::to_string(rows), "env", "-i"};
  for (const auto& e : baseEnvironment(full)) args.push_back(e);
  args.push_back("sh");
  args.push_back(side_.file("run.sh"));
  capture(args);
}

// Members are destroyed after this body, so the server is told to end before its side folder is
// removed.
Tmux::~Tmux() { capture({"tmux", "-L", socket_, "kill-server"}); }

std::string Tmux::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> full = {"tmux", "-L", socket_};
  full.insert(full.end(), args.begin(), args.end());
  return capture(full);
}

std::vector<std::string> Tmux::screen() const {
  std::vector<std::string> rows;
  std::istringstream in(tmux({"capture-pane", "-p", "-t", "s"}));
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

PtyScreen Tmux::cellScreen() const {
  // -e: with the colours; -N: with the trailing blanks, which may be cells in colour.
  const std::string styled = tmux({"capture-pane", "-p", "-e", "-N", "-t", "s"});
  std::vector<std::string> rows;
  std::istringstream in(styled);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  // atoi gives 0 when tmux returns nothing, and the width then falls back to the 80 columns the
  // session was created with.
  const int width = std::atoi(tmux({"display", "-p", "-t", "s", "#{pane_width}"}).c_str());
  PtyScreen cells(static_cast<int>(rows.size()), width > 0 ? width : 80);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Captured rows carry no position, so the cursor is first moved to the start of each. Terminal
    // rows count from 1: r = 0 sends row 1, column 1.
    cells.feed("\x1b[" + std::to_string(r + 1) + ";1H");
    cells.feed(rows[r]);
  }
  return cells;
}

// The text must lie within one row. A timeout of zero returns false without a look at the screen.
bool Tmux::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // tmux drops a row's trailing blanks, which may be cells in colour (a full block is sent as one).
    for (const auto& row : screen())
      if ((row + std::string(text.size(), ' ')).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void Tmux::keys(const std::vector<std::string>& names) const {
  std::vector<std::string> args = {"send-keys", "-t", "s"};
  args.insert(args.end(), names.begin(), names.end());
  tmux(args);
  // Gives the program time to take the keys in, but proves nothing about the result; waitFor does
  // that.
  std::this_thread::sleep_for(150ms);
}

void Tmux::type(const std::string& text) const {
  // "--": a text that begins with "-", such as a negative number, is typed rather than taken for an option.
  tmux({"send-keys", "-t", "s", "-l", "--", text});
  std::this_thread::sleep_for(150ms);
}

std::optional<int> Tmux::waitExit(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto s = side_.read("status"); s && !s->empty() && side_.exists("stty.after")) {
      // stty.after also exists before stty has filled it, so a short pause comes before
      // sttyAfter() may be read.
      std::this_thread::sleep_for(50ms);
      return std::atoi(s->c_str());
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

std::string Tmux::sttyBefore() const { return side_.read("stty.before").value_or(""); }
std::string Tmux::sttyAfter() const { return side_.read("stty.after").value_or(""); }

int Tmux::pid() const {
  // run.sh execs the sh that runs the program; its child is qx. On a loaded machine that child may not be seen at
  // the first look, so it is looked for a while, as long as the program has not ended.
  for (int look = 0; look < 100; ++look) {
    if (auto shell = side_.read("pid")) {
      const std::string children = capture({"pgrep", "-P", std::to_string(std::atoi(shell->c_str()))});
      if (const int child = std::atoi(children.c_str()); child > 0) return child;
    }
    // status appears once the program has ended, so no child will come any more. Without this
    // check the loop would run through all 100 looks, at least two seconds.
    if (side_.exists("status")) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += r + "\n";
  return s;
}

std::string cp437ToUtf8String(const std::string& bytes) { return platform::cp437::toUtf8(bytes); }

}  // namespace qx::testing
