// Where the names of the catalogue stand in the selection box: the 32 newest, four to a row.
#pragma once

namespace qx::catalogue {

inline constexpr int kShownNames = 32;

// The first slot shown: the 32 newest when there are more, else slot 1.
float firstShownSlot(float entryCount);

struct GridPlace {
  int row = 0, column = 0;
};

// The place of the n-th shown name, n counted from 0.
GridPlace gridPlace(int n);

}  // namespace qx::catalogue
