// The channel number of the file to print, shared by the steps that probe, measure and print it.
#pragma once

namespace qx {

// The selection screen's probe, the measuring and the print run all open the file to print on this channel.
inline constexpr int kChosenFile = 1;

}  // namespace qx
