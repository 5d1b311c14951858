/*
 * Plain int32_t constants with no enum type, so these codes and the controller statuses passed
 * through unchanged share the same return values; only the number ranges tell their origins apart.
 */
#pragma once
// Every error code the library raises itself, by origin. Controller statuses
// are passed through unchanged and have no names here.
#include <cstdint>

namespace korvan {

// FileErrorCode maps a successful file status to this, and LibraryReady compares the stored
// start-up code against it.
inline constexpr int32_t kOk = 0;

// Link engine.
inline constexpr int32_t kLinkBadArgument = 3401;
// Transact counts consecutive results with this code and closes the connection once the count
// reaches its auto-close threshold.
inline constexpr int32_t kLinkNoReply = 3402;
inline constexpr int32_t kLinkMismatch = 3403;     // oversize frame, other command/sequence, wrong byte count
inline constexpr int32_t kLinkRejected = 3404;     // unit identifier or CRC
inline constexpr int32_t kLinkOverlong = 3405;     // more bytes than announced
inline constexpr int32_t kLinkOtherFunction = 3407;
// A Modbus exception reply is reported as this base plus its exception code, so exception code 2
// becomes 3422.
inline constexpr int32_t kLinkExceptionBase = 3420;  // + Modbus exception code

// Library: text specifications, support, cipher.
inline constexpr int32_t kErrWordTooLong = 3201;
inline constexpr int32_t kErrTextEnded = 3202;
inline constexpr int32_t kErrUnexpectedChar = 3203;
inline constexpr int32_t kErrStateError = 3204;
inline constexpr int32_t kErrNotSupported = 3205;
inline constexpr int32_t kErrBadArgumentLocal = 3206;
inline constexpr int32_t kErrKeyNotHex = 3212;
inline constexpr int32_t kErrDisplayFormat = 5028;
inline constexpr int32_t kErrDisplayBpp = 5029;

// Library: general.
inline constexpr int32_t kErrUnknown = 20001;
// A transport's Parse returns this to refuse a connection string, and a link type with no
// registered factory gets it too.
inline constexpr int32_t kErrBadArgument = 20002;
inline constexpr int32_t kErrCommandLineTimeout = 20003;
inline constexpr int32_t kErrTooMany = 20005;
// Also the start-up code when the socket layer fails to start, and FileErrorCode's result for
// size, memory and I/O failures.
inline constexpr int32_t kErrOs = 20006;
inline constexpr int32_t kErrCom = 20007;
inline constexpr int32_t kErrEth = 20008;
// A transaction gets this when its connection is no longer open, even if it closed while the
// caller waited for the lock.
inline constexpr int32_t kErrInvalidHandle = 20009;
inline constexpr int32_t kErrSendFailed = 20010;
inline constexpr int32_t kErrFileFormat = 20011;
inline constexpr int32_t kErrFileLength = 20012;
inline constexpr int32_t kErrNameTooLong = 20013;
inline constexpr int32_t kErrFileOpen = 20014;
inline constexpr int32_t kErrKlbInvalid = 20015;
inline constexpr int32_t kErrPlcNoCode = 20016;
inline constexpr int32_t kErrFirmwareSize = 20018;
inline constexpr int32_t kErrFirmwareMismatch = 20020;
inline constexpr int32_t kErrSpecTooShort = 20021;
inline constexpr int32_t kErrLocalNoAnswer = 20022;
inline constexpr int32_t kErrLocalDevice = 20023;
inline constexpr int32_t kErrDeviceOpen = 20024;
inline constexpr int32_t kErrDeviceEnum = 20025;
inline constexpr int32_t kErrNoSuchDevice = 20026;
inline constexpr int32_t kErrDeviceDetails = 20027;
inline constexpr int32_t kErrNoSuchCard = 20028;
inline constexpr int32_t kErrNoChannel = 20029;
inline constexpr int32_t kErrBufferTooSmall = 20030;
inline constexpr int32_t kErrLocalWindow = 20033;
inline constexpr int32_t kErrNeedLocalChannel = 20034;
inline constexpr int32_t kErrTooManyValues = 20035;
inline constexpr int32_t kErrChannelSetUp = 20036;
inline constexpr int32_t kErrTooManyItems = 20037;
inline constexpr int32_t kErrItemCount = 20038;
inline constexpr int32_t kErrNoSuchItem = 20039;
inline constexpr int32_t kErrReplyTooLarge = 20100;

}  // namespace korvan
