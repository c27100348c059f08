// The windowed flasher's bilingual message catalogue: 30 printf-style texts,
// each in English and Russian, and the levels that route a line to the log
// and the status bar. Texts are UTF-8 so Cyrillic shows as Cyrillic.
#pragma once

enum LogLevel {
  LL_STATUS = 1,  // log and status bar
  LL_INFO = 2,    // log only
  LL_DEBUG = 4,   // log only, diagnostic detail
};

// Lines at a level below this are written to the log.
constexpr int kLogLevelShownBelow = 5;

enum LogMessage {
  LM_PING = 0,
  LM_INTERFACE = 1,
  LM_ARP_HEADER = 2,
  LM_SEND_REBOOT = 3,
  LM_LOOK_BOOTLOADER = 4,
  LM_NO_ANSWER = 5,
  LM_FOUND_DEVICE = 6,
  LM_BAD_ANSWER = 7,
  LM_ENTER_PROGRAMMING = 8,
  LM_BLOCK_SIZE_ZERO = 9,
  LM_BLOCK_SIZE_TOO_BIG = 10,
  LM_BLOCK_SIZE = 11,
  LM_FLASH_ERASED = 12,
  LM_WRITING = 13,
  LM_WRITTEN_OF = 14,
  LM_WRITE_DONE = 15,
  LM_READING = 16,
  LM_CHECKED_OF = 17,
  LM_SHORT_ANSWER = 18,
  LM_VERIFY_MISMATCH = 19,
  LM_ALL_DONE = 20,
  LM_REBOOTING = 21,
  LM_TRAFFIC = 22,
  LM_PORT_OPEN_ERROR = 23,
  LM_PORT_OPENED = 24,
  LM_NO_MEMORY = 25,
  LM_SELECTED_FILE = 26,
  LM_HEX_FORMAT_ERROR = 27,
  LM_CRC_ERROR = 28,
  LM_NEED_TO_WRITE = 29,
};

constexpr int kLogMessageCount = 30;

// The format text of a catalogue entry; Russian when russian is set.
// Returns an empty text for a number outside the catalogue.
const char *CatalogueText(LogMessage message, bool russian);
