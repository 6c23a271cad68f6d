/*
 * Unit tests for a machine identity built from a disk's serial and model and a network adapter's
 * address. The tests feed drive data in each shape the code accepts and check what lands in the
 * global diskIdentity, which the first accepted offer fills. Those shapes are 256 IDENTIFY words,
 * their little-endian bytes, a storage descriptor answer and a driver block of several drives.
 * Other tests pin the arithmetic of diskPart and adapterPart, how combineMachineIdentity joins
 * them, and how decodeDescriptorString reads hex or plain text at an offset. A fixture clears
 * diskIdentity before and after each test so that the first-wins rule starts fresh.
 */
#include "net/diskid2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Writes `text` into words first.. of IDENTIFY data, two characters a word, high
// byte first, padded with blanks to `count` words.
void putIdentifyText(uint16_t* words, int first, int count, const std::string& text) {
  // Character 2i goes in the high byte and 2i+1 in the low byte of word first+i, and positions
  // past the text become blanks, so a short text is left-aligned and padded.
  for (int i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * 2;
    const auto high = static_cast<unsigned char>(at < text.size() ? text[at] : ' ');
    const auto low = static_cast<unsigned char>(at + 1 < text.size() ? text[at + 1] : ' ');
    words[first + i] = static_cast<uint16_t>(high << 8 | low);
  }
}

struct IdentifyData {
  uint16_t words[256];
  IdentifyData(const std::string& serial, const std::string& model) {
    // Every word is first set to 0xcccc, so that only the serial field (words 10..19) and the
    // model field (27..46) hold text.
    for (auto& w : words) w = 0xcccc;
    putIdentifyText(words, 10, 10, serial);
    putIdentifyText(words, 27, 20, model);
  }
};

// A STORAGE_DEVICE_DESCRIPTOR answer with the product id and serial number strings
// after the 36-byte header, of exactly the size given (no spare bytes, so a read
// past the answer is caught by the address sanitizer).
std::vector<char> storageDescriptor(const std::string& product, const std::string& serial) {
  // The 36-byte header carries little-endian 32-bit offsets at byte 16 (product id) and byte 24
  // (serial). Each offset points at a zero-terminated string appended after the header.
  std::vector<char> answer(36);
  const auto putOffset = [&answer](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) answer[at + i] = static_cast<char>(value >> (8 * i));
  };
  // The product id starts right after the header, at 36.
  putOffset(16, static_cast<uint32_t>(answer.size()));
  answer.insert(answer.end(), product.begin(), product.end());
  answer.push_back('\0');
  // Taken after the product and its terminator, so the serial offset is 36 + product length + 1.
  putOffset(24, static_cast<uint32_t>(answer.size()));
  answer.insert(answer.end(), serial.begin(), serial.end());
  answer.push_back('\0');
  return answer;
}

std::string decode(const std::string& text, bool swap) {
  // Offset 1 so that the string does not start the descriptor; no terminator:
  // the descriptor's size alone ends the string.
  std::vector<char> descriptor(1 + text.size());
  descriptor[0] = 'x';
  std::memcpy(descriptor.data() + 1, text.data(), text.size());
  return decodeDescriptorString(descriptor.data(), descriptor.size(), 1, swap);
}

class DiskIdentityTest : public ::testing::Test {
 protected:
  // The shared diskIdentity is reset, since an offer is only taken while it is empty.
  void SetUp() override { diskIdentity = DiskIdentity{}; }
  void TearDown() override { diskIdentity = DiskIdentity{}; }
};

}  // namespace

