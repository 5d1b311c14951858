/*
 * korvan: host-side communication library for programmable motion
 * controllers. Plain C interface (C99 and C++), every function returns a
 * 32-bit error code (0 = success) unless its comment says otherwise.
 */
#ifndef KORVAN_H
#define KORVAN_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KVN_BUILDING_LIBRARY)
#    define KVN_API __declspec(dllexport)
#  else
#    define KVN_API __declspec(dllimport)
#  endif
#else
#  define KVN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque connection handle. */
typedef void* KVN_HANDLE;

/* Link types for KVN_Open. */
#define KVN_LINK_SERIAL 1
#define KVN_LINK_ETHERNET 2
#define KVN_LINK_PCI 4
#define KVN_LINK_LOCAL 5

/* ---- Open, close, time-outs and connection accessors ------------------- */

/* Opens a connection of link_type (KVN_LINK_*) as connect_string names it
 * ("COM3", "192.168.0.11", "PCI1", "LOCAL1") and reads the controller's
 * specification; the time-out is then 5000 ms. *handle is written only on
 * success. */
KVN_API int32_t KVN_Open(int32_t link_type, const char* connect_string, KVN_HANDLE* handle);
/* The same with timeout_ms for the first exchange; the time-out is 3000 ms
 * afterwards. */
KVN_API int32_t KVN_FastOpen(int32_t link_type, const char* connect_string, uint32_t timeout_ms, KVN_HANDLE* handle);
/* Closes the link. The handle is refused (20009) from then on. */
KVN_API int32_t KVN_Close(KVN_HANDLE handle);
/* Total wait of one request in ms. */
KVN_API int32_t KVN_SetTimeOut(KVN_HANDLE handle, uint32_t timeout_ms);
KVN_API int32_t KVN_GetTimeOut(KVN_HANDLE handle, uint32_t* timeout_ms);
/* The connection closes itself after this many consecutive request
 * time-outs; 0 never. Default 3. */
KVN_API int32_t KVN_SetTimeOutAutoClose(KVN_HANDLE handle, uint32_t count);
KVN_API int32_t KVN_GetTimeOutAutoClose(KVN_HANDLE handle, uint32_t* count);
/* Returns the progress of the current transfer, 0 to 1; 0 for an invalid
 * handle. */
KVN_API float KVN_GetProgress(KVN_HANDLE handle);
/* Returns the link type; 255 for an invalid handle. */
KVN_API uint8_t KVN_GetConnectType(KVN_HANDLE handle);
/* Returns the connection string (owned by the connection); NULL for an
 * invalid handle. */
KVN_API const char* KVN_GetConnectString(KVN_HANDLE handle);

/* ---- Serial defaults, serial open and search, unit identifier ------------ */

/* A port is "COM" and a number n from 1 to 1024; its device is the variable
 * KORVAN_COMn of the environment, else key COMn in section [serial] of
 * korvandll.ini, else /dev/ttyS(n-1). KVN_Open(KVN_LINK_SERIAL, ...) also
 * takes a device path ("/dev/ttyUSB0"). Ports run raw, 8 data bits. */

/* Line settings of serial connections opened from now on (default 38400,
 * parity 0, stop bits 0). parity: 0 none, 1 odd, 2 even, 3 mark, 4 space;
 * stop_bits: 0 one, 1 one and a half, 2 two. data_bits has no effect. */
KVN_API int32_t KVN_SetComDefaultBaud(uint32_t baud, uint32_t data_bits, uint32_t parity, uint32_t stop_bits);
/* Unit identifier of serial connections opened from now on: the low byte,
 * 254 when it is 0. */
KVN_API int32_t KVN_SetComDefaultID(uint32_t unit);
/* Carried by every later specification query, on every connection. */
KVN_API int32_t KVN_SetConnectSecureID(uint32_t id);
/* Unit identifier of this connection (any link type): the low byte, 254
 * when it is 0. */
