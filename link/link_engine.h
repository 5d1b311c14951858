#pragma once
// The link engine inside every connection: frames requests in RTU or TCP
// framing, assembles received frames byte by byte (Feed), matches replies to
// the outstanding request and retries with doubling waits. It knows frames and
// callbacks; never sockets, threads or commands.
//
// Threads: Feed runs on the transport's receive thread (calls for one engine
// never overlap); the request operations run on one caller thread at a time
// (the connection's transaction lock). The two sides meet only through the
// atomic handover state and the reply buffer it guards.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace korvan::link {

inline constexpr uint8_t kFramingRtu = 1;
inline constexpr uint8_t kFramingTcp = 2;
inline constexpr uint32_t kFrameCapacity = 2048;
inline constexpr uint8_t kDefaultUnitId = 254;
inline constexpr uint8_t kBroadcastUnitId = 0xFE;  // always accepted on receipt

inline constexpr uint8_t kFnReadCoils = 0x01;
inline constexpr uint8_t kFnReadDiscreteInputs = 0x02;
inline constexpr uint8_t kFnReadHoldingRegisters = 0x03;
inline constexpr uint8_t kFnReadInputRegisters = 0x04;
inline constexpr uint8_t kFnWriteSingleCoil = 0x05;
inline constexpr uint8_t kFnWriteSingleRegister = 0x06;
inline constexpr uint8_t kFnWriteMultipleCoils = 0x0F;
inline constexpr uint8_t kFnWriteMultipleRegisters = 0x10;
inline constexpr uint8_t kFnCommand = 0x48;
inline constexpr uint8_t kFnPush = 0x49;
inline constexpr uint8_t kFnExceptionFlag = 0x80;

inline constexpr uint16_t kMaxWriteCoils = 1968;
inline constexpr uint16_t kMaxWriteRegisters = 123;

class LinkEngine;

// Supplied by the owning connection. Plain function pointers: the receive
// path must not allocate. Every callback reaches its connection via owner().
struct LinkCallbacks {
  int32_t (*send)(LinkEngine& engine, const uint8_t* frame, uint32_t length) = nullptr;
  int32_t (*wait)(LinkEngine& engine, uint32_t ms) = nullptr;
  // May be null. Runs while the reply is handed over: a requester whose wait
  // just ended waits for it to return, so it must never wait on the requester.
  void (*on_reply)(LinkEngine& engine) = nullptr;
  void (*on_chunk)(LinkEngine& engine) = nullptr;  // may be null
  bool (*is_stale)(LinkEngine& engine, const uint8_t* chunk, uint32_t count) = nullptr;  // may be null
  void (*on_push)(LinkEngine& engine, const uint8_t* message) = nullptr;  // may be null
};

class LinkEngine {
 public:
  LinkEngine() = default;
  LinkEngine(const LinkEngine&) = delete;
  LinkEngine& operator=(const LinkEngine&) = delete;

  // 3401 for a framing other than 1 or 2, a missing buffer, or a capacity
  // below 16 or above kFrameCapacity.
  int32_t Init(uint8_t framing, uint32_t capacity, uint8_t* transmit, uint8_t* reply, uint8_t* receive);
  // 3401 for 0 (engine unchanged).
  int32_t SetUnitId(uint8_t unit);

  // Receive entry; see the class comment for threading.
  void Feed(const uint8_t* bytes, uint32_t count);
  // Drops the partial frame (a datagram transport calls this per datagram).
  void DiscardFrame();

  // Command message with a reply; reply_out (2048 bytes) receives the whole
  // reply message. total_wait bounds the sum of the waits.
  int32_t Request(const uint8_t* message, uint8_t* reply_out, uint32_t total_wait);
  // Command message without a reply.
  int32_t Post(const uint8_t* message);
  int32_t ReadCoils(uint16_t start, uint16_t quantity, uint8_t* coils_out, uint32_t total_wait);
  int32_t WriteCoils(uint16_t start, uint16_t quantity, const uint8_t* coils, uint32_t total_wait);
  // Never writes more than quantity values into values_out.
  int32_t ReadRegisters(uint16_t start, uint16_t quantity, uint16_t* values_out, uint32_t total_wait);
  int32_t WriteRegisters(uint16_t start, uint16_t quantity, const uint16_t* values, uint32_t total_wait);

  // Set by the connection after Init.
  void SetCallbacks(const LinkCallbacks& callbacks) { callbacks_ = callbacks; }
  void SetOwner(void* owner) { owner_ = owner; }
  void* owner() const { return owner_; }
  void SetLinkType(uint8_t link_type) { link_type_ = link_type; }
  uint8_t link_type() const { return link_type_; }
  // attempts is never 0 (0 is taken as 1).
  void SetRetry(uint32_t attempts, uint32_t base_wait_ms);
  uint32_t attempts() const { return attempts_; }
  uint32_t base_wait() const { return base_wait_; }
  uint8_t framing() const { return framing_; }
  uint8_t unit_id() const { return unit_id_.load(std::memory_order_relaxed); }

  // True while a request is outstanding (a failing receive thread wakes it).
  bool waiting() const;

  // Receive-side view, for the receive thread and tests: the frame being
  // assembled and the code of the last frame or byte the receiver dropped
  // (3403, 3404, 3405; 0 before the first).
  uint32_t received_count() const { return received_count_; }
  uint32_t expected_length() const { return expected_length_; }
  int32_t last_rejection() const { return last_rejection_; }

 private:
  // The link engine implementation owns everything below this line.
  struct Impl;
  uint8_t framing_ = 0;
  // Written by the caller thread, read by the receive thread.
  std::atomic<uint8_t> unit_id_{kDefaultUnitId};
  uint8_t link_type_ = 0;
  uint32_t capacity_ = 0;
  uint8_t* transmit_ = nullptr;
  uint8_t* reply_ = nullptr;
  uint8_t* receive_ = nullptr;
  uint32_t transmit_length_ = 0;
  uint32_t received_count_ = 0;
  uint32_t expected_length_ = 0;
  uint32_t attempts_ = 2;
  uint32_t base_wait_ = 3000;
  LinkCallbacks callbacks_{};
  void* owner_ = nullptr;
  // Handover between the two threads: state and the outstanding request's
  // match key in one word (see link/handover.h). The reply buffer belongs to
  // whichever side the state names.
  std::atomic<uint64_t> handover_{0};
  int32_t last_rejection_ = 0;
};

// Whether received bytes may hold a push frame, so that a reader other than
// the receive thread leaves them to it (push handlers run there only). May
// answer yes for bytes that hold none; never no for bytes that hold one.
bool MayHoldPush(const uint8_t* bytes, size_t count);

// The process-wide 16-bit sequence counter, shared by every connection.
uint16_t NextSequence();

}  // namespace korvan::link
