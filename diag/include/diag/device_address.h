// The device address as typed in the window: a dotted IPv4 address or a host
// name the platform resolves.
#pragma once

#include <cstdint>
#include <string>

// The IPv4 address in network byte order, or 0 when the text names no IPv4
// host (the link then sends nothing and every wait ends without an answer).
// A numeric address counts only as a dotted quad by the rule every program
// uses (pelk::ParseDottedQuad).
std::uint32_t ResolveDeviceAddress(const std::string &text);
