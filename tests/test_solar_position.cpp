// Solar position: the calendar, the explicit-direction branch and its threshold, the noon
// altitude, the declination through the year, the side of the sky the sun stands on, and
// the sky block writing the direction back and keeping it.
#include <cmath>
#include <limits>

#include "sky/cie2003_sky.h"
#include "sky/solar_position.h"
#include "tests/support/module_fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

double length(const hevVector3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

TEST(JulianDayNumber, KnownDates) {
  struct Row {
    int32_t year, month, day;
    int64_t jdn;
  } rows[] = {
      {0, 1, 1, 1721060},        // year 0 is accepted
      {2000, 1, 1, 2451545},     // J2000.0 falls on this day's noon
      {1970, 1, 1, 2440588},     // Unix epoch
      {1582, 10, 15, 2299161},   // first day of the Gregorian calendar
      {-4713, 11, 24, 0},        // day 0 of the proleptic Gregorian count
      {2024, 6, 21, 2460483},
      {-100, 3, 1, 1684595},     // negative years truncate toward zero
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.year << "-" << r.month << "-" << r.day);
    EXPECT_EQ(hevl::julian_day_number(r.year, r.month, r.day), r.jdn);
  }
  // Noon of the day is the whole number; the hour moves it by a twenty-fourth per hour.
  EXPECT_DOUBLE_EQ(hevl::julian_date({0.0f, 2000, 1, 1, 12.0f}), 2451545.0);
  EXPECT_DOUBLE_EQ(hevl::julian_date({0.0f, 2000, 1, 1, 18.0f}), 2451545.25);
}

TEST(JulianDayNumber, ExtremeYearsDoNotOverflow) {
  const int64_t a = hevl::julian_day_number(2000000000, 1, 1);
  const int64_t b = hevl::julian_day_number(2000000001, 1, 1);
  EXPECT_TRUE(b - a == 365 || b - a == 366);
}

TEST(SolarCoordinates, DeclinationFollowsTheSeasons) {
  // The sun's declination reaches +-23.44 degrees at the solstices and crosses 0 at the
  // equinoxes (Astronomical Almanac values for 2024, within the formula's accuracy).
  struct Row {
    int32_t month, day;
    float hour;
    double declination_deg, tolerance_deg;
  } rows[] = {
      {6, 20, 21.0f, 23.44, 0.05},   // June solstice 2024: June 20, 20:51 UT
      {12, 21, 9.0f, -23.44, 0.05},  // December solstice: December 21, 09:20 UT
      {3, 20, 3.0f, 0.0, 0.05},      // March equinox: March 20, 03:06 UT
      {9, 22, 13.0f, 0.0, 0.05},     // September equinox: September 22, 12:44 UT
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "2024-" << r.month << "-" << r.day);
    const double jd = hevl::julian_date({0.0f, 2024, r.month, r.day, r.hour});
    const double dec = hevl::solar_coordinates(jd).declination / kDeg;
    EXPECT_NEAR(dec, r.declination_deg, r.tolerance_deg);
  }
}

TEST(PlaceSun, ExplicitDirectionIsNormalisedAndDateIgnored) {
  struct Row {
    hevVector3d given;
    hevVector3d expected;
  } rows[] = {
      {{0, 0, 2}, {0, 0, 1}},
      {{3, 0, 4}, {0.6, 0, 0.8}},
      {{0, -5, 0}, {0, -1, 0}},
      {{1, 1, -1}, {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), -1 / std::sqrt(3.0)}},
  };
  // Two different places and times: the explicit branch must not look at them.
  const hevl::SolarInputs places[] = {{-10.8f, 0, 8, 8, 20.15f}, {52.0f, 2024, 1, 15, 9.5f}};
  for (const Row& r : rows)
    for (const auto& in : places) {
      const hevl::SunPlacement p = hevl::place_sun(in, r.given);
      EXPECT_TRUE(p.explicit_direction);
      EXPECT_NEAR(p.direction.x, r.expected.x, 1e-15);
      EXPECT_NEAR(p.direction.y, r.expected.y, 1e-15);
      EXPECT_NEAR(p.direction.z, r.expected.z, 1e-15);
      EXPECT_FLOAT_EQ(p.altitude, static_cast<float>(std::asin(r.expected.z)));
    }
}

TEST(PlaceSun, ThresholdOfTheExplicitBranch) {
  const double threshold = static_cast<double>(1e-5f);  // 9.999999747378752e-06
  EXPECT_EQ(threshold, 9.999999747378752e-06);
  // The smallest x whose square reaches the threshold, and the largest whose square does not.
  double at = std::sqrt(threshold);
  while (at * at < threshold) at = std::nextafter(at, 1.0);
  while (std::nextafter(at, 0.0) * std::nextafter(at, 0.0) >= threshold) at = std::nextafter(at, 0.0);
  const double below = std::nextafter(at, 0.0);
  struct Row {
    double x;
    bool used;
  } rows[] = {
      {below, false}, {std::sqrt(threshold * 0.5), false}, {0.0, false},
      {at, true},     {std::sqrt(threshold) * 1.001, true},
  };
  const hevl::SolarInputs in{40.0f, 2024, 6, 1, 12.0f};
  const hevl::SunPlacement computed = hevl::place_sun(in, {0, 0, 0});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x * r.x);
    // Along -x: far from the computed (noon, high) sun, so the branch is plain to see.
    const hevl::SunPlacement p = hevl::place_sun(in, {-r.x, 0, 0});
    EXPECT_EQ(p.explicit_direction, r.used);
    if (r.used) {
      EXPECT_DOUBLE_EQ(p.direction.x, -1.0);
    } else {
      EXPECT_DOUBLE_EQ(p.direction.x, computed.direction.x);
      EXPECT_DOUBLE_EQ(p.direction.z, computed.direction.z);
    }
  }
}

