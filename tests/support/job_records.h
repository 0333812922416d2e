// Job records read back as jq prints them: one record a line, its fields as NAME=VALUE joined by \x01.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qx::testing {

using Record = std::map<std::string, std::string>;

// The jq filter that prints a record (a job log line, or a `journalctl -o json` entry) so: its string fields.
inline constexpr const char* kRecordPairs = "[to_entries[] | .key + \"=\" + (.value | strings)] | join(\"\\u0001\")";

std::vector<Record> parsedRecords(const std::string& lines);

}  // namespace qx::testing
