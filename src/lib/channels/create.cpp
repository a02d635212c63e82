/*
 * Makes a fresh, empty set of channels, owned by the caller.
 */
#include "lib/channels/create.h"

namespace quorvane {

std::unique_ptr<Channels> NewChannels() { return std::make_unique<Channels>(); }

}  // namespace quorvane
