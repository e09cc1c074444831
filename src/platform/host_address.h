#pragma once

namespace platform {

/// The dotted IPv4 address to take as this host's own, or null to ask the routing table.
///
/// Always null on a phone. Elsewhere it is the environment variable TALVORYN_HOST_ADDRESS, with
/// which tests, benchmarks and the demo keep every packet on the machine.
const char* host_address_override();

}  // namespace platform
