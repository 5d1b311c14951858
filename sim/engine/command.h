#pragma once
// Command messages as a handler sees them, and the table of handlers: the
// place where the simulated controller learns new commands.
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/message.h"
#include "platform/byte_order.h"
#include "sim/engine/protocol.h"

namespace korvan::sim {

struct ControllerState;

// A received request message, header included. Argument reads are bounded
// (the library's own command-message reader): a read past the message's end
// returns false and leaves the output alone.
class CommandRequest : public commands::MessageReader {
 public:
  explicit CommandRequest(std::span<const uint8_t> message) : MessageReader(message), message_(message) {}

  uint16_t length() const { return static_cast<uint16_t>(message_.size()); }
  uint16_t command() const { return LoadLe16(&message_[2]); }
  uint16_t sequence() const { return LoadLe16(&message_[4]); }
  std::span<const uint8_t> message() const { return message_; }
  // Everything after the header.
  std::span<const uint8_t> arguments() const { return message_.subspan(kCommandHeaderSize); }

 private:
  std::span<const uint8_t> message_;
};

// What a handler answers: a status and the data that follows it, or no reply
// at all.
class CommandReply {
 public:
  void SetStatus(uint32_t status) { status_ = status; }
  // Fails the request: status set, data dropped.
  void Fail(uint32_t status) {
    status_ = status;
    data_.clear();
  }
  void NoReply() { no_reply_ = true; }

  void AppendU8(uint8_t v) { data_.push_back(v); }
  void AppendU16(uint16_t v) {
    Grow(2, [v](uint8_t* p) { StoreLe16(p, v); });
  }
  void AppendU32(uint32_t v) {
    Grow(4, [v](uint8_t* p) { StoreLe32(p, v); });
  }
  void AppendF32(float v) {
    Grow(4, [v](uint8_t* p) { StoreLeF32(p, v); });
  }
  void AppendBytes(std::span<const uint8_t> bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  // The characters and their zero.
  void AppendText(const std::string& text) {
    data_.insert(data_.end(), text.begin(), text.end());
    data_.push_back(0);
  }

  uint32_t status() const { return status_; }
  bool no_reply() const { return no_reply_; }
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t>& data() { return data_; }

 private:
  template <class Store>
  void Grow(size_t n, Store store) {
    data_.resize(data_.size() + n);
    store(data_.data() + data_.size() - n);
  }
  uint32_t status_ = kStatusOk;
  bool no_reply_ = false;
  std::vector<uint8_t> data_;
};

// Runs with the controller's lock held: it may read and change the state, and
// must not call back into the Controller.
using CommandHandler = std::function<void(ControllerState&, const CommandRequest&, CommandReply&)>;

class CommandTable {
 public:
  // Replaces any earlier handler of that number.
  void Register(uint16_t command, CommandHandler handler) { handlers_[command] = std::move(handler); }
  void Remove(uint16_t command) { handlers_.erase(command); }
  const CommandHandler* Find(uint16_t command) const {
    auto it = handlers_.find(command);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<uint16_t, CommandHandler> handlers_;
};

}  // namespace korvan::sim
