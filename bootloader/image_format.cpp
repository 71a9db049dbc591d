/*
 * Recognises firmware formats and turns Intel HEX or S-record text into one contiguous binary
 * image. Convert chooses a reader, and ReadRecords cuts the text into lines and feeds them to it
 * in file order. The reader checks each record and passes data to the ImageBuilder in the shared
 * RecordState. The first error ends the conversion and comes back with its line number. Only once
 * an end record has been seen does Finish lay the collected blocks into an image.
 */
#include "bootloader/image_format.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

namespace boot {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The literal is in two pieces because a \x escape swallows every hex digit after it, and the E of
// ELF is one.
constexpr std::string_view kElfMagic{
    "\x7f"
    "ELF"};
constexpr std::string_view kUtf8Bom{"\xEF\xBB\xBF"};
// One past the highest 32-bit address, so it needs a 64-bit type.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Needs a character that IsHexDigit accepts. Digits sort below letters, so one comparison parts
// them: 'B' is lowered to 'b' and gives 1 + 10 = 11.
int HexValue(char c) {
  if (c <= '9') return c - '0';
  return Lower(c) - 'a' + 10;
}

std::string_view WithoutBom(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  return bytes;
}

// Only the name is lowered, as kBin is lower case already: "BOOT.BIN" matches. The size test keeps
// the start of the comparison inside the name.
bool EndsWithBin(std::string_view name) {
  constexpr std::string_view kBin = ".bin";
  if (name.size() < kBin.size()) return false;
  return std::equal(kBin.begin(), kBin.end(), name.end() - kBin.size(),
                    [](char a, char b) { return a == Lower(b); });
}

// A record's hex digits as bytes.
ConvertError DecodeHex(std::string_view digits, Bytes& out) {
  // HexValue relies on this check. It also comes before the length check, so a stray character in
  // a line of odd length is reported as BadCharacter.
  if (!std::all_of(digits.begin(), digits.end(), IsHexDigit)) return ConvertError::BadCharacter;
  if (digits.size() % 2 != 0) return ConvertError::BadLength;
  out.clear();
  // Two digits make a byte, the high half first: "3A" gives 3 << 4 | 10 = 0x3A. No digits at all
  // give an empty record, which the readers refuse by its length.
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(HexValue(digits[i]) << 4 | HexValue(digits[i + 1])));
  return ConvertError::None;
}

// The sum modulo 256, with the record's own checksum byte counted in; each reader compares it with
// its format's fixed value.
std::uint8_t Sum(const Bytes& bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum);
}

// Reads `count` bytes, at most 4, the most significant first: 08 00 gives 0x0800. The caller must
// have checked that they are there.
std::uint32_t BigEndian(const std::uint8_t* p, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | p[i];
  return value;
}

// The data records' bytes, kept apart until the end so that a gap costs nothing until
// the span is known to be sane.
class ImageBuilder {
 public:
  // Takes a block whole or not at all: every check is made before the first member changes.
  ConvertError Add(std::uint64_t address, const std::uint8_t* data, std::size_t size) {
    // An empty record neither stretches the span nor leaves an empty block in the map.
    if (size == 0) return ConvertError::None;
    const std::uint64_t end = address + size;
    if (end > kAddressSpace) return ConvertError::BadAddress;
    // `next` is the first block that starts after the address, `previous` the one at or before it.
    // With 16 bytes held at 0x100, new data at 0x108 overlaps, while data at 0x110 only touches
    // and is appended.
    auto next = blocks_.upper_bound(address);
    auto previous = next == blocks_.begin() ? blocks_.end() : std::prev(next);
    if (previous != blocks_.end() && previous->first + previous->second.size() > address)
      return ConvertError::Overlap;
    if (next != blocks_.end() && next->first < end) return ConvertError::Overlap;
    // low_ and high_ mean nothing until a block exists. Taking the initial 0 as a real bound would
    // make a first record at 0x20000000 span 512 MiB and be refused.
    const std::uint64_t low = blocks_.empty() ? address : std::min(low_, address);
    const std::uint64_t high = blocks_.empty() ? end : std::max(high_, end);
    if (high - low > kMaxConvertedSpan) return ConvertError::TooLarge;
    low_ = low;
    high_ = high;
    data_ += size;
    // Records usually follow one another: one block grows rather than many small ones.
    if (previous != blocks_.end() && previous->first + previous->second.size() == address)
      previous->second.append(reinterpret_cast<const char*>(data), size);
    else
      blocks_.emplace(address, std::string(reinterpret_cast<const char*>(data), size));
    return ConvertError::None;
  }

  // Without data the result keeps its defaults, an empty image at address 0. The cast loses
  // nothing, since Add lets no block pass the 32-bit address space.
  void Finish(ConvertResult& result) const {
    if (blocks_.empty()) return;
    result.address = static_cast<std::uint32_t>(low_);
    result.dataBytes = data_;
    // The whole span is filled first and the blocks are copied over it, so whatever no record
    // wrote stays 0xFF. Add has already bounded the size by kMaxConvertedSpan.
    result.image.assign(high_ - low_, '\xFF');
    for (const auto& [address, bytes] : blocks_)
      std::copy(bytes.begin(), bytes.end(), result.image.begin() + (address - low_));
  }

