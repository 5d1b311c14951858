/*
 * Holds the answering senders of one interface and copies finished lists into the caller's buffer.
 */
#include "connection/discovery/found_list.h"

#include <cstring>

#include "platform/udp_socket.h"

namespace korvan::connection {

bool FoundList::Take(std::span<const uint8_t>, uint32_t sender) {
  const std::string address = platform::FormatIpv4(sender);
  if (text_.size() + address.size() + 1 >= kCapacity) return false;
  // Systems that hand a broadcast back to its own sender.
  if (sender == own_) return true;
  text_ += address;
  text_ += ' ';
  return true;
}

bool AppendWhole(char* buffer, size_t capacity, size_t* length, std::string_view list) {
  // The list must be shorter than the space left, so that the zero fits: with capacity 20 and
  // length 10, at most 9 characters.
  if (!buffer || *length >= capacity || list.size() >= capacity - *length) return false;
  std::memcpy(buffer + *length, list.data(), list.size());
  *length += list.size();
  buffer[*length] = '\0';
  return true;
}

}  // namespace korvan::connection
