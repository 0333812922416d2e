// The listing pass: capture, read, count, order, and keep the directory path.
#include "catalogue/listing_reader.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/date_key.h"
#include "catalogue/exchange_sort.h"
#include "io/raised_error.h"
#include "io/run_command.h"
#include "state/program.h"

namespace qx::catalogue {

namespace {

constexpr int kListing = 1;
constexpr std::string_view kListingName = "qx.dat";
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kPathFrom = 24;  // the header's path follows its 23 characters of wording
constexpr std::string_view kJobThere = "qx.dat: a job file is there, so no listing is written over it; it stays for "
                                       "the next start";

// Whether a file of the listing's name is there before the interpreter writes one. A file another program has
// locked is there too; one that is no regular file (a FIFO, a device, a folder) stops the pass before the
// interpreter.
bool listingFileThere(io::Files& files) {
  try {
    files.openInput(kListingName, kListing);
  } catch (const RaisedError& error) {
    if (error.number == io::ErrorNumber::FileNotFound) return false;
    if (error.number == io::ErrorNumber::PermissionDenied) return true;
    throw;
  }
  files.closeChannel(kListing);
  return true;
}

// A listing the pass made and could not use would be taken for a job file at the next start.
// What cannot be taken away stays: the error that ended the pass is the one to report.
void removeListing(io::Files& files) noexcept {
  try {
    files.closeChannel(kListing);
  } catch (...) {
  }
  try {
    files.deleteFiles(kListingName);
  } catch (...) {
  }
}

void readListing(Program& program) {
  io::Files& files = program.files;
  Catalogue& catalogue = program.catalogue;

  // An interpreter given up at the wait limit wrote at most part of a listing: as good as none.
  if (io::CommandEnd ran = io::runCommand("dir *.prn >qx.dat", program.processes); !ran.complete) {
    raise(io::ErrorNumber::FileNotFound, std::move(ran.words));
  }
  files.openInput(kListingName, kListing);
  std::string directory;
  for (int item = 0; item < 3; ++item) directory = files.readTextItem(kListing);
  files.readTextItem(kListing);

  program.section = section::ListingLoop;
  float k = 0;
  for (;;) {
    if (files.atEnd(kListing)) {
      files.closeChannel(kListing);
      break;
    }
    std::string line = files.readTextItem(kListing);
    // A listing of more than 499 files is read to its end, but the slots stop at the last one: the
    // catalogue then holds the first 499 files, and the 500th takes the place of the closing line.
    if (k == kLastSlot) continue;
    k = k + 1;
    const auto slot = static_cast<std::size_t>(k);
    catalogue.dateKey[slot] = dateKey(line);
    catalogue.nameField[slot] = line.substr(0, kNameWidth);
  }

  program.section = section::ListingSort;
  files.deleteFiles(kListingName);
  catalogue.entryCount = k > 0 ? k - 1 : 0;
  sortByDate(catalogue);

  program.section = section::SelectionDrawing;
  catalogue.directoryText = directory.size() >= kPathFrom ? directory.substr(kPathFrom - 1) : std::string();
}

}  // namespace

void listingPass(Program& program) {
  program.section = section::ListingStart;
  // A qx.dat there before the interpreter runs is a job: one that came while the questions waited, or one whose
  // writer held it when the run started. The listing is never written over it; it stays for the next start.
  if (listingFileThere(program.files)) raise(io::ErrorNumber::PermissionDenied, std::string(kJobThere));
  try {
    readListing(program);
  } catch (...) {  // an error, or a terminating signal
    removeListing(program.files);
    throw;
  }
}

}  // namespace qx::catalogue
