// Machine identity: a 64-bit number from the first disk that answers an identify
// query and the first network adapter's hardware address.
#pragma once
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
