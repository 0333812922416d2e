// Key handling and on-screen upkeep of the line editor behind the questions.
//
// A key is first looked up in the key table (actionFor), which names what it does; perform then does it to the
// entry and redraws what changed, from the changed index to the end, blanking the cells the entry gave up.
//
// The base: entry index i belongs to screen cell base_ + i, cells counted row by row from row 1, column 1, 80 to
// a row; the base is where the cursor stood when the editor started. Every character goes out through the
// screen's own character step, so a long entry wraps, and at the bottom of the text window scrolls, as any
// written text does. When a scroll moves the entry up a row the base follows it; cells that have left the
// screen at the top are no longer drawn.
//
// The line-full state: after a character in column 80 the screen's cursor waits past the line end, and only the
// next character breaks the line. A cell in column 1 that continues the entry is therefore written from that
// state of the row above, so that the break (and any scroll) comes from the screen as usual; an editor started
// in that state puts its first character on the next line the same way. The mark itself never waits there: an
// editing position just past column 80 has its character (or a blank at the end) written in column 1 of the
// next line, and the mark stands on it.
#include "console/line_editor.h"

#include <string_view>

#include "io/raised_error.h"

namespace qx::console {

namespace {

constexpr long kWidth = platform::kColumns;

bool isWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

LineEditor::LineEditor(TextScreen& screen, platform::Terminal& terminal) : screen_(screen), terminal_(terminal) {
  base_ = (screen_.row() - 1) * kWidth + (screen_.column() - 1);
  startFull_ = screen_.column() > platform::kColumns;
  setInsert(false);
  showMark();
}

std::string LineEditor::read() {
  while (!handle(terminal_.waitKey())) {
  }
  return entry_;
}

// What a key does to the entry.
enum class LineEditor::Action : std::uint8_t {
  None, Bell, Type, Enter, Backspace, Delete, Left, Right, Home, End, WordLeft, WordRight, CutTail, Clear, Tab,
  Insert, Legend, InsertOff, Break
};

// The key table. Every character code from the blank up to 254 types itself, and so do the control characters
// the table marks Type (they show as their glyphs); a key the table does not name rings the bell.
LineEditor::Action LineEditor::actionFor(platform::Key key) {
  namespace scan = platform::scan;
  namespace ascii = platform::ascii;
  using ascii::ctrl;
  struct Binding {
    std::uint8_t key;
    Action action;
  };
  // Extended keys, by scan code.
  static constexpr Binding kExtendedKeys[] = {
      {scan::CtrlBreak, Action::Break},
      {scan::Delete, Action::Delete},     {scan::Insert, Action::Insert},
      {scan::Left, Action::Left},         {scan::Right, Action::Right},
      {scan::Home, Action::Home},         {scan::End, Action::End},
      {scan::CtrlLeft, Action::WordLeft}, {scan::CtrlRight, Action::WordRight},
      {scan::CtrlEnd, Action::CutTail},
      // The function keys do nothing in an entry: no change and no bell.
      {scan::F1, Action::None}, {scan::F2, Action::None}, {scan::F3, Action::None},  {scan::F4, Action::None},
      {scan::F5, Action::None}, {scan::F6, Action::None}, {scan::F7, Action::None},  {scan::F8, Action::None},
      {scan::F9, Action::None}, {scan::F10, Action::None}, {scan::F11, Action::None}, {scan::F12, Action::None},
  };
  // Control characters (Ctrl with a letter, and the keys that give one), by character code.
  static constexpr Binding kControlCharacters[] = {
      {ascii::Enter, Action::Enter},         {ascii::Backspace, Action::Backspace},
      {ascii::Tab, Action::Tab},             {ascii::LineFeed, Action::InsertOff},
      {ascii::Escape, Action::Clear},        {ctrl('U'), Action::Clear},
      {ctrl('C'), Action::Break},            {ctrl('T'), Action::Legend},
      {ctrl('R'), Action::Insert},           {ctrl('E'), Action::CutTail},
      {ctrl('K'), Action::Home},             {ctrl('N'), Action::End},
      {ctrl(']'), Action::Left},             {ctrl('\\'), Action::Right},
      {ctrl('B'), Action::WordLeft},         {ctrl('F'), Action::WordRight},
      {ctrl('A'), Action::Type}, {ctrl('D'), Action::Type}, {ctrl('O'), Action::Type}, {ctrl('P'), Action::Type},
      {ctrl('Q'), Action::Type}, {ctrl('S'), Action::Type}, {ctrl('V'), Action::Type}, {ctrl('W'), Action::Type},
      {ctrl('X'), Action::Type}, {ctrl('Y'), Action::Type}, {ctrl('Z'), Action::Type},
  };
  constexpr std::uint8_t kFirstPrintable = ' ', kLastTyped = 254;

  if (key.code == 0) {
    for (const Binding& b : kExtendedKeys)
      if (b.key == key.scan) return b.action;
    return Action::Bell;
  }
  if (key.code >= kFirstPrintable && key.code <= kLastTyped) return Action::Type;
  for (const Binding& b : kControlCharacters)
    if (b.key == key.code) return b.action;
  return Action::Bell;
}

bool LineEditor::handle(platform::Key key) { return perform(actionFor(key), key.code); }

bool LineEditor::perform(Action action, std::uint8_t character) {
  switch (action) {
    case Action::None:
      break;
    case Action::Bell:
      terminal_.bell();
      break;
    case Action::Type:
      typeCharacter(character);
      break;
    case Action::Enter:
      setInsert(false);
      finish();
      return true;
    case Action::Backspace:
      if (position_ > 0) {
        --position_;
        deleteAt(position_);
      } else if (!entry_.empty()) {
        deleteAt(0);
      }
      break;
    case Action::Delete:
      if (position_ < entry_.size()) deleteAt(position_);
      break;
    case Action::Left:
      setInsert(false);
      if (position_ > 0) --position_;
      showMark();
      break;
    case Action::Right:
      setInsert(false);
      if (position_ < entry_.size()) {
        ++position_;
        showMark();
      } else {
        typeCharacter(' ');
      }
      break;
    case Action::Home:
      setInsert(false);
      position_ = 0;
      showMark();
      break;
    case Action::End:
      setInsert(false);
      position_ = entry_.size();
      showMark();
      break;
    case Action::WordLeft:
      setInsert(false);
      while (position_ > 0 && !isWordCharacter(entry_[position_ - 1])) --position_;
      while (position_ > 0 && isWordCharacter(entry_[position_ - 1])) --position_;
      showMark();
      break;
    case Action::WordRight:
      setInsert(false);
      while (position_ < entry_.size() && isWordCharacter(entry_[position_])) ++position_;
      while (position_ < entry_.size() && !isWordCharacter(entry_[position_])) ++position_;
      showMark();
      break;
    case Action::CutTail:
      setInsert(false);
      truncate(position_);
      break;
    case Action::Clear:
      setInsert(false);
      position_ = 0;
      truncate(0);
      break;
    case Action::Tab: {
      std::size_t stop = (position_ / 8 + 1) * 8;
      while (position_ < stop && typeCharacter(' ')) {
      }
      break;
    }
    case Action::Insert:
      setInsert(!insert_);
      break;
    case Action::Legend:
      screen_.setLegend(!screen_.legend());
      screen_.placeCursor(markRow_, markColumn_);
      break;
    case Action::InsertOff:
      setInsert(false);
      break;
    case Action::Break:
      breakOff();
  }
  return false;
}

bool LineEditor::typeCharacter(std::uint8_t ch) {
  std::size_t oldLength = entry_.size();
  if (insert_ || position_ == entry_.size()) {
    if (entry_.size() >= kMaxLength) {
      terminal_.bell();
      return false;
    }
    entry_.insert(position_, 1, static_cast<char>(ch));
  } else {
    entry_[position_] = static_cast<char>(ch);
  }
  std::size_t at = position_++;
  redraw(at, oldLength);
  return true;
}

void LineEditor::deleteAt(std::size_t index) {
  std::size_t oldLength = entry_.size();
  entry_.erase(index, 1);
  redraw(index, oldLength);
}

void LineEditor::truncate(std::size_t length) {
  std::size_t oldLength = entry_.size();
  entry_.resize(length);
  redraw(length, oldLength);
}

void LineEditor::finish() {
  screen_.placeCursor(markRow_, markColumn_);
  screen_.lineBreak();
  screen_.setCursorMark(platform::CursorMark::Hidden);
}

void LineEditor::breakOff() {
  screen_.placeCursor(markRow_, markColumn_);
  for (char c : std::string_view("*Break*")) screen_.putCharacter(static_cast<std::uint8_t>(c));
  screen_.setCursorMark(platform::CursorMark::Hidden);
  throw ProgramEnd{0};
}

void LineEditor::redraw(std::size_t from, std::size_t oldLength) {
  for (std::size_t i = from; i < entry_.size(); ++i) put(i, static_cast<std::uint8_t>(entry_[i]));
  for (std::size_t i = entry_.size() < from ? from : entry_.size(); i < oldLength; ++i) put(i, ' ');
  showMark();
}

// Writes one character of the entry into its cell through the screen's own character step. A cell in column 1
// that continues the entry is reached from the line-full state of the row above, so the line break (and, below
// the text window, the scroll) happens as it does for any written text; the entry's cells follow a scroll.
bool LineEditor::put(std::size_t index, std::uint8_t ch) {
  long cell = base_ + static_cast<long>(index);
  if (cell < 0) return false;  // scrolled off the top
  long row = cell / kWidth + 1;
  long column = cell % kWidth + 1;
  bool continues = column == 1 && (index > 0 || startFull_) && row > 1;
  if (continues) {
    if (row - 1 > platform::kRows) return false;
    screen_.placeCursor(static_cast<int>(row - 1), platform::kColumns + 1);
  } else {
    if (row > platform::kRows) return false;
    screen_.placeCursor(static_cast<int>(row), static_cast<int>(column));
  }
  screen_.putCharacter(ch);
  long written = (screen_.row() - 1) * kWidth + (screen_.column() - 2);
  base_ += written - cell;
  if (index == 0) startFull_ = false;
  return true;
}

// The mark never waits in the line-full state: a position just past column 80 has its character (or a blank at
// the end of the entry) written in column 1 of the next line, and the mark goes there.
void LineEditor::showMark() {
  long cell = base_ + static_cast<long>(position_);
  if (cell < 0) return;
  long row = cell / kWidth + 1;
  long column = cell % kWidth + 1;
  if (column == 1 && (position_ > 0 || startFull_)) {
    if (!put(position_, position_ < entry_.size() ? static_cast<std::uint8_t>(entry_[position_]) : ' ')) return;
    markRow_ = screen_.row();
    markColumn_ = screen_.column() - 1;
  } else {
    if (row > platform::kRows) return;
    markRow_ = static_cast<int>(row);
    markColumn_ = static_cast<int>(column);
  }
  screen_.placeCursor(markRow_, markColumn_);
}

void LineEditor::setInsert(bool on) {
  insert_ = on;
  screen_.setCursorMark(on ? platform::CursorMark::HalfBlock : platform::CursorMark::Underline);
}

}  // namespace qx::console
