// port_types.h - the type of a wide port (`encPortType`, `targetPortType`) as the expander
// catalogue states it.
#pragma once

namespace talv::catalogue {

inline constexpr int kPortUpstream = 1;    // cabled towards the host
inline constexpr int kPortDownstream = 2;  // cabled towards the next unit of the chain
inline constexpr int kPortInternal = 3;    // the link between two expanders of one unit

}  // namespace talv::catalogue
