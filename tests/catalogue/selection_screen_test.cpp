// The selection screen over the screen model and in-memory files: the drawing, the name grid, the two
// questions with their outcomes, the probe under its guard, and the measuring of the chosen file.
#include "catalogue/selection_screen.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/file_measure.h"
#include "catalogue/name_grid.h"
#include "catalogue_fixture.h"
#include "support/screen_text.h"

namespace qx::catalogue {
namespace {

using io::ErrorNumber;
using testing::raisedBy;
using testing::textAt;

// The selection screen runs here against typed-ahead keys and in-memory files, and its outcome is
// read back from screen cells, catalogue fields, the print job and the open handles. A test fills
// the catalogue, types the answers and runs the screen; where the keys run out, the run stops at
// the open question and the drawing can be inspected. One program object lives through a whole
// test, so rounds of a loop also show that a finished screen leaves a usable state for the next.
// Guard and section are checked after failures, because they tell where an error arose.
constexpr int kBackdrop = 0xdb;
// The background takes the high four bits and the foreground the low four: 1 * 16 + 14 = 0x1e.
constexpr std::uint8_t kBoxColours = 0x1e;    // 14 on 1
constexpr std::uint8_t kTextColours = 0x1f;   // 15 on 1
constexpr std::uint8_t kShadow = 0x00;        // 0 on 0
constexpr std::uint8_t kBackdropColours = 0x08;
constexpr std::uint8_t kGreyOnBlack = 0x07;

// Builds a 12-character catalogue field: the name padded or cut to 8, a blank at index 8, then the
// extension. The grid later turns that blank into a point, so its index matters.
std::string field(const std::string& name, const std::string& extension) {
  std::string f = name;
  f.resize(8, ' ');
  return f + " " + extension;
}

struct Selection : testing_support::CatalogueFixture {
  // REPORT.PRN with its 1000 bytes is the file most answers choose. The listing starts empty,
  // which shows that a choice does not depend on the names in the grid.
  Selection() {
    host.put("C:\\WORK\\REPORT.PRN", std::string(1000, 'r'));
    setEntries({});
  }

  // Catalogue slots count from 1, so fields[0] goes to slot 1. Slots beyond the list keep their
  // old text; entryCount alone marks the end. The directory text is set on each call too, so a
  // test that wants another one must change it afterwards.
  void setEntries(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) program.catalogue.nameField[i + 1] = fields[i];
    program.catalogue.entryCount = static_cast<float>(fields.size());
    program.catalogue.directoryText = "C:\\WORK";
  }

  void setNumberedEntries(int count) {
    std::vector<std::string> fields;
    for (int i = 1; i <= count; ++i) fields.push_back(field("F" + std::to_string(i), "PRN"));
    setEntries(fields);
  }

  // The keys are queued before the screen starts, and each \r ends one answer. With too few
  // answers the fake keyboard runs dry and throws, so a missing answer ends the test instead of
  // blocking it.
  SelectionOutcome answer(const std::string& keys) {
    terminal.type(keys);
    return selectionScreen(program);
  }

  // Draws the screen and stops at the first question, where the fake keyboard runs dry.
  void drawOnly() { EXPECT_THROW(selectionScreen(program), std::runtime_error); }

