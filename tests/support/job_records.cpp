// Splitting jq's lines of job records into their fields.
#include "support/job_records.h"

#include <sstream>

namespace qx::testing {

// Cuts the text at newlines into records and each line at \x01 into fields; an empty line still
// gives an empty record.
std::vector<Record> parsedRecords(const std::string& lines) {
  std::vector<Record> records;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    Record record;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\x01');) {
      // The first '=' ends the name, so A=b=c stores b=c under A.
      const std::size_t equals = field.find('=');
      record[field.substr(0, equals)] = field.substr(equals + 1);
    }
    records.push_back(record);
  }
  return records;
}

}  // namespace qx::testing
