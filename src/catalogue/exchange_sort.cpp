// The exchange sort of the catalogue.
#include "catalogue/exchange_sort.h"

#include <cstddef>

namespace qx::catalogue {

namespace {

void exchange(Catalogue& c, std::size_t i, std::size_t j) {
  // Through slot 0, as the catalogue's own layout has it: slot 0 keeps the old slot i afterwards.
  c.nameField[0] = c.nameField[i];
  c.dateKey[0] = c.dateKey[i];
  c.nameField[i] = c.nameField[j];
  c.dateKey[i] = c.dateKey[j];
  c.nameField[j] = c.nameField[0];
  c.dateKey[j] = c.dateKey[0];
}

}  // namespace

void sortByDate(Catalogue& catalogue) {
  // The count is a whole number no greater than the last slot; the indices are exact.
  const float count = catalogue.entryCount;
  float i = 0;
  while (count - 1 > i) {
    i = i + 1;
    float j = i;
    do {
      j = j + 1;
      const auto si = static_cast<std::size_t>(i);
      const auto sj = static_cast<std::size_t>(j);
      if (catalogue.dateKey[si] > catalogue.dateKey[sj]) exchange(catalogue, si, sj);
    } while (j != count);
  }
}

}  // namespace qx::catalogue
