// The entry points of the flow: each step of the program returns the one that comes next.
#pragma once

namespace qx::control {

enum class EntryPoint { StartUp, CatalogueStart, ListingStart, SelectionScreen, PrintRun, End };

}  // namespace qx::control
