// What flasher-cli prints for its arguments and its firmware file before it
// talks to a device: every text, stream and exit status. Runs in the host
// namespace of a pair; the cases end before the network (a loaded file is
// followed by a refused address), so no device is needed.
#include <string>
#include <vector>

#include "cli_harness.h"

namespace pelk::e2e {
namespace {

// inet_addr would take this as 198.18.0.0; the console refuses it.
const char kRefusedAddr[] = "198.18.0";

// Numbers the words from 1, because argv[0] is the program itself: {"fw.hex"} gives "argv[1]
// fw.hex".
std::string Echo(const std::vector<std::string> &args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    text += "argv[" + std::to_string(i + 1) + "] " + args[i] + "\n";
  }
  return text;
}

// The usage text contains the name the program was started by, which differs from its path when a
// runner is in use, hence CliInvocationName().
std::string Usage() {
  return "\n  Usage: " + CliInvocationName() +
         " file.hex PELK_IP\n\n  where\n\n  PELK_IP\tis IPv4 adress of PELK device. example: "
         "192.168.15.20\n\n";
}

std::string Refusal(const std::string &addr) {
  return "Refused device address \"" + addr +
         "\": give a dotted IPv4 address such as 192.168.15.20\n";
}

// Echo and "Set ip" of a run on fw.hex and the refused address.
std::string LoadPrefix() {
  return Echo({"fw.hex", kRefusedAddr}) + "Set ip: " + kRefusedAddr + "\n";
}

// One command line with the exact stdout, stderr and exit status it must produce.
struct TextCase {
  const char *name;
  std::string file;  // written as fw.hex unless empty and absent
  // Tells an empty file from no file: EmptyFileRefused has empty content and true here, CannotOpen
  // has empty content and false.
  bool fileExists;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Four bytes at address 0x0100, so the load ends at 260 and the gap below the data counts towards
// the size. The checksum F1 completes 04 + 01 + 0A = 0x0F to 0x100.
const std::string kGoodHex = ":0401000001020304F1\n:00000001FF\n";
const std::string kLongTail(1100, 'x');

// The checksum cases show the sum over the whole record, its checksum included, which has to be
// 00. Data 09 0A 0B 0C at address 8 sums to 0x36, and the stored FF makes that 0x135, shown as 35;
// in the escaped case 0x0E + F3 gives 01. Either one reports 0 bytes loaded and ends with status 1
// and an empty stderr. The address cases mark a length limit: 31 characters still reach "Set ip"
// and the load, while 32 are refused before both.
std::vector<TextCase> Cases() {
  // Shared by most of the file cases. The address is refused only after the load, so a file that
  // loads still ends with status 1, and the "File loaded" line is what tells it from a rejected
  // file.
  const std::vector<std::string> load = {"fw.hex", kRefusedAddr};
  return {
      // Arguments.
      {"NoArguments", "", false, {}, Usage(), "", 0},
      {"OnlyTheFile", "", false, {"fw.hex"}, Echo({"fw.hex"}) + Usage(), "", 0},
      {"Version", "", false, {"-v"}, "argv[1] -v\nInit Version b375:376M\n", "", 0},
      {"HelpBehindThePositionals", "", false, {"fw.hex", "198.18.0.2", "-h"},
       Echo({"fw.hex", "198.18.0.2", "-h"}) + "  -h\t show help\n  -v\t display version information\n\n",
       "", 0},
      {"FirstSwitchWins", "", false, {"-v", "-h"}, "argv[1] -v\nInit Version b375:376M\n", "", 0},
      {"SwitchesAreCaseSensitive", "", false, {"-H", "198.18.0.2"},
       Echo({"-H", "198.18.0.2"}) + "Set ip: 198.18.0.2\n", "Cannot open file: -H\n", 1},
      {"ThirdWordEchoedAndIgnored", kGoodHex, true, {"fw.hex", kRefusedAddr, "extra"},
       Echo({"fw.hex", kRefusedAddr, "extra"}) + "Set ip: " + kRefusedAddr +
           "\nFile loaded 260 bytes\n",
       Refusal(kRefusedAddr), 1},
      // Addresses: only a strict dotted quad is used.
      {"HostNameRefused", kGoodHex, true, {"fw.hex", "pelk"},
       Echo({"fw.hex", "pelk"}) + "Set ip: pelk\nFile loaded 260 bytes\n", Refusal("pelk"), 1},
      {"TrailingTextRefused", kGoodHex, true, {"fw.hex", "198.18.0.2 x"},
       Echo({"fw.hex", "198.18.0.2 x"}) + "Set ip: 198.18.0.2 x\nFile loaded 260 bytes\n",
       Refusal("198.18.0.2 x"), 1},
      {"ThirtyOneCharactersKeptWhole", kGoodHex, true, {"fw.hex", "198.18.0.2....................3"},
       Echo({"fw.hex", "198.18.0.2....................3"}) +
           "Set ip: 198.18.0.2....................3\nFile loaded 260 bytes\n",
       Refusal("198.18.0.2....................3"), 1},
      {"ThirtyTwoCharactersRefusedBeforeTheLoad", kGoodHex, true,
       {"fw.hex", "198.18.0.2.....................3"},
       Echo({"fw.hex", "198.18.0.2.....................3"}),
       Refusal("198.18.0.2.....................3"), 1},
      // The firmware file.
      {"Loaded", kGoodHex, true, load, LoadPrefix() + "File loaded 260 bytes\n",
       Refusal(kRefusedAddr), 1},
      {"EndRecordOnlyIsZeroBytes", ":00000001FF\n", true, load,
       LoadPrefix() + "File loaded 0 bytes\n", Refusal(kRefusedAddr), 1},
      {"NoEndRecordButALineEnd", ":0401000001020304F1\n", true, load,
       LoadPrefix() + "File loaded 260 bytes\n",
       "file read error in line 2" + Refusal(kRefusedAddr), 1},
      {"NoEndRecordNoLineEnd", ":0401000001020304F1", true, load,
       LoadPrefix() + "File loaded 260 bytes\n", Refusal(kRefusedAddr), 1},
      {"EmptyFileRefused", "", true, load, LoadPrefix(),
       "file read error in line 1\nThe firmware file holds no record: fw.hex\n", 1},
      {"LineWithoutColon", ":0401000001020304F1\nxyz\n:00000001FF\n", true, load, LoadPrefix(),
       "intel HEX format error in line 2: xyz\n", 1},
      {"ExtendedAddressRecord", ":020000040000FA\n:00000001FF\n", true, load, LoadPrefix(),
       "intel HEX format error in line 1: :020000040000FA\n", 1},
      {"ShortRecordIsAFormatError", ":10000000010203\n:00000001FF\n", true, load, LoadPrefix(),
       "intel HEX format error in line 1: :10000000010203\n", 1},
      {"LastLineWithoutLineEnd", ":0401000001020304F1\n:0401", true, load, LoadPrefix(),
       "intel HEX format error in line 2: :0401", 1},
      {"LongLineReadInPieces", ":0400000001020304F2" + kLongTail + "\n:00000001FF\n", true, load,
       LoadPrefix(),
       // 1023 characters make the first piece; the rest is line 2.
       "intel HEX format error in line 2: " + kLongTail.substr(1023 - 19) + "\n", 1},
      {"ChecksumErrorOnLine3",
       ":0400000001020304F2\n:0400040005060708DE\n:04000800090A0B0CFF\n:00000001FF\n", true, load,
       LoadPrefix() +
           ":04000800090A0B0CFF\n\n\n\nHexCrcCulc = 35 need: 0x00\n\nError CRC\n\nFile loaded 0 bytes\n",
       "", 1},
      // Bytes of the file that are no printable text are shown, never sent to the terminal.
      {"ChecksumLineEscaped", ":0400000001020304F3\x1b[2J\r\n:00000001FF\n", true, load,
       LoadPrefix() + ":0400000001020304F3\\x1B[2J\r\n\n\n\nHexCrcCulc = 01 need: 0x00\n\nError CRC\n\n"
                      "File loaded 0 bytes\n",
       "", 1},
      {"ControlBytesOfAFormatErrorEscaped", "\x1b]0;title\x07\xff:\r\n", true, load, LoadPrefix(),
       "intel HEX format error in line 1: \\x1B]0;title\\x07\\xFF:\r\n", 1},
      {"CannotOpen", "", false, {"missing.hex", "198.18.0.2"},
       Echo({"missing.hex", "198.18.0.2"}) + "Set ip: 198.18.0.2\n", "Cannot open file: missing.hex\n",
       1},
      {"DirectoryCannotBeOpened", "", false, {".", "198.18.0.2"},
       Echo({".", "198.18.0.2"}) + "Set ip: 198.18.0.2\n", "Cannot open file: .\n", 1},
      {"DeviceFileCannotBeOpened", "", false, {"/dev/null", "198.18.0.2"},
       Echo({"/dev/null", "198.18.0.2"}) + "Set ip: 198.18.0.2\n", "Cannot open file: /dev/null\n", 1},
  };
}

// GoogleTest finds this by argument-dependent lookup and shows the case name in its messages
// instead of the raw bytes of the struct. It has to stay in the namespace of TextCase.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

// The cases start no simulator, so the request log of each run stays empty.
class ConsoleTexts : public CliTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ConsoleTexts, PrintsExactlyAndEndsWithItsStatus) {
  const TextCase &c = GetParam();
  // Decided by the flag and not by the content, so that an empty file can be a case of its own.
  if (c.fileExists) {
    ASSERT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), c.file));
  }
  const CliRun run = RunCli(c.args);
  // A run that did not exit stops the test here with its description, before texts and status are
  // compared.
  ASSERT_TRUE(run.result.exited) << run.result.Describe();
  // The two streams are compared apart, so the order between a stdout line and a stderr line is
  // not checked.
  EXPECT_EQ(run.result.out, c.out);
  EXPECT_EQ(run.result.err, c.err);
  EXPECT_EQ(run.result.exitStatus, c.status);
}

// The case name becomes part of the test name, so it must be unique here and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cli, ConsoleTexts, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TextCase> &info) { return info.param.name; });

}  // namespace
}  // namespace pelk::e2e
