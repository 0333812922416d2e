// Placement of the names in the selection box.
#include "catalogue/name_grid.h"

namespace qx::catalogue {

namespace {
constexpr int kFirstRow = 13;
constexpr int kColumns[4] = {7, 24, 41, 58};
}  // namespace

float firstShownSlot(float entryCount) { return entryCount > kShownNames ? entryCount - (kShownNames - 1) : 1; }

GridPlace gridPlace(int n) { return {kFirstRow + n / 4, kColumns[n % 4]}; }

}  // namespace qx::catalogue
