/*
 * Builds a table of every file family: each entry pairs a put, which places bytes on a simulated
 * controller through the public C interface or, for the log, writes them straight into its
 * storage, with a get that brings them back. A test passes a FamilyTarget, holding the open
 * handle, the simulator and a scratch directory, to put and then to get, and compares what comes
 * back with what went in. Families() builds the table once and returns the same vector each time.
 * Gets that fill a memory buffer take a capacity, and unit says which sizes a family accepts.
 */
#pragma once
// Every file family the library moves, as a pair of operations on a
// simulated controller: put bytes there through the public interface (or,
// for the controller's own log, into its storage), and get them back. Used
// in-process (the interface compiled into the test) and end to end (the
// shared library over UDP) alike.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "korvan.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "support/firmware_files.h"
#include "support/temp_dir.h"
#include "transfer/host_files.h"

namespace korvan::testsupport {

using Bytes = std::vector<uint8_t>;

// Holds references, so it must not outlive the controller or directory it was made from; handle
// stays null until a test sets it.
struct FamilyTarget {
  KVN_HANDLE handle = nullptr;
  sim::Controller& controller;
  const test::TempDir& dir;
};

// A failed read records a non-fatal failure naming the path, and the vector is returned as the
// read left it.
inline Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  EXPECT_EQ(transfer::ReadWholeFile(path.c_str(), bytes), 0) << path;
  return bytes;
}

// One family: put bytes on the controller, get them back.
struct Family {
  const char* name;
  size_t unit;  // sizes are whole units of this many bytes
  // get receives a capacity in bytes; the families that read back through a host file or from
  // storage ignore it.
  std::function<int32_t(FamilyTarget&, const Bytes&)> put;
  std::function<int32_t(FamilyTarget&, size_t capacity, Bytes*)> get;
};

// The buffer holds one byte more than the capacity passed to up, and is then cut to the count n
// the call reports, so out holds exactly the reported bytes. rc is passed back unchanged, even on
// failure.
inline int32_t ToMem(int32_t (*up)(KVN_HANDLE, uint8_t*, uint32_t, const char*, uint32_t*), FamilyTarget& s,
                     const char* name, size_t capacity, Bytes* out) {
  Bytes buffer(capacity + 1);
  uint32_t n = 0;
  const int32_t rc = up(s.handle, buffer.data(), static_cast<uint32_t>(capacity), name, &n);
  buffer.resize(n);
  *out = buffer;
  return rc;
}

// Reads a file area of the simulated storage, chosen by a member pointer, inside WithState,
// without going through the interface.
inline Bytes Stored(FamilyTarget& s, sim::FileArea sim::Storage::*area, const std::string& name) {
  Bytes bytes;
  s.controller.WithState([&](sim::ControllerState& st) { (st.storage.*area).Read(name, &bytes); });
  return bytes;
}

