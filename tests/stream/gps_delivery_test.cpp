/*
 * Feeds vehicle records straight into a stream channel's queue and checks the XML text that
 * reaches the host's callback. No pacing thread takes part: DeliverGps is called by hand and takes
 * one queued frame a call. The callback finds its collector through the user value and gathers
 * texts and channel numbers there, for the checks that follow.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/record_tag.h"
#include "stream/stream_channel.h"

namespace tolbex::stream {
namespace {

struct Delivered {
  std::vector<std::string> texts;
  std::vector<int32_t> channels;
  static void TOLBEX_CALL Callback(TOLBEX_USER user, const uint8_t* data, int32_t length, int32_t channel) {
    auto* self = reinterpret_cast<Delivered*>(user);
    self->texts.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    self->channels.push_back(channel);
  }
};

// The buffer is 48 bytes whatever length says, and only the low byte of length is stored. Bytes 28
// and 30 carry the whole degrees: 45 comes out as latitude 45.0000000 and 10 as longitude
// 10.0000000.
std::vector<uint8_t> VehicleRecord(uint16_t length) {
  std::vector<uint8_t> r(48, 0);
  r[0] = 0x0C;  // vehicle state and GPS blocks
  r[2] = static_cast<uint8_t>(length);
  r[24] = 'A';
  r[28] = 45;
  r[30] = 10;
  r[42] = 'N';
  r[43] = 'E';
  return r;
}

TEST(GpsDelivery, PrivateDataFramesOfAFileBecomeXmlForTheHost) {
  auto channel = StreamChannel::Create();
  ASSERT_NE(channel, nullptr);
  channel->SetStreamType(6, 0);
  Delivered delivered;
  channel->SetPrivateDataCallback(&Delivered::Callback, reinterpret_cast<TOLBEX_USER>(&delivered));
  std::vector<uint8_t> buffer(kFrameBufferSize);

  auto good = VehicleRecord(48);
  channel->Queue().Push(good.data(), 48, base::kTagPrivate, base::MediaTime::FromMilliseconds(0));
  auto shortRecord = VehicleRecord(11);
  // All 48 bytes are queued here as well, so it is the length field of 11 inside the record, not
  // the size of the frame, that makes it too short.
  channel->Queue().Push(shortRecord.data(), 48, base::kTagPrivate, base::MediaTime::FromMilliseconds(1000));
  uint8_t video[16] = {};
  channel->Queue().Push(video, sizeof video, base::kTagDeltaVideo, base::MediaTime::FromMilliseconds(1040));

  EXPECT_EQ(channel->DeliverGps(buffer.data()), 1);
  EXPECT_EQ(channel->DeliverGps(buffer.data()), 1);
  EXPECT_EQ(channel->DeliverGps(buffer.data()), 0) << "a video frame is taken but not delivered";
  EXPECT_EQ(channel->Queue().Count(), 0);
  EXPECT_EQ(channel->DeliverGps(buffer.data()), 0) << "nothing left";

  ASSERT_EQ(delivered.texts.size(), 2u);
  EXPECT_NE(delivered.texts[0].find("<Longitude effect=\"1\">10.0000000</Longitude>"), std::string::npos);
  EXPECT_NE(delivered.texts[0].find("<Latitude effect=\"1\">45.0000000</Latitude>"), std::string::npos);
  EXPECT_EQ(delivered.texts[1], "") << "a record too short to read still fires, with an empty text";
  EXPECT_EQ(delivered.channels[0], 9) << "the tag's first character, '9'";

  auto other = StreamChannel::Create();
  other->SetStreamType(5, 10);
  other->SetPrivateDataCallback(&Delivered::Callback, reinterpret_cast<TOLBEX_USER>(&delivered));
  other->Queue().Push(good.data(), 48, base::kTagPrivate, base::MediaTime::FromMilliseconds(0));
  EXPECT_EQ(other->DeliverGps(buffer.data()), 0) << "only type-6 channels convert";
  EXPECT_EQ(delivered.texts.size(), 2u);
}

}  // namespace
}  // namespace tolbex::stream
