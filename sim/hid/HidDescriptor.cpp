// Short items only: a prefix byte (tag in bits 4-7, type in bits 2-3, size code in
// bits 0-1) and 0, 1, 2 or 4 data bytes, little-endian.
#include "HidDescriptor.h"

#include <map>

namespace simhid {

namespace {

constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTypeLocal = 2;
constexpr uint8_t kLongItemPrefix = 0xFE;

constexpr uint8_t kMainInput = 0x8;
constexpr uint8_t kMainOutput = 0x9;
constexpr uint8_t kMainCollection = 0xA;
constexpr uint8_t kMainFeature = 0xB;
constexpr uint8_t kMainEndCollection = 0xC;

constexpr uint8_t kGlobalUsagePage = 0x0;
constexpr uint8_t kGlobalLogicalMin = 0x1;
constexpr uint8_t kGlobalLogicalMax = 0x2;
constexpr uint8_t kGlobalReportSize = 0x7;
constexpr uint8_t kGlobalReportId = 0x8;
constexpr uint8_t kGlobalReportCount = 0x9;
constexpr uint8_t kGlobalPush = 0xA;
constexpr uint8_t kGlobalPop = 0xB;

constexpr uint8_t kLocalUsage = 0x0;
constexpr uint8_t kLocalUsageMin = 0x1;
constexpr uint8_t kLocalUsageMax = 0x2;

constexpr uint32_t kFlagConstant = 0x01;
constexpr uint32_t kFlagVariable = 0x02;
constexpr uint32_t kFlagRelative = 0x04;

constexpr uint8_t kCollectionApplication = 0x01;
// 32768 data bits for one report id; the id byte is not counted in it.
constexpr uint32_t kMaxReportBits = 4096 * 8;
constexpr uint16_t kMaxReportSize = 32;

struct Globals {
  uint16_t usagePage = 0;
  int32_t logicalMin = 0;
  int32_t logicalMax = 0;
  uint16_t reportSize = 0;
  uint16_t reportCount = 0;
  uint8_t reportId = 0;
};

// Usages carry their page in the high word when given with four bytes.
struct Locals {
  std::vector<uint32_t> usages;
  bool hasMin = false;
  bool hasMax = false;
  uint32_t usageMin = 0;
  uint32_t usageMax = 0;
};

struct OpenCollection {
  uint16_t index;
  uint16_t usagePage;
  uint16_t usage;
};

// Little-endian: the bytes 34 12 give 0x1234. An item without data gives 0.
uint32_t Unsigned(const uint8_t* p, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= (uint32_t)p[i] << (8 * i);
  return value;
}

int32_t Signed(const uint8_t* p, size_t size) {
  uint32_t value = Unsigned(p, size);
  // Four bytes already fill the value, and with none the shift below would be negative. Otherwise
  // the flip and subtraction extend the sign: for the byte 0x81, 0x81 ^ 0x80 is 1, and 1 - 0x80 is
  // -127.
  if (size == 0 || size == 4) return (int32_t)value;
  uint32_t sign = 1u << (8 * size - 1);
  return (int32_t)((value ^ sign) - sign);
}

// A usage of the local state, completed with the current page when it came short.
uint32_t Extended(uint32_t usage, size_t size, uint16_t page) {
  // Usage 0x30 given in one byte under page 0x01 becomes 0x00010030.
  return size == 4 ? usage : ((uint32_t)page << 16) | (usage & 0xFFFF);
}

bool Fail(std::string* pError, const std::string& reason) {
  if (pError != nullptr) *pError = reason;
  return false;
}

// Runs once over the items and fills the caller's Collection. Global items stay in force until
// replaced, local ones are dropped after a main item, and each input item freezes both into a
// Field. Lengths and data indices wait for Finish, when all fields are known.
class Parser {
 public:
  explicit Parser(Collection* pOut) : out_(*pOut) {}

  bool Run(const uint8_t* pData, size_t size, std::string* pError) {
    size_t pos = 0;
    while (pos < size) {
      uint8_t prefix = pData[pos];
      // Has to come before the size lookup: taken as a short item, 0xFE would be a reserved one
      // with two data bytes, and the bytes after it would be read as prefixes.
      if (prefix == kLongItemPrefix) return Fail(pError, "long item");
      static constexpr size_t kSizes[4] = {0, 1, 2, 4};
      size_t dataSize = kSizes[prefix & 0x3];
      // Checked before any data byte is read. Size code 3 means four bytes, so such an item needs
      // five in all.
      if (pos + 1 + dataSize > size) return Fail(pError, "item runs past the end");
      const uint8_t* p = pData + pos + 1;
      pos += 1 + dataSize;
      uint8_t tag = prefix >> 4;
      uint8_t type = (prefix >> 2) & 0x3;
      bool ok = type == kTypeMain ? Main(tag, Unsigned(p, dataSize), pError)
                : type == kTypeGlobal ? Global(tag, p, dataSize, pError)
                : type == kTypeLocal ? Local(tag, Unsigned(p, dataSize), dataSize)
                                     : true;  // reserved items are passed over
      if (!ok) return false;
    }
    if (!open_.empty()) return Fail(pError, "collection not closed");
    if (!sawTop_) return Fail(pError, "no top-level collection");
    Finish();
    return true;
  }