TEST(DiskPart, FromSerialAndModel) {
  struct Case {
    const char* label;
    const char* serial;
    const char* model;
    uint32_t expected;
  } cases[] = {
      {"WD-W prefix drops five characters", "WD-WMA123", "WDC WD800", 500010123},
      {"letters and digits, plain model", "5QF0ABCD", "ST380011A", 677511233},
      {"lower-case letters count as upper-case", "5qf0abcd", "ST380011A", 677511233},
      {"dashes are skipped", "5-QF-0ABCD", "ST380011A", 677511233},
      {"0 and other characters count 0", "1.0 1", "", 600010001},
      {"prefix WD-W exactly", "WD-W", "", 600000000},
      {"WD- without W keeps the prefix", "WD-X1", "", 600033631},
      {"no serial", "", "", 600000000},
      {"modulo 100,000,000", "123456789", "", 623456789},
      {"wrapping past 2^64", "ZZZZZZZZZZZZZZZZZZZZ", "", 688304949},
      {"negative as signed 64-bit", "9999999999999999999", "", 590448383},
      {"negative with IBM model", "9999999999999999999", "IBM-DTLA", 290448383},
      {"IBM- mark", "1", "IBM-DTLA-307030", 300000001},
      {"MAXTOR mark", "1", "MAXTOR 6L040J2", 400000001},
      {"Maxtor mark", "1", "Maxtor 6Y080L0", 400000001},
      {"other case of Maxtor is no mark", "1", "maxtor", 600000001},
      {"WDC needs its blank", "1", "WDC-WD800", 600000001},
      {"IBM- tested before WDC", "1", "WDC IBM-", 300000001},
      {"MAXTOR tested before WDC", "1", "WDC MAXTOR", 400000001},
  };
  // In the signed cases, 9999999999999999999 wraps to -8446744073709551617 as a signed 64-bit
  // value. Its remainder mod 100,000,000 is -9551617, so the result is 600,000,000 - 9,551,617 =
  // 590,448,383, or 290,448,383 with the IBM mark.
  for (const Case& c : cases) EXPECT_EQ(diskPart(c.serial, c.model), c.expected) << c.label;
}

// The part is the third to sixth address bytes read big-endian: 0x2B3C4D5E, which is 725372254. A
// shorter length zero-fills the missing bytes, and a null address or length 0 gives 0.
TEST(AdapterPart, LastFourBytesOfTheAddress) {
  const uint8_t address[8] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x77, 0x88};
  EXPECT_EQ(adapterPart(address, 6), 725372254u);
  EXPECT_EQ(adapterPart(address, 8), 725372254u) << "bytes past the sixth are not used";
  EXPECT_EQ(adapterPart(address, 0), 0u) << "no address";
  EXPECT_EQ(adapterPart(address, 4), 0x2B3C0000u) << "bytes past the length count 0";
  EXPECT_EQ(adapterPart(nullptr, 6), 0u);
}

