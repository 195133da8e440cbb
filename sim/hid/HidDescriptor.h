// The simulated host's report-descriptor parser: one top-level collection per
// descriptor, its input fields (array and variable), its button and value
// capabilities and its input report length. Output and feature items are passed
// over; the host answers for input reports only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simhid {

// One input main item with the state it was declared in.
struct Field {
  uint8_t reportId = 0;
  uint32_t bitOffset = 0;  // from the start of the report buffer, whose byte 0 is the report id
  uint16_t bitSize = 0;
  uint16_t count = 0;
  uint16_t usagePage = 0;
  bool isArray = false;
  bool isConstant = false;
  bool isAbsolute = true;
  bool isButton = false;    // an array, or one-bit variables
  bool isRange = false;     // usages from usageMin..usageMax, else the list
  uint16_t usageMin = 0;
  uint16_t usageMax = 0;
  std::vector<uint16_t> usages;
  int32_t logicalMin = 0;
  int32_t logicalMax = 0;
  uint16_t linkCollection = 0;
  uint16_t linkUsage = 0;
  uint16_t linkUsagePage = 0;
  uint16_t dataIndexMin = 0;
  uint16_t dataIndexMax = 0;
};

struct Collection {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  bool usesReportIds = false;
  uint16_t inputReportByteLength = 0;  // with the report-id byte; 0 without input fields
  uint16_t linkCollectionNodes = 0;
  uint16_t inputButtonCaps = 0;
  uint16_t inputValueCaps = 0;
  uint16_t inputDataIndices = 0;
  std::vector<Field> inputs;  // in declaration order, constants included
};

// False with a reason for a descriptor this parser does not accept: a truncated or
// long item, an input before the top-level collection, unbalanced collections, a
// second top-level collection, a usage range whose minimum is above its maximum, a
// report size of 0 or more than 32 bits, report id 0,
// fields with and without report ids mixed, a report longer than 4096 bytes.
bool ParseDescriptor(const uint8_t* pData, size_t size, Collection* pCollection, std::string* pError);

// The usage of element `index` of a variable field, or of array value `index` counted
// from the logical minimum.
uint16_t FieldUsage(const Field& field, uint32_t index);
// The number of usages a field names.
uint32_t FieldUsageCount(const Field& field);

}  // namespace simhid
