// Key handling and on-screen upkeep of the line editor behind the questions.
#include "console/line_editor.h"

#include <string_view>

#include "io/raised_error.h"

namespace qx::console {

namespace {

constexpr long kWidth = platform::kColumns;

bool isWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Control characters that are typed into the entry as their glyphs rather than acting as editing keys.
bool isTypedControl(std::uint8_t c) {
  switch (c) {
    case 1: case 4: case 15: case 16: case 17: case 19:
    case 22: case 23: case 24: case 25: case 26:
      return true;
    default:
      return false;
  }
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

bool LineEditor::handle(platform::Key key) {
  namespace scan = platform::scan;
  if (key.isBreak()) breakOff();

  enum class Act { None, Bell, Type, Enter, Backspace, Delete, Left, Right, Home, End, WordLeft, WordRight,
                   CutTail, Clear, Tab, Insert, Legend, InsertOff, Break };
  Act act = Act::Bell;
  if (key.code == 0) {
    switch (key.scan) {
      case scan::Delete: act = Act::Delete; break;
      case scan::Left: act = Act::Left; break;
      case scan::Right: act = Act::Right; break;
      case scan::Home: act = Act::Home; break;
      case scan::End: act = Act::End; break;
      case scan::CtrlLeft: act = Act::WordLeft; break;
      case scan::CtrlRight: act = Act::WordRight; break;
      case scan::CtrlEnd: act = Act::CutTail; break;
      case scan::Insert: act = Act::Insert; break;
      case scan::F1: case scan::F2: case scan::F3: case scan::F4: case scan::F5: case scan::F6:
      case scan::F7: case scan::F8: case scan::F9: case scan::F10: case scan::F11: case scan::F12:
        act = Act::None;
        break;
      default: act = Act::Bell; break;
    }
  } else if ((key.code >= 32 && key.code <= 254) || isTypedControl(key.code)) {
    act = Act::Type;
  } else {
    switch (key.code) {
      case 2: act = Act::WordLeft; break;
      case 3: act = Act::Break; break;
      case 5: act = Act::CutTail; break;
      case 6: act = Act::WordRight; break;
      case 8: act = Act::Backspace; break;
      case 9: act = Act::Tab; break;
      case 10: act = Act::InsertOff; break;
      case 11: act = Act::Home; break;
      case 13: act = Act::Enter; break;
      case 14: act = Act::End; break;
      case 18: act = Act::Insert; break;
      case 20: act = Act::Legend; break;
      case 21: case 27: act = Act::Clear; break;
      case 28: act = Act::Right; break;
      case 29: act = Act::Left; break;
      default: act = Act::Bell; break;
    }
  }

  switch (act) {
    case Act::None:
      break;
    case Act::Bell:
      terminal_.bell();
      break;
    case Act::Type:
      typeCharacter(key.code);
      break;
    case Act::Enter:
      setInsert(false);
      finish();
      return true;
    case Act::Backspace:
      if (position_ > 0) {
        --position_;
        deleteAt(position_);
      } else if (!entry_.empty()) {
        deleteAt(0);
      }
      break;
    case Act::Delete:
      if (position_ < entry_.size()) deleteAt(position_);
      break;
    case Act::Left:
      setInsert(false);
      if (position_ > 0) --position_;
      showMark();
      break;
    case Act::Right:
      setInsert(false);
      if (position_ < entry_.size()) {
        ++position_;
        showMark();
      } else {
        typeCharacter(' ');
      }
      break;
    case Act::Home:
      setInsert(false);
      position_ = 0;
      showMark();
      break;
    case Act::End:
      setInsert(false);
      position_ = entry_.size();
      showMark();
      break;
    case Act::WordLeft:
      setInsert(false);
      while (position_ > 0 && !isWordCharacter(entry_[position_ - 1])) --position_;
      while (position_ > 0 && isWordCharacter(entry_[position_ - 1])) --position_;
      showMark();
      break;
    case Act::WordRight:
      setInsert(false);
      while (position_ < entry_.size() && isWordCharacter(entry_[position_])) ++position_;
      while (position_ < entry_.size() && !isWordCharacter(entry_[position_])) ++position_;
      showMark();
      break;
    case Act::CutTail:
      setInsert(false);
      truncate(position_);
      break;
    case Act::Clear:
      setInsert(false);
      position_ = 0;
      truncate(0);
      break;
    case Act::Tab: {
      std::size_t stop = (position_ / 8 + 1) * 8;
      while (position_ < stop && typeCharacter(' ')) {
      }
      break;
    }
    case Act::Insert:
      setInsert(!insert_);
      break;
    case Act::Legend:
      screen_.setLegend(!screen_.legend());
      screen_.placeCursor(markRow_, markColumn_);
      break;
    case Act::InsertOff:
      setInsert(false);
      break;
    case Act::Break:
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