 private:
  bool Main(uint8_t tag, uint32_t value, std::string* pError) {
    bool ok = true;
    switch (tag) {
      case kMainInput: ok = Input(value, pError); break;
      case kMainCollection: ok = BeginCollection((uint8_t)value, pError); break;
      case kMainEndCollection:
        if (open_.empty()) return Fail(pError, "end collection without collection");
        open_.pop_back();
        break;
      case kMainOutput:
      // Passed over without a field, yet they use up the local state below like any main item.
      case kMainFeature:
        break;
      default: return Fail(pError, "unknown main item");
    }
    // Without this, the usages of one main item would be taken over by the next.
    locals_ = Locals{};
    return ok;
  }

  bool BeginCollection(uint8_t kind, std::string* pError) {
    uint32_t usage = locals_.usages.empty() ? 0 : locals_.usages.front();
    if (open_.empty()) {
      // sawTop_ stays set after the collection closes; an empty open_ alone could not tell a
      // second top-level collection from the first.
      if (sawTop_) return Fail(pError, "second top-level collection");
      if (kind != kCollectionApplication) return Fail(pError, "top-level collection is not an application");
      sawTop_ = true;
      out_.usagePage = (uint16_t)(usage >> 16);
      out_.usage = (uint16_t)usage;
    }
    // The node count doubles as the next index: the top-level collection gets 0, the first one
    // opened after it 1.
    open_.push_back({out_.linkCollectionNodes++, (uint16_t)(usage >> 16), (uint16_t)usage});
    return true;
  }

  bool Global(uint8_t tag, const uint8_t* p, size_t size, std::string* pError) {
    uint32_t value = Unsigned(p, size);
    switch (tag) {
      case kGlobalUsagePage: globals_.usagePage = (uint16_t)value; break;
      case kGlobalLogicalMin: globals_.logicalMin = Signed(p, size); break;
      // Signed like the minimum: the single byte FF means -1, so a maximum of 255 has to come as
      // FF 00.
      case kGlobalLogicalMax: globals_.logicalMax = Signed(p, size); break;
      case kGlobalReportSize:
        // An element of at most 32 bits fits the uint32_t in which reports are read and written.
        if (value == 0 || value > kMaxReportSize) return Fail(pError, "report size out of range");
        globals_.reportSize = (uint16_t)value;
        break;
      case kGlobalReportCount: globals_.reportCount = (uint16_t)value; break;
      case kGlobalReportId:
        if (value == 0 || value > 0xFF) return Fail(pError, "report id out of range");
        // The first report id must therefore precede the first input field, and from then on every
        // field has a nonzero id.
        if (sawFieldWithoutId_) return Fail(pError, "report ids after fields without one");
        globals_.reportId = (uint8_t)value;
        out_.usesReportIds = true;
        break;
      case kGlobalPush:
      // Only one set of globals is kept, so passing over these would give later fields the wrong
      // state.
      case kGlobalPop: return Fail(pError, "push and pop are not supported");
      default: break;
    }
    return true;
  }

  bool Local(uint8_t tag, uint32_t value, size_t size) {
    switch (tag) {
      case kLocalUsage: locals_.usages.push_back(Extended(value, size, globals_.usagePage)); break;
      case kLocalUsageMin:
        locals_.hasMin = true;
        locals_.usageMin = Extended(value, size, globals_.usagePage);
        break;
      case kLocalUsageMax:
        locals_.hasMax = true;
        locals_.usageMax = Extended(value, size, globals_.usagePage);
        break;
      default: break;
    }
    return true;
  }

