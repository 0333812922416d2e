// Reading the terminal by cells, dating files and the printer's expected bytes, for the interactive route's tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace qx::testing {

// `count` glyphs of a UTF-8 screen row from the 1-based `column`, padded with blanks where the row ends
// (tmux drops trailing blanks), so that a row's text can be compared at its place.
std::string cells(const std::string& row, int column, int count);
std::string cells(const std::vector<std::string>& screen, int row, int column, int count);

// Waits (bounded) until the terminal shows `text` at row, column.
bool waitForCells(const Tmux& t, int row, int column, const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// What the printer receives for `n` copies of `data`: each copy in 200-byte blocks, the last one filled with zeros.
std::string printedCopies(const std::string& data, int n);

// Sets a file's time of last change to noon UTC of the day "YYYY-MM-DD".
void setDate(const std::string& path, const std::string& day);

// The position the print screen's byte line shows on the terminal, or -1 when the line is not there.
long shownPosition(const Tmux& t);

// The command that runs the built qx in a Tmux pane.
std::string qxCommand();

}  // namespace qx::testing
