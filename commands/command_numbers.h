/*
 * Names the uint16_t message numbers that the host and the controller exchange, so callers can
 * write kCmdCycleUpSet rather than 427. The list runs in ascending order of value, and the
 * existing comments group neighbouring numbers by area. Gaps in the numbering, such as 6, 101, 142
 * or 143, have no constant here, and every value shown is distinct. Command and push numbers share
 * one range, so 399 and 400 sit between the debugging commands and 421. The cyclic-upload
 * functions build their requests from 427 and 428 and store the data copies that push type 399
 * brings.
 */
#pragma once
// Command numbers of the controller's command messages (link function 0x48)
// and of the push messages it sends on its own (0x49), named by what they do.
#include <cstdint>

namespace korvan::commands {

// Command line and general.
inline constexpr uint16_t kCmdKeepAlive = 0;
inline constexpr uint16_t kCmdGetState = 1;
inline constexpr uint16_t kCmdExecuteText = 2;
inline constexpr uint16_t kCmdExecuteRemainSpace = 3;
inline constexpr uint16_t kCmdExecuteReceive = 4;
inline constexpr uint16_t kCmdDirectCommand = 5;
inline constexpr uint16_t kCmdMultiLine = 7;

// Program packages, run control.
inline constexpr uint16_t kCmdDownPackageAndRun = 100;
inline constexpr uint16_t kCmdDownPackageToRam = 102;
inline constexpr uint16_t kCmdResumeOrRun = 103;
inline constexpr uint16_t kCmdPause = 104;
inline constexpr uint16_t kCmdStop = 105;
// The specification query: each one carries the connect secure identifier, and an open takes the
// axis count from its answer.
inline constexpr uint16_t kCmdGetSysSpecification = 109;
inline constexpr uint16_t kCmdDownPackage = 110;

// Identity, inputs and outputs.
inline constexpr uint16_t kCmdGetCurIpAddr = 111;
inline constexpr uint16_t kCmdGetClientId = 112;
inline constexpr uint16_t kCmdGetSoftId = 113;
inline constexpr uint16_t kCmdGetHardId = 114;
inline constexpr uint16_t kCmdGetSoftVersion = 115;
inline constexpr uint16_t kCmdGetError = 116;
inline constexpr uint16_t kCmdGetAxisFeatures = 117;
inline constexpr uint16_t kCmdGetChipId = 118;
inline constexpr uint16_t kCmdSetAxisEnable = 119;
inline constexpr uint16_t kCmdSetOutput = 120;
inline constexpr uint16_t kCmdGetIn = 121;
inline constexpr uint16_t kCmdGetOutput = 122;
inline constexpr uint16_t kCmdSetOutAll = 123;
inline constexpr uint16_t kCmdGetInAll = 124;
inline constexpr uint16_t kCmdGetOutAll = 125;
inline constexpr uint16_t kCmdSetDaOut = 126;
inline constexpr uint16_t kCmdGetDaOut = 127;
inline constexpr uint16_t kCmdGetAIn = 128;
inline constexpr uint16_t kCmdGetAxisStates = 129;

// 3Files and RAM files.
inline constexpr uint16_t kCmdCheck3File = 130;
inline constexpr uint16_t kCmdFind3File = 131;
inline constexpr uint16_t kCmdRemoveAll3Files = 132;
inline constexpr uint16_t kCmdDelete3File = 133;
inline constexpr uint16_t kCmdDown3File = 134;
inline constexpr uint16_t kCmdUp3File = 135;
inline constexpr uint16_t kCmdDown3FileRam = 136;
inline constexpr uint16_t kCmdRun3FileRam = 137;
inline constexpr uint16_t kCmd3FileRamDownPart = 138;
inline constexpr uint16_t kCmd3FileRamRemainSpace = 139;

// Flash, registers and float arrays.
inline constexpr uint16_t kCmdFlashWrite = 140;
inline constexpr uint16_t kCmdFlashRead = 141;
inline constexpr uint16_t kCmdRegisterWrite = 144;
inline constexpr uint16_t kCmdRegisterRead = 145;
inline constexpr uint16_t kCmdArrayWrite = 146;
inline constexpr uint16_t kCmdArrayRead = 147;
// Query whose answer, once an open gets one, lets block downloads run windowed for the rest of the
// connection.
inline constexpr uint16_t kCmdTransferState = 148;

// Remote display and latch images.
inline constexpr uint16_t kCmdLcdDataGet32 = 149;
inline constexpr uint16_t kCmdLcdMouseSet = 150;
inline constexpr uint16_t kCmdLcdKeySet = 151;
inline constexpr uint16_t kCmdLcdVKeySet = 152;
inline constexpr uint16_t kCmdLcdClose = 155;
inline constexpr uint16_t kCmdLcdOpen = 156;
inline constexpr uint16_t kCmdLcdDataCheck = 157;
inline constexpr uint16_t kCmdLcdDataGet = 158;

// Callback channels.
inline constexpr uint16_t kCmdCallBackSetup = 160;
inline constexpr uint16_t kCmdCallBackAddCmd = 161;
inline constexpr uint16_t kCmdCallBackInitDown = 162;
inline constexpr uint16_t kCmdCallBackClose = 163;

inline constexpr uint16_t kCmdLatinImgGet = 165;
inline constexpr uint16_t kCmdLatinImgGet32 = 166;
inline constexpr uint16_t kCmdLcdCoderSet = 167;
inline constexpr uint16_t kCmdReadBinPrefix = 169;

// Bus devices.
inline constexpr uint16_t kCmdEcatSdoSend = 170;
inline constexpr uint16_t kCmdEcatSdoRecv = 171;
inline constexpr uint16_t kCmdDriveParaGetInfo = 172;
inline constexpr uint16_t kCmdDriveParaGetExistList = 173;

// Firmware and maintenance.
inline constexpr uint16_t kCmdDownFirmware = 198;
inline constexpr uint16_t kCmdCheckFirmware = 199;
inline constexpr uint16_t kCmdDownFirmwareStream = 200;
inline constexpr uint16_t kCmdDownFirmwareStream1235 = 201;
inline constexpr uint16_t kCmdUpFirmware = 202;
inline constexpr uint16_t kCmdLowFormatNand = 203;
inline constexpr uint16_t kCmdResetController = 204;
inline constexpr uint16_t kCmdSetMac = 206;
inline constexpr uint16_t kCmdGetMac = 207;

// Controller files.
inline constexpr uint16_t kCmdFindFile = 208;
inline constexpr uint16_t kCmdDownFile = 209;
inline constexpr uint16_t kCmdUpFile = 210;
inline constexpr uint16_t kCmdDeleteFile = 211;

inline constexpr uint16_t kCmdGetControllerIdDate = 212;
inline constexpr uint16_t kCmdSetControllerIdDate = 213;
inline constexpr uint16_t kCmdSetCustomId = 215;
inline constexpr uint16_t kCmdTestSoftware = 220;
inline constexpr uint16_t kCmdStartHardwareTest = 221;
inline constexpr uint16_t kCmdUpLog = 222;
inline constexpr uint16_t kCmdClearLog = 223;
inline constexpr uint16_t kCmdJumpKbios = 224;
inline constexpr uint16_t kCmdJumpApp = 225;
inline constexpr uint16_t kCmdTempModBaud = 226;
inline constexpr uint16_t kCmdReturnDefault = 227;

// Debugging.
inline constexpr uint16_t kCmdStepRun = 300;
inline constexpr uint16_t kCmdCancelOnline = 301;
inline constexpr uint16_t kCmdUpCurProject = 302;
inline constexpr uint16_t kCmdGetTaskState = 306;
inline constexpr uint16_t kCmdGetFileState = 307;
inline constexpr uint16_t kCmdGetTaskStackState = 308;
inline constexpr uint16_t kCmdGetStringType = 309;
inline constexpr uint16_t kCmdEnumLocal = 313;
inline constexpr uint16_t kCmdEnumChildCard = 320;
inline constexpr uint16_t kCmdReadMessage = 330;
inline constexpr uint16_t kCmdBreakAdd = 331;
inline constexpr uint16_t kCmdBreakDel = 332;
inline constexpr uint16_t kCmdBreakClear = 333;

// Push message types (controller to host, never sent).
inline constexpr uint16_t kPushCycleData = 399;
inline constexpr uint16_t kPushAutoUpload = 400;

// Placed by its value after the push types, not with the firmware commands at 198 to 202.
inline constexpr uint16_t kCmdDownFirmwarePart = 421;
// Cyclic upload.
inline constexpr uint16_t kCmdCycleUpSet = 427;
// Asks for one data copy of a single enabled channel at once; CycleUpForceOnce sends just the
// channel byte and stores the reply the way a 399 push is stored.
inline constexpr uint16_t kCmdCycleUpForceOnce = 428;

}  // namespace korvan::commands