KVN_API int32_t KVN_SetComCurID(KVN_HANDLE handle, uint32_t unit);
/* Asks the controller to change its baud rate until it restarts, then moves
 * this port along; 20002 on a connection that is not serial. */
KVN_API int32_t KVN_TempModBaud(KVN_HANDLE handle, uint32_t baud);
/* KVN_Open and KVN_FastOpen of the port numbered port. */
KVN_API int32_t KVN_OpenCom(uint32_t port, KVN_HANDLE* handle);
KVN_API int32_t KVN_PeakCom(uint32_t port, uint32_t timeout_ms, KVN_HANDLE* handle);
/* Tries ports first to last in turn, 300 ms each, and opens the first where
 * a controller answers, writing its number to *port. 20007 when none does.
 * reserved has no effect. */
KVN_API int32_t KVN_SearchAndOpenCom(uint32_t first, uint32_t last, uint32_t* port, uint32_t reserved,
                                     KVN_HANDLE* handle);

/* ---- Finding controllers on the network -------------------------------- */

/* Broadcasts a probe out of each of the computer's first 16 IPv4 interface
 * addresses (loopback left out) and listens for search_ms ms, then writes
 * the addresses that answered to text (capacity bytes with the zero), each
 * followed by one space: "192.168.0.11 192.168.0.12 ". A controller reached
 * from two interfaces is listed twice; an interface's answers that do not
 * fit whole are left out. Returns 0 also when nobody answered (text empty),
 * 3206 without text, -1 when a socket cannot be made, 20006 when a thread
 * cannot be started. Takes the whole search time. */
KVN_API int32_t KVN_SearchEth(char* text, uint32_t capacity, uint32_t search_ms);
/* Probes the controller at address ("192.168.0.11") and, when it answers
 * within wait_ms ms, opens it as KVN_Open does; returns as soon as it
 * answers. 20008 when it does not answer, 3206 without address or handle,
 * 20002 for a text that is no controller address (nothing is sent), -1
 * when a socket cannot be made. One probe runs at a time in a process:
 * concurrent calls wait for each other's probe (not for the open). */
KVN_API int32_t KVN_SearchAndOpenEth(const char* address, uint32_t wait_ms, KVN_HANDLE* handle);
/* KVN_SearchAndOpenEth with a wait of 100 ms. */
KVN_API int32_t KVN_OpenEth(const char* address, KVN_HANDLE* handle);
/* The same for an IPv4 address in network byte order (its first byte in
 * memory is the first number of the dotted form). */
KVN_API int32_t KVN_OpenEth2(uint32_t address, KVN_HANDLE* handle);

/* ---- Error descriptions, version and log ------------------------------- */

#if defined(__GNUC__)
#  define KVN_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#  define KVN_PRINTF_FORMAT(f, a)
#endif

/* The description of an error code, or null when the catalogue has none
 * (link codes 3401 to 3420 + e, most library codes). The text belongs to the
 * library and stays valid while it is loaded. Returns the text, not a code. */
KVN_API const char* KVN_GetErrcodeDescription(int32_t code);

/* Writes the library version as "major.minor.build.revision" (24 chars). */
KVN_API int32_t KVN_GetDllVersion(char* text);

/* Writes one line to the diagnostic log (printf style): the time prefix
 * "dd/mm/yyyy<TAB>hh:mm:ss:mmm  " and the message cut to 1023 characters; no
 * line end is added. Does nothing when the log is off (korvandll.ini beside
 * the library, section "config", keys "logset" and "logfile"). */
KVN_API void KVN_WriteLog(const char* format, ...) KVN_PRINTF_FORMAT(1, 2);

/* ---- Controller specification and pass-through command ----------------- */

/* The controller's 60-byte specification record, little-endian on the wire;
 * fields are named by their offset. */
