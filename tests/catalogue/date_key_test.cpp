// Date keys of listing lines: the repaired leading blank, blanks elsewhere, short lines, two-digit years.
#include "catalogue/date_key.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::catalogue {
namespace {

// A file line with the date text in columns 23 to 30.
std::string lineWithDate(const std::string& date, const std::string& time = "  12:00") {
  return "REPORT   PRN      1234" + date + time;
}

TEST(DateKey, DateColumnsGiveYearMonthDay) {
  struct Case {
    std::string line;
    std::string keyText;
    float key;
  };
  const Case cases[] = {
      {lineWithDate("24.08.94"), "940824", 940824.0f},
      {lineWithDate(" 1.09.94"), "940901", 940901.0f},
      {lineWithDate(" 7.03.94"), "940307", 940307.0f},
      {lineWithDate("24. 8.94"), "94 824", 94824.0f},  // only the first character is repaired
      {lineWithDate("01.01.00"), "000101", 101.0f},
      {lineWithDate("31.12.99"), "991231", 991231.0f},
      {"REPORT   PRN      1234", "", 0.0f},              // shorter than 23 characters
      {lineWithDate(" ", ""), "0", 0.0f},            // a lone blank date is repaired to 0
      {lineWithDate("24.08", ""), "0824", 824.0f},  // the pairs reach as far as the text
      {"Keine Datei gefunden", "", 0.0f},
      {"3 Datei(en)       123456 Bytes frei", "esBy56", 0.0f},  // a closing line gives no number
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyText(c.line), c.keyText) << '"' << c.line << '"';
    EXPECT_EQ(dateKey(c.line), c.key) << '"' << c.line << '"';
  }
}

}  // namespace
}  // namespace qx::catalogue
