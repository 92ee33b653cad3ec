// Solar position: the calendar, the explicit-direction branch and its threshold, the noon
// altitude, the declination through the year, the sun's position against the textbook
// formulas and its circle of declination, sunrise and sunset azimuths, and the sky block
// writing the direction back and keeping it.
#include <algorithm>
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

// Altitude and azimuth (from north toward east, radians) of a sky-frame direction.
double altitude_of(const hevVector3d& d) { return std::asin(d.z / length(d)); }
double azimuth_of(const hevVector3d& d) {
  const double a = std::atan2(d.x, d.y);
  return a < 0 ? a + 2 * kPi : a;
}
double declination_deg(const hevl::SolarInputs& in) {
  return hevl::solar_coordinates(hevl::julian_date(in)).declination / kDeg;
}
// The latitude as the module rounds it (a float of radians), in degrees.
double latitude_deg(float latitude) {
  return static_cast<double>(static_cast<float>(latitude * kDeg)) / kDeg;
}
// Difference of two angles in degrees, folded into [-180, 180).
double angle_difference_deg(double a, double b) {
  double d = std::fmod(a - b + 540.0, 360.0);
  return d - 180.0;
}

// The direction is the true sun for local apparent solar time "hour": against the textbook
// position (altitude from sin a = sin phi sin dec + cos phi cos dec cos H, azimuth from
// cos A = (sin dec - sin a sin phi) / (cos a cos phi), east in the morning) with the hour
// angle H = (hour - 12) 15 degrees and the same declination.
TEST(PlaceSun, DirectionIsTheSunForTheLocalSolarTime) {
  struct Row {
    float latitude;
    int32_t month, day;
    float hour;
  } rows[] = {
      {48.0f, 6, 21, 10.0f}, {48.0f, 6, 21, 15.5f}, {48.0f, 12, 21, 9.0f}, {48.0f, 3, 20, 16.0f},
      {5.0f, 6, 21, 11.5f},  {5.0f, 6, 21, 12.5f},  {-23.0f, 12, 21, 11.9f}, {-33.9f, 6, 21, 8.0f},
      {66.0f, 6, 21, 2.0f},  {-10.8f, 8, 8, 17.0f}, {20.0f, 9, 1, 7.25f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "latitude " << r.latitude << " " << r.month << "-" << r.day
                                    << " " << r.hour << " h");
    const hevl::SolarInputs in{r.latitude, 2024, r.month, r.day, r.hour};
    const double dec = declination_deg(in) * kDeg, phi = latitude_deg(r.latitude) * kDeg;
    const double h = (r.hour - 12.0) * 15.0 * kDeg;
    const double alt = std::asin(std::sin(phi) * std::sin(dec) + std::cos(phi) * std::cos(dec) * std::cos(h));
    double az = std::acos(std::clamp((std::sin(dec) - std::sin(alt) * std::sin(phi)) /
                                         (std::cos(alt) * std::cos(phi)),
                                     -1.0, 1.0));
    if (h > 0) az = 2 * kPi - az;  // afternoon: west of the meridian
    const hevl::SunPlacement p = hevl::place_sun(in, {0, 0, 0});
    ASSERT_GT(alt, 0.0) << "rows are chosen with the sun up";
    EXPECT_NEAR(p.altitude / kDeg, alt / kDeg, 1e-3);
    EXPECT_NEAR(altitude_of(p.direction) / kDeg, alt / kDeg, 1e-3);
    EXPECT_NEAR(angle_difference_deg(azimuth_of(p.direction) / kDeg, az / kDeg), 0.0, 1e-2);
  }
}

// Independently of altitude and azimuth: the sun lies on its circle of declination about
// the celestial pole (0, cos phi, sin phi), at the hour angle (hour - 12) 15 degrees from
// the meridian, at every hour of the day and night.
TEST(PlaceSun, SunRunsOnItsCircleOfDeclinationAtTheHourAngle) {
  for (float lat : {-52.0f, -10.8f, 0.0f, 23.4f, 48.0f, 70.0f})
    for (int month : {3, 6, 9, 12})
      for (float hour = 0.25f; hour < 24.0f; hour += 1.5f) {
        SCOPED_TRACE(testing::Message() << "latitude " << lat << " month " << month << " " << hour << " h");
        const hevl::SolarInputs in{lat, 2024, month, 21, hour};
        const double phi = latitude_deg(lat) * kDeg;
        const hevl::SunPlacement p = hevl::place_sun(in, {0, 0, 0});
        const hevVector3d pole{0, std::cos(phi), std::sin(phi)};
        const hevVector3d noon{0, -std::sin(phi), std::cos(phi)};  // the equator on the meridian
        const hevVector3d& d = p.direction;
        const double sin_dec = d.x * pole.x + d.y * pole.y + d.z * pole.z;
        EXPECT_NEAR(std::asin(sin_dec) / kDeg, declination_deg(in), 1e-3);
        const double h = std::atan2(-d.x, d.x * noon.x + d.y * noon.y + d.z * noon.z) / kDeg;
        EXPECT_NEAR(angle_difference_deg(h, (hour - 12.0) * 15.0), 0.0, 1e-2);
      }
}