#pragma pack(push, 1)
typedef struct KVN_SYS_SPECIFICATION {
  uint8_t byte0;
  uint8_t byte1;
  uint8_t byte2;
  uint8_t byte3;
  uint16_t axes; /* number of axes */
  uint8_t byte6;
  uint8_t byte7;
  uint8_t byte8;
  uint8_t byte9;
  uint8_t byte10;
  uint8_t byte11;
  uint32_t word12;
  uint32_t word16;
  uint32_t word20;
  uint16_t value24;
  uint16_t value26;
  uint16_t value28;
  uint8_t byte30;
  uint8_t byte31;
  uint32_t word32;
  uint32_t word36;
  uint16_t value40;
  uint16_t value42;
  uint16_t value44;
  uint16_t value46;
  uint32_t word48;
  uint16_t value52;
  uint8_t byte54;
  uint8_t byte55;
  uint8_t byte56;
  uint8_t byte57;
  uint8_t byte58;
  uint8_t byte59;
} KVN_SYS_SPECIFICATION;
#pragma pack(pop)

/* Reads the controller's specification (20021 when its reply is too short). */
KVN_API int32_t KVN_GetSysSpecification(KVN_HANDLE handle, KVN_SYS_SPECIFICATION* spec);
/* Sends the caller's complete command message (its length and command number
 * in the first four bytes; the sequence number is filled in) and copies the
 * whole reply, header included, into reply (2048 bytes). */
KVN_API int32_t KVN_CustomCommand(KVN_HANDLE handle, const uint8_t* request, uint8_t* reply);

/* ---- Text commands: the controller's command line ----------------------- */

/* Texts run as if typed at the controller's command line. A text that does
 * not end in a line feed is sent with its terminating zero, which ends the
 * line; an empty text sends just the line end. Texts go out in pieces no
 * larger than the free space the controller reports before each. */

/* Waits until the command line is idle, sends command, and collects what it
 * prints into response (capacity bytes; a zero follows the output when there
 * is room) until the controller is idle again. 20003 when the controller does
 * not become idle, take the text or finish within timeout_ms; 20030 when the
 * output does not fit (what fitted stays in response). */
KVN_API int32_t KVN_Execute(KVN_HANDLE handle, const char* command, uint32_t timeout_ms, char* response,
                            uint32_t capacity);
/* Sends command without waiting for idle or reading its output. */
KVN_API int32_t KVN_ExecuteNoAck(KVN_HANDLE handle, const char* command, uint32_t timeout_ms);
/* Waits until the command line is idle, discarding its output (20003 after
 * timeout_ms). */
KVN_API int32_t KVN_ExecuteWaitDown(KVN_HANDLE handle, uint32_t timeout_ms);
/* Reads the output waiting now into buffer (capacity bytes, a zero after it
 * when there is room): *length its length, *idle (may be null) 1 when the
 * command line is idle. */
KVN_API int32_t KVN_ExecuteGetReceive(KVN_HANDLE handle, char* buffer, uint32_t capacity, uint32_t* length,
                                      uint8_t* idle);
/* Returns the free space of the command input buffer in bytes: 0 when the
 * query fails, 20009 for an invalid handle. */
KVN_API uint32_t KVN_ExecuteGetRemainBuffSpace(KVN_HANDLE handle);
/* Runs command at once (not through the command line) and copies its answer
 * into response (a zero after it when it is shorter than capacity); 20100
 * when the answer is longer than capacity, 20002 for a text of more than
 * 2039 characters. Does not take the BASIC semaphore. */
KVN_API int32_t KVN_DirectCommand(KVN_HANDLE handle, const char* command, char* response, uint32_t capacity);
/* The value of a global variable, or of element index of an array, as the
 * controller prints it. Names whose query ("?NAME" or "?NAME(INDEX)") would
 * exceed 62 characters are refused with 20002; an answer that is not a
 * number gives 20001. */
KVN_API int32_t KVN_GlobalVarGet(KVN_HANDLE handle, const char* name, float* value);
KVN_API int32_t KVN_GlobalArrayGet(KVN_HANDLE handle, const char* name, int32_t index, float* value);
/* Locks and unlocks the controller with password (at most 15 characters,
 * else 20002). */
