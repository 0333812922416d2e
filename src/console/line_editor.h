// The editor for one typed line: the entry, its editing position and insert mode, kept on the screen as it changes.
#pragma once

#include <cstddef>
#include <string>

#include "console/text_screen.h"
#include "platform/terminal/key.h"
#include "platform/terminal/terminal.h"

namespace qx::console {

class LineEditor {
 public:
  static constexpr std::size_t kMaxLength = 255;

  // The entry is shown from the screen cursor as it stands now; the cursor mark is put there at once.
  LineEditor(TextScreen& screen, platform::Terminal& terminal);

  // Takes keys until Enter and returns the entry; the cursor is then on the line below it and the mark hidden.
  // Ctrl+C and Ctrl+Break write "*Break*" and throw qx::ProgramEnd.
  std::string read();

  // One key; true when it was Enter and the editing is over.
  bool handle(platform::Key key);

  const std::string& entry() const { return entry_; }
  std::size_t position() const { return position_; }
  bool insertMode() const { return insert_; }

 private:
  enum class Action : std::uint8_t;
  static Action actionFor(platform::Key key);         // the table of keys
  bool perform(Action action, std::uint8_t character);  // true for Enter; character is the key's code

  bool typeCharacter(std::uint8_t ch);  // false when the entry is full (the bell has sounded)
  void deleteAt(std::size_t index);
  void truncate(std::size_t length);
  void finish();
  [[noreturn]] void breakOff();

  // Screen side: redraw from an index, blank what the entry no longer covers, and put the mark back.
  void redraw(std::size_t from, std::size_t oldLength);
  bool put(std::size_t index, std::uint8_t ch);  // false for a cell off the screen
  void showMark();
  void setInsert(bool on);

  TextScreen& screen_;
  platform::Terminal& terminal_;
  std::string entry_;
  std::size_t position_ = 0;
  bool insert_ = false;

  // Cell of entry index 0 counted from row 1, column 1 as (row - 1) * 80 + (column - 1); it moves up by a row
  // whenever the text window scrolls under the entry, and may leave the screen at the top.
  long base_ = 0;
  // The entry began in the line-full state: its first character goes to the next line with a line break.
  bool startFull_ = false;
  // Where the mark was last put: the cursor goes back there for Enter, Ctrl+C and the legend.
  int markRow_ = 1;
  int markColumn_ = 1;
};

}  // namespace qx::console
