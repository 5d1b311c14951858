#pragma once
// Finding controllers before a connection exists. A probe is one UDP
// datagram holding "Get IPAddr" to port 502; any datagram that comes back
// counts as an answer. Each call makes its own sockets (none of a
// connection's) and removes them, and its threads, before it returns.
#include <cstdint>

namespace korvan::connection {

inline constexpr char kSearchProbe[] = "Get IPAddr";
inline constexpr uint32_t kSearchProbeLength = sizeof kSearchProbe - 1;
// Interfaces probed by one search, in the system's order.
inline constexpr uint32_t kSearchInterfaces = 16;
// The longest answer read; the rest of a longer one is not looked at.
inline constexpr uint32_t kSearchReplyRead = 255;
// A search interface stops listening after this many receive waits of
// kSearchSilenceMs that brought nothing.
inline constexpr uint32_t kSearchSilenceMs = 1000;
inline constexpr uint32_t kSearchSilences = 5;

// Broadcasts a probe out of each of the first kSearchInterfaces IPv4
// interface addresses (loopback left out), each from a socket bound to that
// address, port 502 (a port the system picks where 502 cannot be bound, so
// that a user without the right to port 502, or a computer where another
// program holds it, still hears controllers that answer to the sender).
// Listens for search_ms, then writes the senders of the answers to buffer
// (capacity bytes with the zero), interface by interface, each address
// followed by one space; an interface's list that does not fit whole is
// left out. 0 (also when nothing answered: buffer empty), 3206 without
// buffer, -1 when a socket cannot be made, 20006 when a thread cannot be
// started (nothing is left running then).
int32_t SearchControllers(char* buffer, uint32_t capacity, uint32_t search_ms);

// Sends the probe twice to one controller address (a connection string:
// the text before any ":") and waits up to wait_ms (at least 1 ms) for an
// answer, returning as soon as one comes: 0 when it came, 20008 when not,
// 3206 without address, 20002 for a text that is no controller's address
// (nothing is sent then), -1 when no socket can be made.
//
// The probe's socket and answered flag are one per process: concurrent
// calls queue on a process-wide lock and run one after another.
int32_t ProbeController(const char* address, uint32_t wait_ms);

}  // namespace korvan::connection
