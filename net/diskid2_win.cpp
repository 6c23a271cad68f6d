// Windows side of the machine identity: the disk readers, which ask the drives for
// their IDENTIFY data or storage descriptor, and the network adapter list.
#include "net/diskid2.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Control codes and commands of the disk interfaces.
constexpr DWORD DISKID_SMART_GET_VERSION = 0x74080;
constexpr DWORD DISKID_SMART_RCV_DRIVE_DATA = 0x7C088;
constexpr DWORD DISKID_IOCTL_SCSI_MINIPORT = 0x4D008;
constexpr DWORD DISKID_SCSI_MINIPORT_IDENTIFY = 0x1B0501;
constexpr DWORD DISKID_STORAGE_QUERY_PROPERTY = 0x2D1400;
constexpr BYTE DISKID_IDENTIFY_DEVICE = 0xEC;
constexpr BYTE DISKID_IDENTIFY_PACKET_DEVICE = 0xA1;

constexpr int DISKID_MAX_DRIVES = 16;
constexpr int DISKID_MAX_CONTROLLERS = 16;

// The device structures, laid out byte for byte as the drivers read and write them.
#pragma pack(push, 1)
struct GetVersionInParams {  // GETVERSIONINPARAMS
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;
  DWORD fCapabilities;
  DWORD dwReserved[4];
};

struct IdeRegisters {  // IDEREGS
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
};

struct SendCmdInParams {  // SENDCMDINPARAMS
  DWORD cBufferSize;
  IdeRegisters irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
};

struct SrbIoControl {  // SRB_IO_CONTROL
  ULONG HeaderLength;
  UCHAR Signature[8];
  ULONG Timeout;
  ULONG ControlCode;
  ULONG ReturnCode;
  ULONG Length;
};

struct StoragePropertyQuery {  // STORAGE_PROPERTY_QUERY
  DWORD PropertyId;      // StorageDeviceProperty = 0
  DWORD QueryType;       // PropertyStandardQuery = 0
  BYTE AdditionalParameters[4];
};
#pragma pack(pop)

static_assert(sizeof(GetVersionInParams) == 24);
static_assert(sizeof(IdeRegisters) == 8);
static_assert(sizeof(SendCmdInParams) == 33);
static_assert(sizeof(SrbIoControl) == 28);
static_assert(sizeof(StoragePropertyQuery) == 12);

// SENDCMDOUTPARAMS: cBufferSize and the 12-byte DRIVERSTATUS come before the data.
constexpr size_t SENDCMD_OUT_DATA_AT = 16;
constexpr size_t SENDCMD_OUT_SIZE = SENDCMD_OUT_DATA_AT + 1 + IDENTIFY_DATA_SIZE;  // 529

constexpr size_t STORAGE_ANSWER_SIZE = 10000;

// A device handle closed on every way out of its reader.
struct DeviceHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit DeviceHandle(HANDLE h) : handle(h) {}
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  ~DeviceHandle() {
    if (valid()) CloseHandle(handle);
  }
  bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
};