TEST(PlaceSun, NoonAltitudeIsNinetyMinusLatitudeMinusDeclination) {
  struct Row {
    float latitude;
    int32_t year, month, day;
  } rows[] = {
      {0.0f, 2024, 3, 20},   {52.5f, 2024, 6, 21}, {52.5f, 2024, 12, 21}, {-33.9f, 2024, 12, 21},
      {-10.8f, 0, 8, 8},     {23.4f, 2023, 6, 21}, {78.2f, 2024, 4, 10},   {-80.0f, 2024, 6, 21},
      {10.0f, 1850, 7, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "latitude " << r.latitude << " on " << r.year << "-" << r.month
                                    << "-" << r.day);
    const hevl::SolarInputs in{r.latitude, r.year, r.month, r.day, 12.0f};
    const double dec = hevl::solar_coordinates(hevl::julian_date(in)).declination / kDeg;
    const double phi = static_cast<double>(static_cast<float>(r.latitude * kDeg)) / kDeg;
    const hevl::SunPlacement p = hevl::place_sun(in, {0, 0, 0});
    EXPECT_FALSE(p.explicit_direction);
    EXPECT_NEAR(p.altitude / kDeg, 90.0 - std::fabs(phi - dec), 1e-4);
    // The direction written out has that altitude and unit length.
    EXPECT_NEAR(length(p.direction), 1.0, 1e-12);
    EXPECT_NEAR(std::asin(p.direction.z), p.altitude, 2e-6);
  }
}

TEST(PlaceSun, SunStandsOnTheRightSideOfTheSky) {
  // Sky frame: x east, y north. Where the sun rises and culminates follows from the
  // declination: toward the north for a sun north of the observer, the summer sun rising
  // north of east, the southern summer sun rising south of east.
  struct Row {
    const char* what;
    float latitude;
    int32_t month, day;
    float hour;
    int east;   // +1 east, -1 west, 0 not checked
    int north;  // +1 north, -1 south
  } rows[] = {
      {"equator, June noon", 0.0f, 6, 21, 12.0f, 0, +1},
      {"equator, December noon", 0.0f, 12, 21, 12.0f, 0, -1},
      {"tropics, sun north of the zenith", 10.0f, 6, 21, 12.0f, 0, +1},
      {"southern tropics in August", -10.8f, 8, 8, 12.0f, 0, +1},
      {"mid-latitude noon", 52.5f, 6, 21, 12.0f, 0, -1},
      {"mid-latitude summer morning", 45.0f, 6, 21, 5.0f, +1, +1},
      {"mid-latitude summer evening", 45.0f, 6, 21, 19.5f, -1, +1},
      {"mid-latitude winter morning", 45.0f, 12, 21, 9.0f, +1, -1},
      {"southern summer morning", -33.9f, 12, 21, 6.0f, +1, -1},
      {"southern winter noon", -33.9f, 6, 21, 12.0f, 0, +1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const hevl::SunPlacement p = hevl::place_sun({r.latitude, 2024, r.month, r.day, r.hour}, {0, 0, 0});
    EXPECT_GT(p.altitude, 0.0f) << "the sun is up";
    if (r.east != 0) {
      EXPECT_GT(r.east * p.direction.x, 0.0);
    }
    EXPECT_GT(r.north * p.direction.y, 0.0);
  }
}

TEST(PlaceSun, SunIsBelowTheHorizonAtMidnight) {
  for (float lat : {-60.0f, -20.0f, 0.0f, 20.0f, 60.0f}) {
    const hevl::SunPlacement p = hevl::place_sun({lat, 2024, 3, 21, 0.0f}, {0, 0, 0});
    EXPECT_LT(p.altitude, 0.0f) << "latitude " << lat;
    EXPECT_LT(p.direction.z, 0.0);
  }
}

TEST(PlaceSun, NonFiniteInputsFallBackWithAWarning) {
  hevr::MessageCapture messages;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A non-finite explicit direction: warned about and the position computed instead.
  const hevl::SolarInputs in{40.0f, 2024, 6, 1, 12.0f};
  const hevl::SunPlacement computed = hevl::place_sun(in, {0, 0, 0});
  for (const hevVector3d d : {hevVector3d{inf, 0, 0}, hevVector3d{0, nan, 1}}) {
    messages.clear();
    const hevl::SunPlacement p = hevl::place_sun(in, d);
    EXPECT_FALSE(p.explicit_direction);
    EXPECT_DOUBLE_EQ(p.direction.z, computed.direction.z);
    EXPECT_EQ(messages.count(hevr::Level::warning), 1u);
    EXPECT_TRUE(messages.contains("sundir"));
  }
  // A place or time that is not a number: the sun goes to the zenith, with a warning.
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  for (const hevl::SolarInputs bad : {hevl::SolarInputs{fnan, 2024, 6, 1, 12.0f},
                                      hevl::SolarInputs{40.0f, 2024, 6, 1, fnan},
                                      hevl::SolarInputs{40.0f, 2024, 6, 1, INFINITY}}) {
    messages.clear();
    const hevl::SunPlacement p = hevl::place_sun(bad, {0, 0, 0});
    EXPECT_EQ(p.direction.z, 1.0);
    EXPECT_FLOAT_EQ(p.altitude, static_cast<float>(kPi / 2));
    EXPECT_EQ(messages.count(hevr::Level::warning), 1u);
  }
}

// ---- Through the shipped module --------------------------------------------------------

class SkySunTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> sky() { return make_block("cie2003_sky"); }
  static const cie2003_sky& fields(const hevr::ShaderBlock& b) { return *b.as<cie2003_sky>(); }
};

