// OwnEchoes on its own: which parts of a cluster are left to the device.
#include "app/own_echoes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using battery::app::OwnEchoes;
using Parts = std::vector<std::string_view>;

TEST(OwnEchoes, NothingWrittenLeavesTheWholeCluster) {
  OwnEchoes echoes;
  EXPECT_EQ(echoes.deviceParts("SRC0000:00:00:00,05\r"), (Parts{"SRC0000:00:00:00,05\r"}));
  EXPECT_EQ(echoes.deviceParts(""), Parts{});
}

TEST(OwnEchoes, EveryCopyIsLeftOutAndThePiecesStayApart) {
  OwnEchoes echoes;
  echoes.wrote("DRC,05\r");
  EXPECT_EQ(echoes.deviceParts("a" + std::string("DRC,05\r") + "b" + "DRC,05\r" + "c"), (Parts{"a", "b", "c"}));
  EXPECT_EQ(echoes.deviceParts("DRC,05\rDRC,05\r"), Parts{});
}

// An echo's head byte lost or garbled as the line turns round, or its CR
// lost: the rest of the command is still ours, and the device's bytes beside it stay.
TEST(OwnEchoes, AnEchoWithoutItsFirstByteOrItsCrIsStillAnEcho) {
  const struct {
    const char* name;
    std::string cluster;
    Parts parts;
  } cases[] = {
      {"first byte lost", "RC0000:00:00:00,05\r", Parts{}},
      {"first byte garbled", "\xd3RC0000:00:00:00,05\r", Parts{"\xd3"}},
      {"CR lost, the device's answer after it", "SRC0000:00:00:00,05DRC:0123:04:05:06,05\r",
       Parts{"DRC:0123:04:05:06,05\r"}},
      {"head garbled and CR lost", "?RC0000:00:00:00,05DRC:0123:04:05:06,05\r", Parts{"?", "DRC:0123:04:05:06,05\r"}},
      {"the read's echo without its head, then the device's zero", "RC,05\rDRC:0000:00:00:01,05\r",
       Parts{"DRC:0000:00:00:01,05\r"}},
      {"a zero reading is no echo", "DRC:0000:00:00:00,05\r", Parts{"DRC:0000:00:00:00,05\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnEchoes echoes;
    echoes.wrote("SRC0000:00:00:00,05\r");
    echoes.wrote("DRC,05\r");
    EXPECT_EQ(echoes.deviceParts(c.cluster), c.parts);
  }
}

TEST(OwnEchoes, ACutEchoGoesOnOnlyWithExactlyItsRest) {
  OwnEchoes echoes;
  echoes.wrote("SRC0000:00:00:00,05\r");
  EXPECT_EQ(echoes.deviceParts("DRC:0123:04:05:06,05\rSRC0"), (Parts{"DRC:0123:04:05:06,05\r"}));
  EXPECT_EQ(echoes.deviceParts("000:00:00:00,05\rDRC:"), (Parts{"DRC:"}));
  EXPECT_EQ(echoes.deviceParts("SRC"), Parts{});
  // Not its rest: the cluster is the device's, all of it.
  EXPECT_EQ(echoes.deviceParts("0000:00:00:00,06\r"), (Parts{"0000:00:00:00,06\r"}));
  EXPECT_EQ(echoes.deviceParts("000:00:00:00,05\r"), (Parts{"000:00:00:00,05\r"}))
      << "the rest is kept for one cluster";
}

TEST(OwnEchoes, TheLastFewDistinctCommandsAreKept) {
  OwnEchoes echoes;
  echoes.wrote("SRC0000:00:00:00,05\r");
  for (std::size_t i = 1; i < OwnEchoes::kRemembered; ++i) {
    echoes.wrote("DRC," + std::to_string(i) + "\r");
    echoes.wrote("DRC,1\r");  // again: still one of them
  }
  EXPECT_EQ(echoes.deviceParts("SRC0000:00:00:00,05\r"), Parts{});
  echoes.wrote("DRC,99\r");
  EXPECT_EQ(echoes.deviceParts("SRC0000:00:00:00,05\r"), (Parts{"SRC0000:00:00:00,05\r"})) << "the oldest went";
  EXPECT_EQ(echoes.deviceParts("DRC,1\r"), Parts{});
}

}  // namespace
