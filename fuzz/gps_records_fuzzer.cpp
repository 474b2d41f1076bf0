// GPS and vehicle-state records to XML text: the input is cut into records by
// 16-bit lengths, all given to one converter, as a channel's private-data
// frames are.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "vehicle/gps_xml_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolbex::fuzz::InputCursor input(data, size);
  tolbex::vehicle::GpsXmlConverter converter;
  std::string text;
  while (input.Remaining() > 0) {
    const size_t wanted = input.Byte() | static_cast<size_t>(input.Byte()) << 8;
    size_t taken = 0;
    const uint8_t* record = input.Take(wanted, &taken);
    converter.ToXml(record, static_cast<uint32_t>(taken), &text);
  }
  return 0;
}