// Sunrise and sunset: at the hour angle H0 with cos H0 = -tan phi tan dec the sun is on
// the horizon, at the azimuth with cos A = sin dec / cos phi (east of north at sunrise,
// mirrored to the west at sunset); and the afternoon mirrors the morning about the
// meridian. Solstice dates keep the declination still through the day.
TEST(PlaceSun, SunriseSunsetAndMorningAfternoonSymmetry) {
  for (float lat : {-40.0f, 0.0f, 30.0f, 52.5f})
    for (int month : {6, 12}) {
      SCOPED_TRACE(testing::Message() << "latitude " << lat << " month " << month);
      const hevl::SolarInputs noon{lat, 2024, month, 21, 12.0f};
      const double dec = declination_deg(noon) * kDeg, phi = latitude_deg(lat) * kDeg;
      const double h0 = std::acos(-std::tan(phi) * std::tan(dec)) / kDeg;  // degrees
      const double rise_az = std::acos(std::sin(dec) / std::cos(phi)) / kDeg;
      const float rise = static_cast<float>(12.0 - h0 / 15.0), set = static_cast<float>(12.0 + h0 / 15.0);
      const hevl::SunPlacement a = hevl::place_sun({lat, 2024, month, 21, rise}, {0, 0, 0});
      const hevl::SunPlacement b = hevl::place_sun({lat, 2024, month, 21, set}, {0, 0, 0});
      EXPECT_NEAR(a.altitude / kDeg, 0.0, 0.01);
      EXPECT_NEAR(b.altitude / kDeg, 0.0, 0.01);
      EXPECT_NEAR(azimuth_of(a.direction) / kDeg, rise_az, 0.05);
      EXPECT_NEAR(azimuth_of(b.direction) / kDeg, 360.0 - rise_az, 0.05);
      for (float t : {0.5f, 2.0f, 4.75f}) {
        const hevl::SunPlacement m = hevl::place_sun({lat, 2024, month, 21, 12.0f - t}, {0, 0, 0});
        const hevl::SunPlacement e = hevl::place_sun({lat, 2024, month, 21, 12.0f + t}, {0, 0, 0});
        EXPECT_NEAR(m.altitude / kDeg, e.altitude / kDeg, 0.01) << t << " h from noon";
        EXPECT_NEAR(azimuth_of(m.direction) / kDeg, 360.0 - azimuth_of(e.direction) / kDeg, 0.01);
      }
      // Noon: on the meridian, due south when the sun is south of the observer.
      const hevl::SunPlacement n = hevl::place_sun(noon, {0, 0, 0});
      EXPECT_NEAR(n.direction.x, 0.0, 1e-6);
      EXPECT_NEAR(azimuth_of(n.direction) / kDeg, phi > dec ? 180.0 : 0.0, 1e-4);
    }
}

// A finite "sundir" whose square overflows keeps its direction (normalised by its largest
// component) instead of collapsing to (0, 0, 0), with a warning.
TEST(PlaceSun, HugeExplicitDirectionKeepsItsDirection) {
  hevr::MessageCapture messages;
  const hevl::SolarInputs in{40.0f, 2024, 6, 1, 12.0f};
  struct Row {
    hevVector3d sundir, expected;
    bool warns;
  } rows[] = {
      {{1e200, 0, 0}, {1, 0, 0}, true},
      {{0, -3e160, 4e160}, {0, -0.6, 0.8}, true},
      {{1e150, 0, 0}, {1, 0, 0}, false},  // its square is still a double
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.sundir.x << "," << r.sundir.y << "," << r.sundir.z);
    messages.clear();
    const hevl::SunPlacement p = hevl::place_sun(in, r.sundir);
    EXPECT_TRUE(p.explicit_direction);
    EXPECT_NEAR(p.direction.x, r.expected.x, 1e-15);
    EXPECT_NEAR(p.direction.y, r.expected.y, 1e-15);
    EXPECT_NEAR(p.direction.z, r.expected.z, 1e-15);
    EXPECT_FLOAT_EQ(p.altitude, static_cast<float>(std::asin(r.expected.z)));
    EXPECT_EQ(messages.count(hevr::Level::warning), r.warns ? 1u : 0u);
    if (r.warns) {
      EXPECT_TRUE(messages.contains("sundir"));
    }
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
