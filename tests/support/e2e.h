// Running the built programs for real: temporary folders, a run of qx with its screen dump, and tmux sessions.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/text_helpers.h"
#include "support/pty_screen.h"

namespace qx::testing {

std::string qxBinary();     // the built qx
std::string qxcmdBinary();  // the built qxcmd

// A fresh folder below /tmp with a short name, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::optional<std::string> read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// The final screen as QX_SCREEN_DUMP writes it.
struct ScreenDump {
  bool ok = false;
  std::vector<std::string> rows;  // 25 rows of UTF-8 text, 80 glyphs each
  std::vector<std::vector<int>> attributes;  // 25 x 80
  int cursorRow = 0, cursorColumn = 0;

  static ScreenDump load(const std::string& path);
  std::string row(int r) const { return rows.at(static_cast<std::size_t>(r - 1)); }
  std::string trimmedRow(int r) const;  // without trailing blanks
  int attribute(int r, int c) const {
    return attributes.at(static_cast<std::size_t>(r - 1)).at(static_cast<std::size_t>(c - 1));
  }
};

struct RunResult : ProgramRun {
  ScreenDump screen;
};

// Runs qx in folder with a clean environment plus env, stdin from stdinBytes (closed after), stdout and stderr
// captured, killed after the timeout. The screen dump is read back.
RunResult runQx(const std::string& folder, const Env& env, const std::string& stdinBytes = "",
                std::chrono::seconds timeout = std::chrono::seconds(30));

// A program in a real terminal: a private tmux server, 80 columns by `rows`, send-keys to type, capture-pane to read.
class Tmux {
 public:
  Tmux(const std::string& folder, const Env& env, const std::string& command, int rows = 26);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::vector<std::string> screen() const;                   // capture-pane, one string per row
  PtyScreen cellScreen() const;                              // the pane's cells with their colours
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void keys(const std::vector<std::string>& names) const;    // tmux key names: "Enter", "Escape", "C-c" ...
  void type(const std::string& text) const;                  // literal text
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
  std::string sttyBefore() const;  // `stty -g` of the pane's terminal before the program started
  std::string sttyAfter() const;   // and after it ended (empty until then)
  std::string dumpPath() const { return side_.file("screen.txt"); }
  int pid() const;                 // the program's process id, once it runs (0 before)
  const std::string& socketName() const { return socket_; }  // tmux -L's name of the pane's server

 private:
  std::string tmux(const std::vector<std::string>& args) const;
  TempDir side_;
  std::string socket_;
};

std::string joined(const std::vector<std::string>& rows);
std::string cp437ToUtf8String(const std::string& bytes);  // for comparing screen text with the program's own bytes

}  // namespace qx::testing