KVN_API int32_t KVN_Lock(KVN_HANDLE handle, const char* password);
KVN_API int32_t KVN_UnLock(KVN_HANDLE handle, const char* password);
/* Batch lines: rows x columns 32-bit values (integers or floats, rows one
 * after another) under the columns' identifiers (the low byte of each).
 * Counts are 0 to 255; the values may take at most 192 bytes on a serial
 * link and 992 on the others (20035). *out (may be null) receives the
 * controller's 32-bit answer. */
KVN_API int32_t KVN_MultiLineN(KVN_HANDLE handle, int32_t mode, int32_t flags, int32_t rows, int32_t columns,
                               const int32_t* column_ids, const void* values, int32_t* out);
/* Takes and releases the connection's BASIC semaphore, which keeps one
 * thread's sequence of command-line exchanges together: while a thread holds
 * it, the other threads' KVN_Execute, KVN_ExecuteNoAck, KVN_ExecuteWaitDown
 * and KVN_ExecuteGetReceive wait. The holder must not call those four itself.
 * A connection whose link failed while the semaphore was held closes at the
 * release. */
KVN_API int32_t KVN_Signal_BasicP(KVN_HANDLE handle);
KVN_API int32_t KVN_Signal_BasicV(KVN_HANDLE handle);

/* ---- Memory: Modbus areas, register areas, float arrays ----------------- */

/* Values are moved as they are. A count of 0 sends nothing and returns 0. */

/* Coils (Modbus function 1; 5 for one coil, 15 for more): count bits packed
 * eight to a byte, the first in bit 0 of the first byte. */
KVN_API int32_t KVN_Modbus_Get0x(KVN_HANDLE handle, uint16_t start, uint16_t count, uint8_t* bits);
KVN_API int32_t KVN_Modbus_Set0x(KVN_HANDLE handle, uint16_t start, uint16_t count, const uint8_t* bits);
/* Holding registers (function 3; 6 for one, 16 for more) in host order. */
KVN_API int32_t KVN_Modbus_Get4x(KVN_HANDLE handle, uint16_t start, uint16_t count, uint16_t* registers);
KVN_API int32_t KVN_Modbus_Set4x(KVN_HANDLE handle, uint16_t start, uint16_t count, const uint16_t* registers);
/* count 32-bit values in 2 x count registers from start, the low 16 bits in
 * the lower-numbered register. */
KVN_API int32_t KVN_Modbus_GetLong(KVN_HANDLE handle, uint16_t start, uint16_t count, int32_t* values);
KVN_API int32_t KVN_Modbus_GetIEEE(KVN_HANDLE handle, uint16_t start, uint16_t count, float* values);
KVN_API int32_t KVN_Modbus_SetLong(KVN_HANDLE handle, uint16_t start, uint16_t count, const int32_t* values);
KVN_API int32_t KVN_Modbus_SetIEEE(KVN_HANDLE handle, uint16_t start, uint16_t count, const float* values);

/* Register areas by name, matched exactly: "D" (16-bit), "M", "S", "X"
 * (read only), "Y" (bits), "V", "Z" (16-bit), "C", "T" (width 1, 16 or 32
 * as given), "VR", "VR_INT", "TABLE", "DA", "AD" (read only) (32-bit), "DT",
 * "RTSV" (64-bit when width is 64, else 32). Other names: 20002. The buffer
 * holds (width x count + 7) / 8 bytes: bits packed eight to a byte, wider
 * values little-endian. At most 192 bytes on a serial link, 992 on the
 * others (20035); a reply of another length gives 20100. */
KVN_API int32_t KVN_RegisterRead(KVN_HANDLE handle, const char* area, uint8_t width, uint32_t start, uint16_t count,
                                 uint8_t* buffer);
KVN_API int32_t KVN_RegisterWrite(KVN_HANDLE handle, const char* area, uint8_t width, uint32_t start,
                                  uint16_t count, const uint8_t* buffer);
/* Named float arrays ("TABLE", "VR", arrays the programs define): count
 * values from index first, at most 48 on a serial link and 248 on the others
 * (20035). A read whose reply holds another number of values gives 20100 and
 * leaves values untouched. */
