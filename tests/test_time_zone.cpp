// Clock offsets from the tz database: summer and winter time in both hemispheres, a half-hour
// zone, a date past the file's transition table (its footer rule), the hours when the clocks
// change, names that must not become paths, and a daylight block placed by its zone against
// the same block with the offset written out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/scene/scene_loader.h"
#include "render/scene/time_zone.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

TEST(TimeZone, OffsetsFollowTheZonesDaylightSavingRules) {
  struct Case {
    const char* zone;
    int year, month, day;
    double hours, offset;
  };
  const Case cases[] = {
      {"Europe/London", 2024, 6, 21, 13.0, 1.0},
      {"Europe/London", 2024, 12, 21, 13.0, 0.0},
      {"America/New_York", 2024, 7, 4, 12.0, -4.0},
      {"America/New_York", 2024, 1, 15, 12.0, -5.0},
      {"Australia/Sydney", 2024, 1, 15, 12.0, 11.0},  // southern summer
      {"Australia/Sydney", 2024, 7, 15, 12.0, 10.0},
      {"Asia/Kolkata", 2024, 6, 21, 12.0, 5.5},
      {"UTC", 2024, 6, 21, 12.0, 0.0},
      // Past 2037 the offsets come from the file's POSIX rule, not its table.
      {"Europe/London", 2080, 6, 21, 13.0, 1.0},
      {"Europe/London", 2080, 12, 21, 13.0, 0.0},
      {"Australia/Sydney", 2090, 1, 15, 12.0, 11.0},
      // London's clocks go forward at 01:00 UTC on 31 March 2024 and back at 01:00 UTC on
      // 27 October: just before and after each change, a skipped reading (offset before the
      // change) and a repeated one (the earlier, summer-time reading).
      {"Europe/London", 2024, 3, 31, 0.99, 0.0},
      {"Europe/London", 2024, 3, 31, 2.01, 1.0},
      {"Europe/London", 2024, 3, 31, 1.5, 0.0},
      {"Europe/London", 2024, 10, 27, 0.99, 1.0},
      {"Europe/London", 2024, 10, 27, 1.5, 1.0},
      {"Europe/London", 2024, 10, 27, 2.01, 0.0},
      {"Europe/London", 2090, 10, 29, 2.01, 0.0},  // last Sunday of October 2090 by the rule
      {"Europe/London", 2090, 10, 28, 23.0, 1.0},
  };
  for (const Case& c : cases) {
    double offset = -99;
    std::string error;
    ASSERT_TRUE(hevr::zone_utc_offset(c.zone, c.year, c.month, c.day, c.hours, offset, &error))
        << c.zone << ": " << error;
    EXPECT_DOUBLE_EQ(offset, c.offset) << c.zone << " " << c.year << "-" << c.month << "-" << c.day << " "
                                       << c.hours;
  }
}

TEST(TimeZone, NamesThatAreNotZonesAreRefusedBeforeAnyFileIsRead) {
  struct Case {
    const char* zone;
    const char* message;
  };
  const Case cases[] = {
      {"../../../etc/passwd", "is not a time zone name"},
      {"/etc/localtime", "is not a time zone name"},
      {"Europe/./London", "is not a time zone name"},
      {"Europe//London", "is not a time zone name"},
      {"Europe/London ", "is not a time zone name"},
      {"", "is not a time zone name"},
      {"Nowhere/Atlantis", "no time zone \"Nowhere/Atlantis\""},
      {"Europe", "no time zone"},  // a folder of the database, not a zone
  };
  for (const Case& c : cases) {
    double offset = 0;
    std::string error;
    EXPECT_FALSE(hevr::zone_utc_offset(c.zone, 2024, 6, 21, 12, offset, &error)) << c.zone;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.zone << ": " << error;
  }
}

class ZoneScene : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  }
  hevVector3d sun(const std::string& clock) {
    auto s = hevr::load_scene_text(host, R"({ "daylight": { "latitude": 51.5, "longitude": -0.13, )" + clock + " } }",
                                   ".", "test.json");
    return s->lights.at(0).block->block->get_vector("direction");
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
};

TEST_F(ZoneScene, ALondonClockGivesTheSunOfItsOffset) {
  struct Case {
    const char* date;
    int offset;
  };
  for (const Case c : {Case{"2024-06-21", 1}, Case{"2024-12-21", 0}}) {
    const std::string at = std::string(R"("date": ")") + c.date + R"(", "time": "13:00")";
    const hevVector3d by_zone = sun(R"("timezone": "Europe/London", )" + at);
    const hevVector3d by_offset = sun(R"("utc_offset": )" + std::to_string(c.offset) + ", " + at);
    const hevVector3d off_by_one = sun(R"("utc_offset": )" + std::to_string(1 - c.offset) + ", " + at);
    EXPECT_DOUBLE_EQ(by_zone.x, by_offset.x) << c.date;
    EXPECT_DOUBLE_EQ(by_zone.y, by_offset.y) << c.date;
    EXPECT_DOUBLE_EQ(by_zone.z, by_offset.z) << c.date;
    EXPECT_GT(std::fabs(by_zone.x - off_by_one.x), 0.05) << c.date << ": the hour matters";
  }
}

TEST_F(ZoneScene, AZoneAndAnOffsetTogetherOrABadZoneAreSceneErrors) {
  struct Case {
    const char* clock;
    const char* message;
  };
  const Case cases[] = {
      {R"("timezone": "Europe/London", "utc_offset": 1)", "use one"},
      {R"("timezone": "../../etc/passwd")", "daylight.timezone"},
      {R"("timezone": "Mars/Olympus")", "no time zone"},
      {R"("timezone": 1)", "daylight.timezone"},
  };
  for (const Case& c : cases) {
    try {
      sun(std::string(c.clock) + R"(, "date": "2024-06-21", "time": "13:00")");
      ADD_FAILURE() << c.clock << " loaded";
    } catch (const hevr::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.clock << ": " << e.what();
    }
  }
}

}  // namespace
