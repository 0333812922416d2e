// The ordering pass over the catalogue: an exchange sort, ascending by date key.
#pragma once

#include "state/catalogue.h"

namespace qx::catalogue {

// Orders slots 1..entryCount; slot 0 is the exchange space. Only a strictly greater key is exchanged,
// so the order of equal keys follows from the exchanges with other entries.
void sortByDate(Catalogue& catalogue);

}  // namespace qx::catalogue
