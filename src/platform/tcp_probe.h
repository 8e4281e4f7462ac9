#pragma once
// Whether something accepts TCP connections on a loopback port of this
// computer. The Linux backend uses a non-blocking socket and poll, the Windows
// backend Winsock with select.
//
// Threads: any; each call blocks for at most its time-out.

#include <chrono>
#include <cstdint>

namespace lark::platform {

/// True when a TCP connection to 127.0.0.1:`port` (IPv4 only) opens within
/// `timeout`; it is closed at once and nothing is sent. Refused, timed out or
/// any other failure: false.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace lark::platform