 private:
  std::map<std::uint64_t, std::string> blocks_;  // by address; never overlapping
  std::uint64_t low_ = 0, high_ = 0;             // high_ is one past the last byte
  std::uint64_t data_ = 0;
};

// What each format's record reader shares: the image so far and whether the end has come.
struct RecordState {
  ImageBuilder image;
  bool ended = false;
};

// Reads Intel HEX records. base_ carries an address record over to the data records after it, so
// the order of lines matters.
class HexReader {
 public:
  // The line must not be empty, as its first character is read unchecked; ReadRecords skips blank
  // lines.
  ConvertError Read(std::string_view line, RecordState& state) {
    if (line[0] != ':') return ConvertError::BadCharacter;
    if (auto error = DecodeHex(line.substr(1), record_); error != ConvertError::None) return error;
    // count, address (2), type, data, checksum
    if (record_.size() < 5 || record_[0] + 5u != record_.size()) return ConvertError::BadLength;
    // The checksum makes all bytes add up to 0 modulo 256: in ":00000001FF", 0x01 + 0xFF = 0x100,
    // whose low byte is 0.
    if (Sum(record_) != 0) return ConvertError::BadChecksum;
    const std::uint8_t type = record_[3];
    const std::uint8_t* data = record_.data() + 4;
    const std::size_t size = record_[0];
    // The payload each type must carry; data records carry any.
    constexpr std::size_t kPayload[] = {0, 0, 2, 4, 2, 4};
    // This check must come before kPayload is indexed by the type.
    if (type >= std::size(kPayload)) return ConvertError::BadType;
    if (type != 0 && size != kPayload[type]) return ConvertError::BadLength;
    switch (type) {
      case 0x00:
        // After an address record holding 0x0800, an offset of 0x0100 lands at 0x08000100. base_
        // has 64 bits, so a sum past 32 bits does not wrap and Add can refuse it.
        return state.image.Add(base_ + BigEndian(record_.data() + 1, 2), data, size);
      case 0x01:
        state.ended = true;
        break;
      case 0x02:
        // A segment counts in units of 16 bytes: 0x1000 gives 0x10000. Either address record
        // replaces the base rather than adding to it.
        base_ = std::uint64_t{BigEndian(data, 2)} << 4;
        break;
      case 0x04:
        base_ = std::uint64_t{BigEndian(data, 2)} << 16;
        break;
      default:  // start addresses: nothing for the image
        break;
    }
    return ConvertError::None;
  }

 private:
  Bytes record_;
  std::uint64_t base_ = 0;
};

// Reads Motorola S-records. Each data record carries its full address, so the only thing kept
// between lines is the count that S5 and S6 are checked against.
class SRecordReader {
 public:
  ConvertError Read(std::string_view line, RecordState& state) {
    if (line.size() < 2 || line[0] != 'S' || !IsDigit(line[1])) return ConvertError::BadCharacter;
    const int type = line[1] - '0';
    if (auto error = DecodeHex(line.substr(2), record_); error != ConvertError::None) return error;
    // count, then that many bytes: address, data, checksum
    if (record_.empty() || record_[0] + 1u != record_.size()) return ConvertError::BadLength;
    // The checksum is the complement of the other bytes' sum, so the total is 0xFF: "S9030000FC"
    // gives 0x03 + 0xFC.
    if (Sum(record_) != 0xFF) return ConvertError::BadChecksum;
    // The address's width by type; S4 has none.
    constexpr int kAddressBytes[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const int addressBytes = kAddressBytes[type];
    if (addressBytes == 0) return ConvertError::BadType;
    // The record must hold the count, the address and the checksum; without this the size below
    // would wrap. A 20-byte S1 record leaves 20 - 2 - 2 = 16 bytes of data.
    if (record_.size() < 2u + addressBytes) return ConvertError::BadLength;
    const std::uint32_t address = BigEndian(record_.data() + 1, addressBytes);
    const std::uint8_t* data = record_.data() + 1 + addressBytes;
    const std::size_t size = record_.size() - 2 - addressBytes;
    // From S5 on, the address field is all a record may carry. An S0 header may hold data, which
    // is checked but not used.
    if (type >= 5 && size != 0) return ConvertError::BadLength;
    if (type >= 1 && type <= 3) {
      ++dataRecords_;
      return state.image.Add(address, data, size);
    }
    if (type == 5 || type == 6) {
      // The count field has 16 bits in S5 and 24 in S6, so the running count is cut to match:
      // after 65537 data records, S5 must hold 1.
      const std::uint32_t mask = type == 5 ? 0xFFFF : 0xFFFFFF;
      if (address != (dataRecords_ & mask)) return ConvertError::BadCount;
    }
    if (type >= 7) state.ended = true;
    return ConvertError::None;
  }

 private:
  Bytes record_;
  std::uint32_t dataRecords_ = 0;
};

ConvertResult Failure(ConvertError error, int line) {
  ConvertResult result;
  result.error = error;
  result.line = line;
  return result;
}

// The file without what may trail its last record: white space and Ctrl-Z marks.
std::string_view WithoutTrailer(std::string_view bytes) {
  // Ctrl-Z goes here, at the end of the whole text, and not in the trimming of single lines, so
  // one in the middle still fails as a bad character.
  while (!bytes.empty() && (IsSpace(bytes.back()) || bytes.back() == '\x1A'))
    bytes.remove_suffix(1);
  return bytes;
}

// Reader supplies Read(line, state). Reader and state are made anew for each call, so no base
// address or record count passes from one file to the next.
template <class Reader>
ConvertResult ReadRecords(std::string_view bytes) {
  bytes = WithoutTrailer(WithoutBom(bytes));
  Reader reader;
  RecordState state;
  int number = 0;
  while (!bytes.empty()) {
    // CR LF, LF and a CR alone each end one line.
    const std::size_t end = bytes.find_first_of("\r\n");
    // With no line end left, `end` is npos and substr takes all the rest.
    std::string_view line = bytes.substr(0, end);
    std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end != std::string_view::npos && bytes[end] == '\r' && next < bytes.size() &&
        bytes[next] == '\n')
      ++next;
    bytes.remove_prefix(next);
    // Blank lines are counted too, so the number matches the one an editor shows.
    ++number;
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    // Blank lines may follow the end record, but a further record may not, not even a second end
    // record.
    if (state.ended) return Failure(ConvertError::DataAfterEnd, number);
    if (auto error = reader.Read(line, state); error != ConvertError::None)
      return Failure(error, number);
  }
  // Data collected so far is dropped: a file cut off between two lines has good checksums
  // throughout, and only the absent end record shows it.
  if (!state.ended) return Failure(ConvertError::MissingEnd, number);
  ConvertResult result;
  state.image.Finish(result);
  return result;
}

}  // namespace