// The adapter part fills the high 32 bits and the disk part the low 32 bits: 0x2B3C4D5E, then
// 0x28620041, which is 677511233, the disk part of this serial and model in the table above.
TEST(MachineIdentity, CombinesAdapterAndDiskParts) {
  const uint8_t address[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const DiskIdentity disk{"5QF0ABCD", "ST380011A"};
  const uint64_t identity = combineMachineIdentity(disk, adapterPart(address, 6));
  EXPECT_EQ(identity, 3115450109033316417ull);
  EXPECT_EQ(identity, 0x2B3C4D5E28620041ull);
  EXPECT_EQ(combineMachineIdentity(DiskIdentity{}, 0), 600000000u) << "no disk, no adapter";
}

// On the platform these tests run on, computeMachineIdentity finds neither disk nor adapter, so it
// gives the bare 600000000 and clears the disk data left from before.
TEST_F(DiskIdentityTest, NativeStandInHasNoDiskAndNoAdapter) {
  diskIdentity = DiskIdentity{"LEFTOVER1", "WDC WD800"};
  EXPECT_EQ(computeMachineIdentity(), 600000000u);
  EXPECT_TRUE(diskIdentity.diskSerial.empty());
}

// The blank padding after both texts is trimmed; inner blanks and dashes stay.
TEST_F(DiskIdentityTest, OfferTakesSerialAndModelTrimmed) {
  const IdentifyData data("WD-WMA123", "WDC WD800BB-00CAA1");
  offerIdentifyData(0, data.words);
  EXPECT_EQ(diskIdentity.diskSerial, "WD-WMA123");
  EXPECT_EQ(diskIdentity.diskModel, "WDC WD800BB-00CAA1");
}

// A serial is taken when its first character is an ASCII letter or digit, or, when right-aligned,
// its twentieth is a digit. Leading blanks stay in an accepted right-aligned serial, and a refused
// offer leaves both serial and model empty.
TEST_F(DiskIdentityTest, OfferAcceptance) {
  struct Case {
    const char* label;
    const char* serial;
    const char* accepted;  // nullptr: not accepted
  } cases[] = {
      {"letter first", "A           ", "A"},
      {"digit first", "5QF0ABCD", "5QF0ABCD"},
      {"right-aligned, twentieth character a digit", "           WD-WMA123", "           WD-WMA123"},
      {"blank first, twentieth blank", " 12345", nullptr},
      {"punctuation first and twentieth", "-12345678901234567.-", nullptr},
      {"all blanks", "", nullptr},
      {"non-ASCII letter is not a letter", "\xC9T", nullptr},
  };
  for (const Case& c : cases) {
    diskIdentity = DiskIdentity{};
    const IdentifyData data(c.serial, "MODEL");
    offerIdentifyData(3, data.words);
    if (c.accepted) {
      EXPECT_EQ(diskIdentity.diskSerial, c.accepted) << c.label;
      EXPECT_EQ(diskIdentity.diskModel, "MODEL") << c.label;
    } else {
      EXPECT_EQ(diskIdentity.diskSerial, "") << c.label;
      EXPECT_EQ(diskIdentity.diskModel, "") << c.label;
    }
  }
}

TEST_F(DiskIdentityTest, ZeroByteEndsTheSerial) {
  IdentifyData data("AB", "MODEL");
  // High byte 0 in word 11 ends the serial after "AB", even though the low byte "C" follows.
  data.words[11] = 0x0043;  // zero byte, then "C"
  offerIdentifyData(0, data.words);
  EXPECT_EQ(diskIdentity.diskSerial, "AB");
}

// A refused offer does not count; once one is accepted, later offers change nothing.
TEST_F(DiskIdentityTest, FirstAcceptedOfferWins) {
  const IdentifyData rejected("  ..", "REJECTED");
  const IdentifyData first("FIRST1", "MODEL ONE");
  const IdentifyData second("SECOND2", "MODEL TWO");
  offerIdentifyData(0, rejected.words);
  offerIdentifyData(1, first.words);
  offerIdentifyData(2, second.words);
  EXPECT_EQ(diskIdentity.diskSerial, "FIRST1");
  EXPECT_EQ(diskIdentity.diskModel, "MODEL ONE");
}

TEST_F(DiskIdentityTest, IdentifyBytesAreLittleEndianWords) {
  // The buffer is all blanks, so after trimming the serial and model are only the two letters
  // placed in words 10 and 27 (bytes 20-21 and 54-55).
  std::vector<uint8_t> bytes(IDENTIFY_DATA_SIZE, ' ');
  // Word 10 holds "Q7": high byte 'Q' is the second byte in memory.
  bytes[20] = '7';
  bytes[21] = 'Q';
  bytes[54] = 'D';
  bytes[55] = 'W';
  offerIdentifyBytes(0, bytes.data());
  EXPECT_EQ(diskIdentity.diskSerial, "Q7");
  EXPECT_EQ(diskIdentity.diskModel, "WD");
}

// When every pair is a hex byte and each byte is printable, the text is read as hex, with pairs
// swapped if asked; otherwise it is taken as text, swapped pairwise if asked, with an odd last
// byte kept. Blanks around the result are trimmed unless nothing else remains. A zero byte formed
// from hex ends the result, and any unprintable text byte empties it.
TEST(DecodeDescriptorString, Cases) {
  struct Case {
    const char* label;
    const char* text;
    bool swap;
    const char* expected;
  } cases[] = {
      {"hex swapped", "3531", true, "15"},
      {"hex not swapped", "3531", false, "51"},
      {"hex digits of either case", "4a4B", false, "JK"},
      {"white space reads as a 0 digit", "3 31", false, "01"},
      {"hex blanks trimmed", "20203531", false, "51"},
      {"hex all blanks stay", "2020", false, "  "},
      {"odd last character dropped", "353", false, "5"},
      {"odd last character must be hex", "35G", false, "35G"},
      {"hex byte not printable: text as is", "0135", false, "0135"},
      {"text fallback", "WD-WMA123", false, "WD-WMA123"},
      {"text fallback swapped, odd last kept", "ABCDE", true, "BADCE"},
      {"text fallback trimmed", "  WD 12  ", false, "WD 12"},
      {"unprintable character empties", "AB\x01" "CD", false, ""},
      {"byte above 0x7E is unprintable", "AB\xE9", false, ""},
      {"zero byte formed ends the text", "35003100", false, "5"},
      {"zero byte after swap ends the text", "00350031", true, "5"},
      {"empty string", "", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text, c.swap), c.expected) << c.label;
}

// The offset counts from the start of the descriptor and must land inside the size; 0, negative
// and out-of-range offsets give empty text. sizeof includes the final terminator, and a size of 4
// leaves only "35" to read, which decodes to "5".
TEST(DecodeDescriptorString, OffsetsAndSize) {
  const char descriptor[] = "xx3531\0tail";
  const size_t size = sizeof descriptor;
  EXPECT_EQ(decodeDescriptorString(descriptor, size, 2, false), "51");
  EXPECT_EQ(decodeDescriptorString(descriptor, size, 0, false), "") << "offset 0 means none";
  EXPECT_EQ(decodeDescriptorString(descriptor, size, -4, false), "") << "negative offset";
  EXPECT_EQ(decodeDescriptorString(descriptor, size, 7, false), "tail") << "string after a zero byte";
  EXPECT_EQ(decodeDescriptorString(descriptor, size, static_cast<long>(size), false), "") << "offset at the end";
  EXPECT_EQ(decodeDescriptorString(descriptor, size, 100000, false), "") << "offset past the end";
  EXPECT_EQ(decodeDescriptorString(descriptor, 4, 2, false), "5") << "size cuts the string";
  EXPECT_EQ(decodeDescriptorString(nullptr, 0, 2, false), "");
}

// The serial is decoded with pairs swapped and the model as it is, and a return of 1 means the
// offer was taken.
TEST_F(DiskIdentityTest, StorageDescriptorSerialSwappedModelNot) {
  const std::vector<char> answer = storageDescriptor("WDC WD800", "4457572d414d2031");
  EXPECT_EQ(offerStorageDescriptor(answer.data(), answer.size()), 1);
  EXPECT_EQ(diskIdentity.diskSerial, "WD-WMA1");
  EXPECT_EQ(diskIdentity.diskModel, "WDC WD800");
}

TEST_F(DiskIdentityTest, StorageDescriptorRejectsAndFirstWins) {
  // This serial fails the acceptance rule, so 0 is returned. After an accepted answer, the second
  // one also returns 0.
  const std::vector<char> rejected = storageDescriptor("MODEL", " .");
  EXPECT_EQ(offerStorageDescriptor(rejected.data(), rejected.size()), 0);
  EXPECT_EQ(diskIdentity.diskSerial, "");
  const std::vector<char> first = storageDescriptor("ONE", "SN0001");
  const std::vector<char> second = storageDescriptor("TWO", "SN0002");
  EXPECT_EQ(offerStorageDescriptor(first.data(), first.size()), 1);
  EXPECT_EQ(offerStorageDescriptor(second.data(), second.size()), 0);
  EXPECT_EQ(diskIdentity.diskSerial, "NS0010") << "serial pairs are swapped";
  EXPECT_EQ(diskIdentity.diskModel, "ONE");
}

// Texts longer than 1023 characters keep only their first 1023.
TEST_F(DiskIdentityTest, StorageDescriptorLongTextsCut) {
  const std::string longSerial(1500, 'S');
  const std::string longModel(2000, 'M');
  const std::vector<char> answer = storageDescriptor(longModel, longSerial);
  EXPECT_EQ(offerStorageDescriptor(answer.data(), answer.size()), 1);
  EXPECT_EQ(diskIdentity.diskSerial, std::string(1023, 'S'));
  EXPECT_EQ(diskIdentity.diskModel, std::string(1023, 'M'));
}

TEST_F(DiskIdentityTest, StorageDescriptorOffsetsOutOfRange) {
  std::vector<char> answer = storageDescriptor("MODEL", "SERIAL1");
  // Bytes 24 and 25 are the low half of the little-endian serial offset, which makes it far larger
  // than the answer.
  answer[24] = static_cast<char>(0xff);  // serial offset far past the answer
  answer[25] = static_cast<char>(0xff);
  EXPECT_EQ(offerStorageDescriptor(answer.data(), answer.size()), 0);
  // With all four bytes 0xff the offset reads as -1 if taken as signed, and this is refused as
  // well.
  answer[24] = answer[25] = answer[26] = answer[27] = static_cast<char>(0xff);  // -1 as signed
  EXPECT_EQ(offerStorageDescriptor(answer.data(), answer.size()), 0);
  // 27 bytes end inside the serial offset field at 24..27.
  EXPECT_EQ(offerStorageDescriptor(answer.data(), 27), 0) << "too short for the header";
  EXPECT_EQ(diskIdentity.diskSerial, "");
}

// Bytes 0..2 flag controllers, byte 4+drive flags a drive, and each drive's identify data takes
// 512 bytes from byte 12 on. A drive is offered only when it and its controller, drive/2, are both
// flagged. Drive 0 is skipped because controller 0 is off, so drives 3 and 5 are offered and
// counted, and drive 3, the first, is kept.
TEST_F(DiskIdentityTest, DriverBlockOffersPresentDrives) {
  std::vector<uint8_t> block(DRIVER_BLOCK_SIZE, 0);
  const auto putDrive = [&block](int drive, const std::string& serial) {
    const IdentifyData data(serial, "MODEL");
    for (int i = 0; i < 256; ++i) {
      block[12 + drive * 512 + 2 * i] = static_cast<uint8_t>(data.words[i] & 0xff);
      block[12 + drive * 512 + 2 * i + 1] = static_cast<uint8_t>(data.words[i] >> 8);
    }
  };
  putDrive(0, "NOCONTROLLER");
  putDrive(3, "DRIVE3");
  putDrive(5, "DRIVE5");
  block[4 + 0] = 1;  // drive 0 present, but its controller 0 is not
  block[1] = 1;      // controller 1: drives 2 and 3
  block[4 + 3] = 1;
  block[2] = 1;      // controller 2: drives 4 and 5
  block[4 + 5] = 1;
  EXPECT_EQ(offerDriverBlock(block.data(), block.size()), 2);
  EXPECT_EQ(diskIdentity.diskSerial, "DRIVE3");
  EXPECT_EQ(diskIdentity.diskModel, "MODEL");

  diskIdentity = DiskIdentity{};
  // 12 + 4*512 covers drives 0 to 3 only, so drive 5 lies past the size and is never read.
  EXPECT_EQ(offerDriverBlock(block.data(), 12 + 4 * 512), 1) << "drives past the block are not read";
  EXPECT_EQ(diskIdentity.diskSerial, "DRIVE3");
}