KVN_API int32_t KVN_ArrayReadf(KVN_HANDLE handle, const char* name, uint32_t first, uint32_t count, float* values);
KVN_API int32_t KVN_ArrayWritef(KVN_HANDLE handle, const char* name, uint32_t first, uint32_t count,
                                const float* values);

/* ---- Cyclic upload and auto-upload -------------------------------------- */

/* Cyclic upload: the controller pushes a set of values again and again, and
 * the library keeps the latest copy per channel, so that reads cost no
 * exchange. A connection has four channels, numbered by the caller (0-254).
 * The cycle text names the items, commas between them optional:
 * "MPOS(0,4), VR(10,2) IN(0,8)" (name, then in parentheses the first index
 * and whatever else the controller reads there). */

/* Starts the channel: the controller pushes the items of text, at most 32,
 * at the cycle it takes from cycle (its own unit, usually ms). An enabled
 * channel of the same number is restarted, and stays stopped when this
 * fails. 20002 for a channel outside 0-254, 20005 when four other channels
 * are enabled, 20035 for a text longer than 2025 characters, 3201 for a name
 * of 48 or more characters, 3203 for a character where a name must begin,
 * 20037 for more than 32 items, 20038 when the controller's layout does not
 * fit the text. */
KVN_API int32_t KVN_CycleUpEnable(KVN_HANDLE handle, int32_t channel, float cycle, const char* text);
/* Stops the channel (-1: all) on the host at once and tells the controller,
 * whether or not a channel had that number; 20002 for a number outside -1 to
 * 254. */
KVN_API int32_t KVN_CycleUpDisable(KVN_HANDLE handle, int32_t channel);
/* Fetches one copy now (-1: one for every enabled channel); 20002 when no
 * enabled channel has that number. */
KVN_API int32_t KVN_CycleUpForceOnce(KVN_HANDLE handle, int32_t channel);
/* Returns the number of copies received since the channel was enabled: 0
 * when no enabled channel has that number, 20009 for an invalid handle. */
KVN_API uint32_t KVN_CycleUpGetRecvTimes(KVN_HANDLE handle, int32_t channel);
/* The value at index of the item name (any letter case) in the latest copy
 * (channel -1: the first enabled channel that has it). Integers of 8, 16 and
 * 32 bits as signed or unsigned as the controller says, 64-bit integers as
 * signed, bits as 0 or 1. 20002 when no enabled channel has that number (or,
 * for -1, none is enabled); 20039 when no item of that name holds index;
 * 20038 when the controller's layout puts the value beyond the copy; 3205
 * for a floating-point item of other than 32 or 64 bits. */
KVN_API int32_t KVN_CycleUpReadBuff(KVN_HANDLE handle, int32_t channel, const char* name, uint32_t index,
                                    double* value);
/* The same as a 32-bit integer: floating-point values truncated toward zero
 * (held to the 32-bit range), 64-bit integers their low 32 bits. */
KVN_API int32_t KVN_CycleUpReadBuffInt(KVN_HANDLE handle, int32_t channel, const char* name, uint32_t index,
                                       int32_t* value);

/* Auto-upload: texts the controller sends on its own (its programs' PRINT #
 * output) while the callback is set. The callback gets the connection's
 * handle, the message's 32-bit value (the controller's channel), the data's
 * length and the data, which a zero byte follows; the data is valid during
 * the call only. It runs on the connection's receive thread: while it runs,
 * nothing else arrives on that connection (replies, cyclic data), so a slow
 * callback delays them, and a callback must not wait for a command on its
 * own connection (it would always end in the time-out). */
typedef void (*AutoUpCallback)(KVN_HANDLE handle, uint32_t value, uint32_t length, const char* data);
/* Sets callback and switches the controller's auto-upload on
 * ("IFAUTOUP_PORT=1"); null removes it and switches it off. When the command
 * fails, the old callback stays. Returns once a call of the old callback
 * still running has returned (unless called from within it). KVN_Close
 * removes the callback. */
