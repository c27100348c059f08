// Is the running application the one the line expects? The boot check's
// sysDescr against [boot_check] expect_version: without '*' or '?' the
// expected text must appear in it; with them it is a pattern for the whole
// text, '*' any run of bytes and '?' any one byte.
#pragma once

#include <string>

namespace pelk::station {

bool VersionMatches(const std::string &expected, const std::string &running);

}  // namespace pelk::station