TEST_F(SkySunTest, ExplicitSundirIsWrittenBackAndKeptBySecondInit) {
  struct Row {
    hevVector3d given;
    hevVector3d expected;
  } rows[] = {{{0, 0, 2}, {0, 0, 1}}, {{3, 4, 0}, {0.6, 0.8, 0}}, {{0, 3, 4}, {0, 0.6, 0.8}}};
  for (const Row& r : rows) {
    auto b = sky();
    ASSERT_TRUE(b->set_vector("sundir", r.given.x, r.given.y, r.given.z));
    init_block(*b);
    const hevVector3d d = b->get_vector("sundir");
    EXPECT_NEAR(d.x, r.expected.x, 1e-15);
    EXPECT_NEAR(d.y, r.expected.y, 1e-15);
    EXPECT_NEAR(d.z, r.expected.z, 1e-15);
    EXPECT_FLOAT_EQ(fields(*b).sun_altitude, static_cast<float>(std::asin(r.expected.z)));
    // A second preparation with another date keeps the direction.
    b->set_integer("month", 1);
    b->set_scalar("hour", 7.25f);
    init_block(*b);
    const hevVector3d again = b->get_vector("sundir");
    EXPECT_EQ(again.x, d.x);
    EXPECT_EQ(again.y, d.y);
    EXPECT_EQ(again.z, d.z);
  }
}

TEST_F(SkySunTest, ComputedSundirIsWrittenBackAndKept) {
  auto b = sky();
  b->set_scalar("latitude", 48.0f);
  b->set_integer("year", 2024);
  b->set_integer("month", 6);
  b->set_integer("day", 21);
  b->set_scalar("hour", 10.0f);
  init_block(*b);
  const hevVector3d d = b->get_vector("sundir");
  const hevl::SunPlacement expected = hevl::place_sun({48.0f, 2024, 6, 21, 10.0f}, {0, 0, 0});
  EXPECT_DOUBLE_EQ(d.x, expected.direction.x);
  EXPECT_DOUBLE_EQ(d.y, expected.direction.y);
  EXPECT_DOUBLE_EQ(d.z, expected.direction.z);
  EXPECT_FLOAT_EQ(fields(*b).sun_altitude, expected.altitude);
  // The next preparation takes the explicit branch: a new hour changes nothing.
  b->set_scalar("hour", 16.0f);
  init_block(*b);
  EXPECT_EQ(b->get_vector("sundir").x, d.x);
  EXPECT_EQ(b->get_vector("sundir").z, d.z);
}

TEST_F(SkySunTest, LongitudeHasNoInfluence) {
  hevVector3d reference{};
  float reference_altitude = 0;
  bool first = true;
  for (float lon : {-179.5f, -56.0f, 0.0f, 56.0f, 120.0f, 180.0f}) {
    auto b = sky();
    b->set_scalar("longitude", lon);
    b->set_scalar("hour", 15.5f);
    init_block(*b);
    const hevVector3d d = b->get_vector("sundir");
    if (first) {
      reference = d;
      reference_altitude = fields(*b).sun_altitude;
      first = false;
      continue;
    }
    EXPECT_EQ(d.x, reference.x) << "longitude " << lon;
    EXPECT_EQ(d.y, reference.y);
    EXPECT_EQ(d.z, reference.z);
    EXPECT_EQ(fields(*b).sun_altitude, reference_altitude);
  }
}

TEST_F(SkySunTest, DefaultsPlaceTheSunBelowTheHorizon) {
  // Latitude -10.8, 8 August of year 0 at 20:09 local solar time: night.
  auto b = sky();
  init_block(*b);
  EXPECT_LT(fields(*b).sun_altitude, 0.0f);
  EXPECT_NEAR(length(b->get_vector("sundir")), 1.0, 1e-12);
}

}  // namespace
