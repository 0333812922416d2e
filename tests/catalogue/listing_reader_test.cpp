// The listing pass over in-memory files: the command, the header items, the count, the order, the slot limit
// and the sections in which its failures arise.
#include "catalogue/listing_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_fixture.h"

namespace qx::catalogue {
namespace {

using io::ErrorNumber;
using testing::raisedBy;
using testing_support::ListedFile;
using testing_support::listingHeader;
using testing_support::listingOf;

struct ListingPass : testing_support::CatalogueFixture {
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (std::size_t i = 1; i <= static_cast<std::size_t>(program.catalogue.entryCount); ++i)
      out.push_back(program.catalogue.nameField[i]);
    return out;
  }
};

TEST_F(ListingPass, ReadsOrdersAndDeletesTheListing) {
  listing = listingOf("C:\\WORK", {{"NEU", "PRN", "24.08.94"},
                                   {"ALT", "PRN", " 7.03.94"},
                                   {"MITTE", "PRN", " 1.08.94"},
                                   {"Y2K", "PRN", "01.01.00"}});
  listingPass(program);

  ASSERT_EQ(processes.calls.size(), 1u);
  EXPECT_EQ(processes.calls[0].commandLine, "/C dir *.prn >qx.dat");
  EXPECT_EQ(program.catalogue.entryCount, 4.0f);
  // Two-digit years: the file of 01.01.00 is the oldest.
  EXPECT_EQ(names(), (std::vector<std::string>{"Y2K      PRN", "ALT      PRN", "MITTE    PRN", "NEU      PRN"}));
  EXPECT_EQ(program.catalogue.dateKey[1], 101.0f);
  EXPECT_EQ(program.catalogue.dateKey[2], 940307.0f);
  EXPECT_EQ(program.catalogue.directoryText, "C:\\WORK");
  // The closing line took the slot after the last entry and is not counted.
  EXPECT_EQ(program.catalogue.nameField[5], "4 Datei(en) ");
  EXPECT_FALSE(host.exists("C:\\WORK\\QX.DAT"));
  EXPECT_FALSE(program.files.isOpen(1));
  EXPECT_EQ(host.openHandles(), 0);
  EXPECT_EQ(program.guard, GuardState::None);
  EXPECT_EQ(program.section, section::SelectionDrawing);
}

TEST_F(ListingPass, CountsLeaveOutTheClosingItem) {
  struct Case {
    std::string listing;
    float count;
  };
  const Case cases[] = {
      {listingOf("C:\\WORK", {}), 0},                              // header and one "no file" line
      {listingHeader("C:\\WORK"), 0},                              // header only
      {listingOf("C:\\WORK", {{"ONE", "PRN", "24.08.94"}}), 1},
      {listingHeader("C:\\WORK") + "A        PRN      1234 1.01.94\r\nB, C\r\nend\r\n", 3},  // a comma splits a line
  };
  for (const Case& c : cases) {
    listing = c.listing;
    listingPass(program);
    EXPECT_EQ(program.catalogue.entryCount, c.count) << c.listing;
    EXPECT_FALSE(host.exists("C:\\WORK\\QX.DAT"));
  }
}

TEST_F(ListingPass, LinesCountFromTheirFirstNonBlankCharacter) {
  listing = listingHeader("C:\\WORK") + "   " + testing_support::fileLine({"LATER", "PRN", "24.08.94"}) + "\r\n" +
            "SHORT\r\n" + "closing\r\n";
  listingPass(program);
  ASSERT_EQ(program.catalogue.entryCount, 2.0f);
  EXPECT_EQ(program.catalogue.nameField[1], "SHORT") << "no date: key 0, ordered first";
  EXPECT_EQ(program.catalogue.dateKey[1], 0.0f);
  EXPECT_EQ(program.catalogue.nameField[2], "LATER    PRN");
  EXPECT_EQ(program.catalogue.dateKey[2], 940824.0f);
}

TEST_F(ListingPass, DirectoryTextIsTakenFromThe24thCharacter) {
  struct Case {
    std::string third, directory;
  };
  const Case cases[] = {
      {" Inhaltsverzeichnis von C:\\", "C:\\"},
      {" Inhaltsverzeichnis von C:\\A\\B", "C:\\A\\B"},
      {" Inhaltsverzeichnis von ", ""},  // the item loses its trailing blank: 22 characters
      {"short", ""},
  };
  for (const Case& c : cases) {
    listing = "\r\n volume\r\n" + c.third + "\r\n\r\n" + "closing\r\n";
    listingPass(program);
    EXPECT_EQ(program.catalogue.directoryText, c.directory) << c.third;
  }
}

TEST_F(ListingPass, ALaterShorterPassLeavesTheOldSlotsAboveItsCount) {
  listing = listingOf("C:\\OLD", {{"A", "PRN", "01.01.94"}, {"B", "PRN", "02.01.94"}, {"C", "PRN", "03.01.94"}});
  listingPass(program);
  listing = listingOf("C:\\NEW", {{"Z", "PRN", "05.01.94"}});
  listingPass(program);
  EXPECT_EQ(program.catalogue.entryCount, 1.0f);
  EXPECT_EQ(program.catalogue.directoryText, "C:\\NEW");
  EXPECT_EQ(program.catalogue.nameField[1], "Z        PRN");
  EXPECT_EQ(program.catalogue.nameField[3], "C        PRN");
  EXPECT_EQ(processes.calls.size(), 2u) << "every pass runs the command again";
}

// More files than slots: the whole listing is read and deleted, the first 499 files are the catalogue,
// the 500th stands in the slot of the closing line, and nothing is stored beyond slot 500.
TEST_F(ListingPass, SlotsStopAt500) {
  for (int files : {499, 500, 650}) {
    std::vector<ListedFile> listed;
    for (int i = 1; i <= files; ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "%2d.%02d.%02d", (i - 1) % 28 + 1, (i - 1) / 28 % 12 + 1, 80 + (i - 1) / 336);
      listed.push_back({"F" + std::to_string(i), "PRN", date});
    }
    listing = listingOf("C:\\WORK", listed);
    program.catalogue = Catalogue{};
    listingPass(program);
    EXPECT_EQ(program.catalogue.entryCount, 499.0f) << files;
    EXPECT_FALSE(host.exists("C:\\WORK\\QX.DAT")) << files;
    EXPECT_FALSE(program.files.isOpen(1)) << files;
    // Files 1..499 carry ascending dates, so the order is theirs.
    EXPECT_EQ(program.catalogue.nameField[1], "F1       PRN") << files;
    EXPECT_EQ(program.catalogue.nameField[499], "F499     PRN") << files;
    const std::string slot500 = files == 499 ? "499 Datei(en" : "F500     PRN";
    EXPECT_EQ(program.catalogue.nameField[500], slot500) << files;
  }
}

