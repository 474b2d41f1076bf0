/*
 * Unpacks a binary vehicle record into member blocks and writes an XML text from them. The flag
 * byte says which blocks the record carries; the others keep their values from earlier records, so
 * the output depends on the order of the calls. The coordinate strings are kept in the same way
 * and change only when a record passes the position checks.
 */
#include "vehicle/gps_xml_converter.h"

#include <cstdio>
#include <cstring>

#include "base/byte_reader.h"

namespace tolbex::vehicle {

namespace {

// Minutes and seconds (in units of 1e-7 s) as a fraction of a degree in units
// of 1e-7 degree.
int64_t Fraction(uint8_t minutes, uint32_t seconds) {
  // Both terms are in 1e-7 degree: 30 minutes give 5000000 and 36 seconds (360000000 units) give
  // 100000, together 5100000, or 0.51 degree.
  return static_cast<int64_t>(static_cast<double>(seconds) / 3600.0 + static_cast<double>(minutes) * 10000000.0 / 60.0);
}

std::string Coordinate(int degrees, int64_t fraction) {
  char text[48];
  // The fraction is padded to seven digits, since 100000 stands for .0100000 and not for .1.
  std::snprintf(text, sizeof text, "%d.%07lld", degrees, static_cast<long long>(fraction));
  return text;
}

}  // namespace

int GpsXmlConverter::ToXml(const uint8_t* record, uint32_t length, std::string* text) {
  if (!record || length < kHeaderSize || !text) return 0;
  const uint32_t recordLength = base::LoadLe16(record + 2);
  if (recordLength < kHeaderSize) return 0;
  std::memcpy(m_header.data(), record, kHeaderSize);

  // The blocks a record carries follow the header in this order; one that is
  // flagged but does not fit is skipped and does not move the next one.
  const uint8_t flags = record[0];
  base::ByteReader blocks(record, length);
  blocks.Skip(kHeaderSize);
  auto take = [&](int bit, uint8_t* block, uint32_t size) {
    // Absent blocks take no room. With flags 0x09 the extension is at bytes 12 to 19 and the GPS
    // block follows directly at 20 to 43.
    if (flags & (1 << bit)) blocks.ReadBytes(block, size);
  };
  take(0, m_extension.data(), 8);
  take(1, m_word.data(), 4);
  take(2, m_state.data(), 12);
  take(3, m_gps.data(), 24);

  const char fix = static_cast<char>(m_gps[0]);
  // Before any GPS block has come the bytes are zero: that passes this test, but the side letters
  // then fail and no coordinate is built.
  if (fix != 'V') {
    const char latitudeSide = static_cast<char>(m_gps[18]), longitudeSide = static_cast<char>(m_gps[19]);
    if ((longitudeSide == 'E' || longitudeSide == 'W') && (latitudeSide == 'N' || latitudeSide == 'S')) {
      int longitude = m_gps[6], latitude = m_gps[4];
      if (longitudeSide == 'W') longitude = -longitude;
      if (latitudeSide == 'S') latitude = -latitude;
      m_szLongitude = Coordinate(longitude, Fraction(m_gps[7], base::LoadLe32(&m_gps[12])));
      m_szLatitude = Coordinate(latitude, Fraction(m_gps[5], base::LoadLe32(&m_gps[8])));
    }
  }

  // Only 'A' marks the position as in effect; with any other value the last coordinates are still
  // written, with effect 0.
  const char* effect = fix == 'A' ? "1" : "0";
  // The speed is a signed count of hundredths: 1234 is printed as 12.34.
  const auto speed = static_cast<int16_t>(base::LoadLe16(&m_state[10]));
  char numbers[160];
  std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<msg>";
  xml += std::string("<Longitude effect=\"") + effect + "\">" + m_szLongitude + "</Longitude>";
  xml += std::string("<Latitude effect=\"") + effect + "\">" + m_szLatitude + "</Latitude>";
  xml += std::string("<Direct effect=\"") + effect + "\">0</Direct>";
  std::snprintf(numbers, sizeof numbers, "<CarWinker>%d</CarWinker><AccStatus>%d</AccStatus><Brake>%d</Brake>",
                m_state[2], m_state[0], m_state[1]);
  xml += numbers;
  std::snprintf(numbers, sizeof numbers, "<Speed Valid=\"%d\" Unit=\"%d\">%.2f</Speed>", m_state[5], m_state[6],
                speed * 0.01);
  xml += numbers;
  xml += "<elevation effect=\"0\">0</elevation>";
  xml += "<SatelliteNum effect=\"0\">0</SatelliteNum>";
  xml += "<temperature effect=\"0\">0</temperature>";
  xml += "</msg>";
  *text = std::move(xml);
  return 1;
}

}  // namespace tolbex::vehicle