ImageFormat DetectFormat(std::string_view bytes, std::string_view fileName) {
  if (bytes.starts_with(kElfMagic)) return ImageFormat::Elf;
  if (EndsWithBin(fileName)) return ImageFormat::Raw;
  std::string_view text = WithoutBom(bytes);
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  // The lead-in alone is not enough: the characters after it must fit a record too, or the file
  // stays raw. Whether the records are valid is left to Convert.
  if (text.size() >= 2 && text[0] == ':' && IsHexDigit(text[1])) return ImageFormat::IntelHex;
  if (text.size() >= 3 && text[0] == 'S' && IsDigit(text[1]) && IsHexDigit(text[2]))
    return ImageFormat::SRecord;
  return ImageFormat::Raw;
}

ConvertResult Convert(ImageFormat format, std::string_view bytes) {
  switch (format) {
    case ImageFormat::IntelHex:
      return ReadRecords<HexReader>(bytes);
    case ImageFormat::SRecord:
      return ReadRecords<SRecordReader>(bytes);
    case ImageFormat::Elf:
      return Failure(ConvertError::ElfRefused, 0);
    case ImageFormat::Raw:
      break;
  }
  // Raw bytes are copied unchanged. Counting all of them as data keeps sparse() false.
  ConvertResult result;
  result.image = bytes;
  result.dataBytes = result.image.size();
  return result;
}

namespace {

// Each error's text for the log (code page 936) and for the command line, side by side.
struct ErrorTexts {
  std::string_view log;
  std::string_view english;
};

// The views point at string literals, so they stay valid after the call. A new ConvertError needs
// its pair of texts here.
ErrorTexts TextsOf(ConvertError error) {
  switch (error) {
    case ConvertError::None:
      return {"", ""};
    case ConvertError::BadCharacter:
      return {"非法字符", "a character that does not belong in a record"};
    case ConvertError::BadLength:
      return {"记录长度不符", "the byte count does not match the record"};
    case ConvertError::BadChecksum:
      return {"校验和错误", "checksum error"};
    case ConvertError::BadType:
      return {"未知的记录类型", "unknown record type"};
    case ConvertError::BadAddress:
      return {"地址超出 32 位范围", "an address beyond 32 bits"};
    case ConvertError::BadCount:
      return {"记录计数不符", "the record count does not match"};
    case ConvertError::Overlap:
      return {"数据地址重叠", "data overlaps an earlier record"};
    case ConvertError::TooLarge:
      return {"地址跨度超过 256 MiB", "the addresses span more than 256 MiB"};
    case ConvertError::DataAfterEnd:
      return {"结束记录之后仍有数据", "data after the end record"};
    case ConvertError::MissingEnd:
      return {"缺少结束记录,文件可能不完整", "no end record; the file may be cut short"};
    case ConvertError::ElfRefused:
      return {"ELF 文件不能直接下载", "an ELF file cannot be sent as it is"};
  }
  return {};
}

}  // namespace

std::string_view ErrorText(ConvertError error) {
  return TextsOf(error).log;
}

std::string_view EnglishText(ConvertError error) {
  return TextsOf(error).english;
}

std::string Describe(const ConvertResult& result) {
  std::string text;
  if (result.line > 0) text = "第 " + std::to_string(result.line) + " 行: ";
  text += ErrorText(result.error);
  return text;
}

}  // namespace boot
