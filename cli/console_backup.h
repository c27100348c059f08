// Saves the flash read-back as a time-stamped Intel HEX backup and reports it.
#pragma once

// Prints the read-back size, writes the backup file in the current directory
// and returns true once it is complete on disk. On any failure it names the
// file on standard error and returns false.
bool BackupReadBack(const char *data, unsigned length);