HANDLE openPhysicalDrive(int drive, DWORD access, DWORD sharing) {
  char path[64];
  std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", drive);
  return CreateFileA(path, access, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool deviceControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  DWORD returned = 0;
  return DeviceIoControl(device, code, in, inSize, out, outSize, &returned, nullptr) != 0;
}

void fillIdentifyCommand(SendCmdInParams& command, int drive, BYTE commandCode) {
  std::memset(&command, 0, sizeof command);
  command.cBufferSize = IDENTIFY_DATA_SIZE;
  command.irDriveRegs.bSectorCountReg = 1;
  command.irDriveRegs.bDriveHeadReg = static_cast<BYTE>(0xA0 | ((drive & 1) << 4));
  command.irDriveRegs.bCommandReg = commandCode;
  command.bDriveNumber = static_cast<BYTE>(drive);
}

// SMART through a drive opened for reading and writing; ATAPI drives get the packet
// variant of the command.
void readDrivesWithSmart() {
  for (int drive = 0; drive < DISKID_MAX_DRIVES; ++drive) {
    DeviceHandle device(openPhysicalDrive(drive, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!device.valid()) continue;
    GetVersionInParams version{};
    deviceControl(device.handle, DISKID_SMART_GET_VERSION, nullptr, 0, &version, sizeof version);
    if (version.bIDEDeviceMap == 0) continue;
    const bool atapi = drive < 4 && ((version.bIDEDeviceMap >> (4 + drive)) & 1);
    SendCmdInParams command;
    fillIdentifyCommand(command, drive, atapi ? DISKID_IDENTIFY_PACKET_DEVICE : DISKID_IDENTIFY_DEVICE);
    BYTE answer[SENDCMD_OUT_SIZE - 1] = {};  // 528 bytes
    if (deviceControl(device.handle, DISKID_SMART_RCV_DRIVE_DATA, &command, sizeof command - 1,
                      answer, sizeof answer))
      offerIdentifyBytes(drive, answer + SENDCMD_OUT_DATA_AT);
  }
}

// IDENTIFY through the SCSI port of each controller, for IDE drives behind a
// miniport driver that hides them from SMART.
void readDrivesWithScsiMiniport() {
  constexpr size_t HEADER = sizeof(SrbIoControl);
  constexpr size_t BUFFER_SIZE = HEADER + SENDCMD_OUT_SIZE;  // 557
  constexpr DWORD IN_SIZE = HEADER + sizeof(SendCmdInParams) - 1;  // 60
  constexpr size_t DATA_AT = HEADER + SENDCMD_OUT_DATA_AT;  // 44
  for (int controller = 0; controller < DISKID_MAX_CONTROLLERS; ++controller) {
    char path[64];
    std::snprintf(path, sizeof path, "\\\\.\\Scsi%d:", controller);
    DeviceHandle device(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device.valid()) continue;
    for (int target = 0; target < 2; ++target) {
      BYTE buffer[BUFFER_SIZE] = {};
      SrbIoControl header{};
      header.HeaderLength = HEADER;
      std::memcpy(header.Signature, "SCSIDISK", 8);
      header.Timeout = 10000;
      header.ControlCode = DISKID_SCSI_MINIPORT_IDENTIFY;
      header.Length = SENDCMD_OUT_SIZE;
      std::memcpy(buffer, &header, sizeof header);
      SendCmdInParams command{};
      command.irDriveRegs.bCommandReg = DISKID_IDENTIFY_DEVICE;
      command.bDriveNumber = static_cast<BYTE>(target);
      std::memcpy(buffer + HEADER, &command, sizeof command - 1);
      if (!deviceControl(device.handle, DISKID_IOCTL_SCSI_MINIPORT, buffer, IN_SIZE, buffer, sizeof buffer))
        continue;
      // Low byte of word 27: the model's second character, 0 when nothing answered.
      if (buffer[DATA_AT + 54] != 0) offerIdentifyBytes(controller * 2 + target, buffer + DATA_AT);
    }
  }
}

// The storage descriptor, which any user may query: no access rights are asked.
void readDrivesWithStorageQuery() {
  std::vector<char> answer(STORAGE_ANSWER_SIZE);
  for (int drive = 0; drive < DISKID_MAX_DRIVES; ++drive) {
    DeviceHandle device(openPhysicalDrive(drive, 0, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!device.valid()) continue;
    StoragePropertyQuery query{};
    std::fill(answer.begin(), answer.end(), 0);
    DWORD returned = 0;
    if (!DeviceIoControl(device.handle, DISKID_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer.data(),
                         static_cast<DWORD>(answer.size()), &returned, nullptr))
      continue;
    // Only the bytes the driver wrote are the descriptor.
    offerStorageDescriptor(answer.data(), returned < answer.size() ? returned : answer.size());
  }
}

// SMART again with delete sharing too, for drives that another process holds open
// with that sharing mode.
void readDrivesWithSmartWideSharing() {
  for (int drive = 0; drive < DISKID_MAX_DRIVES; ++drive) {
    DeviceHandle device(openPhysicalDrive(drive, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!device.valid()) continue;
    GetVersionInParams version{};
    if (!deviceControl(device.handle, DISKID_SMART_GET_VERSION, nullptr, 0, &version, sizeof version)) continue;
    SendCmdInParams command;
    fillIdentifyCommand(command, drive, DISKID_IDENTIFY_DEVICE);
    BYTE answer[sizeof(SendCmdInParams) + IDENTIFY_DATA_SIZE] = {};  // 545 bytes
    if (deviceControl(device.handle, DISKID_SMART_RCV_DRIVE_DATA, &command, sizeof command, answer,
                      sizeof answer))
      offerIdentifyBytes(drive, answer + SENDCMD_OUT_DATA_AT);
  }
}

// One query of the old platform's IDE driver. Returns how many drives it offered.
int readDrivesWithDriverOnce() {
  SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
  std::vector<uint8_t> block(DRIVER_BLOCK_SIZE, 0);
  HANDLE driver = CreateFileA("\\\\.\\IDE21201.VXD", 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (driver != INVALID_HANDLE_VALUE) {
    DWORD returned = 0;
    // The driver fills the whole block whatever size it is told.
    DeviceIoControl(driver, 1, nullptr, 0, block.data(), 4, &returned, nullptr);
    CloseHandle(driver);
  } else {
    MessageBoxA(nullptr, "ERROR: Could not open IDE21201.VXD file", "DiskId32", MB_OK | MB_ICONERROR);
  }
  const int offered = offerDriverBlock(block.data(), block.size());
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  return offered;
}

// First adapter whose hardware address gives a part other than 0.
uint32_t readAdapterPart() {
  // The list may grow between two calls: a buffer that is too small is grown to the
  // size asked for a few times, then the adapter part is 0.
  ULONG size = 10240;
  std::vector<IP_ADAPTER_INFO> adapters;
  DWORD status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    adapters.assign(size / sizeof(IP_ADAPTER_INFO) + 1, IP_ADAPTER_INFO{});
    size = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
    status = GetAdaptersInfo(adapters.data(), &size);
  }
  if (status != ERROR_SUCCESS) return 0;
  for (const IP_ADAPTER_INFO* adapter = adapters.data(); adapter; adapter = adapter->Next) {
    const unsigned length = adapter->AddressLength < sizeof adapter->Address ? adapter->AddressLength
                                                                              : sizeof adapter->Address;
    const uint32_t part = adapterPart(adapter->Address, length);
    if (part != 0) return part;
  }
  return 0;
}

}  // namespace

uint64_t computeMachineIdentity() {
  diskIdentity = DiskIdentity{};
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Should the query fail, the system is taken as NT: this program runs on nothing
  // else, and the old driver path would only show its error box ten times.
  const bool ntFamily = !GetVersionExA(&version) || version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  if (ntFamily) {
    readDrivesWithSmart();
    readDrivesWithScsiMiniport();
    readDrivesWithStorageQuery();
    readDrivesWithSmartWideSharing();
  } else {
    for (int attempt = 0; attempt < 10; ++attempt)
      if (readDrivesWithDriverOnce() > 0 || !diskIdentity.diskSerial.empty()) break;
  }
  return combineMachineIdentity(diskIdentity, readAdapterPart());
}
