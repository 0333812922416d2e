// A program over in-memory files whose "interpreter" writes a prepared directory listing into qx.dat.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/program_rig.h"
#include "support/raised.h"

namespace qx::catalogue::testing_support {

// A listing as the interpreter writes it: header, one line per file, closing line, CR LF line ends.
struct ListedFile {
  std::string name, extension, date;  // date as dd.mm.yy, the day blank-padded
};

inline std::string fileLine(const ListedFile& f) {
  std::string name = f.name;
  name.resize(8, ' ');
  std::string extension = f.extension;
  extension.resize(3, ' ');
  return name + " " + extension + "      1234" + f.date + "  12:00";
}

inline std::string listingHeader(const std::string& directory) {
  return "\r\n Datentr\x84ger in Laufwerk C hat keine Bezeichnung\r\n Inhaltsverzeichnis von " + directory +
         "\r\n\r\n";
}

inline std::string listingOf(const std::string& directory, const std::vector<ListedFile>& files) {
  std::string text = listingHeader(directory);
  if (files.empty()) return text + "Keine Datei gefunden\r\n";
  for (const ListedFile& f : files) text += fileLine(f) + "\r\n";
  return text + "        " + std::to_string(files.size()) + " Datei(en)      1000000 Bytes frei\r\n";
}

struct CatalogueFixture : testing::ProgramTest {
  CatalogueFixture() {
    processes.action = [this](const std::string&) {
      if (!writeListing) return;
      host.put("C:\\WORK\\QX.DAT", listing);
      if (onListed) onListed();
    };
  }

  std::string listing;
  bool writeListing = true;
  // Runs once the interpreter wrote the listing, to make it misbehave (a read fault, a read-only file).
  std::function<void()> onListed;
};

}  // namespace qx::catalogue::testing_support
