// Clock offsets from a named time zone of the system's tz database ("Europe/London"): the
// zone's compiled file under /usr/share/zoneinfo (Debian package tzdata) is read as the
// TZif format of RFC 8536 — its transition table, and for instants after the last
// transition the POSIX TZ rule in its footer. Nothing here touches the process's TZ
// environment, so it is safe to call from any thread.
#pragma once

#include <string>

#include "render/services/host_scene.h"

namespace hevr {

// True for a name the database can hold: components of letters, digits, '_', '-' and '+'
// separated by single '/', no "." or ".." component and no leading '/'. A scene's zone
// name becomes a path under the database directory only after this check.
HEV_HOST_API bool valid_zone_name(const std::string& name);

// Hours the clocks of `zone` run ahead of UTC at a local civil date and clock time
// (0 <= hours < 24), daylight-saving time included. A clock time that falls twice (the hour
// the clocks go back) takes the earlier, daylight-saving reading; one skipped when the
// clocks go forward is read with the offset before the change. False with `error` set for
// a bad name, a zone the database does not hold or a file it cannot read.
HEV_HOST_API bool zone_utc_offset(const std::string& zone, int year, int month, int day, double hours,
                                  double& offset_hours, std::string* error);

}  // namespace hevr
