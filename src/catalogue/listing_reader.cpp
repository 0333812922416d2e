// The listing pass: capture, read, count, order, and keep the directory path.
#include "catalogue/listing_reader.h"

#include <cstddef>

#include "catalogue/date_key.h"
#include "catalogue/exchange_sort.h"
#include "io/run_command.h"
#include "state/program.h"

namespace qx::catalogue {

namespace {

constexpr int kListing = 1;
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kPathFrom = 24;  // the header's path follows its 23 characters of wording

}  // namespace

void listingPass(Program& program) {
  io::Files& files = program.files;
  Catalogue& catalogue = program.catalogue;

  program.section = section::ListingStart;
  io::runCommand("dir *.prn >qx.dat", program.processes);
  files.openInput("qx.dat", kListing);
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
  files.deleteFiles("qx.dat");
  catalogue.entryCount = k > 0 ? k - 1 : 0;
  sortByDate(catalogue);

  program.section = section::SelectionDrawing;
  catalogue.directoryText = directory.size() >= kPathFrom ? directory.substr(kPathFrom - 1) : std::string();
}

}  // namespace qx::catalogue
