#include "net/diskid2.h"

#include <cstring>
#include <utility>

DiskIdentity diskIdentity;

namespace {

constexpr size_t TEXT_LIMIT = 1023;

// Byte tests in the C locale, whatever locale the process runs in: the identity
// must not change with the user's settings.
bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// Value of one character of a hexadecimal descriptor string, white space reading
// as "0"; -1 for any other character.
int hexValue(unsigned char c) {
  if (isWhiteSpace(c)) return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') c = static_cast<unsigned char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Words `first` .. `first + count - 1` as text, high byte first. The words hold a
// zero-terminated text, so a zero byte ends it. Trailing blanks are padding.
std::string identifyText(const uint16_t* words, int first, int count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 2);
  for (int i = first; i < first + count; ++i) {
    text.push_back(static_cast<char>(words[i] >> 8));
    text.push_back(static_cast<char>(words[i] & 0xff));
  }
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  while (end > 1 && isWhiteSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  text.resize(end);
  return text;
}

uint32_t readLittle32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

bool diskSerialAcceptable(const std::string& serial) {
  auto alnumAt = [&serial](size_t i) {
    return i < serial.size() && isAsciiAlnum(static_cast<unsigned char>(serial[i]));
  };
  return alnumAt(0) || alnumAt(19);
}

int offerDiskStrings(const std::string& serial, const std::string& model) {
  if (!diskIdentity.diskSerial.empty() || !diskSerialAcceptable(serial)) return 0;
  diskIdentity.diskSerial = serial.substr(0, TEXT_LIMIT);
  diskIdentity.diskModel = model.substr(0, TEXT_LIMIT);
  return 1;
}

void offerIdentifyData(int driveNumber, const uint16_t* identifyWords) {
  if (!identifyWords) return;
  offerDiskStrings(identifyText(identifyWords, 10, 10), identifyText(identifyWords, 27, 20));
}

void offerIdentifyBytes(int driveNumber, const uint8_t* identifyBytes) {
  uint16_t words[IDENTIFY_DATA_SIZE / 2];
  for (size_t i = 0; i < IDENTIFY_DATA_SIZE / 2; ++i)
    words[i] = static_cast<uint16_t>(identifyBytes[2 * i] | identifyBytes[2 * i + 1] << 8);
  offerIdentifyData(driveNumber, words);
}

std::string decodeDescriptorString(const char* descriptor, size_t size, long offset, bool swapPairs) {
  // The offset comes from the device: one that points outside the answer gives no
  // text rather than a read past it.
  if (!descriptor || offset <= 0 || static_cast<unsigned long>(offset) >= size) return {};
  const char* start = descriptor + offset;
  const size_t available = size - static_cast<size_t>(offset);
  const void* zero = std::memchr(start, '\0', available);
  const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : available;

  std::string text;
  bool hex = true;
  for (size_t i = 0; i < length && hex; ++i)
    hex = hexValue(static_cast<unsigned char>(start[i])) >= 0;
  for (size_t i = 0; hex && i + 1 < length; i += 2) {
    const int byte = hexValue(static_cast<unsigned char>(start[i])) * 16 +
                     hexValue(static_cast<unsigned char>(start[i + 1]));
    if (byte != 0 && !isPrintable(static_cast<unsigned char>(byte))) hex = false;
    else text.push_back(static_cast<char>(byte));
  }
  if (!hex) {
    text.assign(start, length);
    for (char c : text)
      if (!isPrintable(static_cast<unsigned char>(c))) {
        text.clear();
        break;
      }
  }

  // Pairs are swapped before the text is cut at a zero byte: in byte-swapped data
  // the zero that ends the text sits in the other half of its pair.
  if (swapPairs)
    for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);

  size_t first = 0;
  while (first < text.size() && isWhiteSpace(static_cast<unsigned char>(text[first]))) ++first;
  if (first == text.size()) return text;
  size_t last = text.size();
  while (isWhiteSpace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

int offerStorageDescriptor(const char* answer, size_t size) {
  // ProductIdOffset and SerialNumberOffset of STORAGE_DEVICE_DESCRIPTOR.
  constexpr size_t PRODUCT_ID_AT = 16;
  constexpr size_t SERIAL_NUMBER_AT = 24;
  if (!answer || size < SERIAL_NUMBER_AT + 4) return 0;
  // Offsets are read as the signed numbers they are compared as: a huge one is no text.
  const long productOffset = static_cast<int32_t>(readLittle32(answer + PRODUCT_ID_AT));
  const long serialOffset = static_cast<int32_t>(readLittle32(answer + SERIAL_NUMBER_AT));
  const std::string model = decodeDescriptorString(answer, size, productOffset, false);
  const std::string serial = decodeDescriptorString(answer, size, serialOffset, true);
  return offerDiskStrings(serial, model);
}

int offerDriverBlock(const uint8_t* block, size_t size) {
  if (!block) return 0;
  int offered = 0;
  for (int drive = 0; drive < 8; ++drive) {
    const size_t at = 12 + static_cast<size_t>(drive) * IDENTIFY_DATA_SIZE;
    if (at + IDENTIFY_DATA_SIZE > size) break;
    if (block[drive / 2] && block[4 + drive]) {
      offerIdentifyBytes(drive, block + at);
      ++offered;
    }
  }
  return offered;
}

uint32_t diskPart(const std::string& serial, const std::string& model) {
  std::string s = serial;
  if (s.compare(0, 4, "WD-W") == 0) s.erase(0, 5);
  uint64_t n = 0;  // wraps on overflow by design
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '-') continue;
    unsigned v = 0;
    if (c >= '1' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
    n = n * 10 + v;
  }
  // C++ remainders take the sign of the dividend, which the identity relies on.
  const int64_t r = static_cast<int64_t>(n) % 100000000;
  int64_t base = 600000000;
  if (model.find("IBM-") != std::string::npos) base = 300000000;
  else if (model.find("MAXTOR") != std::string::npos || model.find("Maxtor") != std::string::npos) base = 400000000;
  else if (model.find("WDC ") != std::string::npos) base = 500000000;
  return static_cast<uint32_t>(r + base);
}

uint32_t adapterPart(const uint8_t* address, unsigned length) {
  // Bytes the adapter did not report count as 0, so an adapter without a hardware
  // address gives 0 and the next one is taken.
  uint32_t part = 0;
  for (unsigned i = 2; i < 6; ++i) part = part << 8 | (address && i < length ? address[i] : 0u);
  return part;
}

uint64_t combineMachineIdentity(const DiskIdentity& disk, uint32_t adapterPartValue) {
  return static_cast<uint64_t>(adapterPartValue) << 32 | diskPart(disk.diskSerial, disk.diskModel);
}
