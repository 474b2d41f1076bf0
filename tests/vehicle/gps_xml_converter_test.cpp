/*
 * Builds 48-byte vehicle records by hand and checks the XML text the converter makes of them.
 * Record lays out the state and GPS fields, Put16 and Put32 write its numbers, and Between cuts
 * single values out of the result. A converter remembers the last position it accepted, so the
 * tests use a new one where cases must not affect each other and keep one where the carry-over is
 * the point.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vehicle/gps_xml_converter.h"

namespace tolbex::vehicle {
namespace {

// Low byte first, as in Put32; the record must already reach past at + 1.
void Put16(std::vector<uint8_t>& r, size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A record with the state block (speed, ignition 1, brake 0, indicator 2) and
// a GPS fix; flags 0x0C, 48 bytes.
std::vector<uint8_t> Record(char fix, uint8_t latDeg, uint8_t latMin, uint32_t latSec, char ns, uint8_t lonDeg,
                            uint8_t lonMin, uint32_t lonSec, char ew, int16_t speed) {
  std::vector<uint8_t> r(48, 0);
  r[0] = 0x0C;
  // The record's own length field. ToXml also gets a length as an argument, and the tests vary the
  // two separately.
  Put16(r, 2, 48);
  r[12] = 1;
  r[13] = 0;
  r[14] = 2;
  r[17] = 1;
  r[18] = 0;
  // The cast keeps the bit pattern of a negative speed: -150 is stored as 0xFF6A.
  Put16(r, 22, static_cast<uint16_t>(speed));
  r[24] = static_cast<uint8_t>(fix);
  r[28] = latDeg;
  r[29] = latMin;
  r[30] = lonDeg;
  r[31] = lonMin;
  Put32(r, 32, latSec);
  Put32(r, 36, lonSec);
  r[42] = static_cast<uint8_t>(ns);
  r[43] = static_cast<uint8_t>(ew);
  return r;
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  size_t a = text.find(open);
  if (a == std::string::npos) return "<missing>";
  a += open.size();
  // If the closing text is missing, the count becomes huge and substr returns everything to the
  // end.
  return text.substr(a, text.find(close, a) - a);
}

TEST(GpsXmlConverterTest, AValidFixAndStateBecomeTheWholeText) {
  GpsXmlConverter converter;
  // Seconds are in ten-millionths: 300000000 is 30 s, so 45 degrees 30 minutes gives 45 + 0.5 +
  // 30/3600 = 45.5083333. The longitude's 0.25 + 15/3600 = 0.25416666 is cut, not rounded, to
  // 0.2541666. Speed is in hundredths, 4567 giving 45.67.
  auto record = Record('A', 45, 30, 300000000, 'N', 10, 15, 150000000, 'E', 4567);
  std::string text;
  ASSERT_EQ(converter.ToXml(record.data(), static_cast<uint32_t>(record.size()), &text), 1);
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<msg>"
            "<Longitude effect=\"1\">10.2541666</Longitude><Latitude effect=\"1\">45.5083333</Latitude>"
            "<Direct effect=\"1\">0</Direct><CarWinker>2</CarWinker><AccStatus>1</AccStatus><Brake>0</Brake>"
            "<Speed Valid=\"1\" Unit=\"0\">45.67</Speed><elevation effect=\"0\">0</elevation>"
            "<SatelliteNum effect=\"0\">0</SatelliteNum><temperature effect=\"0\">0</temperature></msg>");
}

TEST(GpsXmlConverterTest, CoordinatesAndSpeedEdgeCases) {
  struct Case {
    uint8_t lonDeg, lonMin;
    uint32_t lonSec;
    char ew;
    int16_t speed;
    const char* longitude;
    const char* speedText;
  } cases[] = {
      {0, 30, 0, 'W', 100, "0.5000000", "1.00"},       // zero degrees west: no minus sign
      {10, 0, 0, 'W', -150, "-10.0000000", "-1.50"},
      {1, 60, 0, 'E', 0, "1.10000000", "0.00"},        // 60 minutes: more than seven digits, printed in full
  };
  // In the last case 60 minutes make a fraction of 10000000, which is printed after "1." without a
  // carry into the degrees.
  for (const Case& c : cases) {
    GpsXmlConverter converter;
    // The latitude is one degree south in each case, so its text must stay -1.0000000 whatever the
    // longitude does.
    auto record = Record('A', 1, 0, 0, 'S', c.lonDeg, c.lonMin, c.lonSec, c.ew, c.speed);
    std::string text;
    ASSERT_EQ(converter.ToXml(record.data(), 48, &text), 1);
    EXPECT_EQ(Between(text, "<Longitude effect=\"1\">", "</Longitude>"), c.longitude);
    EXPECT_EQ(Between(text, "<Latitude effect=\"1\">", "</Latitude>"), "-1.0000000");
    EXPECT_EQ(Between(text, "Unit=\"0\">", "</Speed>"), c.speedText);
  }
}

TEST(GpsXmlConverterTest, PartialRecordsKeepWhatEarlierRecordsSaid) {
  GpsXmlConverter converter;
  std::string text;
  auto good = Record('A', 45, 30, 300000000, 'N', 10, 15, 150000000, 'E', 4567);
  ASSERT_EQ(converter.ToXml(good.data(), 48, &text), 1);
  // Length 30: the GPS block does not fit, only the state block is taken.
  auto shorter = Record('V', 0, 0, 0, 'N', 0, 0, 0, 'E', 1200);
  // The record's length field still says 48; the 30 passed in is what limits the read.
  ASSERT_EQ(converter.ToXml(shorter.data(), 30, &text), 1);
  EXPECT_NE(text.find("<Longitude effect=\"1\">10.2541666</Longitude>"), std::string::npos);
  EXPECT_NE(text.find(">12.00</Speed>"), std::string::npos);
  // A void fix keeps the position and reports effect 0.
  ASSERT_EQ(converter.ToXml(shorter.data(), 48, &text), 1);
  EXPECT_NE(text.find("<Longitude effect=\"0\">10.2541666</Longitude>"), std::string::npos);
  // Odd hemisphere letters leave the texts as they were.
  auto odd = Record('A', 1, 0, 0, 'X', 2, 0, 0, 'E', 0);
  ASSERT_EQ(converter.ToXml(odd.data(), 48, &text), 1);
  EXPECT_NE(text.find("<Latitude effect=\"1\">45.5083333</Latitude>"), std::string::npos);
}

TEST(GpsXmlConverterTest, RecordsTooShortGiveNoText) {
  GpsXmlConverter converter;
  std::string text = "kept";
  auto record = Record('A', 1, 0, 0, 'N', 1, 0, 0, 'E', 0);
  // A length of 11 is refused as the argument here and as the record's own field below, and the
  // output string is left untouched each time.
  EXPECT_EQ(converter.ToXml(record.data(), 11, &text), 0);
  EXPECT_EQ(converter.ToXml(nullptr, 48, &text), 0);
  Put16(record, 2, 11);
  EXPECT_EQ(converter.ToXml(record.data(), 48, &text), 0);
  EXPECT_EQ(text, "kept");
  GpsXmlConverter fresh;
  Put16(record, 2, 48);
  record[0] = 0;  // no blocks: empty position texts before any fix
  ASSERT_EQ(fresh.ToXml(record.data(), 48, &text), 1);
  EXPECT_NE(text.find("<Longitude effect=\"0\"></Longitude>"), std::string::npos);
}

}  // namespace
}  // namespace tolbex::vehicle
