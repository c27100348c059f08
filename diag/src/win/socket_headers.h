// Winsock's declarations of the BSD socket calls the diagnostics use.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
