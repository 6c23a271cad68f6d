// Machine identity: a 64-bit number from the first disk that answers an identify
// query and the first network adapter's hardware address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct DiskIdentity {
  std::string diskSerial;  // at most 1,023 characters
  std::string diskModel;   // at most 1,023 characters
};

// Process-wide result of the disk readers (start-up thread only).
extern DiskIdentity diskIdentity;

uint64_t computeMachineIdentity();
// Proposes one drive's 256 IDENTIFY words.
void offerIdentifyData(int driveNumber, const uint16_t* identifyWords);
// Decodes a string of a storage device descriptor (`size` bytes).
std::string decodeDescriptorString(const char* descriptor, size_t size, long offset, bool swapPairs);
// The low 32 bits of the identity, from serial and model.
uint32_t diskPart(const std::string& serial, const std::string& model);
// The high 32 bits, from a hardware address of `length` bytes.
uint32_t adapterPart(const uint8_t* address, unsigned length);

// Size in bytes of one drive's IDENTIFY data.
constexpr size_t IDENTIFY_DATA_SIZE = 512;
// Size of the old-platform driver's result block: 4 controller bytes, 8 disk bytes,
// then 8 drives' IDENTIFY data.
constexpr size_t DRIVER_BLOCK_SIZE = 12 + 8 * IDENTIFY_DATA_SIZE;

// True when the first or the twentieth character of `serial` is a letter or digit.
bool diskSerialAcceptable(const std::string& serial);
// Takes serial and model as the disk identity unless one is already accepted or the
// serial is not acceptable; each is cut to 1,023 characters. Returns 1 when taken.
int offerDiskStrings(const std::string& serial, const std::string& model);
// offerIdentifyData for IDENTIFY data as it lies in a device answer: 512 bytes,
// each word little-endian.
void offerIdentifyBytes(int driveNumber, const uint8_t* identifyBytes);
// Offers the product id and serial number of a STORAGE_DEVICE_DESCRIPTOR answer of
// `size` valid bytes. Returns 1 when they were taken as the disk identity.
int offerStorageDescriptor(const char* answer, size_t size);
// Offers every drive that the old-platform driver's result block (`size` bytes)
// marks as present. Returns how many drives were offered.
int offerDriverBlock(const uint8_t* block, size_t size);
// The identity number: the adapter part in the high 32 bits, the disk part of
// `disk` in the low 32 bits.
uint64_t combineMachineIdentity(const DiskIdentity& disk, uint32_t adapterPartValue);