inline const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      {"3File in memory", 1,
       [](FamilyTarget& s, const Bytes& b) {
         return KVN_DownMem3File(s.handle, b.data(), static_cast<uint32_t>(b.size()), "prog.bas");
       },
       [](FamilyTarget& s, size_t cap, Bytes* out) {
         return ToMem(KVN_Up3FileToMem, s, "prog.bas", cap, out);
       }},
      {"3File through host files", 1,
       [](FamilyTarget& s, const Bytes& b) {
         // The bytes are first written to a host file in the scratch directory, and the down call
         // is given that file's path.
         return KVN_Down3File(s.handle, s.dir.Write("up.bin", b).c_str(), "data\\3.bin");
       },
       [](FamilyTarget& s, size_t, Bytes* out) {
         const int32_t rc = KVN_Up3File(s.handle, s.dir.File("back.bin").c_str(), "data\\3.bin");
         if (rc == 0) *out = ReadFile(s.dir.File("back.bin"));
         return rc;
       }},
      {"controller file in memory", 1,
       [](FamilyTarget& s, const Bytes& b) {
         return KVN_DownMemFile(s.handle, b.data(), static_cast<uint32_t>(b.size()), "/flash/cfg.ini");
       },
       [](FamilyTarget& s, size_t cap, Bytes* out) {
         return ToMem(KVN_UpFileToMem, s, "/flash/cfg.ini", cap, out);
       }},
      {"controller file through host files", 1,
       [](FamilyTarget& s, const Bytes& b) {
         return KVN_DownFile(s.handle, s.dir.Write("f.bin", b).c_str(), "f.bin");
       },
       [](FamilyTarget& s, size_t, Bytes* out) {
         const int32_t rc = KVN_UpFile(s.handle, s.dir.File("f-back.bin").c_str(), "f.bin");
         if (rc == 0) *out = ReadFile(s.dir.File("f-back.bin"));
         return rc;
       }},
      {"flash block", 4,
       [](FamilyTarget& s, const Bytes& b) {
         // The bytes are reused as floats, so their size must be a multiple of unit 4; for
         // example, 12 bytes become 3 floats.
         std::vector<float> values(b.size() / 4);
         std::memcpy(values.data(), b.data(), b.size());
         return KVN_FlashWritef(s.handle, 0x10007, static_cast<uint32_t>(values.size()), values.data());
       },
       [](FamilyTarget& s, size_t cap, Bytes* out) {
         std::vector<float> values(cap / 4 + 1);
         uint32_t read = 0;
         const int32_t rc = KVN_FlashReadf(s.handle, 7, static_cast<uint32_t>(cap / 4), values.data(), &read);
         // The count of floats read is turned back into bytes: 3 floats read give 12 bytes.
         out->resize(read * 4);
         std::memcpy(out->data(), values.data(), out->size());
         return rc;
       }},
      {"firmware stream", 1,
       [](FamilyTarget& s, const Bytes& b) {
         // The header carries the simulator's own hardware id. Type 1235 is neither a deciphered
         // type nor 2234 in FirmwareFile, so the image is stored as it is.
         const uint32_t id = s.controller.WithState([](sim::ControllerState& st) { return st.storage.firmware_state.hardware_id; });
         return KVN_DownFirmWare(s.handle, s.dir.Write("fw.bin", testsupport::FirmwareFile(1235, id, b)).c_str());
       },
       [](FamilyTarget& s, size_t cap, Bytes* out) {
         return ToMem(KVN_UpFirmToMem, s, nullptr, cap, out);
       }},
      {"firmware sections", 1,
       [](FamilyTarget& s, const Bytes& b) {
         // Three sections: a third, the rest but one byte, one byte.
         const size_t a = b.size() / 3, c = b.size() - 1;
         // For 10 bytes, a is 3 and c is 9, which gives sections of 3, 6 and 1 bytes.
         std::vector<testsupport::FirmwareSectionSpec> sections = {
             {Bytes(b.begin(), b.begin() + a), 1, "first"},
             {Bytes(b.begin() + a, b.begin() + c), 2, "second"},
             {Bytes(b.begin() + c, b.end()), 3, "last"}};
         uint32_t table = 0;
         // SectionedBody sets table to the length of the descriptor chain, and that value goes
         // into the header along with the section count 3.
         const Bytes body = testsupport::SectionedBody(sections, &table);
         const uint32_t id = s.controller.WithState([](sim::ControllerState& st) { return st.storage.firmware_state.hardware_id; });
         // FirmwareFile XORs each byte of a type 2234 image with 0x83.
         return KVN_DownFirmWare(s.handle, s.dir.Write("fw2.bin", testsupport::FirmwareFile(2234, id, body, 3, table)).c_str());
       },
       [](FamilyTarget& s, size_t, Bytes* out) {
         const int32_t rc = KVN_UpFirmFile(s.handle, s.dir.File("fw-back.bin").c_str(), nullptr);
         if (rc == 0) *out = ReadFile(s.dir.File("fw-back.bin"));
         return rc;
       }},
      {"controller log", 1,
       [](FamilyTarget& s, const Bytes& b) {
         // The log has no down call, so put writes it straight into the storage area and always
         // reports 0.
         s.controller.WithState([&](sim::ControllerState& st) { st.storage.top.Write("log", b); });
         return int32_t{0};
       },
       [](FamilyTarget& s, size_t cap, Bytes* out) {
         Bytes buffer(cap + 1);
         uint32_t n = 0;
         const int32_t rc = KVN_UpLogToMem(s.handle, buffer.data(), static_cast<uint32_t>(cap), &n);
         buffer.resize(n);
         *out = buffer;
         return rc;
       }},
      {"RAM file", 1,
       [](FamilyTarget& s, const Bytes& b) {
         // get reads the stored bytes straight from the simulator and always returns 0, so only
         // the byte comparison checks this family.
         return KVN_DownMem3FileRam(s.handle, b.data(), static_cast<uint32_t>(b.size()), "CAM", -12);
       },
       [](FamilyTarget& s, size_t, Bytes* out) {
         *out = Stored(s, &sim::Storage::ram_files, "CAM\x13-12");
         return int32_t{0};
       }},
      {"RAM file in parts", 1,
       [](FamilyTarget& s, const Bytes& b) {
         // The same 9 is passed to every call of this sequence, from begin to end.
         if (int32_t rc = KVN_3FileRamDownBegin(s.handle, 9, 4, "PARTS", nullptr)) return rc;
         // The first half as a plain part, the rest in pieces of up to 100 bytes.
         const uint32_t half = static_cast<uint32_t>(b.size() / 2);
         // half is 0 when b has 0 or 1 bytes, and then no plain part is sent.
         if (half) {
           if (int32_t rc = KVN_3FileRamDownPart(s.handle, 9, b.data(), half, nullptr)) return rc;
         }
         std::vector<uint32_t> bounds;
         // For 350 bytes, half is 175 and bounds are 175, 275 and 350, so two pieces of 100 and 75
         // bytes are sent. For 0 bytes, bounds holds only 0 and the count is 0.
         for (uint32_t at = half; at < b.size(); at += 100) bounds.push_back(at);
         bounds.push_back(static_cast<uint32_t>(b.size()));
         uint32_t value = 0;
         if (int32_t rc = KVN_3FileRamDownPart_Bin(s.handle, 9, static_cast<uint32_t>(bounds.size() - 1),
                                                   bounds.data(), b.data(), &value))
           return rc;
         // The value reported must count every byte, the plain part included.
         EXPECT_EQ(value, b.size()) << "the controller's count of bytes held";
         return KVN_3FileRamDownEnd(s.handle, 9);
       },
       [](FamilyTarget& s, size_t, Bytes* out) {
         *out = Stored(s, &sim::Storage::ram_files, "PARTS\x13" "4");
         return int32_t{0};
       }},
  };
  return families;
}

}  // namespace korvan::testsupport