TEST_F(ListingPass, HeaderFailuresAriseInSection6) {
  processes.failure = platform::StartFailure::NotStartable;
  EXPECT_EQ(raisedBy([&] { listingPass(program); }), ErrorNumber::IllegalFunctionCall);
  EXPECT_EQ(program.section, section::ListingStart);
  processes.failure = platform::StartFailure::None;

  writeListing = false;
  EXPECT_EQ(raisedBy([&] { listingPass(program); }), ErrorNumber::FileNotFound);
  EXPECT_EQ(program.section, section::ListingStart);

  writeListing = true;
  listing = "\r\n volume\r\n Inhaltsverzeichnis von C:\\WORK\r\n";
  EXPECT_EQ(raisedBy([&] { listingPass(program); }), ErrorNumber::InputPastEnd);
  EXPECT_EQ(program.section, section::ListingStart);
}

// A listing the pass made and could not use is taken away; a job file that was there before is left alone, and
// no listing is written over it.
TEST_F(ListingPass, AFailedPassRemovesOnlyTheListingItMade) {
  struct Case {
    std::string label;
    std::string listing;
    platform::StartFailure failure;
    ErrorNumber number;
    int section;
  };
  const Case cases[] = {
      {"header only", "\r\n volume\r\n Inhaltsverzeichnis von C:\\WORK\r\n", platform::StartFailure::None,
       ErrorNumber::InputPastEnd, section::ListingStart},
      {"given up at the wait limit", listingOf("C:\\WORK", {}), platform::StartFailure::TimedOut,
       ErrorNumber::FileNotFound, section::ListingStart},
  };
  for (const Case& c : cases) {
    listing = c.listing;
    processes.failure = c.failure;
    EXPECT_EQ(raisedBy([&] { listingPass(program); }), c.number) << c.label;
    EXPECT_EQ(program.section, c.section) << c.label;
    EXPECT_FALSE(host.exists("C:\\WORK\\QX.DAT")) << c.label;
    EXPECT_FALSE(program.files.isOpen(1)) << c.label;
  }

  // A job file there before the pass, held by its writer or not: the interpreter never runs over it, and the
  // pass leaves it as it was.
  processes.failure = platform::StartFailure::None;
  for (const bool locked : {true, false}) {
    const std::string job = "DOC.PRN\r\n5\r\n1\r\n";
    host.put("C:\\WORK\\QX.DAT", job);
    if (locked) host.setLocked("C:\\WORK\\QX.DAT");
    const std::optional<RaisedError> raised = testing::raisedErrorBy([&] { listingPass(program); });
    ASSERT_TRUE(raised.has_value()) << locked;
    EXPECT_EQ(raised->number, ErrorNumber::PermissionDenied) << locked;
    if (!locked) {
      EXPECT_NE(raised->words.find("a job file is there"), std::string::npos) << raised->words;
    }
    EXPECT_EQ(host.bytes("C:\\WORK\\QX.DAT"), job) << locked;
    EXPECT_EQ(processes.calls.size(), 2u) << "the interpreter ran for the first two passes only";
    if (locked) host.setLocked("C:\\WORK\\QX.DAT", false);
  }
}

TEST_F(ListingPass, AReadFaultInTheLoopArisesInSection10) {
  // Longer than one read-ahead, so the loop reads the file again and meets the fault.
  onListed = [&] { host.failReads("C:\\WORK\\QX.DAT", platform::Fault{platform::DeviceCondition::SharingViolation}, 2); };
  listing = listingOf("C:\\WORK", {{"A", "PRN", "01.01.94"}}) + std::string(2000, 'x');
  EXPECT_EQ(raisedBy([&] { listingPass(program); }), ErrorNumber::PermissionDenied);
  EXPECT_EQ(program.section, section::ListingLoop);
}

TEST_F(ListingPass, ARefusedDeletionArisesInSection20) {
  onListed = [&] { host.setReadOnly("C:\\WORK\\QX.DAT"); };
  listing = listingOf("C:\\WORK", {{"A", "PRN", "01.01.94"}});
  EXPECT_EQ(raisedBy([&] { listingPass(program); }), ErrorNumber::PathFileAccessError);
  EXPECT_EQ(program.section, section::ListingSort);
  EXPECT_FALSE(program.files.isOpen(1));
}

}  // namespace
}  // namespace qx::catalogue
