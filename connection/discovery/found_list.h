#pragma once
// What one interface's search hears back: the senders of the datagrams that
// answered its probe, in dotted form, each followed by one space, as
// KVN_SearchEth reports them. What an answer holds is not looked at: any
// datagram that comes back counts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvan::connection {

class FoundList {
 public:
  // The list stays below this many characters, so that it fits a 512-byte
  // text with its zero.
  static constexpr size_t kCapacity = 511;

  // own_address: the interface's own address (host byte order), whose echo
  // of the probe is no answer.
  explicit FoundList(uint32_t own_address) : own_(own_address) {}

  // One datagram from sender (host byte order). False when the list has no
  // room for the sender: the interface's collection ends there.
  bool Take(std::span<const uint8_t> datagram, uint32_t sender);

  const std::string& text() const { return text_; }

 private:
  uint32_t own_;
  std::string text_;
};

// Appends list to the zero-ended text in buffer (capacity bytes, *length
// characters so far) when it fits whole with the zero; a list that does not
// fit is left out. False when it was left out.
bool AppendWhole(char* buffer, size_t capacity, size_t* length, std::string_view list);

}  // namespace korvan::connection
