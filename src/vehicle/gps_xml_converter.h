// Turns the GPS and vehicle-state records that vehicle recorders put in their
// private data frames into a short XML text for the host. The converter keeps
// the last value of every block, so a record that carries only some blocks
// still yields a complete text. One converter per channel, used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tolbex::vehicle {

class GpsXmlConverter {
 public:
  GpsXmlConverter() = default;
  virtual ~GpsXmlConverter() = default;

  // 1 with the text built; 0 (text unchanged) when the record is missing,
  // shorter than 12 bytes or its own length field is below 12.
  int ToXml(const uint8_t* record, uint32_t length, std::string* text);

 private:
  static constexpr uint32_t kHeaderSize = 12;

  std::array<uint8_t, kHeaderSize> m_header{};
  std::array<uint8_t, 8> m_extension{};
  std::array<uint8_t, 4> m_word{};
  std::array<uint8_t, 12> m_state{};
  std::array<uint8_t, 24> m_gps{};
  std::string m_szLongitude;
  std::string m_szLatitude;
};

}  // namespace tolbex::vehicle
