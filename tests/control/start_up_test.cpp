// The job-file start-up over in-memory files: the items, the printer test before the job file is taken aside,
// the guards, and the job file held aside until the end removes it or puts it back.
#include "control/start_up.h"

#include <gtest/gtest.h>

#include "support/program_rig.h"
#include "io/printer_job_note.h"
#include "support/raised.h"

namespace qx::control {
namespace {

using io::ErrorNumber;

// Where a job file taken by a run lies until its end, in the same folder as qx.dat. The tests look
// here to tell a job held aside from one that was removed.
const std::string kHeld = std::string("C:\\WORK\\") + kHeldJobFile;

struct StartUp : testing::ProgramTest {
  // Gives the number of the error a step raises, or nothing if the step returns. The entry point
  // is dropped, so tests that expect success call the step directly.
  std::optional<ErrorNumber> raised(EntryPoint (*step)(Program&)) {
    return testing::raisedBy([&] { step(program); });
  }
};

TEST_F(StartUp, ReadsTheJobTestsThePrinterThenDeletesTheJobFile) {
  // Commas and line ends both separate items, blanks round the comma are skipped, and quotes keep
  // the blank inside the name. The three items read are MY FILE.PRN, 1200 and 2; the third line is
  // not looked at.
  host.put("C:\\WORK\\qx.dat", "\"MY FILE.PRN\" , 1200\r\n2\r\nrest is ignored");
  EXPECT_EQ(startUp(program), EntryPoint::PrintRun);
  EXPECT_EQ(program.printJob.fileName, "MY FILE.PRN");
  EXPECT_EQ(program.printJob.totalBytes, 1200.0f);
  EXPECT_EQ(program.printJob.pages, 2.0f);
  EXPECT_EQ(printer.received, "\r\n");
  EXPECT_FALSE(host.exists("C:\\WORK\\QX.DAT"));
  EXPECT_EQ(host.bytes(kHeld), "\"MY FILE.PRN\" , 1200\r\n2\r\nrest is ignored") << "held aside, not deleted";
  EXPECT_TRUE(program.heldJobFile);
  // The job file vanished from its name by a move. A removal would be listed here and could not be
  // undone if the job later failed.
  EXPECT_TRUE(host.removed.empty());
  EXPECT_EQ(program.guard, GuardState::None);
  EXPECT_EQ(host.openHandles(), 0) << "the job file is closed";
  EXPECT_EQ(program.screen.image().at(1, 1).attr, 0x07);
}

// The guard must still be set when the error leaves startUp: it is what makes the dispatcher
// resume at CatalogueStart, where the printer is tested, instead of showing an error screen.
TEST_F(StartUp, NoJobFileRaisesUnderTheJobFileGuard) {
  EXPECT_EQ(raised(startUp), ErrorNumber::FileNotFound);
  EXPECT_EQ(program.guard, GuardState::JobFileProbe);
  EXPECT_EQ(printer.received, "") << "the printer is tested by CatalogueStart, not here";
}

TEST_F(StartUp, APrinterThatFailsTheTestLeavesTheJobFile) {
  host.put("C:\\WORK\\QX.DAT", "A.PRN\r\n10\r\n1\r\n");
  printer.openResult = platform::PortOpen::NoDevice;
  EXPECT_EQ(raised(startUp), ErrorNumber::DeviceUnavailable);
  EXPECT_EQ(program.guard, GuardState::PrinterTest);
  EXPECT_TRUE(host.exists("C:\\WORK\\QX.DAT"));
}

// The file holds two items of three, so reading the third runs past the end. By then the job-file
// guard is off again, which gives this error a screen of its own; were it still on, a damaged job
// would pass for a missing one. The empty printer shows that all items are read before the test
// line is sent.
TEST_F(StartUp, AShortJobFileRaises62InSection0BeforeAnythingIsSent) {
  host.put("C:\\WORK\\QX.DAT", "A.PRN\r\n10\r\n");
  EXPECT_EQ(raised(startUp), ErrorNumber::InputPastEnd);
  EXPECT_EQ(program.section, section::StartUp);
  EXPECT_EQ(program.guard, GuardState::None);
  EXPECT_EQ(printer.received, "");
  EXPECT_TRUE(host.exists("C:\\WORK\\QX.DAT"));
}

TEST_F(StartUp, AJobFileReplacedDuringThePrinterTestStays) {
  host.put("C:\\WORK\\qx.dat", "A.PRN\r\n10\r\n1\r\n");
  // Another program drops a new job while the printer takes the test line.
  printer.setIdle([&] {
    // The idle hook may run more than once. Comparing the content makes the swap happen once:
    // afterwards the file holds job B and the condition fails.
    if (host.bytes("C:\\WORK\\QX.DAT") == "A.PRN\r\n10\r\n1\r\n") {
      host.remove("C:\\WORK\\QX.DAT");
      host.put("C:\\WORK\\qx.dat", "B.PRN\r\n20\r\n1\r\n");
    }
  });
  EXPECT_EQ(startUp(program), EntryPoint::PrintRun);
  EXPECT_EQ(program.printJob.fileName, "A.PRN") << "the job read is the one printed";
  EXPECT_EQ(host.bytes("C:\\WORK\\QX.DAT"), "B.PRN\r\n20\r\n1\r\n") << "the new job stays";
  EXPECT_FALSE(program.heldJobFile) << "nothing held, so nothing to put back";
  EXPECT_FALSE(host.exists(kHeld));
}

// Here the swap comes right after the open, earlier than in the test above. The run has job A open
// while the name qx.dat already belongs to job B, so the name alone does not tell which file was
// read.
TEST_F(StartUp, AJobFileRenamedInJustAfterTheOpenIsNotTakenForTheOneRead) {
  host.put("C:\\WORK\\qx.dat", "A.PRN\r\n10\r\n1\r\n");
  bool swapped = false;
  // The flag lets the swap happen at the first open of the job file only; opens of other paths and
  // later opens of QX.DAT pass through unchanged.
  host.afterOpen = [&](const std::string& path) {
    if (swapped || path.find("QX.DAT") == std::string::npos) return;
    swapped = true;
    host.remove("C:\\WORK\\QX.DAT");
    host.put("C:\\WORK\\qx.dat", "B.PRN\r\n20\r\n1\r\n");
  };
  EXPECT_EQ(startUp(program), EntryPoint::PrintRun);
  EXPECT_EQ(program.printJob.fileName, "A.PRN");
  EXPECT_FALSE(program.heldJobFile);
  // A settled job is the case in which the end removes the held job file. As nothing is held here,
  // that step must not fall back on the name qx.dat, which now means the unprinted job B.
  program.printJob.settled = true;
  keepUnsettledJob(program);
  EXPECT_EQ(host.bytes("C:\\WORK\\QX.DAT"), "B.PRN\r\n20\r\n1\r\n") << "the new job is never deleted unprinted";
  EXPECT_EQ(host.hostName("C:\\WORK\\QX.DAT"), "qx.dat");
}

TEST_F(StartUp, AJobHeldByARunThatDidNotEndGoesBackFirst) {
  const std::string stray = "A.PRN\r\n10\r\n1\r\n", newer = "B.PRN\r\n20\r\n1\r\n";
  struct Case {
    const char* what;
    bool newerCame;
    bool strayStillHeld;  // its run is alive
    const char* printed;
    const char* strayAs;
  } cases[] = {
      {"alone", false, false, "A.PRN", nullptr},
      {"beside a newer job file", true, false, "B.PRN", "C:\\WORK\\QX-UNPRINTED-1.DAT"},
      {"still held by its run", true, true, "B.PRN", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ProgramRig rig;
    rig.host.put(kHeld, stray);
    if (c.newerCame) rig.host.put("C:\\WORK\\qx.dat", newer);
    // Declared outside the condition so that the other run's hold is still in place while startUp
    // runs below.
    std::optional<platform::AsideHold> liveRun;
    if (c.strayStillHeld) liveRun = rig.host.holdAside("C:\\WORK\\QX.DAT", kHeldJobFile, false);
    const std::optional<ErrorNumber> error = testing::raisedBy([&] { startUp(rig.program); });
    if (c.strayStillHeld) {
      // Starting the newer job would need the held name, which the live run still occupies. The
      // start therefore gives up before the printer test and leaves both files as they are.
      EXPECT_EQ(error, ErrorNumber::PermissionDenied) << "the job file stays for a start after that run";
      EXPECT_EQ(rig.program.guard, GuardState::None) << "an error screen, not the interactive route";
      EXPECT_EQ(rig.printer.received, "") << "nothing sent, not even the test line";
      EXPECT_EQ(rig.host.bytes(kHeld), stray);
      EXPECT_EQ(rig.host.bytes("C:\\WORK\\QX.DAT"), newer);
      continue;
    }
    ASSERT_FALSE(error);
    EXPECT_EQ(rig.program.printJob.fileName, c.printed);
    if (c.strayAs) {
      EXPECT_EQ(rig.host.bytes(c.strayAs), stray);
    }
    EXPECT_EQ(rig.host.exists("C:\\WORK\\QX-UNPRINTED-1.DAT"), c.strayAs != nullptr);
  }
}

// A stray job whose printer named a job of it (an IPP job): that printer is asked before the job goes back.
TEST_F(StartUp, AStrayJobWhosePrinterNamedAJobIsAskedAboutFirst) {
  const std::string job = "A.PRN\r\n10\r\n1\r\n";
  const std::string noteName = std::string("C:\\WORK\\") + io::kHeldJobNote;
  const platform::PrinterJob named{"ipp://10.1.2.3/ipp/print", "ipp://10.1.2.3/ipp/print/jobs/7", 7};
  // Differs from the named job in this flag alone, so the two notes differ in text and the last
  // check on the question asked can tell whether the flag came through.
  platform::PrinterJob accepted = named;
  accepted.accepted = true;
  struct Case {
    const char* what;
    std::optional<platform::RememberedJob> answer;  // nullopt: no note beside the held file
    std::string note;                               // the note's text, when not the named job's
    bool printed;                                   // the stray job goes back and is this run's job
    bool stillHeld;
    std::optional<ErrorNumber> raised;
  } cases[] = {
      {"in the printer's hands", platform::RememberedJob::InThePrintersHands, "", false, false,
       ErrorNumber::FileNotFound},
      {"not there", platform::RememberedJob::NotThere, "", true, false, std::nullopt},
      {"its whole document accepted, as the printer is told", platform::RememberedJob::InThePrintersHands,
       io::printerJobNote(accepted), false, false, ErrorNumber::FileNotFound},
      {"its printer unreachable", platform::RememberedJob::Unreachable, "", false, true,
       ErrorNumber::DeviceUnavailable},
      {"no note", std::nullopt, "", true, false, std::nullopt},
      {"a note that is none of ours", platform::RememberedJob::InThePrintersHands, "printer\n", true, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ProgramRig rig;
    rig.host.put(kHeld, job);
    if (c.answer) rig.host.put(noteName, c.note.empty() ? io::printerJobNote(named) : c.note);
    // Collects the questions so that their number can be checked too: one for a readable note,
    // none otherwise.
    std::vector<platform::PrinterJob> asked;
    if (c.answer) {
      rig.program.askRememberedJob = [&](const platform::PrinterJob& remembered) {
        asked.push_back(remembered);
        return platform::RememberedJobAnswer{*c.answer, "printer ipp://10.1.2.3/ipp/print: connection refused"};
      };
    }
    const std::optional<RaisedError> error = testing::raisedErrorBy([&] { startUp(rig.program); });
    EXPECT_EQ(error ? std::optional(error->number) : std::nullopt, c.raised);
    if (c.printed) {
      EXPECT_EQ(rig.program.printJob.fileName, "A.PRN");
      ASSERT_TRUE(rig.program.heldJobFile) << "held again, by this run";
      // The new hold already carries the note's name although no note file exists yet, as the
      // check on noteName below shows.
      EXPECT_EQ(rig.program.heldJobFile->noteName, io::kHeldJobNote);
    } else {
      EXPECT_EQ(rig.printer.received, "") << "nothing sent";
    }
    // The held name exists in two different cases: the old hold was left because the printer could
    // not be reached, or this run took the returned job aside under the same name.
    EXPECT_EQ(rig.host.exists(kHeld), c.stillHeld || c.printed);
    EXPECT_EQ(rig.host.exists(noteName), c.stillHeld) << "a note goes with its held file";
    // The printer is asked about the job the note names, and told whether it had accepted the whole document.
    const std::optional<platform::PrinterJob> noted =
        c.answer ? io::printerJobOfNote(c.note.empty() ? io::printerJobNote(named) : c.note) : std::nullopt;
    if (noted) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].printer, named.printer);
      EXPECT_EQ(asked[0].uri, named.uri);
      EXPECT_EQ(asked[0].id, named.id);
      EXPECT_EQ(asked[0].accepted, c.note == io::printerJobNote(accepted));
    } else {
      EXPECT_TRUE(asked.empty()) << "no job to ask about";
    }
    if (c.stillHeld) {
      EXPECT_EQ(rig.program.guard, GuardState::PrinterTest) << "the printer message";
      // The printer's own words must travel with the error, since the failure line is made from
      // them.
      EXPECT_EQ(error->words, "printer ipp://10.1.2.3/ipp/print: connection refused");
      EXPECT_EQ(rig.host.bytes(kHeld), job);
    }
  }
}

// A note that its held file outlived (the run removed the job file, then was killed) goes at the next start.
TEST_F(StartUp, ANoteLeftBesideNoHeldFileGoes) {
  const std::string noteName = std::string("C:\\WORK\\") + io::kHeldJobNote;
  host.put(noteName, "printer p\nuri u\nid 1\n");
  EXPECT_EQ(raised(startUp), ErrorNumber::FileNotFound);
  EXPECT_FALSE(host.exists(noteName));
}

// Two runs in one folder: the job file is taken under a lock from its open on, so whenever the second starts, it
// never reads, tests or takes the job the first has.
TEST_F(StartUp, ASecondRunNeverTakesTheJobTheFirstHas) {
  const std::string job = "A.PRN\r\n10\r\n1\r\n", newer = "B.PRN\r\n20\r\n1\r\n";
  // PermissionDenied has two meanings, told apart by the guard. While the first run still has
  // qx.dat open, the second goes on interactively; when a newer qx.dat waits behind a held job,
  // the guard is None and the second ends with an error screen.
  struct Case {
    const char* what;
    bool duringTheFirstsPrinterTest;  // else once the first holds its job aside
    bool newerJob;                    // a newer qx.dat is there when the second starts
    ErrorNumber raised;
    GuardState guard;  // JobFileProbe: the second goes the interactive route, as without a job file
  } cases[] = {
      {"while the first reads and tests the printer", true, false, ErrorNumber::PermissionDenied,
       GuardState::JobFileProbe},
      {"while the first holds the job aside", false, false, ErrorNumber::FileNotFound, GuardState::JobFileProbe},
      {"a newer job while the first holds its own", false, true, ErrorNumber::PermissionDenied, GuardState::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ProgramRig first;
    first.host.put("C:\\WORK\\qx.dat", job);
    testing::FakePrinterPort secondPrinter;
    // Both programs share the terminal, the files and the processes, but the second has its own
    // printer port, so a byte it sent would show up there and not among the first run's.
    Program second{first.terminal, first.host, secondPrinter, first.processes};
    std::optional<ErrorNumber> raised;
    auto startSecond = [&] {
      if (c.newerJob) first.host.put("C:\\WORK\\qx.dat", newer);
      raised = testing::raisedBy([&] { startUp(second); });
    };
    if (c.duringTheFirstsPrinterTest) {
      first.printer.setIdle([&] {
        // The result doubles as a flag: once the second start has raised its error, further idle
        // calls leave it alone.
        if (!raised) startSecond();
      });
    }
    // In the first case the second start runs nested inside this call, while the printer takes the
    // test line.
    ASSERT_EQ(startUp(first.program), EntryPoint::PrintRun);
    if (!c.duringTheFirstsPrinterTest) startSecond();
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(second.guard, c.guard);
    EXPECT_EQ(secondPrinter.received, "") << "the second sends nothing";
    EXPECT_FALSE(second.heldJobFile);
    EXPECT_EQ(first.program.printJob.fileName, "A.PRN");
    EXPECT_EQ(first.host.bytes(kHeld), job) << "the first holds its job";
    EXPECT_EQ(first.host.exists("C:\\WORK\\QX.DAT"), c.newerJob);
    if (c.newerJob) {
      EXPECT_EQ(first.host.bytes("C:\\WORK\\QX.DAT"), newer) << "left for a run after the first";
    }
  }
}

// Jobs kept beside a newer one wait until no job file is there and no run holds a job; then the oldest is next.
TEST_F(StartUp, AJobKeptBesideANewerOneIsTakenBackOnceNoJobIsThereOldestFirst) {
  struct Kept {
    const char* name;
    // Age decides which kept job comes next, and the number in the name only breaks a tie. With
    // equal times 9 comes before 10, so the numbers are compared as numbers; as text, "10" would
    // sort first.
    std::int64_t modifiedNs;
  };
  struct Case {
    const char* what;
    std::vector<Kept> kept;
    bool jobFileThere;
    bool anotherRunHoldsAJob;
    const char* printed;  // nullptr: no job file for this start
    const char* takenBack;
  } cases[] = {
      {"one kept job", {{"qx-unprinted-1.dat", 5}}, false, false, "K1.PRN", "qx-unprinted-1.dat"},
      {"the oldest by its time", {{"qx-unprinted-1.dat", 9}, {"qx-unprinted-2.dat", 5}}, false, false, "K2.PRN",
       "qx-unprinted-2.dat"},
      {"of the same time, the lowest number", {{"qx-unprinted-10.dat", 5}, {"qx-unprinted-9.dat", 5}}, false, false,
       "K9.PRN", "qx-unprinted-9.dat"},
      {"beside a job file", {{"qx-unprinted-1.dat", 5}}, true, false, "NEW.PRN", nullptr},
      {"while another run holds a job", {{"qx-unprinted-1.dat", 5}}, false, true, nullptr, nullptr},
      {"a name that only looks like one", {{"qx-unprinted-x.dat", 5}}, false, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ProgramRig rig;
    for (const Kept& k : c.kept) {
      // Skips the 13 characters of "qx-unprinted-" and cuts at the dot: qx-unprinted-10.dat gives
      // "10", and the job in it names K10.PRN. The printed file name thus tells which kept job was
      // taken.
      std::string number = std::string(k.name).substr(13);
      number = number.substr(0, number.find('.'));
      const std::string path = std::string("C:\\WORK\\") + k.name;
      rig.host.put(path, "K" + number + ".PRN\r\n1\r\n1\r\n");
      rig.host.setModified(path, k.modifiedNs);
    }
    if (c.jobFileThere) rig.host.put("C:\\WORK\\qx.dat", "NEW.PRN\r\n1\r\n1\r\n");
    // Kept in scope over the start, like a second run at work. Its held job blocks the return of
    // kept ones, although no qx.dat is there.
    std::optional<platform::AsideHold> otherRun;
    if (c.anotherRunHoldsAJob) {
      rig.host.put(kHeld, "HELD.PRN\r\n1\r\n1\r\n");
      otherRun = rig.host.holdAside("C:\\WORK\\QX.DAT", kHeldJobFile, false);
    }
    const std::optional<ErrorNumber> error = testing::raisedBy([&] { startUp(rig.program); });
    if (!c.printed) {
      EXPECT_EQ(error, ErrorNumber::FileNotFound) << "no job: the interactive route";
      for (const Kept& k : c.kept) EXPECT_TRUE(rig.host.exists(std::string("C:\\WORK\\") + k.name)) << k.name;
      continue;
    }
    ASSERT_FALSE(error);
    EXPECT_EQ(rig.program.printJob.fileName, c.printed);
    for (const Kept& k : c.kept) {
      const std::string path = std::string("C:\\WORK\\") + k.name;
      // A kept file must be gone exactly when it is the one taken back. The null test comes first
      // because a string must not be compared with a null pointer.
      EXPECT_EQ(rig.host.exists(path), !c.takenBack || std::string(k.name) != c.takenBack) << k.name;
    }
  }
}

// An unsettled job goes back to qx.dat if that name is free, otherwise to the first free numbered
// name: with qx-unprinted-1.dat taken it becomes number 2, and the older job stays untouched.
TEST_F(StartUp, TheEndPutsBackTheJobFileOfAJobNotSettled) {
  const std::string job = "A.PRN\r\n10\r\n1\r\n", newJob = "B.PRN\r\n20\r\n1\r\n";
  struct Case {
    const char* what;
    bool settled;
    bool newJobCame;
    bool earlierKept;
    const char* keptAs;  // nullptr: not kept
    bool movesRefused = false;
  } cases[] = {
      {"settled", true, false, false, nullptr},
      {"not settled", false, false, false, "C:\\WORK\\QX.DAT"},
      {"not settled, a new job came", false, true, false, "C:\\WORK\\QX-UNPRINTED-1.DAT"},
      {"not settled, a new job came, a job kept before", false, true, true, "C:\\WORK\\QX-UNPRINTED-2.DAT"},
      {"not settled, the folder refuses the move", false, false, false, kHeld.c_str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a folder of its own, since a job kept by one row would shift the number the
    // next one expects.
    testing::MemoryHostFiles folder;
    folder.makeDirectory("C:\\WORK");
    folder.setCurrentDirectory('C', "\\WORK");
    testing::FakePrinterPort port;
    Program run{terminal, folder, port, processes};
    folder.put("C:\\WORK\\qx.dat", job);
    if (c.earlierKept) folder.put("C:\\WORK\\qx-unprinted-1.dat", "older");
    ASSERT_EQ(startUp(run), EntryPoint::PrintRun);
    ASSERT_FALSE(folder.exists("C:\\WORK\\QX.DAT"));
    // The printer named a job of it meanwhile.
    const std::string note = std::string("C:\\WORK\\") + io::kHeldJobNote;
    ASSERT_TRUE(run.files.keepNote(*run.heldJobFile, "printer p\nuri u\nid 1\n"));
    // The new job arrives after the start, when the first has already left the name qx.dat.
    if (c.newJobCame) folder.put("C:\\WORK\\qx.dat", newJob);
    // Refused only from here on, because startUp itself has to move the job file aside.
    folder.refuseMoves = c.movesRefused;
    run.printJob.settled = c.settled;
    keepUnsettledJob(run);
    // If the move back is refused, the job stays under its held name together with its note, where
    // a later start can find both.
    EXPECT_EQ(folder.exists(kHeld), c.movesRefused) << "held only while the run lasts";
    EXPECT_EQ(folder.exists(note), c.movesRefused) << "the note goes with the held file";
    // The null test has to come first, as a string cannot be made from a null pointer.
    const bool backAsJobFile = c.keptAs != nullptr && std::string(c.keptAs) == "C:\\WORK\\QX.DAT";
    if (c.keptAs) {
      EXPECT_EQ(folder.bytes(c.keptAs), job);
    }
    if (backAsJobFile) {
      // Paths are matched without regard to case, so the lookup alone would not show it: the file
      // gets back the lower-case name it came with.
      EXPECT_EQ(folder.hostName(c.keptAs), "qx.dat");
    }
    EXPECT_EQ(folder.exists("C:\\WORK\\QX.DAT"), backAsJobFile || c.newJobCame);
    if (c.newJobCame) {
      EXPECT_EQ(folder.bytes("C:\\WORK\\QX.DAT"), newJob);
    }
    if (c.earlierKept) {
      EXPECT_EQ(folder.bytes("C:\\WORK\\QX-UNPRINTED-1.DAT"), "older");
    }
    // Cleared even when the move was refused, so a second call at the end finds nothing to put
    // back.
    EXPECT_FALSE(run.heldJobFile) << "kept once";
  }
}

TEST_F(StartUp, CatalogueStartTestsThePrinterInSection5) {
  EXPECT_EQ(catalogueStart(program), EntryPoint::ListingStart);
  EXPECT_EQ(printer.received, "\r\n");
  EXPECT_EQ(program.section, section::CatalogueStart);
  // The port is closed so that the second start has to open it again and meets the missing device.
  // The guard then stays at PrinterTest, which leads to the printer message.
  printer.close();
  printer.openResult = platform::PortOpen::NoDevice;
  EXPECT_EQ(raised(catalogueStart), ErrorNumber::DeviceUnavailable);
  EXPECT_EQ(program.guard, GuardState::PrinterTest);
}

}  // namespace
}  // namespace qx::control