KVN_API int32_t KVN_SetAutoUpCallBack(KVN_HANDLE handle, AutoUpCallback callback);

/* ---- Package building, compiled libraries and project files ------------ */

/* Project images (64-byte header, 36 bytes per member) are caller buffers.
 * Paths use backslashes; on POSIX a forward slash separates too. Paths
 * longer than 271 characters are refused with 20013. */

/* Builds an enciphered program package from a binary project image file and
 * the member files in that file's directory, and writes it to kpk_file (the
 * file is replaced whole or not at all). password may be null. */
KVN_API int32_t KVN_MakeKpk(const char* kpj_image_file, const char* kpk_file, const char* password, uint32_t identity);

/* The same from a project image in memory and the directory its members lie
 * in. The image's records receive size estimates. */
KVN_API int32_t KVN_MakeKpk2(uint8_t* kpj_image, const char* member_dir, const char* kpk_file, const char* password,
                             uint32_t identity);

/* Makes a compiled library file from a ".bas" or ".plc" source. */
KVN_API int32_t KVN_MakeKlib(const char* source_file, const char* klib_file);

/* The library kind of a ".klb" file: 2 BASIC, 3 PLC (kind may be null). */
KVN_API int32_t KVN_GetKlibFileType(const char* klib_file, int32_t* kind);

/* The "global" lines of a BASIC library or the labels of a PLC library, as
 * text cut to size bytes with its terminating zero; the rest of the buffer
 * is zeroed. */
KVN_API int32_t KVN_GetKlibGlobalDefine(const char* klib_file, char* text, uint32_t size);

/* A one-record project image for a ".bas" or ".plc" file. directory (272
 * bytes, may be null) receives the file's directory. The image needs 100
 * bytes. */
KVN_API int32_t KVN_MakeOneFileKpj(uint8_t* kpj_image, char* directory, const char* program_file);

/* The project image of a ".kpj" project file, sizes and hashes 0. The image
 * needs 64 + 36 * 1000 bytes (or 64 + 36 * n for a known n). */
KVN_API int32_t KVN_MakeMultiFileKpj(uint8_t* kpj_image, char* directory, const char* project_file);

/* Reads a binary project image file and writes it to out, completed with
 * every member's stored size and hash; 20030 when size is too small. */
KVN_API int32_t KVN_MakeRealKpj(const char* kpj_image_file, uint8_t* out, uint32_t size);

/* Completes a project image in place with every member's stored size and
 * hash. member_dir is used as given (end it with a separator) and may be
 * null or empty. */
KVN_API int32_t KVN_MakeRealKpjMem(const char* member_dir, uint8_t* kpj_image);

/* ---- Package download, RAM run ----------------------------------------- */

/* Downloads run as numbered blocks; KVN_GetProgress reads their progress from
 * any thread. Host paths are the host's own. name may be null. */

/* Downloads a package file (read whole first) to the controller. */
KVN_API int32_t KVN_DownKpk(KVN_HANDLE handle, const char* kpk_file, const char* name);
KVN_API int32_t KVN_DownMemKpk(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name);
/* Downloads an enciphered package file into the controller's RAM, in coded
 * form, to run at once; a package that does not decipher gives 20011. */
KVN_API int32_t KVN_DownKpkToRamAndRun(KVN_HANDLE handle, const char* kpk_file);
/* The same from memory: a coded package goes unchanged, an enciphered one
 * coded and in whole 32-byte blocks (only length bytes of buffer are read). */
KVN_API int32_t KVN_DownMemKpkToRamAndRun(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length);
/* Build a coded package as KVN_MakeKpk / KVN_MakeKpk2 do and download it to
 * the controller's program store, or into its RAM to run. The handle is
 * checked before anything is built. */
KVN_API int32_t KVN_MakeKpkAndDown(KVN_HANDLE handle, const char* kpj_image_file, const char* password,
                                   uint32_t identity);
KVN_API int32_t KVN_MakeKpkAndDown2(KVN_HANDLE handle, uint8_t* kpj_image, const char* member_dir, const char* password,
                                    uint32_t identity);