  bool Input(uint32_t flags, std::string* pError) {
    if (open_.empty()) return Fail(pError, "input outside a collection");
    if (globals_.reportSize == 0) return Fail(pError, "input without a report size");
    if (!out_.usesReportIds) sawFieldWithoutId_ = true;
    Field f;
    f.reportId = globals_.reportId;
    // Each report id has its own running length, starting at 0, so fields of different reports may
    // alternate in the descriptor and still get the right offsets.
    uint32_t& bits = reportBits_[f.reportId];
    // The 8 skips the id byte, which is there even without report ids. After eight one-bit
    // elements at offset 8, the next field starts at 16.
    f.bitOffset = 8 + bits;
    f.bitSize = globals_.reportSize;
    f.count = globals_.reportCount;
    // The sum cannot wrap: it adds at most 32 * 65535 bits to a total already held to
    // kMaxReportBits.
    bits += (uint32_t)f.bitSize * f.count;
    if (bits > kMaxReportBits) return Fail(pError, "report too long");
    // Flags of 0x02 give a data field that is variable and absolute: the array and absolute marks
    // stand for cleared bits.
    f.isConstant = (flags & kFlagConstant) != 0;
    f.isArray = (flags & kFlagVariable) == 0;
    f.isAbsolute = (flags & kFlagRelative) == 0;
    f.isButton = f.isArray || f.bitSize == 1;
    f.logicalMin = globals_.logicalMin;
    f.logicalMax = globals_.logicalMax;
    // The innermost open collection owns the field; open_ is not empty here, as checked on entry.
    f.linkCollection = open_.back().index;
    f.linkUsagePage = open_.back().usagePage;
    f.linkUsage = open_.back().usage;
    // A range needs both ends and then wins over single usages. With only one end given, the list
    // decides.
    if (locals_.hasMin && locals_.hasMax) {
      // A reversed range names no usage; counted as given it would wrap to four billion.
      if ((uint16_t)locals_.usageMin > (uint16_t)locals_.usageMax) return Fail(pError, "usage minimum above maximum");
      f.isRange = true;
      f.usagePage = (uint16_t)(locals_.usageMin >> 16);
      f.usageMin = (uint16_t)locals_.usageMin;
      f.usageMax = (uint16_t)locals_.usageMax;
    } else {
      // A field has one page, taken from its first usage, or from the globals if it names none.
      f.usagePage = locals_.usages.empty() ? globals_.usagePage : (uint16_t)(locals_.usages.front() >> 16);
      for (uint32_t u : locals_.usages) f.usages.push_back((uint16_t)u);
    }
    out_.inputs.push_back(f);
    return true;
  }

  // Capabilities and data indices: a range is one capability, a list one per usage.
  void Finish() {
    uint32_t longest = 0;
    for (const auto& [id, bits] : reportBits_) longest = bits > longest ? bits : longest;
    // The longest report sets the length for all, rounded up to whole bytes: 20 bits give 3 bytes,
    // plus 1 for the id.
    out_.inputReportByteLength = longest == 0 ? 0 : (uint16_t)(1 + (longest + 7) / 8);
    uint16_t index = 0;
    for (Field& f : out_.inputs) {
      // Padding gets no capability and no data index, though its bits did count towards the report
      // length.
      if (f.isConstant) continue;
      uint16_t caps = f.isRange ? 1 : (uint16_t)f.usages.size();
      (f.isButton ? out_.inputButtonCaps : out_.inputValueCaps) += caps;
      f.dataIndexMin = index;
      // Indices run on across the fields: a first field with the range 1 to 5 takes 0 to 4, and
      // the next one starts at 5.
      index = (uint16_t)(index + (f.isRange ? f.usageMax - f.usageMin + 1 : f.usages.size()));
      f.dataIndexMax = index == 0 ? 0 : (uint16_t)(index - 1);
    }
    out_.inputDataIndices = index;
  }

  Collection& out_;
  Globals globals_;
  Locals locals_;
  std::vector<OpenCollection> open_;
  std::map<uint8_t, uint32_t> reportBits_;
  bool sawTop_ = false;
  bool sawFieldWithoutId_ = false;
};

}  // namespace

bool ParseDescriptor(const uint8_t* pData, size_t size, Collection* pCollection, std::string* pError) {
  // An empty descriptor may come with a null pointer; it then fails in the parser for want of a
  // top-level collection. When parsing fails midway, the output keeps what was filled in so far,
  // so use it only after TRUE.
  if (pCollection == nullptr || (pData == nullptr && size != 0)) return Fail(pError, "no descriptor");
  *pCollection = Collection{};
  Parser parser(pCollection);
  return parser.Run(pData, size, pError);
}

uint32_t FieldUsageCount(const Field& field) {
  return field.isRange ? (uint32_t)(field.usageMax - field.usageMin + 1) : (uint32_t)field.usages.size();
}

uint16_t FieldUsage(const Field& field, uint32_t index) {
  if (field.isRange) {
    uint32_t usage = field.usageMin + index;
    // Past the end the two kinds differ. With usages 1 to 3, index 4 gives 3 for a variable field,
    // whose last usage covers the remaining elements, and 0 for an array, where such a value names
    // nothing.
    return usage > field.usageMax ? (field.isArray ? 0 : field.usageMax) : (uint16_t)usage;
  }
  if (field.usages.empty()) return 0;
  if (index < field.usages.size()) return field.usages[index];
  return field.isArray ? 0 : field.usages.back();
}

}  // namespace simhid
