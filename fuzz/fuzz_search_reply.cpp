// Answers to a search, as arbitrary datagrams from arbitrary senders, through
// one interface's found list, and the lists into caller buffers of every
// size: the list stays within its 511 characters, an interface's own echo
// never counts, and the caller's text stays zero-ended inside its capacity
// with nothing written beyond it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "connection/discovery/found_list.h"
#include "platform/udp_socket.h"

namespace {

using korvan::connection::AppendWhole;
using korvan::connection::FoundList;

void Check(bool ok) {
  if (!ok) std::abort();
}

uint32_t Take32(const uint8_t*& p, const uint8_t* end) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && p < end; ++i) v = (v << 8) | *p++;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  const uint32_t own = Take32(p, end);
  const uint32_t capacity = p < end ? *p++ * 8u : 0;
  std::vector<FoundList> lists;
  lists.emplace_back(own);
  while (p < end) {
    // A record: sender, length, datagram; a sender of 0 starts another
    // interface.
    const uint32_t sender = Take32(p, end);
    const size_t length = p < end ? *p++ : 0;
    const size_t n = std::min<size_t>(length, static_cast<size_t>(end - p));
    if (sender == 0) {
      lists.emplace_back(own);
      continue;
    }
    FoundList& list = lists.back();
    const std::string before = list.text();
    const bool more = list.Take(std::span<const uint8_t>(p, n), sender);
    p += n;
    Check(list.text().size() < FoundList::kCapacity);
    if (!more || sender == own) Check(list.text() == before);
    if (more && list.text() != before)
      Check(list.text() == before + korvan::platform::FormatIpv4(sender) + " ");
  }

  constexpr size_t kGuard = 16;
  std::vector<char> buffer(capacity + kGuard, '#');
  size_t length = 0;
  if (capacity > 0) buffer[0] = '\0';
  std::string expected;
  for (const FoundList& list : lists) {
    if (AppendWhole(buffer.data(), capacity, &length, list.text())) expected += list.text();
    Check(length == expected.size());
    Check(capacity == 0 || (length < capacity && std::strlen(buffer.data()) == length));
  }
  Check(std::memcmp(buffer.data(), expected.data(), expected.size()) == 0);
  for (size_t i = capacity; i < buffer.size(); ++i) Check(buffer[i] == '#');
  return 0;
}