KVN_API int32_t KVN_MakeKpkAndRamRun(KVN_HANDLE handle, const char* kpj_image_file, const char* password,
                                     uint32_t identity);
KVN_API int32_t KVN_MakeKpkAndRamRun2(KVN_HANDLE handle, uint8_t* kpj_image, const char* member_dir,
                                      const char* password, uint32_t identity);

/* ---- Program store, 3Files and RAM files ------------------------------- */

/* Texts that a controller answers (file listings, the binary prefix) are
 * copied with a terminating zero into caller buffers of these sizes. */
#define KVN_REPLY_TEXT_SIZE 2035
#define KVN_BIN_PREFIX_SIZE 2037

/* Runs the package the controller holds under name (null: the current one). */
KVN_API int32_t KVN_RunKpkFile(KVN_HANDLE handle, const char* name);
/* Uploads the project image of the controller's current package (64-byte
 * header, 36 bytes per member). length (may be null) receives the bytes
 * received. More than capacity: the buffer is filled and 20030 returned. */
KVN_API int32_t KVN_UpCurKpjToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, uint32_t* length);
/* The binary answer of the controller to text (at most 2041 characters):
 * count receives its length, buffer (KVN_BIN_PREFIX_SIZE bytes) the bytes and
 * a zero after them. */
KVN_API int32_t KVN_ReadCmdBinPrefix(KVN_HANDLE handle, const char* text, uint8_t* buffer, uint32_t* count);

/* 3Files: a file area of their own on the controller. exists receives 1 and
 * size (may be null) the size when the file is there, exists 0 otherwise. */
KVN_API int32_t KVN_Check3File(KVN_HANDLE handle, const char* name, uint8_t* exists, uint32_t* size);
/* A listing: the first entry, then the next one on each call; the current
 * 3File. name (KVN_REPLY_TEXT_SIZE bytes) receives the controller's text,
 * value (may be null) its number; both as the controller sends them. */
KVN_API int32_t KVN_FindFirst3File(KVN_HANDLE handle, char* name, uint32_t* value);
KVN_API int32_t KVN_FindNext3File(KVN_HANDLE handle, char* name, uint32_t* value);
KVN_API int32_t KVN_GetCur3File(KVN_HANDLE handle, char* name, uint32_t* value);
KVN_API int32_t KVN_Delete3File(KVN_HANDLE handle, const char* name);
KVN_API int32_t KVN_RemoveAll3Files(KVN_HANDLE handle);
/* Transfers of 3Files from and to host files (read whole first; written
 * whole after the last block, or not at all) or memory. An empty host file
 * or controller file gives 20002. */
KVN_API int32_t KVN_Down3File(KVN_HANDLE handle, const char* host_file, const char* name);
KVN_API int32_t KVN_DownMem3File(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name);
KVN_API int32_t KVN_Up3File(KVN_HANDLE handle, const char* host_file, const char* name);
KVN_API int32_t KVN_Up3FileToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, const char* name,
                                 uint32_t* length);

/* RAM files: 3Files in the controller's RAM, named name (its characters, the
 * byte 0x13 and type in decimal: at most 127 characters in all, else 20013). */
KVN_API int32_t KVN_Down3FileRam(KVN_HANDLE handle, const char* host_file, const char* name, int32_t type);
KVN_API int32_t KVN_DownMem3FileRam(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name,
                                    int32_t type);
KVN_API int32_t KVN_3FileRamGetRemainSpace(KVN_HANDLE handle, uint16_t argument, uint32_t* space);
/* A RAM file in pieces: a begin, parts (each part numbers its blocks from 1
 * again) and an end, all with the same ram_file identifier, then a run. value
 * (may be null) receives the controller's number from the begin or from a
 * part's last block. */
KVN_API int32_t KVN_3FileRamDownBegin(KVN_HANDLE handle, uint16_t ram_file, int32_t type, const char* name,
                                      uint32_t* value);
