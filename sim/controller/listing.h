#pragma once
// Listings and names as the file commands carry them.
#include <string>

#include "sim/controller/storage.h"
#include "sim/engine/command.h"

namespace korvan::sim {

inline constexpr uint16_t kSelectFirst = 0;
inline constexpr uint16_t kSelectNext = 0xFFFF;
inline constexpr uint16_t kSelectCurrent = 0xFFFE;

// A name sent as the rest of the message, without a terminating zero.
inline std::string NameArgument(const CommandRequest& request) {
  auto args = request.arguments();
  return std::string(args.begin(), args.end());
}

// One entry of a listing: its size as the value, its name as the text (no
// zero: the text runs to the end of the reply). After the last entry: an
// empty name and the value 0xFFFFFFFF.
inline void ReplyEntry(const FileArea::Entry* entry, CommandReply& reply) {
  reply.AppendU32(entry ? entry->size : kListingEnd);
  if (entry) reply.AppendBytes({reinterpret_cast<const uint8_t*>(entry->name.data()), entry->name.size()});
}

// Selector 0 starts the listing and answers its first entry, 0xFFFF answers
// the next one.
inline void ReplyListing(Listing& listing, const FileArea& area, uint16_t selector, CommandReply& reply) {
  if (selector == kSelectFirst) {
    listing.entries = area.List();
    listing.next = 0;
  } else if (selector != kSelectNext) {
    return reply.Fail(kStatusBadArgument);
  }
  if (listing.next >= listing.entries.size()) return ReplyEntry(nullptr, reply);
  ReplyEntry(&listing.entries[listing.next++], reply);
}

}  // namespace korvan::sim
