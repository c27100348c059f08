// A configuration for Debian's snmpd that serves the seven objects the
// window asks for (five INTEGERs, two OCTET STRINGs) to community "public".
#pragma once

namespace diagtest {

inline constexpr char kSnmpdConfig[] =
    "rocommunity public\n"
    "override 1.3.6.1.3.120.2.2 integer 5\n"
    "override 1.3.6.1.3.120.2.3 octet_str \"PELK\"\n"
    "override 1.3.6.1.3.120.2.4 integer 200\n"
    "override 1.3.6.1.3.120.2.4.1 integer -200\n"
    "override 1.3.6.1.3.120.2.4.2 octet_str \"rev B\"\n"
    "override 1.3.6.1.3.120.2.5 integer -1\n"
    "override 1.3.6.1.3.120.2.5.1 integer 65536\n";

}  // namespace diagtest