  // Rows and columns count from 1, as on the screen.
  const platform::Cell& cell(int row, int column) const { return program.screen.image().at(row, column); }
  // Every cell of the run has this character and these colours.
  void expectRun(int row, int from, int to, int ch, std::uint8_t attr) const {
    for (int c = from; c <= to; ++c) {
      EXPECT_EQ(cell(row, c).ch, ch) << "row " << row << ", column " << c;
      EXPECT_EQ(cell(row, c).attr, attr) << "row " << row << ", column " << c;
    }
  }
  // For cells whose characters are checked separately through textAt.
  void expectColours(int row, int from, int to, std::uint8_t attr) const {
    for (int c = from; c <= to; ++c) EXPECT_EQ(cell(row, c).attr, attr) << "row " << row << ", column " << c;
  }
  // Covers row 25 as well, so nothing of the frame or of a question may remain, and the cursor
  // must be back in the top left corner.
  void expectClearedGreyOnBlack() const {
    for (int r = 1; r <= 25; ++r) expectRun(r, 1, 80, ' ', kGreyOnBlack);
    EXPECT_EQ(program.screen.row(), 1);
    EXPECT_EQ(program.screen.column(), 1);
  }
};

TEST_F(Selection, DrawsTheBoxWithItsShadowThePathLineAndTheFirstQuestion) {
  drawOnly();
  EXPECT_EQ(textAt(program.screen, 1, 11, 14), "BOGENLAUF (QX)") << "the frame comes first";

  expectRun(10, 5, 5, 0xc9, kBoxColours);
  expectRun(10, 6, 75, 0xcd, kBoxColours);
  expectRun(10, 76, 76, 0xbb, kBoxColours);
  // The shadow lies one row down and two columns right of the box, so the top row has none and the
  // backdrop follows the corner directly.
  expectRun(10, 77, 80, kBackdrop, kBackdropColours);
  for (int r = 11; r <= 20; ++r) {
    expectRun(r, 4, 4, kBackdrop, kBackdropColours);
    expectRun(r, 5, 5, 0xba, kBoxColours);
    expectRun(r, 76, 76, 0xba, kBoxColours);
    expectRun(r, 77, 78, ' ', kShadow);
    expectRun(r, 79, 80, kBackdrop, kBackdropColours);
  }
  // Row 12 stays blank between the path line and the first grid row, 13.
  expectRun(12, 6, 75, ' ', kBoxColours);
  expectRun(21, 5, 5, 0xc8, kBoxColours);
  expectRun(21, 6, 75, 0xcd, kBoxColours);
  expectRun(21, 76, 76, 0xbc, kBoxColours);
  expectRun(21, 77, 78, ' ', kShadow);
  // The box spans columns 5 to 76; moved two to the right, its shadow ends at 78 and starts at 7.
  expectRun(22, 1, 6, kBackdrop, kBackdropColours);
  expectRun(22, 7, 78, ' ', kShadow);
  expectRun(22, 79, 80, kBackdrop, kBackdropColours);

  const std::string path = "Dateien auf C:\\WORK\\*.PRN";
  EXPECT_EQ(textAt(program.screen, 11, 7, static_cast<int>(path.size())), path);
  EXPECT_EQ(cell(11, 7).attr, kTextColours);
  // The path line has 12 + 13 = 25 characters, so the box colours resume in column 32.
  expectRun(11, 7 + static_cast<int>(path.size()), 75, ' ', kBoxColours);

  EXPECT_EQ(textAt(program.screen, 24, 28, 24), "Abbrechen mit E - Return");
  // 24 characters from column 28 end in column 51; the cells on either side must still be
  // backdrop.
  expectColours(24, 28, 51, kBoxColours);
  expectRun(24, 27, 27, kBackdrop, kBackdropColours);
  expectRun(24, 52, 52, kBackdrop, kBackdropColours);

  EXPECT_EQ(textAt(program.screen, 4, 3, 13), " Dateiname ? ");
  expectRun(4, 16, 78, ' ', kBoxColours);
  expectRun(4, 2, 2, kBackdrop, kBackdropColours);
  expectRun(4, 79, 79, kBackdrop, kBackdropColours);
  expectRun(6, 3, 78, kBackdrop, kBackdropColours);  // no page strip yet
  // The question fills columns 3 to 15, so the answer begins in column 16, inside the strip that
  // runs to 78.
  EXPECT_EQ(program.screen.row(), 4);
  EXPECT_EQ(program.screen.column(), 16);
  EXPECT_EQ(program.screen.image().at(25, 31).ch, 'V') << "nothing scrolled";
}

TEST_F(Selection, TheGridShowsTheNewest32FourToARow) {
  // The counts cover an empty grid, a single name, a second row, a full grid and one with older
  // names left out.
  for (int count : {0, 1, 5, 32, 40}) {
    SCOPED_TRACE(count);
    // Refilling the fields also puts the blank back at index 8. Without that, points set in the
    // round with 32 entries would still be in slots 1 to 8 when the round with 40 expects blanks
    // there.
    setNumberedEntries(count);
    drawOnly();
    // With 40 entries the grid starts at 40 - 31 = 9 and shows slots 9 to 40.
    const int first = count > 32 ? count - 31 : 1;
    for (int slot = first; slot <= count; ++slot) {
      const GridPlace place = gridPlace(slot - first);
      EXPECT_EQ(textAt(program.screen, place.row, place.column, 12),
                field("F" + std::to_string(slot), "PRN").replace(8, 1, "."))
          << "slot " << slot;
      EXPECT_EQ(cell(place.row, place.column).attr, kTextColours);
      // The point is written into the stored field, not just onto the screen.
      EXPECT_EQ(program.catalogue.nameField[static_cast<std::size_t>(slot)][8], '.') << "changed in the catalogue";
    }
    // The place after the last name must be empty, which catches a loop that runs one slot too
    // far. For 0 entries this is the first place of all; for 32 there is no further place.
    const int shown = count - first + 1;
    if (shown < 32) {
      const GridPlace next = gridPlace(shown);
      expectRun(next.row, next.column, next.column + 11, ' ', kBoxColours);
    }
    // Fields that are not shown must stay untouched.
    for (int slot = 1; slot < first; ++slot)
      EXPECT_EQ(program.catalogue.nameField[static_cast<std::size_t>(slot)][8], ' ') << "slot " << slot;
  }
}

TEST_F(Selection, AFiveEntryGridPutsTheFifthInRow14) {
  setEntries({field("REPORT", "PRN"), field("B", "PRN"), field("C", "PRN"), field("D", "PRN"), field("E", "TXT")});
  drawOnly();
  EXPECT_EQ(textAt(program.screen, 13, 7, 12), "REPORT  .PRN");
  EXPECT_EQ(textAt(program.screen, 13, 58, 12), "D       .PRN");
  EXPECT_EQ(textAt(program.screen, 14, 7, 12), "E       .TXT");
  // The second place of row 14 is free, since five names fill one row and one place.
  expectRun(14, 24, 35, ' ', kBoxColours);
}

TEST_F(Selection, ShortNameFieldsAndAnEmptyPathFailWithError5) {
  // The point needs a ninth character. The first field has exactly nine and is accepted; "SHORT"
  // has five and raises the error. The first name is already changed and drawn by then, and stays
  // so.
  setEntries({"ABCDEFGH ", "SHORT"});
  EXPECT_EQ(raisedBy([&] { selectionScreen(program); }), ErrorNumber::IllegalFunctionCall);
  EXPECT_EQ(program.section, section::NameGrid);
  EXPECT_EQ(program.catalogue.nameField[1], "ABCDEFGH.") << "a field of 9 characters takes its point";
  EXPECT_EQ(textAt(program.screen, 13, 7, 9), "ABCDEFGH.");

  // The directory text is cleared after setEntries, which would otherwise set it again. With no
  // entries the grid cannot be the cause, and the section shows that the error comes from the
  // drawing before it.
  setEntries({});
  program.catalogue.directoryText.clear();
  EXPECT_EQ(raisedBy([&] { selectionScreen(program); }), ErrorNumber::IllegalFunctionCall);
  EXPECT_EQ(program.section, section::SelectionDrawing);
}

TEST_F(Selection, EAndPageCountZeroClearTheScreenAndCancel) {
  // At the page question an empty answer counts as 0, and blanks around the 0 do not matter.
  for (std::string keys : {"e\r", "E\r", "REPORT.PRN\r0\r", "REPORT.PRN\r\r", "REPORT.PRN\r  0 \r"}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(answer(keys), SelectionOutcome::Cancelled);
    expectClearedGreyOnBlack();
    EXPECT_EQ(program.screen.attribute(), kGreyOnBlack);
    EXPECT_FALSE(program.files.isOpen(1));
  }
  // The loop has already opened files for its probes, so the count is taken here and compared,
  // rather than expected to be zero.
  const std::size_t opens = host.opens.size();
  EXPECT_EQ(answer(" e \r"), SelectionOutcome::Cancelled) << "the item loses its blanks";
  EXPECT_EQ(host.opens.size(), opens) << "no probe after e";
}

TEST_F(Selection, AnEmptyNameOrAPageCountBelowOneGivesAFreshListing) {
  EXPECT_EQ(answer("\r"), SelectionOutcome::FreshListing);
  // Has to come before the loop, whose answers name a file and therefore open it.
  EXPECT_TRUE(host.opens.empty()) << "no probe for an empty name";
  // Only an exact 0 cancels. 0.5 and .999 lie below one but are not rounded or cut to 0, so they
  // lead to a new listing just as negative numbers do.
  for (std::string pages : {"0.5", "-1", ".999", "-1000"}) {
    EXPECT_EQ(answer("REPORT.PRN\r" + pages + "\r"), SelectionOutcome::FreshListing) << pages;
    EXPECT_FALSE(program.files.isOpen(1));
  }
}

TEST_F(Selection, TheProbeOfAMissingNameRaisesUnderItsGuard) {
  struct Case {
    std::string name;
    ErrorNumber number;
  };
  // The first name is missing in an existing directory; the second names a directory that does not
  // exist. The two give different error numbers.
  for (const Case& c : {Case{"MISSING.PRN", ErrorNumber::FileNotFound}, Case{"NODIR\\REPORT.PRN", ErrorNumber::PathNotFound}}) {
    const std::string& name = c.name;
    // Only the name is typed, because the error has to come before the page question.
    terminal.type(name + "\r");
    EXPECT_EQ(raisedBy([&] { selectionScreen(program); }), c.number) << name;
    // The guard is still set when the error leaves the screen, which lets the caller tell a failed
    // probe from other errors.
    EXPECT_EQ(program.guard, GuardState::ChosenFileProbe) << name;
    EXPECT_EQ(program.section, section::Questions) << name;
    EXPECT_FALSE(program.files.isOpen(1)) << name;
    // Without the reset the second round would find the guard already set and prove nothing about
    // the screen setting it.
    program.guard = GuardState::None;  // as the dispatcher does before it resumes
  }
}

TEST_F(Selection, ThePageQuestionHasItsStripAndHint) {
  // One answer only: the run passes the name question and its probe, then stops at the page
  // question with everything still drawn.
  terminal.type("REPORT.PRN\r");
  EXPECT_THROW(selectionScreen(program), std::runtime_error);
  EXPECT_EQ(program.guard, GuardState::None) << "the probe succeeded";
  EXPECT_FALSE(program.files.isOpen(1)) << "and closed the file again";
  EXPECT_EQ(textAt(program.screen, 24, 28, 24), "Abbrechen mit 0 - Return");
  EXPECT_EQ(textAt(program.screen, 6, 3, 20), " Anzahl der Seiten? ");
  // The 20 characters of the question fill columns 3 to 22, so the answer strip starts at 23.
  expectRun(6, 23, 78, ' ', kBoxColours);
  EXPECT_EQ(textAt(program.screen, 4, 3, 23), " Dateiname ? REPORT.PRN");
}

TEST_F(Selection, AcceptedPagesAreMeasuredAndPassedOnUnchanged) {
  struct Case {
    std::string pages;
    float value;
  };
  // Fractions from 1 upwards are accepted and kept. Blanks inside a number are skipped, so "1 2"
  // is read as 12.
  for (const Case& c : {Case{"1", 1.0f}, Case{"1.5", 1.5f}, Case{"1000", 1000.0f}, Case{"1 2", 12.0f}}) {
    EXPECT_EQ(answer("report.prn\r" + c.pages + "\r"), SelectionOutcome::Print) << c.pages;
    EXPECT_EQ(program.printJob.fileName, "report.prn") << "the name as typed";
    EXPECT_EQ(program.printJob.pages, c.value);
    EXPECT_EQ(program.printJob.totalBytes, 1000.0f);
  }
  EXPECT_EQ(program.guard, GuardState::None);
  // The section set last remains after success; here it is the one for closing the probe.
  EXPECT_EQ(program.section, section::ProbeClose);
  EXPECT_FALSE(program.files.isOpen(1));
  EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(Selection, AnyFileThatOpensCanBeChosen) {
  // This file is in another directory and not among the three listed names, and it is typed in
  // lower case without a drive.
  host.put("C:\\OTHER\\NOTES.TXT", "abc");
  setNumberedEntries(3);
  EXPECT_EQ(answer("\\other\\notes.txt\r2\r"), SelectionOutcome::Print);
  EXPECT_EQ(program.printJob.totalBytes, 3.0f);
}

TEST_F(Selection, TheFunctionKeyLegendDoesNotBreakTheNextScreen) {
  // \x14 is Ctrl+T, which switches the legend and adds nothing to the entry. The name is therefore
  // empty.
  EXPECT_EQ(answer("\x14\r"), SelectionOutcome::FreshListing);
  // The literal is split because a hexadecimal escape takes every hex digit after it: "\x142"
  // would be one character instead of Ctrl+T and a 2.
  EXPECT_EQ(answer("REPORT.PRN\r\x14" "2\r"), SelectionOutcome::Print);
  EXPECT_EQ(program.printJob.pages, 2.0f);
}

// The measured length is the file's length in bytes, whatever Ctrl-Z it holds and whether it may be written.
TEST_F(Selection, MeasuresTheFullLength) {
  struct Case {
    const char* what;
    std::string bytes;
    bool readOnly;
  };
  std::string z901(1000, 'a');
  // Index 900 is byte 901. It lies within the last 128 of the 1000 bytes, which start at index
  // 872; index 99 below lies well before them.
  z901[900] = '\x1a';
  std::string z100(1000, 'a');
  z100[99] = '\x1a';
  const Case cases[] = {
      {"plain", std::string(1000, 'a'), false},
      {"empty", "", false},
      {"one byte", "x", false},
      {"Ctrl-Z last", std::string(999, 'a') + "\x1a", false},
      {"Ctrl-Z at 901", z901, false},
      {"Ctrl-Z outside the last 128", z100, false},
      {"only Ctrl-Z bytes", std::string(300, '\x1a'), false},
      {"read-only", std::string(1000, 'a'), true},
      {"read-only, Ctrl-Z last", "abc\x1a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.put("C:\\WORK\\CHOSEN.PRN", c.bytes);
    host.setReadOnly("C:\\WORK\\CHOSEN.PRN", c.readOnly);
    // The file is measured directly first, as a 64-bit count, then again through the screen, which
    // stores the size as a float.
    EXPECT_EQ(measureFile(program, "CHOSEN.PRN"), static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(answer("CHOSEN.PRN\r1\r"), SelectionOutcome::Print);
    EXPECT_EQ(program.printJob.totalBytes, static_cast<float>(c.bytes.size()));
    EXPECT_EQ(host.bytes("C:\\WORK\\CHOSEN.PRN"), c.bytes) << "measuring writes nothing";
    EXPECT_EQ(host.openHandles(), 0);
  }
}

TEST_F(Selection, MeasuresBeyondWhatASinglePrecisionPositionCounts) {
  // A float holds each whole number only up to 2^24 = 16777216; there, adding 1 no longer changes
  // it. 16777219 is beyond that, so a position counted in single precision would stall before the
  // end.
  const std::int64_t size = (std::int64_t{1} << 24) + 3;
  std::string bytes(static_cast<std::size_t>(size), 'a');
  // This index is 16777169, 47 below 2^24, so the limit is crossed within the stretch that is read
  // singly.
  bytes[static_cast<std::size_t>(size - 50)] = '\x1a';  // from here on the bytes are read one by one
  host.put("C:\\WORK\\BIG.PRN", std::move(bytes));
  EXPECT_EQ(measureFile(program, "BIG.PRN"), size);
}

TEST_F(Selection, MeasuringFailuresCarryTheirSections) {
  host.failReads("C:\\WORK\\REPORT.PRN", platform::Fault{platform::DeviceCondition::Other}, 2);
  EXPECT_EQ(raisedBy([&] { answer("REPORT.PRN\r1\r"); }), ErrorNumber::PathFileAccessError);
  EXPECT_EQ(program.section, section::ByteProbe);
  // The guard covers the probe alone. An error while measuring must leave it clear, or it would be
  // taken for a name that cannot be opened.
  EXPECT_EQ(program.guard, GuardState::None);
}

}  // namespace
}  // namespace qx::catalogue