KVN_API int32_t KVN_3FileRamDownPart(KVN_HANDLE handle, uint16_t ram_file, const uint8_t* data, uint32_t length,
                                     uint32_t* value);
/* A part cut at count + 1 increasing boundaries into data: every block holds
 * whole pieces; a piece longer than a block gives 20001. */
KVN_API int32_t KVN_3FileRamDownPart_Bin(KVN_HANDLE handle, uint16_t ram_file, uint32_t count,
                                         const uint32_t* boundaries, const uint8_t* data, uint32_t* value);
KVN_API int32_t KVN_3FileRamDownEnd(KVN_HANDLE handle, uint16_t ram_file);
/* Runs from RAM; each argument is sent as 16 bits. */
KVN_API int32_t KVN_Run3FileRam(KVN_HANDLE handle, int32_t first, int32_t second);

/* ---- Firmware ----------------------------------------------------------- */

/* Whether the controller takes a firmware file (32-byte header, then the
 * image): 0, or 20020 for another controller's firmware. */
KVN_API int32_t KVN_CheckFirmWare(KVN_HANDLE handle, const char* firmware_file);
/* Checks, decodes and sends a firmware file; a file that is not whole and
 * consistent is refused before anything is sent (20011, 20012, 20013,
 * 20018). KVN_GetProgress runs over the whole image. */
KVN_API int32_t KVN_DownFirmWare(KVN_HANDLE handle, const char* firmware_file);
KVN_API int32_t KVN_UpFirmToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, const char* name,
                                uint32_t* length);
KVN_API int32_t KVN_UpFirmFile(KVN_HANDLE handle, const char* host_file, const char* name);

/* ---- Controller files, flash and log ------------------------------------ */

/* The controller's own file system: a listing as for 3Files, transfers from
 * and to host files or memory, deletion. */
KVN_API int32_t KVN_FindFirstFile(KVN_HANDLE handle, char* name, uint32_t* value);
KVN_API int32_t KVN_FindNextFile(KVN_HANDLE handle, char* name, uint32_t* value);
KVN_API int32_t KVN_DownFile(KVN_HANDLE handle, const char* host_file, const char* name);
KVN_API int32_t KVN_DownMemFile(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name);
KVN_API int32_t KVN_UpFile(KVN_HANDLE handle, const char* host_file, const char* name);
KVN_API int32_t KVN_UpFileToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, const char* name,
                                uint32_t* length);
KVN_API int32_t KVN_DeleteFile(KVN_HANDLE handle, const char* name);
/* Flash block block (its low 16 bits) holds count 4-byte values, copied
 * unchanged both ways. read (may be null) receives the values received. */
KVN_API int32_t KVN_FlashWritef(KVN_HANDLE handle, uint32_t block, uint32_t count, const float* values);
KVN_API int32_t KVN_FlashReadf(KVN_HANDLE handle, uint32_t block, uint32_t count, float* values, uint32_t* read);
/* The controller's log; an empty log gives 20002 for a host file. */
KVN_API int32_t KVN_UpLog(KVN_HANDLE handle, const char* host_file);
KVN_API int32_t KVN_UpLogToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, uint32_t* length);

/* ---- String hash and panel-file coding --------------------------------- */

/* hash = the 32-bit string hash of the first length bytes of text (zero
 * bytes included): h = 5h + b, each byte taken as signed. 20002 for a
 * negative length or a missing pointer (text may be null when length is 0). */
KVN_API int32_t KVN_CalStringHash(const char* text, int32_t length, uint32_t* hash);

/* Codes an operator-panel file buffer in place (every byte b becomes
 * (2 - b) mod 256). The coding is its own inverse, so both functions do the
 * same. 20002 for a negative length or a missing buffer. */
KVN_API int32_t KVN_HmiFileEncode(uint8_t* buffer, int32_t length);
KVN_API int32_t KVN_HmiFileDecode(uint8_t* buffer, int32_t length);

#ifdef __cplusplus
}
#endif

#endif /* KORVAN_H */
